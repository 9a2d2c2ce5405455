#include "storage/log_files.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "storage/atomic_file.h"  // FileCallError
#include "storage/file_write_watch.h"
#include "storage/logs.h"

namespace {

// The paths (and failure locations) compared at every line are mostly one
// shared text.
bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// A write of bytes that failed after `written` of them reached the file at
// fd: what it left of a line is cut off again (the file ends where its last
// whole line ends), so the next line does not join it.
void cutBackToWholeLines(int fd, const char* bytes, qsizetype written) {
    qsizetype kept = written;
    while (kept > 0 && bytes[kept - 1] != '\n') --kept;
    if (kept == written) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const off_t end = st.st_size - static_cast<off_t>(written - kept);
    if (end >= 0 && ::ftruncate(fd, end) != 0) {
        // Nothing more to be done: the file keeps the piece.
    }
}

}  // namespace

LogFiles::LogFiles(FileWriteWatch* watch) : watch_(watch) {
    for (int& fd : reserve_) fd = openSpare();
    reserveShort_ = std::find(reserve_.begin(), reserve_.end(), -1) != reserve_.end();
}

LogFiles::~LogFiles() {
    WriteHeld();
    for (OpenLog& log : logs_) close(log);
    for (int fd : reserve_)
        if (fd >= 0) ::close(fd);
}

int LogFiles::openFile(const QString& path, int flags) {
    const QByteArray name = QFile::encodeName(path);
    const int all = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | flags;
    int fd = ::open(name.constData(), all, 0666);
    if (fd >= 0 || !outOfDescriptors(errno)) return fd;
    const int error = errno;
    if (watch_) watch_->DescriptorsExhausted();
    // One descriptor of the reserve goes to the log.
    for (int& spare : reserve_) {
        if (spare < 0) continue;
        ::close(std::exchange(spare, -1));
        reserveShort_ = true;
        return ::open(name.constData(), all, 0666);
    }
    errno = error;
    return -1;
}

void LogFiles::checkDescriptors() {
    if (!reserveShort_ && !(watch_ && watch_->DescriptorsExhaustedNow())) return;
    bool whole = true;
    for (int& spare : reserve_) {
        if (spare < 0) spare = openSpare();
        whole = whole && spare >= 0;
    }
    reserveShort_ = !whole;
    if (!whole || !watch_ || !watch_->DescriptorsExhaustedNow()) return;
    // The reserve is whole: one descriptor more free ends the episode.
    const int probe = openSpare();
    if (probe < 0) return;
    ::close(probe);
    watch_->DescriptorsAvailable();
}

LogFiles::OpenLog& LogFiles::of(LogKind kind) { return logs_[static_cast<size_t>(kind)]; }

int LogFiles::ClosedFiles() const {
    return static_cast<int>(std::count_if(logs_.begin(), logs_.end(), [](const OpenLog& log) { return log.fd < 0; }));
}

void LogFiles::close(OpenLog& log) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
    log.named = false;
}

void LogFiles::Close(LogKind kind) {
    WriteHeld();
    close(of(kind));
}

qint64 LogFiles::Size(LogKind kind, const QString& path) {
    OpenLog& log = of(kind);
    const bool atPath = log.fd >= 0 && sameText(log.path, path);
    // While lines are held, the name is looked at when they are written; the
    // size counts them, so the limit is reached at the same line as when
    // every line is written at once.
    if (atPath && holds_ > 0) return log.size + heldOf_[static_cast<size_t>(kind)];
    // The file itself is looked at: the open one holds every line first.
    if (log.fd >= 0) WriteHeld();
    if (log.fd >= 0 && !atPath) close(log);

    struct stat st {};
    const bool exists = ::stat(atPath ? log.name.constData() : QFile::encodeName(path).constData(), &st) == 0;
    if (log.fd >= 0) {
        if (exists && st.st_dev == log.device && st.st_ino == log.inode) {
            log.size = st.st_size;
            log.named = true;
        } else {
            // Removed, renamed or replaced from outside: the next line goes
            // to the file at path.
            close(log);
        }
    }
    return exists ? static_cast<qint64>(st.st_size) : -1;
}

LogFiles::Failure LogFiles::adopt(OpenLog& log, const QString& path, int fd) {
    if (fd < 0) {
        const int error = errno;
        if (watch_) watch_->FailedWithError(path, error);
        log.failing = true;
        return FileCallError(error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        const QString reason = QStringLiteral("not a regular file");
        if (watch_) watch_->Failed(path, reason);
        log.failing = true;
        return RuntimeError(kErrPathFileAccess, reason);
    }
    log.fd = fd;
    if (!sameText(log.path, path)) {
        log.path = path;
        log.name = QFile::encodeName(path);
    }
    log.device = st.st_dev;
    log.inode = st.st_ino;
    log.size = st.st_size;
    log.named = true;
    return std::nullopt;
}

LogFiles::Failure LogFiles::openNamed(LogKind kind, const QString& path) {
    OpenLog& log = of(kind);
    close(log);
    // A file made here has no header yet: a log is missing at its name
    // (removed, renamed away) between a look and this open.
    int fd = openFile(path, O_EXCL);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = openFile(path, 0);
    if (Failure failed = adopt(log, path, fd)) return failed;
    if (!made) return std::nullopt;
    const QByteArray header = LogHeader(kind);
    Failure failed = writeAll(log, header.constData(), header.size());
    // A header cut short is no header: the next line starts the file again.
    if (failed) QFile::remove(path);
    return failed;
}

LogFiles::Failure LogFiles::writeAll(OpenLog& log, const char* bytes, qsizetype size) {
    log.named = false;
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(log.fd, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            cutBackToWholeLines(log.fd, bytes, done);
            if (watch_) watch_->FailedWithError(log.path, error);
            close(log);
            log.failing = true;
            return FileCallError(error);
        }
        done += n;
    }
    log.size += size;
    log.failing = false;
    if (watch_) watch_->Written(log.path);
    return std::nullopt;
}

