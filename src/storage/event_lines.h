#pragma once
// Event lines: one row of the activity list and, while the event log is on,
// one line of Eventlog.txt for every action of a client or the switcher.
#include <QString>

struct ServerContext;

// A client-side line located by a client or console address.
void LogIPMessage(ServerContext& ctx, const QString& text, const QString& address);
// A switcher-side line located by the switcher's address or COM port.
void LogSerialMessage(ServerContext& ctx, const QString& message, int port);
// An activity-list line; also logged when RecordQLT is on.
void ShowActivity(ServerContext& ctx, const QString& text, const QString& address);

// --- Added for the Tolvex frame reader (provisional; the log writers define
// it with this signature): appends a hex dump of bytes the reader throws away
// to the message-fragment file. Callers test SaveMsgFragments first.
#include <QByteArray>
void LogMessageFragment(ServerContext& ctx, const QByteArray& fragment);
