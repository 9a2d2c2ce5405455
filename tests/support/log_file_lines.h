#pragma once
// Reading the log files a test made the server write.
#include <QString>
#include <QStringList>

#include "support/test_support.h"

// The date column of a line logged at a fresh FakeClock's time
// (2/26/2016 9:30:00 AM on the wall, plus its start of one second).
inline const QString kFakeClockDate = QStringLiteral("2/26/2016 9:30:01 AM");

// The lines of a log file, split at CR LF (the last, empty piece dropped).
inline QStringList linesOf(const QString& path) {
    QStringList lines = QString::fromLatin1(readFile(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}
