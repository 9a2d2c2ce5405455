#pragma once
// The four text logs kept open between lines (storage/logs.h writes through
// this). A line is one write to a file opened for appending, instead of an
// open, a write and a close; whether the file at the log's path is still the
// open one is looked at once a second of the clock, so a log deleted,
// renamed or replaced from outside is noticed within a second, and the next
// line starts the file at the path afresh (with its header). Everything runs
// on the event-loop thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>

class Clock;
enum class LogKind;

class LogFiles {
public:
    LogFiles() = default;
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
    // Lets the log's file go (before it is archived and removed).
    void Close(LogKind kind);
    // Appends bytes to the log's file at path, opening it (created when
    // missing) when it is not open. Returns 0, or the runtime-error number of
    // the failure (then the file is let go, and the next line opens it again).
    int Append(LogKind kind, const QString& path, QByteArrayView bytes, const Clock& clock);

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
    };
    OpenLog& of(LogKind kind);
    void close(OpenLog& log);
    int open(OpenLog& log, const QString& path, const Clock& clock);

    std::array<OpenLog, 4> logs_;
    QString folder_;
    std::array<QString, 4> paths_;
    QString date_;
    qint64 dateFromMs_ = 0;
    qint64 dateUntilMs_ = -1;
    std::array<QByteArray, 4> lines_;
    KeptLocation location_;
};
