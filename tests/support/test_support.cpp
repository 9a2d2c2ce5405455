#include "support/test_support.h"

#include <QFile>

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v & 0xFF));
    return out;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray logEntries(const QByteArray& logText) {
    const QByteArray rule = QByteArray(80, '-') + "\r\n";
    const qsizetype at = logText.indexOf(rule);
    return at < 0 ? logText : logText.mid(at + rule.size());
}

QString hex(const QByteArray& data) {
    return QString::fromLatin1(data.toHex(' ').toUpper());
}

TestContext::TestContext() {
    ctx.AppFolder = dir.path() + QLatin1Char('/');
}
