#pragma once
// The permission bits of the files a test made the server write.
#include <QFile>
#include <QString>
#include <sys/stat.h>

// The permission bits (mode & 07777) of the file at path; 0 when it is missing.
inline mode_t ModeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
