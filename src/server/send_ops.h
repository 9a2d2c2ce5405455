#pragma once
// Sending byte messages to clients and to the switcher.
//
// A message longer than PacketSize + 1 bytes is written in pieces of
// PacketSize + 1 bytes followed by the rest. Each piece goes to a
// non-blocking socket under one retry rule: when the socket takes nothing,
// or only part of the piece, the rest is written again after
// kWriteRetryMs, up to kMaxWriteAttempts attempts in all. The waits block
// (they never turn the event loop), so a stuck socket holds the program for
// about a second per piece at most. No operation reports failure to its
// caller; failures are logged and the caller goes on.
#include <QByteArray>
#include <QList>

#include "model/ports.h"  // WriteOutcome

struct ServerContext;
class Clock;
class TcpSocket;

inline constexpr int kMaxWriteAttempts = 20;
inline constexpr int kWriteRetryMs = 50;

// Writes the whole message to the client of slot, whether or not it is
// admitted (the login itself goes this way). A client that stays blocked is
// released and locked; the slot may have been released when this returns.
// Nothing is sent to a locked slot.
void SendToClient(ServerContext& ctx, const QByteArray& message, int slot);
// Writes the message to every connected client that is admitted (in
// pass-through mode: in use) and not reloading the whole state. A client
// that stays blocked or fails is dropped from this message (a blocked one is
// released and locked) and the others still get all of it.
void SendToAllClients(ServerContext& ctx, const QByteArray& message);
// Writes the message to the switcher link (TCP or serial, as configured);
// nothing when the link is closed or absent.
void SendToSwitcher(ServerContext& ctx, const QByteArray& message);

// The one write-with-retry of every socket the server writes to (clients,
// consoles, the switcher): writes length bytes under the retry rule above.
// attempts counts the attempts made so far (the caller sets where it starts;
// a partial write goes on with the rest under the same count, it never drops
// the tail). Closed when there is no connected socket to write to.
WriteOutcome WriteWithRetry(const Clock& clock, TcpSocket* socket, const char* data, qsizetype length, int& attempts);

// The sizes of the pieces a message of messageLength bytes is written in,
// for a PacketSize of packetSize (pieces of packetSize + 1 bytes, then the
// rest; a message that fits is one piece).
QList<qsizetype> SendPieceSizes(qsizetype messageLength, int packetSize);
