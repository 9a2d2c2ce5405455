// Cutting messages off the front of a receive buffer: the rest is not
// copied, and the buffers frames are cut into are used again without ever
// changing a frame a decoder still holds.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "support/test_support.h"

namespace {

struct NoLog : ErrorSink {
    int lines = 0;
    void LogRuntimeError(const QString&, const QString&, const RuntimeError&) override { ++lines; }
};

constexpr CutTexts kTexts{"where", "category", "fail", "failCategory"};

}  // namespace

TEST(FrameCutter, TakingMessagesOffTheFrontLeavesTheRestWhereItIs) {
    NoLog log;
    FakeClock clock;
    QByteArray buffer = QByteArray("one|two|three|").repeated(1000);
    const char* rest = buffer.constData();
    qsizetype taken = 0;
    // A burst taken apart message by message: each cut moves the start of
    // the buffer on; the bytes behind it are neither copied nor moved.
    while (!buffer.isEmpty()) {
        const qsizetype n = buffer.indexOf('|') + 1;
        const QByteArray message = buffer.size() > n ? CutFront(log, clock, buffer, n, kTexts) : TakeFront(buffer, n);
        ASSERT_TRUE(message.endsWith('|'));
        taken += n;
        if (!buffer.isEmpty()) {
            ASSERT_EQ(buffer.constData(), rest + taken) << "after " << taken << " bytes";
        }
    }
    EXPECT_EQ(taken, 14000);
    EXPECT_EQ(log.lines, 0);

    // A buffer another copy shares is left to that copy, unchanged.
    buffer = QByteArrayLiteral("abc|def|");
    const QByteArray shared = buffer;
    EXPECT_EQ(CutFront(log, clock, buffer, 4, kTexts), QByteArrayLiteral("abc|"));
    EXPECT_EQ(buffer, QByteArrayLiteral("def|"));
    EXPECT_EQ(shared, QByteArrayLiteral("abc|def|"));
}

TEST(FrameCutter, FramesAreCutIntoKeptBuffersThatNoDecoderSeesChange) {
    CutBuffers buffers;
    QByteArray rx = QByteArrayLiteral("AAAA|BB|CCCCCC|DD|");
    CutBuffers::Level outer(buffers);
    QByteArray& frame = outer.buffer();
    TakeFrontInto(rx, 5, frame);
    EXPECT_EQ(frame, QByteArrayLiteral("AAAA|"));
    const char* storage = frame.constData();
    TakeFrontInto(rx, 3, frame);
    EXPECT_EQ(frame, QByteArrayLiteral("BB|"));
    EXPECT_EQ(frame.constData(), storage) << "a frame that fits takes the same storage again";

    // A decoder that keeps its frame keeps it as it was.
    const QByteArray kept = frame;
    {
        // The reader run again inside a decoder: a level of its own.
        CutBuffers::Level inner(buffers);
        TakeFrontInto(rx, 7, inner.buffer());
        EXPECT_EQ(inner.buffer(), QByteArrayLiteral("CCCCCC|"));
        EXPECT_EQ(frame, QByteArrayLiteral("BB|")) << "the outer frame is untouched";
    }
    TakeFrontInto(rx, 100, frame);  // more than is left: all of it
    EXPECT_EQ(frame, QByteArrayLiteral("DD|"));
    EXPECT_EQ(kept, QByteArrayLiteral("BB|"));
    EXPECT_TRUE(rx.isEmpty());

    // Deeper than the kept levels, each call still has a buffer of its own.
    std::vector<std::unique_ptr<CutBuffers::Level>> levels;
    for (int i = 0; i < 6; ++i) levels.push_back(std::make_unique<CutBuffers::Level>(buffers));
    for (int i = 0; i < 6; ++i) levels[static_cast<size_t>(i)]->buffer() = QByteArray(1, static_cast<char>('a' + i));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(levels[static_cast<size_t>(i)]->buffer(), QByteArray(1, static_cast<char>('a' + i)));
}

namespace {

// The rules of the four readers, written out here as each reader has them.
constexpr CutRules kRunsToEnd{{0xF4, 0xF5, 0xFF}, FragmentCut::ToCommandByteOrEnd, false, {}};
constexpr CutRules kCutsShort{{0xF3, 0xF4}, FragmentCut::ToCommandByte, true, {}};
constexpr CutRules kOneByteFragments{{0xF3, 0xF4}, FragmentCut::OneByte, true, {}};
constexpr CutRules kRawDataFrame{{0xF4, 0xF5}, FragmentCut::ToCommandByte, true, {0x81}};

}  // namespace

