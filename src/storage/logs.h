#pragma once
// The four text logs of the program folder and the runtime-error logger.
//
//   Eventlog.txt          client and switcher actions (event_lines.h writes it)
//   Errorlog.txt          software and protocol errors (WriteErrorLog)
//   SwitcherErrorlog.txt  error codes the switcher reports (WriteSwitcherErrorLog)
//   Systemlog.txt         operational codes the switcher reports (WriteSystemLog)
//
// The files are kept open between entries (storage/log_files.h), appending
// one CR LF line per entry (while the server decodes, the lines of a decode
// slice are held and reach their files when the slice ends); they may be
// read or copied by others at any time: every line goes to the file that
// bears the log's name when it is written, and a log removed or renamed by
// others is begun anew with its header by the next line. Size limits, archive flags and on/off switches are read from
// the settings at every entry, so a change made while running applies from
// the next line on. Clients fetch these files as they are, so the header and
// column layouts are fixed.
//
// Archive copies of full logs are kept within a total size
// (MaxArchiveSize): when a new copy makes them larger, the oldest go.
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

#include "base/runtime_error.h"
#include "storage/log_files.h"

// Categories of the error-log lines of files that cannot be read or written.
inline constexpr char kFileError[] = "File Error";
inline constexpr char kMessageLogError[] = "Message Log Error";

struct Model;
class Clock;
class CommandHistory;

// What the log writers write with: the model (the settings, read at every
// entry; the program folder; the clients' addresses), the clock of the date
// column, the activity list (history; null: nothing shows the rows) and the
// open log files (one set per program folder: every writer of that folder
// shares it). As an ErrorSink it writes runtime-error lines to the error
// log. The server's EventLog port makes one per entry.
class LogTarget : public ErrorSink {
public:
    LogTarget(const Model& model, const Clock& clock, CommandHistory* const& history, LogFiles& files)
        : model(model), clock(clock), history(history), files(files) {}
    void LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) override;

    const Model& model;
    const Clock& clock;
    CommandHistory* const& history;
    LogFiles& files;
};

enum class LogKind { Event, Error, SwitcherError, System };

// "Eventlog.txt", "Errorlog.txt", "SwitcherErrorlog.txt", "Systemlog.txt".
QString LogFileName(LogKind kind);
// The log's full path: the program folder followed by its file name.
QString LogFilePath(const Model& model, LogKind kind);

// The date column of every log line: the local date and time of the moment
// (the clock) in the one fixed form "M/d/yyyy h:mm:ss AP", for example
// "2/26/2016 9:30:00 AM" (at most 22 characters, so it fits every column).
QString GeneralDateTimeText(const QDateTime& when);
QString GeneralDateTimeText(const Clock& clock);

// The minute stamp of archive copies and fragment files: "MMDDYY HHMM"
// (24-hour clock), for example "022616 0930".
QString MinuteStamp(const QDateTime& when);

// Name of the archive copy of a full log taken at when:
// "EventLog 022616 0930.txt", "Errorlog ...", "SwitcherErrorlog ...",
// "Systemlog ...".
QString LogArchiveName(LogKind kind, const QDateTime& when);

// First step of every log write. When the log has a size limit (KB, above 0)
// and the file has reached it, the file is copied to its archive name (when
// the log's archive flag is on), the archives are brought within
// MaxArchiveSize, and the file is deleted. Two rotations within one minute
// share that minute's archive name: the second copy is appended to the
// first, so nothing is lost. Then a missing file is created with its header
// (its creator reports a failure). Raises RuntimeError when the full file
// cannot be deleted.
void PrepareLog(LogTarget& logs, LogKind kind);

// True for the names of archive copies of the four logs
// ("EventLog 022616 0930.txt" and the like).
bool IsLogArchiveName(const QString& fileName);
// Removes the oldest archive copies in folder (by modification time) until
// all of them together take at most limitKb KB (0 or less: no limit). The
// copy just written is the newest, so it goes last: only when it alone is
// larger than the limit (many rotations within one minute all add to that
// minute's copy).
void LimitLogArchives(const QString& folder, qint64 limitKb);

