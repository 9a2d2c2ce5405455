#pragma once
// What a unit test reads of the error log: the lines the recording event log
// (support/recording_ports.h) kept of what the code under test wrote, each
// "location | text" (a runtime error as its category and "where: Error # n -
// description"), in the order written. Unit tests read these, not
// Errorlog.txt; a test of a server part that logs through the server context
// hands the context a recording log (RecordedLog below) and reads it. The
// tests of the log files themselves read the files (the file's "Maintain
// Error Log" switch, the soft-panel file delete, which is handed no log, and
// the tests that no password reaches a log), and so do the tests of the whole
// server on its sockets and of the program.
#include <QString>
#include <QStringList>

#include "support/recording_ports.h"

// Every error line, in order.
inline QStringList ErrorLines(const RecordingEventLog& log) { return log.errors; }
// The error lines, one a line (empty when there are none).
inline QString ErrorLog(const RecordingEventLog& log) { return log.errorText(); }
// True when one error line holds both the location and the text.
inline bool HasErrorLine(const RecordingEventLog& log, const QString& location, const QString& text) {
    return log.errorLogged(location, text);
}

// Every event line, one a line: the switcher side's, then the client side's
// (each with its address after " @ ").
inline QString EventLines(const RecordingEventLog& log) {
    QStringList lines = log.events;
    for (const RecordingEventLog::Line& l : log.ipEvents) lines << l.text + QStringLiteral(" @ ") + l.address;
    return lines.join(QLatin1Char('\n'));
}

// A log to hand a server context (TestContext t{&lines.log}): what the
// server writes through its log port is recorded there instead of reaching
// the program folder's log files.
struct RecordedLog {
    QStringList calls;
    RecordingEventLog log{calls};
};
