#include "base/line_text.h"

LineText& LineText::digits(qint64 n, int width) {
    // Written backwards from the end; the magnitude as unsigned, so that the
    // lowest number has one too.
    char16_t text[24];
    char16_t* const end = text + 24;
    char16_t* p = end;
    quint64 v = n < 0 ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
    do {
        *--p = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (end - p < width) *--p = u'0';
    if (n < 0) *--p = u'-';
    return append(p, end - p);
}

LineText& LineText::spill(QStringView s) {
    if (size_ <= kInline) heap_ = QString(reinterpret_cast<const QChar*>(inline_), size_);
    heap_.append(s);
    size_ += s.size();
    return *this;
}

QString ThreeDigits(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')); }
