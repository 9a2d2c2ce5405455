#include "storage/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

QString FileErrorDescription(int err) {
    const int number = FileErrorNumber(err);
    if (number != kErrPathFileAccess) return RuntimeErrorDescription(number);
    return QString::fromLocal8Bit(std::strerror(err));
}

QString FileCallError::reason() const {
    const QString system = QString::fromLocal8Bit(std::strerror(systemError_));
    return step_.isEmpty() ? system : step_ + QStringLiteral(": ") + system;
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

[[noreturn]] void Fail(int err, const QString& step = QString()) { throw FileCallError(err, step); }

constexpr QLatin1StringView kTempMark(".tmp");

// The name of the fresh file for target: "<target>.tmp<pid>-<attempt>".
QByteArray TempFileName(const QByteArray& target, int attempt) {
    return target + kTempMark.data() + QByteArray::number(static_cast<qlonglong>(::getpid())) + "-" +
           QByteArray::number(attempt);
}

bool AllDigits(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The target name of a fresh file's name, or a null string when name is not
// one: the last ".tmp" must be followed by digits, '-' and digits.
QString TargetOfTempName(const QString& name) {
    const qsizetype mark = name.lastIndexOf(kTempMark);
    if (mark <= 0) return QString();
    const QStringView tail = QStringView(name).mid(mark + kTempMark.size());
    const qsizetype dash = tail.indexOf(QLatin1Char('-'));
    if (dash < 0 || !AllDigits(tail.left(dash)) || !AllDigits(tail.mid(dash + 1))) return QString();
    return name.left(mark);
}

}  // namespace

namespace {

// The file a write to path replaces: path itself, or, when path is a
// symbolic link, the file it leads to (also when that is not there yet), so
// that the link stays a link.
QByteArray ReplacedFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    if (char* real = ::realpath(name.constData(), nullptr)) {
        const QByteArray target(real);
        std::free(real);
        return target;
    }
    const QString target = QFileInfo(path).symLinkTarget();
    return target.isEmpty() ? name : QFile::encodeName(target);
}

}  // namespace

mode_t WriteFileAtomically(const QString& path, const QByteArray& data, FileAccess access) {
    const QByteArray target = ReplacedFile(path);
    const QString folder = QFileInfo(QFile::decodeName(target)).absolutePath();

    // A file replaced keeps its owner, group and mode (for a file of
    // passwords, without the access of others); a new one gets the
    // permissions access asks for.
    mode_t mode = 0666;  // narrowed by the umask at creation
    bool keepMode = false;
    mode_t withdrawn = 0;
    struct stat old {};
    const bool replacing = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing) {
        mode = old.st_mode & 07777;
        keepMode = true;
        if (access == FileAccess::OwnerOnly && (mode & 0007) != 0) {
            withdrawn = mode;
            mode &= ~mode_t{0007};
        }
    } else if (access == FileAccess::OwnerOnly) {
        mode = 0600;
        keepMode = true;
    }

    // A name of our own beside the target (same file system, so the rename
    // is atomic); O_EXCL never reuses a file someone else left there.
    TempFile tmp;
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        const QByteArray candidate = TempFileName(target, attempt);
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              access == FileAccess::OwnerOnly ? 0600 : 0666);
        if (fd >= 0) {
            tmp.fd = fd;
            tmp.path = candidate;
        } else if (errno != EEXIST || attempt >= 100) {
            Fail(errno, QStringLiteral("no new file can be made in ") + folder);
        }
    }
    // The owner and group first (a change of owner clears the set-id bits
    // that the mode then restores). Who may not give the file away (not
    // root) keeps at least the group where it is one of its own; beyond
    // that the file becomes the writer's.
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(tmp.fd, old.st_uid, old.st_gid) != 0) [[maybe_unused]]
        const int groupOnly = ::fchown(tmp.fd, static_cast<uid_t>(-1), old.st_gid);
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

    if (::rename(tmp.path.constData(), target.constData()) != 0)
        Fail(errno, QFile::decodeName(target) + QStringLiteral(" cannot be replaced"));
    tmp.renamed = true;

    // Make the rename itself durable; a failure here changes nothing for
    // readers, so it is not reported.
    const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return withdrawn;
}

int RemoveAtomicWriteLeftovers(const QString& folder, const std::function<bool(const QString&)>& isTarget) {
    const QDir dir(folder);
    int removed = 0;
    const QFileInfoList found = dir.entryInfoList(QStringList{QStringLiteral("*.tmp*-*")},
                                                  QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive);
    for (const QFileInfo& f : found) {
        const QString target = TargetOfTempName(f.fileName());
        if (target.isNull() || !isTarget(target)) continue;
        if (::unlink(QFile::encodeName(f.absoluteFilePath()).constData()) == 0) ++removed;
    }
    return removed;
}
