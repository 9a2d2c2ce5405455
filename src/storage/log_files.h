#pragma once
// The four text logs kept open between lines (storage/logs.h writes through
// this). A line is one write to a file opened for appending, instead of an
// open, a write and a close; whether the file at the log's path is still the
// open one is looked at once a second of the clock, so a log deleted,
// renamed or replaced from outside is noticed within a second, and the next
// line starts the file at the path afresh (with its header). Everything runs
// on the event-loop thread.
//
// Held lines. While a hold is open (Hold, until the matching Release) the
// lines appended are not written at once: they are copied, in the order
// they come, into one buffer owned by this object, and written with one
// write per run of lines of the same log when the last hold is released,
// whenever the buffer would pass kHeldBytes, and before anything looks at a
// log's file or lets it go (the size check's look at the file, Close before
// an archive copy, a log's path changing, WriteHeld before a header is
// written or a log is read, the destructor). The server holds the lines of
// one slice of its work, a connection's decode slice or a pacer step
// (server/server_ports.h: BeginHold), so that a burst costs one system call
// per slice instead of one per line, and releases the hold before the event
// loop turns or waits: a line is on disk before the server goes back to
// waiting, and at most a slice's lines (or kHeldBytes of them) are lost when
// the process dies within a slice. The bytes the files receive are the same
// with and without a hold, and the four logs together always hold the lines
// in the order they were written, up to the last one written out. Held lines
// go to the file they were written for, also when the log is switched off or
// the program folder changes before they are written out. Without a hold
// every line is one write.
//
// A line reaches its file whole or not at all: a write that fails part way
// (a full disk, the file-size limit) is cut back to the end of the last
// whole line it wrote, so the next line never joins half of one.
//
// Descriptors. The logs keep kReservedDescriptors descriptors in reserve: a
// log whose file must be opened (its first line, its header after a
// rotation, a file replaced from outside) while the process has no
// descriptor left takes one, so the line that tells of the outage is still
// written; standard error says once per episode that descriptors ran out
// (storage/file_write_watch.h). The reserve is made whole again at a later
// line, once descriptors are free.
//
// Episodes. A log whose last write failed is failing until a line reaches
// it again; its writers report a failure once per episode, at its start
// (Failing), not at every line.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "base/runtime_error.h"

class Clock;
class FileWriteWatch;
enum class LogKind;

class LogFiles {
public:
    // watch: told of every write to a log that fails and of every one that
    // succeeds (storage/file_write_watch.h); null: nobody is told.
    explicit LogFiles(FileWriteWatch* watch = nullptr);
    ~LogFiles();
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    // How often the file at a log's path is compared with the one held open.
    static constexpr qint64 kRecheckMs = 1000;

    // The size of the log's file at path, -1 when there is none, at nowMs of
    // the clock. Free while the log is open: within kRecheckMs of the last
    // look the size this server knows is returned; after it (or for another
    // path), the file at path is looked at, and an open file that is no
    // longer there is let go.
    qint64 Size(LogKind kind, const QString& path, qint64 nowMs);
    // Lets the log's file go (before it is archived and removed); the held
    // lines are written first.
    void Close(LogKind kind);
    // What a write that failed returns: its runtime error, with the system's
    // reason (storage/atomic_file.h: FileCallError); nothing when it
    // succeeded.
    using Failure = std::optional<RuntimeError>;
    // Appends bytes to the log's file at path, opening it (created when
    // missing) when it is not open. Returns the failure, if any (then the
    // file is let go, and the next line opens it again). While a hold is
    // open the bytes are held (no failure once the file is open); a held
    // write that fails later is kept for TakeHeldFailure, to be reported at
    // failureWhere (the writer's own failure location).
    Failure Append(LogKind kind, const QString& path, QByteArrayView bytes, const Clock& clock,
                   const QString& failureWhere = QString());
    // Starts the log's file at path afresh (any content discarded) with
    // header, which it writes at once; the file stays open for the lines
    // that follow. Returns the failure, if any (then no file is left at
    // path). The held lines are written first.
    Failure Create(LogKind kind, const QString& path, QByteArrayView header, const Clock& clock);
    // Whether the log's last write (or open) failed and no line has reached
    // it since.
    bool Failing(LogKind kind) const { return logs_[static_cast<size_t>(kind)].failing; }

    // Descriptors kept for the logs' files (see above).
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
        qint64 size = 0;
        qint64 checkedMs = 0;
        bool failing = false;
    };
    // Consecutive held lines of one log.
    struct HeldRun {
        LogKind kind;
        qsizetype bytes;
    };
    OpenLog& of(LogKind kind);
    void close(OpenLog& log);
    // Opens the file at path for appending (flags: more open flags);
    // with no descriptor left, one of the reserve is given up for it.
    Failure open(OpenLog& log, const QString& path, const Clock& clock, int flags = 0);
    // Writes all of bytes to the log's open file; the failure, if any (the
    // file is then let go, and what the write left of a line cut off).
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