// Builds one log line in Latin-1 (a character outside it becomes '?'),
// column by column. A line of up to kInline bytes is built in the builder
// itself, so that a line costs no allocation; a longer one goes on in spill,
// a buffer kept from line to line. The finished line lasts as long as the
// builder.
class LogLineBuilder {
public:
    explicit LogLineBuilder(QByteArray& spill) : spill_(spill) {}
    LogLineBuilder(const LogLineBuilder&) = delete;
    LogLineBuilder& operator=(const LogLineBuilder&) = delete;

    LogLineBuilder& text(QStringView s);
    // Spaces up to column (0-based); nothing when the line reaches it.
    LogLineBuilder& padTo(qsizetype column);
    qsizetype size() const { return size_; }
    // Ends the line with CR LF.
    QByteArrayView finish();

private:
    static constexpr qsizetype kInline = 256;
    // n more bytes at the end of the line, to be written.
    char* room(qsizetype n) {
        const qsizetype at = size_;
        size_ += n;
        return size_ <= kInline ? inline_ + at : spill(at);
    }
    char* spill(qsizetype at);

    char inline_[kInline];
    QByteArray& spill_;  // all of the line once it is longer than kInline
    qsizetype size_ = 0;
};

// The header lines of the log, each ended by CR LF.
QByteArray LogHeader(LogKind kind);

// Create the log fresh (any content is discarded) and write its header.
// Called by the writers after they found the file missing. Each reports its
// own failure through the runtime-error logger and returns false; the error
// log's creator reports nothing (reporting would go through the error log
// again).
bool CreateEventLog(LogTarget& logs);
bool CreateErrorLog(LogTarget& logs);
bool CreateSwitcherErrorLog(LogTarget& logs);
bool CreateSystemLog(LogTarget& logs);

// Error-log line: date column (24), location (the peer address of slot when
// the location is empty) up to column 60, message text. Nothing is written
// while ErrorLogEnabled is off. A failure while writing abandons the entry
// without any report.
void WriteErrorLog(LogTarget& logs, const QString& text, int slot, const QString& location);

// "<location>: Error # <n> - <description>" with category as the location
// column (LogTarget::LogRuntimeError).
void LogRuntimeError(LogTarget& logs, const QString& location, const QString& category, const RuntimeError& err);
// The text of that line: "<location>: Error # <n> - <description>"; for a
// condition (number 0) without a reason, "<location>" alone.
QString RuntimeErrorText(const QString& location, const RuntimeError& err);
// Conditions that are not runtime errors are logged with number 0 and no
// reason: the line is "<location>" alone.
void LogCondition(LogTarget& logs, const QString& location, const QString& category);

// The message-text table of switcher codes: switcher error codes (15000 to
// 15999, and 16383) and the operational-message text 14000. No value for a
// code without a text.
std::optional<QString> MessageTextFor(int code);

// Switcher-error-log line: date (24), location up to column 56 (or one space
// when it is longer), the code in five digits, a space and its text (15999
// "Unknown Error" for a code without one). Tests no setting: the caller does.
void WriteSwitcherErrorLog(LogTarget& logs, int code, const QString& location);
// System-log line for operational codes 14000 to 14999, laid out as above;
// code 14000 itself carries no text, other codes without a text get that of
// 14000 ("Operational Message"). Always written.
void WriteSystemLog(LogTarget& logs, int code, const QString& location);

// Reports the writes of held lines that failed (storage/log_files.h) as
// their writers report a failure of their own: an event line at its
// writer's location ("Message Log Error"), a switcher-error or system line
// at "Error writing to Switcher Error Log" or "Error writing to System Log"
// ("File Error"); the error log's own failure is dropped silently. The log
// writers call it after each line; whoever writes held lines out calls it
// afterwards.
void ReportHeldWriteFailures(LogTarget& logs);

// Appends text (Latin-1) and CR LF to the file at path, creating it when
// missing. Returns the failure (with the system's reason), if any. Shared by
// the log writers; reports nothing itself.
LogFiles::Failure AppendTextLine(const QString& path, const QString& text);
