#pragma once
// Event lines: one row of the activity list and, while the event log is on,
// one line of Eventlog.txt for every action of a client or the switcher; the
// crosspoint-change and crosspoint-detail lines; and the diagnostic dumps
// (message fragments, one raw message in Test.Txt).
//
// The activity list is reached through LogTarget::history (may be null: then nothing
// is shown, the event log is still written). It keeps at most MaxListSize
// rows: each added row removes the oldest one while the list holds
// MaxListSize rows or more. Passwords must never be passed in a text here.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <vector>

#include "model/state_picture.h"  // CrosspointLogFields

class LogTarget;
struct Model;

// A client-side line located by a client or console address (or a word such
// as "Soft Panel"): list row plus event line. An empty text does nothing.
void LogIPMessage(LogTarget& logs, const QString& text, const QString& address);
// A switcher-side line: the text is rendered (RenderControlCharacters) and,
// when anything is left, shown and logged with the switcher's location
// ("Switcher COM<port>" on a serial link, else the switcher's address).
// Callers pass the SerialPortNumber setting as port. Neither the usual text
// (nothing to render) nor the location costs an allocation while no
// activity list is shown.
void LogSerialMessage(LogTarget& logs, QStringView message, int port);
// An activity-list row only; while RecordQLT is on it is LogIPMessage.
void ShowActivity(LogTarget& logs, const QString& text, const QString& address);

// The switcher's location text of switcher-side lines.
QString SwitcherLocationText(const Model& model, int port);

// Switcher texts for display: control characters 1 to 31 become a caret and
// their letter (CR and LF are dropped); a CAN (24) or EM (25) drops every
// later control character and shows the code of the character after it in
// decimal; characters 0 and 126 and above are dropped.
QString RenderControlCharacters(const QString& text);

// Appends line and CR LF to the file at path (created when missing). Returns
// false on failure, after an error-log line with location "Retry".
bool AppendLogLine(LogTarget& logs, const QString& line, const QString& path);

// Switcher-side lines for the difference between an output's stored record
// and its new one: "Out [nnnn] ", then the priority change and the sources
// and DSP outputs removed and added, one line each when not empty. output is
// 0-based.
void LogCrosspointChange(LogTarget& logs, int output, const CrosspointLogFields& oldRecord,
                         const CrosspointLogFields& newRecord);
// One switcher-side line with an output's whole record:
// "Out [0001] Ttl-3: P0: 0005, 0007, #0010".
void LogCrosspointDetails(LogTarget& logs, int output, const CrosspointLogFields& record);

// Appends a hexadecimal dump of bytes ("0xF6 0x01 0xFF ", one line per call)
// to "MessageFragment MMDDYY HHMM.txt" of the current minute. Callers test
// SaveMsgFragments first.
void LogMessageFragment(LogTarget& logs, const QByteArray& fragment);
// Replaces "Test.Txt" with exactly the bytes of one message.
void SaveRawMessage(LogTarget& logs, const QByteArray& message);
