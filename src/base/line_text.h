#pragma once
// The text of one log line built in place. Up to kInline characters stay in
// the object itself, so that a text made on a busy path (the event line of
// every take and crosspoint map) costs no allocation; a longer one goes on
// in a QString. Numbers are written as QString::number writes them.
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

class LineText {
public:
    LineText() = default;
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    // Latin-1 text (the literals of the log texts).
    LineText& operator<<(QLatin1StringView s) {
        const qsizetype n = s.size();
        if (size_ + n > kInline) return spill(QString(s));
        for (qsizetype i = 0; i < n; ++i) inline_[size_ + i] = static_cast<char16_t>(static_cast<uchar>(s.data()[i]));
        size_ += n;
        return *this;
    }
    template <qsizetype N>
    LineText& operator<<(const char (&literal)[N]) {
        return *this << QLatin1StringView(literal, N - 1);
    }
    LineText& operator<<(QStringView s) { return append(s.utf16(), s.size()); }
    LineText& operator<<(char c) {
        const char16_t u = static_cast<char16_t>(static_cast<uchar>(c));
        return append(&u, 1);
    }
    // n in decimal ("-12"), as QString::number(n).
    LineText& number(qint64 n) { return digits(n, 1); }
    // n in decimal with at least four digits after the sign ("0012",
    // "-0003", "12345").
    LineText& fourDigits(qint64 n) { return digits(n, 4); }

    qsizetype size() const { return size_; }
    QStringView view() const { return size_ <= kInline ? QStringView(inline_, size_) : QStringView(heap_); }
    QString toString() const { return view().toString(); }

private:
    static constexpr qsizetype kInline = 160;
    LineText& digits(qint64 n, int width);
    LineText& append(const char16_t* s, qsizetype n) {
        if (size_ + n > kInline) return spill(QStringView(s, n));
        for (qsizetype i = 0; i < n; ++i) inline_[size_ + i] = s[i];
        size_ += n;
        return *this;
    }
    // Goes on in heap_ (the text so far moves there first).
    LineText& spill(QStringView s);

    char16_t inline_[kInline];
    QString heap_;  // all of the text once it is longer than kInline
    qsizetype size_ = 0;
};

// n zero-padded to three digits ("007"; the 1-based numbers of the event
// lines, numbered filler names).
QString ThreeDigits(int n);
