#pragma once
// What a unit test reads of the error log: the lines the recording event log
// (support/recording_ports.h) kept of what the code under test wrote, each
// "location | text" (a runtime error as its category and "where: Error # n -
// description"), in the order written. Unit tests read these, not
// Errorlog.txt; the tests of the log files, of the whole server, and of the
// server's own parts that log through the server context (its switcher link
// and poll cycle, the main window's caption) read the files. Of the storage
// and family tests, these read Errorlog.txt: the settings tests of a load
// through the start-up (LoadSettingsAndShow, which logs through the context)
// and of the file's "Maintain Error Log" switch, the soft-panel take
// requests (read by the server, through the context) and the soft-panel
// file delete (handed no log: nothing may reach the file), and the
// configured-family tests (the families send through the context's ports,
// whose send path logs through the context). The demonstration-mode tests,
// which hand the demonstration start the context's ports, read it too.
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
