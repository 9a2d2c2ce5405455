#include "platform/folder_lock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How long a lock file that does not name its holder yet is read again.
constexpr qint64 kHolderRecordWaitMs = 2000;

// The word after the process id in the lock file.
const char* KindWord(FolderLock::Holder kind) {
    return kind == FolderLock::Holder::PasswordCommand ? "set-password" : "server";
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether fd is the file at path now (not one renamed away or replaced).
bool IsFileAt(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The processes that hold a lock of the file fd is open on, as the
// system's table of locks lists them; empty when the table cannot be read
// or does not list the file.
QList<pid_t> LockHoldersOf(int fd) {
    QList<pid_t> holders;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return holders;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) return holders;
    // "1: FLOCK  ADVISORY  WRITE 8956 fe:00:10952784 0 EOF"; a process
    // waiting for the lock is a line with "->", which holds nothing.
    const QByteArray device = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(static_cast<qulonglong>(st.st_ino));
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != device) continue;
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(fields[4].toLong(&ok));
        if (ok && pid > 0 && !holders.contains(pid)) holders << pid;
    }
    return holders;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    if (replacement_ >= 0) ::close(replacement_);
    if (fd_ >= 0) ::close(fd_);
    replacement_ = -1;
    fd_ = -1;
}

FolderLock::Outcome FolderLock::keep(const QString& folder, Holder as) {
    const QByteArray path = QFile::encodeName(folder + QLatin1String(kFolderLockFileName));
    takenAgain_ = false;
    if (heldAtName() >= 0 && IsFileAt(heldAtName(), path)) {
        if (!unnamed_.isEmpty()) {
            // The record again, through the file at the name where it can
            // now be opened for writing (it is the held one: just seen).
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                name(path, fd, as);
                ::close(fd);
            } else if (replacement_ < 0) {
                name(path, -1, as);
            }
        }
        return Outcome::Held;
    }
    release();
    takenAgain_ = true;
    return take(folder, as);
}

FolderLock::Outcome FolderLock::take(const QString& folder, Holder as) {
    release();
    reason_.clear();
    unnamed_.clear();
    const QByteArray path = QFile::encodeName(folder + QLatin1String(kFolderLockFileName));
    // A holder may replace the file between this process's open and its
    // lock: the lock is then taken again on the file at the name.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Read and write where this user may (to write its process id); read
        // only where not (a lock file another user made, a read-only file
        // system): the lock is the same either way.
        bool writable = true;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            const int error = errno;
            writable = false;
            fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) errno = error;  // not there, and it cannot be made
        }
        if (fd < 0) {
            reason_ = SystemReason(errno);
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                findHolder(path);
                return Outcome::HeldByOther;
            }
            reason_ = SystemReason(error);
            return Outcome::Failed;
        }
        if (!IsFileAt(fd, path)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        name(path, writable ? fd : -1, as);
        return Outcome::Held;
    }
    reason_ = QStringLiteral("the lock file keeps being replaced");
    return Outcome::Failed;
}

void FolderLock::name(const QByteArray& path, int writable, Holder as) {
    const QByteArray record = QByteArray::number(static_cast<qlonglong>(::getpid())) + ' ' + KindWord(as) + '\n';
    if (writable >= 0) {
        if (::ftruncate(writable, 0) == 0 &&
            ::pwrite(writable, record.constData(), static_cast<size_t>(record.size()), 0) == record.size()) {
            unnamed_.clear();
            return;
        }
        unnamed_ = SystemReason(errno);
        return;
    }
    // Another user's file: one of this process's own, locked before it takes
    // the name, so that the folder is held throughout (the file replaced
    // stays locked too: a process that opened it before the rename finds it
    // held, and reads the holder by the name).
    const QByteArray fresh = path + '.' + QByteArray::number(static_cast<qlonglong>(::getpid()));
    const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        unnamed_ = SystemReason(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd, record.constData(), static_cast<size_t>(record.size())) != record.size() ||
        ::rename(fresh.constData(), path.constData()) != 0) {
        unnamed_ = SystemReason(errno);
        ::unlink(fresh.constData());
        ::close(fd);
        return;
    }
    replacement_ = fd;
    unnamed_.clear();
}

void FolderLock::findHolder(const QByteArray& path) {
    holder_ = 0;
    holderKind_ = Holder::Unknown;
    // The record is read by the name: the holder may have replaced the file
    // this process opened. A holder between its lock and its write leaves
    // the file empty for a moment, or still naming the process that held it
    // before (a server that ended): the record is read again until it names
    // a process the system's table shows holding the file, for a while
    // longer than a busy machine keeps a holder from its next call.
    QByteArray record;
    QList<pid_t> holders;
    pid_t named = 0;
    int fd = -1;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (fd >= 0) ::close(fd);
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char text[64] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        record = QByteArray(text, n > 0 ? static_cast<qsizetype>(n) : 0);
        named = static_cast<pid_t>(std::atol(record.simplified().split(' ').value(0).constData()));
        holders = LockHoldersOf(fd);
        const bool whole = record.contains('\n');
        if (whole && (holders.isEmpty() || holders.contains(named))) break;
        if (waited.elapsed() >= kHolderRecordWaitMs) break;
        ::usleep(2000);
    }
    const QByteArray kind = record.simplified().split(' ').value(1);
    ::close(fd);
    if (!holders.isEmpty() && !holders.contains(named)) {
        // The file names a process that does not hold it (it could not write
        // its own id there): the system's table names the holder.
        holder_ = holders.size() == 1 ? holders.front() : 0;
        return;
    }
    holder_ = named > 0 ? named : 0;
    // A lock file of an older server holds its process id alone.
    holderKind_ = kind == KindWord(Holder::PasswordCommand)            ? Holder::PasswordCommand
                  : kind.isEmpty() || kind == KindWord(Holder::Server) ? Holder::Server
                                                                       : Holder::Unknown;
    if (holder_ == 0 && record.isEmpty()) holderKind_ = Holder::Unknown;
}

QString FolderHolderText(const FolderLock& lock) {
    const QString file = QStringLiteral(" (") + QLatin1String(kFolderLockFileName) + QLatin1Char(')');
    const QString process = lock.holder() > 0 ? QStringLiteral("process ") + QString::number(lock.holder()) : QString();
    switch (lock.holderKind()) {
    case FolderLock::Holder::Server:
        return (process.isEmpty() ? QStringLiteral("a running server")
                                  : QStringLiteral("the running server, ") + process) +
               file;
    case FolderLock::Holder::PasswordCommand:
        return QStringLiteral("a password command (--set-password)") +
               (process.isEmpty() ? QString() : QStringLiteral(", ") + process) + file;
    case FolderLock::Holder::Unknown: break;
    }
    return (process.isEmpty() ? QStringLiteral("another process") : process) + file;
}