TEST(FrameCutter, CommandByteSetsHoldOnlyTheBytesListed) {
    constexpr CommandByteSet set{0x80, 0xBF, 0xC0, 0xFF};
    for (int b = 0; b <= 0xFF; ++b) {
        const bool listed = b == 0x80 || b == 0xBF || b == 0xC0 || b == 0xFF;
        EXPECT_EQ(set.contains(static_cast<uint8_t>(b)), listed) << std::hex << b;
    }
    // A data byte is never a command byte, listed or not.
    EXPECT_FALSE(CommandByteSet{0x05}.contains(0x05));
    EXPECT_FALSE(CommandByteSet{}.contains(0xFE));
}

// Each rule tells the units apart as its reader needs: the same bytes, cut
// by different rules.
TEST(FrameCutter, TheNextUnitFollowsTheReadersRules) {
    struct Case {
        const char* what;
        const CutRules* rules;
        QByteArray buffer;
        UnitKind kind;
        qsizetype length;
    } cases[] = {
        {"empty", &kRunsToEnd, {}, UnitKind::Empty, 0},
        {"data bytes only", &kCutsShort, bytes({1, 2, 3}), UnitKind::Fragment, 3},
        {"data bytes before a frame", &kCutsShort, bytes({1, 2, 0xFE, 1, 0xFF}), UnitKind::Fragment, 2},
        {"a stray end byte ends the fragment it follows", &kRunsToEnd, bytes({1, 2, 0xFF, 0xFE}), UnitKind::Fragment,
         3},
        {"or stands alone", &kCutsShort, bytes({1, 2, 0xFF, 0xFE}), UnitKind::Fragment, 2},
        {"fragments one byte a unit", &kOneByteFragments, bytes({1, 2, 0xFE, 1, 0xFF}), UnitKind::Fragment, 1},
        {"a single byte", &kCutsShort, bytes({0xF3, 0xFE, 1, 0xFF}), UnitKind::Single, 1},
        {"not single by other rules", &kRunsToEnd, bytes({0xF3, 0xFE, 1, 0xFF}), UnitKind::Frame, 4},
        {"a lone end byte by rules that list it", &kRunsToEnd, bytes({0xFF, 0xFE}), UnitKind::Single, 1},
        {"a lone end byte is a frame of its own", &kCutsShort, bytes({0xFF, 0xFE}), UnitKind::Frame, 1},
        {"a whole frame", &kCutsShort, bytes({0xFE, 1, 2, 3, 0xFF, 0xF4}), UnitKind::Frame, 5},
        {"no end byte yet", &kCutsShort, bytes({0xFE, 1, 2}), UnitKind::Incomplete, 0},
        {"no end byte yet, a command byte inside cuts it short at once", &kCutsShort, bytes({0xFE, 1, 0xF6, 2}),
         UnitKind::CutShort, 2},
        {"no end byte yet, a command byte inside, by other rules", &kRunsToEnd, bytes({0xFE, 1, 0xF6, 2}),
         UnitKind::Incomplete, 0},
        {"a command byte inside cuts it short", &kCutsShort, bytes({0xFE, 1, 0xF6, 2, 0xFF}), UnitKind::CutShort, 2},
        {"in the checksum's place too", &kCutsShort, bytes({0xFE, 1, 2, 0x84, 0xFF}), UnitKind::CutShort, 3},
        {"or runs to the end byte", &kRunsToEnd, bytes({0xFE, 1, 0xF6, 2, 0xFF}), UnitKind::Frame, 5},
        {"a frame of raw data is never cut short", &kRawDataFrame, bytes({0x81, 0x82, 0x02, 0xFF}), UnitKind::Frame, 4},
        {"any other is", &kRawDataFrame, bytes({0x80, 0x82, 0x02, 0xFF}), UnitKind::CutShort, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Unit unit = NextUnit(c.buffer, *c.rules);
        EXPECT_EQ(static_cast<int>(unit.kind), static_cast<int>(c.kind));
        EXPECT_EQ(unit.length, c.length);
    }
}
