// Cutting messages off the front of a receive buffer: the rest is not
// copied, and the buffers frames are cut into are used again without ever
// changing a frame a decoder still holds.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"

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
    for (int i = 0; i < 6; ++i) EXPECT_EQ(levels[static_cast<size_t>(i)]->buffer(), QByteArray(1, static_cast<char>('a' + i)));
}
