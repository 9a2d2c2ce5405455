#include "storage/log_files.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "storage/logs.h"

namespace {

int openFailure(int error) { return error == EACCES || error == EPERM ? kErrPermissionDenied : kErrPathFileAccess; }

int writeFailure(int error) { return error == ENOSPC || error == EDQUOT ? kErrDiskFull : kErrPathFileAccess; }

// The paths compared at every line are mostly one shared text.
bool samePath(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

}  // namespace

LogFiles::~LogFiles() {
    for (OpenLog& log : logs_) close(log);
}

LogFiles::OpenLog& LogFiles::of(LogKind kind) { return logs_[static_cast<size_t>(kind)]; }

void LogFiles::close(OpenLog& log) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}

void LogFiles::Close(LogKind kind) { close(of(kind)); }

qint64 LogFiles::Size(LogKind kind, const QString& path, qint64 now) {
    OpenLog& log = of(kind);
    if (log.fd >= 0 && samePath(log.path, path) && now >= log.checkedMs && now - log.checkedMs < kRecheckMs)
        return log.size;

    struct stat atPath {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &atPath) == 0;
    if (log.fd >= 0) {
        struct stat held {};
        const bool same = exists && log.path == path && ::fstat(log.fd, &held) == 0 && held.st_dev == atPath.st_dev &&
                          held.st_ino == atPath.st_ino;
        if (!same) {
            // Removed, renamed or replaced from outside: the next line goes
            // to the file at path.
            close(log);
        } else {
            log.size = held.st_size;
            log.checkedMs = now;
        }
    }
    return exists ? static_cast<qint64>(atPath.st_size) : -1;
}

int LogFiles::open(OpenLog& log, const QString& path, const Clock& clock) {
    close(log);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return openFailure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kErrPathFileAccess;
    }
    log.fd = fd;
    log.path = path;
    log.size = st.st_size;
    log.checkedMs = clock.nowMs();
    return 0;
}

int LogFiles::Append(LogKind kind, const QString& path, QByteArrayView bytes, const Clock& clock) {
    OpenLog& log = of(kind);
    if (log.fd < 0 || !samePath(log.path, path)) {
        if (const int err = open(log, path, clock)) return err;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(log.fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = writeFailure(n < 0 ? errno : ENOSPC);
            close(log);
            return err;
        }
        p += n;
        left -= n;
        log.size += n;
    }
    return 0;
}

const QString& LogFiles::PathOf(LogKind kind, const QString& folder) {
    if (!samePath(folder, folder_) || paths_[0].isEmpty()) {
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
