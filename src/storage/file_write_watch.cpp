#include "storage/file_write_watch.h"

#include <QIODevice>

#include <cstring>

void FileWriteWatch::Failed(const QString& path, const QString& reason) {
    if (failing_.contains(path)) return;
    failing_.insert(path);
    WriteStandardErrorLine(out_, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + reason);
}

void FileWriteWatch::FailedWithError(const QString& path, int systemError) {
    Failed(path, QString::fromLocal8Bit(std::strerror(systemError)));
}

void FileWriteWatch::writtenAgain(const QString& path) {
    if (!failing_.remove(path)) return;
    WriteStandardErrorLine(out_, path + QStringLiteral(" written again"));
}
