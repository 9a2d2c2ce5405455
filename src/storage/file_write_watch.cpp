/*
 * Reports changes of state, not events: a hash of failing paths and a descriptor flag hold what
 * was last told, and a line goes out only when a call changes them.
 */
#include "storage/file_write_watch.h"

#include <QIODevice>

#include <cstring>
#include <sys/resource.h>

void FileWriteWatch::Failed(const QString& path, const QString& reason) {
    const auto told = failing_.constFind(path);
    if (told != failing_.cend() && *told == reason) return;
    // Replaces the reason told before, so reasons A, B, A within one episode give three lines, and
    // A, A just one.
    failing_.insert(path, reason);
    WriteStandardErrorLine(out_, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + reason);
}

void FileWriteWatch::FailedWithError(const QString& path, int systemError) {
    Failed(path, QString::fromLocal8Bit(std::strerror(systemError)));
}

void FileWriteWatch::writtenAgain(const QString& path) {
    // Called while some file is failing, not necessarily this one; an unlisted path ends here
    // silently.
    if (!failing_.remove(path)) return;
    WriteStandardErrorLine(out_, path + QStringLiteral(" written again"));
}

void FileWriteWatch::DescriptorsExhausted() {
    if (noDescriptors_) return;
    noDescriptors_ = true;
    rlimit limit{};
    // Stays empty when the limit is unlimited or cannot be read.
    const QString known =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            ? QStringLiteral(" (open file limit ") + QString::number(limit.rlim_cur) + QLatin1Char(')')
            : QString();
    WriteStandardErrorLine(out_, QStringLiteral("no file descriptor left") + known);
}

void FileWriteWatch::descriptorsBack() {
    noDescriptors_ = false;
    WriteStandardErrorLine(out_, QStringLiteral("file descriptors available again"));
}