LogFiles::Failure LogFiles::write(LogKind kind, const char* bytes, qsizetype size) {
    OpenLog& log = of(kind);
    if (!log.named) {
        struct stat st {};
        if (::stat(log.name.constData(), &st) != 0 || st.st_dev != log.device || st.st_ino != log.inode) {
            // Renamed, removed or replaced since the last look: the bytes go
            // to the file that bears the name now.
            const QString path = log.path;
            if (Failure failed = openNamed(kind, path)) return failed;
        }
    }
    return writeAll(log, bytes, size);
}

LogFiles::Failure LogFiles::Append(LogKind kind, const QString& path, QByteArrayView bytes,
                                   const QString& failureWhere) {
    checkDescriptors();
    OpenLog& log = of(kind);
    const bool held = holds_ > 0 && bytes.size() < kHeldBytes;
    // The held lines go out before a line that is not held, before the
    // buffer would overflow, and to the file they were written for before
    // another one is opened.
    if (!held || heldSize_ + bytes.size() > kHeldBytes || (log.fd >= 0 && !sameText(log.path, path))) WriteHeld();
    if (log.fd < 0 || !sameText(log.path, path)) {
        if (Failure failed = openNamed(kind, path)) return failed;
    }
    if (held) {
        hold(kind, bytes, failureWhere);
        return std::nullopt;
    }
    return write(kind, bytes.constData(), bytes.size());
}

LogFiles::Failure LogFiles::Create(LogKind kind, const QString& path, QByteArrayView header) {
    WriteHeld();
    checkDescriptors();
    OpenLog& log = of(kind);
    close(log);
    if (Failure failed = adopt(log, path, openFile(path, O_TRUNC))) return failed;
    Failure failed = writeAll(log, header.constData(), header.size());
    if (!failed) return std::nullopt;
    // A header cut short is no header: the next line starts the file again.
    QFile::remove(path);
    return failed;
}

void LogFiles::hold(LogKind kind, QByteArrayView bytes, const QString& failureWhere) {
    const qsizetype n = bytes.size();
    if (!held_) held_ = std::make_unique<char[]>(static_cast<size_t>(kHeldBytes));
    std::memcpy(held_.get() + heldSize_, bytes.constData(), static_cast<size_t>(n));
    heldSize_ += n;
    if (!runs_.empty() && runs_.back().kind == kind)
        runs_.back().bytes += n;
    else
        runs_.push_back({kind, n});
    const auto k = static_cast<size_t>(kind);
    if (!sameText(failureWhere_[k], failureWhere)) failureWhere_[k] = failureWhere;
    heldOf_[k] += n;
}

void LogFiles::WriteHeld() {
    if (runs_.empty()) return;
    const char* p = held_.get();
    for (const HeldRun& run : runs_) {
        OpenLog& log = of(run.kind);
        const auto k = static_cast<size_t>(run.kind);
        // A file let go by a failed write of an earlier run loses the rest.
        // A log failing already has had its failure reported.
        const bool wasFailing = log.failing;
        Failure failed = log.fd < 0 ? Failure(RuntimeError(kErrPathFileAccess)) : write(run.kind, p, run.bytes);
        if (failed && !failures_[k].error && !wasFailing) {
            failures_[k] = {std::move(failed), failureWhere_[k]};
            heldFailed_ = true;
        }
        p += run.bytes;
    }
    runs_.clear();
    heldSize_ = 0;
    heldOf_.fill(0);
}
void LogFiles::Release() {
    if (holds_ > 0 && --holds_ == 0) WriteHeld();
}

int LogFiles::SuspendHolds() {
    WriteHeld();
    return std::exchange(holds_, 0);
}

LogFiles::HeldFailure LogFiles::TakeHeldFailure(LogKind kind) {
    HeldFailure f = std::exchange(failures_[static_cast<size_t>(kind)], HeldFailure{});
    heldFailed_ = false;
    for (const HeldFailure& other : failures_) heldFailed_ = heldFailed_ || other.error.has_value();
    return f;
}

const QString& LogFiles::PathOf(LogKind kind, const QString& folder) {
    if (!sameText(folder, folder_) || paths_[0].isEmpty()) {
        folder_ = folder;
        for (size_t k = 0; k < paths_.size(); ++k) paths_[k] = folder + LogFileName(static_cast<LogKind>(k));
    }
    return paths_[static_cast<size_t>(kind)];
}

const QString& LogFiles::DateText(const Clock& clock, qint64 now) {
    if (now < dateFromMs_ || now >= dateUntilMs_) {
        const QDateTime local = clock.localNow();
        date_ = GeneralDateTimeText(local);
        // The text holds until the clock reaches the next whole second.
        dateFromMs_ = now;
        dateUntilMs_ = now + 1000 - local.time().msec();
    }
    return date_;
}
