#include "storage/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"

int FileErrorNumber(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kErrPermissionDenied;
    case ENOENT:
    case ENOTDIR: return kErrPathNotFound;
    default: return kErrPathFileAccess;
    }
}

namespace {

// Closes and removes the temporary file unless it was handed over by rename.
struct TempFile {
    int fd = -1;
    QByteArray path;
    bool renamed = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!renamed && !path.isEmpty()) ::unlink(path.constData());
    }
};

[[noreturn]] void Fail(int err) { RaiseRuntimeError(FileErrorNumber(err)); }

}  // namespace

void WriteFileAtomically(const QString& path, const QByteArray& data, FileAccess access) {
    const QByteArray target = QFile::encodeName(path);

    mode_t mode = 0666;  // narrowed by the umask at creation
    bool keepMode = false;
    struct stat old {};
    if (access == FileAccess::OwnerOnly) {
        mode = 0600;
        keepMode = true;
    } else if (::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        keepMode = true;
    }

    // A name of our own beside the target (same file system, so the rename
    // is atomic); O_EXCL never reuses a file someone else left there.
    TempFile tmp;
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        const QByteArray candidate =
            target + ".tmp" + QByteArray::number(static_cast<qlonglong>(::getpid())) + "-" + QByteArray::number(attempt);
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access == FileAccess::OwnerOnly ? 0600 : 0666);
        if (fd >= 0) {
            tmp.fd = fd;
            tmp.path = candidate;
        } else if (errno != EEXIST || attempt >= 100) {
            Fail(errno);
        }
    }
    if (keepMode && ::fchmod(tmp.fd, mode) != 0) Fail(errno);

    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(tmp.fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        p += n;
        left -= n;
    }
    if (::fsync(tmp.fd) != 0) Fail(errno);
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) Fail(errno);

    if (::rename(tmp.path.constData(), target.constData()) != 0) Fail(errno);
    tmp.renamed = true;

    // Make the rename itself durable; a failure here changes nothing for
    // readers, so it is not reported.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}
