#pragma once
// What a unit test reads of the error log: the lines the recording event log
// (support/recording_ports.h) kept of what the code under test wrote, each
// "location | text" (a runtime error as its category and "where: Error # n -
// description"), in the order written. Unit tests read these, not
// Errorlog.txt; the tests of the log files, of the whole server, and of the
// server's own parts that log through the server context (its switcher link
// and poll cycle, the main window's caption) read the files, as, for now, do
// the tests of the storage files, which hand their code the context's log.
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
