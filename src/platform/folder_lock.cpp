#include "platform/folder_lock.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

FolderLock::Outcome FolderLock::take(const QString& folder, bool create) {
    const QByteArray path = QFile::encodeName(folder + QLatin1String(kFolderLockFileName));
    // Read and write where this user may (to write its process id); read
    // only where not (a lock file another user made): the lock is the
    // same either way.
    int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!create && errno == ENOENT) return Outcome::Held;
        reason_ = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            holder_ = n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
            ::close(fd);
            return Outcome::HeldByOther;
        }
        ::close(fd);
        reason_ = QString::fromLocal8Bit(std::strerror(err));
        return Outcome::Failed;
    }
    // Held: the process id for whoever finds the lock held (a file opened
    // read only keeps the id it has).
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    fd_ = fd;
    return Outcome::Held;
}

QString FolderHolderText(const FolderLock& lock) {
    const QString file = QStringLiteral(" (") + QLatin1String(kFolderLockFileName) + QLatin1Char(')');
    if (lock.holder() > 0)
        return QStringLiteral("the running server, process ") + QString::number(lock.holder()) + file;
    return QStringLiteral("a running server") + file;
}
