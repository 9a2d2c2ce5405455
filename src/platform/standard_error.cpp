/*
 * Builds the whole line in the local encoding first and passes it on in a single write, flushing
 * only standard error.
 */
#include "platform/standard_error.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdio>

void WriteStandardErrorLine(QIODevice* out, const QString& text) {
    const QByteArray line = (QStringLiteral("cvn-server: ") + text + QLatin1Char('\n')).toLocal8Bit();
    if (out) {
        out->write(line);
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
