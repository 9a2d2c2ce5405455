/*
 * Checks that text put together in a LineText equals the same text built with QString. The
 * expected number forms come from QString through two small helpers and are compared value by
 * value. A second test chains pieces of different kinds in one object and reads it back through
 * size(), view() and toString().
 */
#include <gtest/gtest.h>

#include <QString>
#include <limits>

#include "base/line_text.h"

namespace {

// Numbers as the log texts wrote them through QString.
QString numberText(qint64 n) { return QString::number(n); }
QString fourDigitText(qint64 n) {
    // The sign stands outside the four digits: -12 gives -0012, and -10000 keeps its five digits.
    // The lowest qint64 must not come in here, since -n would overflow; the test writes that text
    // out instead.
    if (n < 0) return QLatin1Char('-') + QString::number(-n).rightJustified(4, QLatin1Char('0'));
    return QString::number(n).rightJustified(4, QLatin1Char('0'));
}

}  // namespace

TEST(LineText, NumbersReadAsTheirQStringForms) {
    const qint64 lowest = std::numeric_limits<qint64>::min();
    const qint64 highest = std::numeric_limits<qint64>::max();
    for (qint64 n : {qint64(0), qint64(1), qint64(9), qint64(10), qint64(99), qint64(999), qint64(1000), qint64(8196),
                     qint64(9999), qint64(10000), qint64(16384), qint64(123456789), qint64(-1), qint64(-12),
                     qint64(-9999), qint64(-10000), highest, lowest + 1}) {
        SCOPED_TRACE(n);
        LineText number;
        number.number(n);
        EXPECT_EQ(number.view(), numberText(n));
        LineText four;
        four.fourDigits(n);
        EXPECT_EQ(four.view(), fourDigitText(n));
    }
    LineText lowestText;
    lowestText.number(lowest).fourDigits(lowest);
    EXPECT_EQ(lowestText.view(), QStringLiteral("-9223372036854775808-9223372036854775808"));
}

TEST(LineText, PiecesFollowEachOtherPastTheRoomInside) {
    // Literals, views (beyond Latin-1 too), single characters and numbers in
    // one text, at every length around the room the text has inside.
    const QString wide = QStringLiteral("\u0100\u20AC");
    // The pieces after the padding come to 30 characters, so a padding of 150 gives 180 in all.
    // Moving it by one shifts where each piece lands.
    for (int pad : {0, 100, 150, 155, 156, 157, 158, 159, 160, 161, 300}) {
        SCOPED_TRACE(pad);
        LineText text;
        QString expected;
        text << QStringView(QString(pad, QLatin1Char('x')));
        expected += QString(pad, QLatin1Char('x'));
        text << "Take - In:";
        text.fourDigits(8) << "-->Out:";
        text.fourDigits(2) << ' ' << QStringView(wide);
        text.number(-5);
        expected += QStringLiteral("Take - In:0008-->Out:0002 ") + wide + QStringLiteral("-5");
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_EQ(text.view(), expected);
        EXPECT_EQ(text.toString(), expected);
    }
}
