#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "base/runtime_error.h"

class Clock;
class FileWriteWatch;
enum class LogKind;

// The four text logs' files (storage/logs.h writes through this), kept open
// between lines. The contract (the reasons: docs/logs-and-rotation.md):
// - every write goes to the file that bears the log's name at that moment:
//   the name is looked at before each write, and a file renamed, removed or
//   replaced from outside is let go; a log missing at its name is begun
//   with its header;
// - while a hold is open (Hold, until the matching Release) lines are held
//   in one buffer and written out, one write per run of one log's lines,
//   when the last hold ends, when the buffer is full, and before a log's
//   file is looked at or let go; the files get the same bytes either way;
// - a line reaches its file whole or not at all;
// - a few descriptors are kept in reserve for the logs' own opens;
// - a log whose write failed is failing until a line reaches it again.
// Everything runs on the event-loop thread.
class LogFiles {
public:
    // watch: told of every write to a log that fails and of every one that
    // succeeds (storage/file_write_watch.h); null: nobody is told.
    explicit LogFiles(FileWriteWatch* watch = nullptr);
    ~LogFiles();
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    // The size of the log's file at path, -1 when there is none. While a
    // hold is open and the log's file at path is open, the size this server
    // knows (held lines counted) is returned without a look; otherwise the
    // name is looked at, and an open file that no longer bears it is let go.
    qint64 Size(LogKind kind, const QString& path);
    // Lets the log's file go (before it is archived and removed); the held
    // lines are written first.
    void Close(LogKind kind);
    // What a write that failed returns: its runtime error, with the system's
    // reason (storage/atomic_file.h: FileCallError); nothing when it
    // succeeded.
    using Failure = std::optional<RuntimeError>;
    // Appends bytes to the log's file at path, opening it when it is not
    // open (a file this creates gets the log's header first). Returns the
    // failure, if any (then the file is let go, and the next line opens it
    // again). While a hold is open the bytes are held (no failure once the
    // file is open); a held write that fails later is kept for
    // TakeHeldFailure, to be reported at failureWhere (the writer's own
    // failure location).
    Failure Append(LogKind kind, const QString& path, QByteArrayView bytes, const QString& failureWhere = QString());
    // Starts the log's file at path afresh (any content discarded) with
    // header, which it writes at once; the file stays open for the lines
    // that follow. Returns the failure, if any (then no file is left at
    // path). The held lines are written first.
    Failure Create(LogKind kind, const QString& path, QByteArrayView header);
    // Whether the log's last write (or open) failed and no line has reached
    // it since.
    bool Failing(LogKind kind) const { return logs_[static_cast<size_t>(kind)].failing; }

    // Descriptors kept for the logs' files.
    static constexpr int kReservedDescriptors = 2;
    // The logs whose file is not open now: each takes a descriptor when a
    // line is written to it.
    int ClosedFiles() const;

    // The buffer of held lines: at most this many bytes wait in it.
    static constexpr qsizetype kHeldBytes = 64 * 1024;
    // Opens a hold (they nest); the last Release writes the held lines out.
    void Hold() { ++holds_; }
    void Release();
    // Writes the held lines out now; the holds stay open.
    void WriteHeld();
    // Writes the held lines out and lets every line be written at once
    // until ResumeHolds(the returned count) (while the event loop turns
    // inside a hold: whatever runs meanwhile writes, and a hold it opens
    // writes out when it ends).
    int SuspendHolds();
    void ResumeHolds(int holds) { holds_ = holds; }

    // A write of held lines that failed: its failure (none: nothing failed)
    // and where its writer reports it. The lines held for that file are lost
    // (as a line is when its own write fails) and the file is let go.
    struct HeldFailure {
        Failure error;
        QString where;
    };
    bool HeldWriteFailed() const { return heldFailed_; }
    // The failure of kind's held lines, cleared.
    HeldFailure TakeHeldFailure(LogKind kind);

    // The log's path in folder (folder + its file name), made once per folder.
    const QString& PathOf(LogKind kind, const QString& folder);

    // The date column of a line written at nowMs of the clock ("2/26/2016
    // 9:30:00 AM"), made once per second of the clock.
    const QString& DateText(const Clock& clock, qint64 nowMs);
    // The bytes of a long line being written to a log (storage/logs.h:
    // LogLineBuilder), kept from line to line (one per log: writing one line
    // may report a failure in another log).
    QByteArray& LineBuffer(LogKind kind) { return lines_[static_cast<size_t>(kind)]; }

    // The location text of switcher-side event lines and the settings it was
    // made from (the event-line writer makes and compares it:
    // storage/event_lines.cpp).
    struct KeptLocation {
        bool made = false;
        bool ip = false;
        int port = 0;
        QString address;
        QString text;
    };
    KeptLocation& SwitcherLocation() { return location_; }

private:
    struct OpenLog {
        int fd = -1;
        QString path;
        QByteArray name;   // path as the system takes it
        dev_t device = 0;  // of the open file, to compare with the name's
        ino_t inode = 0;
        qint64 size = 0;  // of the open file, lines held not counted
        // The name was looked at since the last write and led to the open
        // file: the next write needs no look of its own.
        bool named = false;
        bool failing = false;
    };
    // Consecutive held lines of one log.
    struct HeldRun {
        LogKind kind;
        qsizetype bytes;
    };
    OpenLog& of(LogKind kind);
    void close(OpenLog& log);
    // Makes fd (just opened at path; -1: the open failed, errno says why)
    // the log's open file; the failure, if any.
    Failure adopt(OpenLog& log, const QString& path, int fd);
    // Opens the file at path for the log's lines: a file this creates gets
    // the log's header first.
    Failure openNamed(LogKind kind, const QString& path);
    // Writes all of bytes to the file that bears the log's name (the open
    // one, or the one at its name when that is another); the failure, if
    // any (the file is then let go, and what the write left of a line cut
    // off).
    Failure write(LogKind kind, const char* bytes, qsizetype size);
    // Writes all of bytes to the log's open file.
    Failure writeAll(OpenLog& log, const char* bytes, qsizetype size);
    // The system's open for a log file, with the reserve's help.
    int openFile(const QString& path, int flags);
    // While the reserve is short or descriptors ran out: takes descriptors
    // back into the reserve, and ends the episode once one more is free.
    void checkDescriptors();
    void hold(LogKind kind, QByteArrayView bytes, const QString& failureWhere);

    FileWriteWatch* watch_;
    std::array<OpenLog, 4> logs_;
    std::array<int, kReservedDescriptors> reserve_;
    bool reserveShort_ = false;
    int holds_ = 0;
    std::unique_ptr<char[]> held_;  // kHeldBytes, made at the first held line
    qsizetype heldSize_ = 0;
    std::array<qsizetype, 4> heldOf_{};  // of each log
    std::vector<HeldRun> runs_;
    std::array<HeldFailure, 4> failures_;
    std::array<QString, 4> failureWhere_;
    bool heldFailed_ = false;
    QString folder_;
    std::array<QString, 4> paths_;
    QString date_;
    qint64 dateFromMs_ = 0;
    qint64 dateUntilMs_ = -1;
    std::array<QByteArray, 4> lines_;
    KeptLocation location_;
};
