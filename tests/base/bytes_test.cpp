/*
 * Pins the layout of framed messages: a command byte, seven-bit data, a checksum and the end byte
 * 0xFF. Routines that read several bytes at a time are compared with plain byte-by-byte loops, at
 * lengths around their block edges. The reader and builder tests fix the order within a value, low
 * seven bits first, and the bounds whose breach raises runtime error 9. Tests that expect a logged
 * error use a RecordingEventLog and search its lines.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

TEST(MessageChecksum, BuildAndVerifyTakeFrame) {
    TestContext t;
    FrameBuilder b(0xFE);
    b.raw(bytes({0x04, 0x00, 0x05, 0x00, 0x0A, 0x00}));
    const QByteArray frame = b.finish();
    // The checksum adds the bytes after the command byte: 4 + 5 + 10 = 19, which is 0x13.
    EXPECT_EQ(hex(frame), hex(bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF})));
    // The second argument is the number of trailing bytes left out, here the checksum and the end
    // byte.
    EXPECT_EQ(MessageChecksum(frame, 2), 0x13);
    EXPECT_TRUE(FrameReader(t.ctx.io.log, frame).checksumOk());
}

TEST(MessageChecksum, SumIsTakenModulo128AndEmptyFrameIsZero) {
    // 0x7F + 0x7F = 254, and 254 modulo 128 is 126, or 0x7E. With 0 as second argument the last
    // byte counts too.
    EXPECT_EQ(MessageChecksum(bytes({0x90, 0x7F, 0x7F}), 0), 0x7E);
    EXPECT_EQ(MessageChecksum(bytes({0x90, 0x00, 0xFF}), 2), 0);
    EXPECT_EQ(FrameBuilder(0x90).finish(), bytes({0x90, 0x00, 0xFF}));
}

TEST(MessageChecksum, EqualsTheByteByByteSumAtEveryLengthAndOffset) {
    // The sum is taken several bytes at a time: every length around the
    // widths it works in (16, 8, rounds of 128 words) and every start
    // within a word give the sum of the bytes one by one, with bytes of
    // every value (bit 7 set included).
    QByteArray data;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    quint32 seed = 12345;
    for (int i = 0; i < 2200; ++i) {
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>((seed >> 16) & 0xFF);
    }
    const auto byteByByte = [](const QByteArray& m, int k) {
        int s = 0;
        // The index is signed, so for an empty array the upper bound is negative and the sum stays
        // 0.
        for (qsizetype i = 1; i <= m.size() - 1 - k; ++i) s = (s + static_cast<uint8_t>(m[i])) & 0x7F;
        return s;
    };
    for (int offset = 0; offset < 8; ++offset) {
        for (int n : {0,  1,  2,  3,   8,    9,    15,   16,   17,   18,   24,   25,
                      31, 32, 33, 146, 1023, 1024, 1025, 1026, 1040, 2048, 2049, 2100}) {
            // The largest slice ends at 7 + 2100 = 2107, inside the 2200 bytes, so mid never
            // shortens it.
            const QByteArray m = data.mid(offset, n);
            for (int k : {0, 2})
                ASSERT_EQ(MessageChecksum(m, k), byteByByte(m, k)) << "offset " << offset << " n " << n;
        }
    }
    // A frame of 0xFE bytes throughout: every lane as full as it gets.
    QByteArray full(2000, '\xFE');
    EXPECT_EQ(MessageChecksum(full, 2), byteByByte(full, 2));
    TestContext t;
    // 1997 bytes of 0xFE sum to 507238, which leaves 102 (0x66) modulo 128. The last byte stays
    // 0xFE: checksumOk is expected to pass without looking for 0xFF there.
    full[full.size() - 2] = static_cast<char>(byteByByte(full, 2));
    EXPECT_TRUE(FrameReader(t.ctx.io.log, full).checksumOk());
    full[full.size() - 2] = static_cast<char>(byteByByte(full, 2) ^ 1);
    EXPECT_FALSE(FrameReader(t.ctx.io.log, full).checksumOk());
}

TEST(Join7BitBytes, DecodesUnmaskedPairsAndFlagsOverflow) {
    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_EQ(Join7BitBytes(log, 0x7F, 0x7F), 16383);
    // The low byte comes first and neither is masked: 129 * 128 + 5 = 16517, still within a signed
    // 16-bit integer.
    EXPECT_EQ(Join7BitBytes(log, 0x05, 0x81), 0x81 * 128 + 5);
    EXPECT_TRUE(ErrorLines(log).isEmpty());
    // 255 * 128 + 128 = 32768 is one more than a signed 16-bit integer holds, so error 6 is logged
    // and 0x3FFF returned.
    EXPECT_EQ(Join7BitBytes(log, 0x80, 0xFF), 0x3FFF);
    EXPECT_TRUE(HasErrorLine(log, QStringLiteral("Integer Conversion Error"),
                             QStringLiteral("Invalid data in Message: Error # 6 - Overflow")))
        << ErrorLog(log).toStdString();
}

// The result is the 1-based position of the first 0xFF, which equals the length of the first
// message; 0 means that no end byte has arrived. In the last case a second message follows, and
// the answer stays 9.
TEST(FindEndOfMessage, FindsFirstEndByte) {
    TestContext t;
    struct Case {
        QByteArray buffer;
        int expected;
    } cases[] = {
        {QByteArray(), 0},
        {bytes({0x90, 0x01, 0x02}), 0},
        {bytes({0xFF, 0x90}), 1},
        {bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF, 0xF5, 0xFF}), 9},
    };
    for (const auto& c : cases) EXPECT_EQ(FindEndOfMessage(c.buffer), c.expected) << hex(c.buffer).toStdString();
}

// Only the bytes between the command byte and the end byte count, wherever
// the frame's length puts them against the eight-byte steps of the scan.
TEST(FirstHighDataByte, FindsTheFirstByteWithBit7SetBetweenCommandAndEndByte) {
    struct Case {
        const char* what;
        QByteArray frame;
        qsizetype expected;
    } cases[] = {
        {"empty", QByteArray(), -1},
        {"a lone command byte", bytes({0xF5}), -1},
        {"command and end byte", bytes({0xE1, 0xFF}), -1},
        {"a clean frame", bytes({0xE1, 0x00, 0x7F, 0x12, 0xFF}), -1},
        {"a data byte", bytes({0xE1, 0x00, 0x95, 0x12, 0xFF}), 2},
        {"the first data byte", bytes({0xED, 0xC1, 0x02, 0x43, 0xFF}), 1},
        {"the checksum byte", bytes({0xED, 0x01, 0x02, 0x83, 0xFF}), 3},
        {"the first of two", bytes({0xF0, 0x00, 0x01, 0x90, 0x00, 0xA0, 0x05, 0xFF}), 3},
        {"a frame without its end byte: its last byte is not looked at", bytes({0xE1, 0x01, 0x95}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstHighDataByte(c.frame), c.expected) << c.what;

    // Puts the high byte at each data position of each length, so that it falls on every place
    // within an eight-byte step and in the remainder.
    for (int length = 3; length <= 40; ++length) {
        QByteArray frame(length, '\x11');
        frame[0] = static_cast<char>(0xF6);
        frame[length - 1] = static_cast<char>(0xFF);
        // The command and end bytes have bit 7 set themselves and must not be reported.
        ASSERT_EQ(FirstHighDataByte(frame), -1) << length;
        for (int at = 1; at < length - 1; ++at) {
            QByteArray spoiled = frame;
            spoiled[at] = static_cast<char>(0x80);
            if (at + 1 < length - 1) spoiled[at + 1] = static_cast<char>(0xFE);  // a later one is not the first
            ASSERT_EQ(FirstHighDataByte(spoiled), at) << length << " at " << at;
        }
    }
}

// One read of a frame tells what the checksum test and the search for a
// byte with bit 7 set tell, at every length around the sixteen-byte blocks
// it reads, with a sound or a wrong checksum and a byte with bit 7 set
// anywhere after the command byte.
TEST(CheckFrame, TellsTheChecksumAndTheFirstHighByteAsTheByteByByteTestsDo) {
    const auto byteByByte = [](const QByteArray& m) {
        FrameCheck expected;
        int sum = 0;
        for (qsizetype i = 1; i + 2 < m.size(); ++i) sum = (sum + static_cast<uint8_t>(m[i])) & 0x7F;
        // A frame under three bytes has no room for a checksum and fails; one of exactly three has
        // no data, so its checksum must be 0.
        expected.checksumOk = m.size() >= 3 && static_cast<uint8_t>(m[m.size() - 2]) == sum;
        // The loop ends at the first hit, which relies on a new FrameCheck starting with a
        // negative firstHighByte.
        for (qsizetype i = 1; i + 1 < m.size() && expected.firstHighByte < 0; ++i)
            if (static_cast<uint8_t>(m[i]) >= 0x80) expected.firstHighByte = i;
        return expected;
    };
    // The assertions leave only this lambda when they fail, so the loops below go on to the next
    // frame.
    const auto expectSame = [&](const QByteArray& m) {
        const FrameCheck got = CheckFrame(m);
        const FrameCheck expected = byteByByte(m);
        ASSERT_EQ(got.checksumOk, expected.checksumOk) << hex(m).toStdString();
        ASSERT_EQ(got.firstHighByte, expected.firstHighByte) << hex(m).toStdString();
    };
    quint32 seed = 777;
    for (int length : {0, 1, 2, 3, 4, 9, 15, 16, 17, 18, 19, 24, 31, 32, 33, 34, 35, 48, 49, 50, 146, 1025}) {
        QByteArray m(length, '\0');
        for (int i = 1; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Masked to seven bits, so that the unspoiled frame has no high byte after its command
            // byte except the end byte.
            m[i] = static_cast<char>((seed >> 16) & 0x7F);
        }
        if (length > 0) m[0] = static_cast<char>(0xF6);
        if (length > 1) m[length - 1] = static_cast<char>(0xFF);
        // Must follow the filling of the data, since it sums those bytes; the 2 keeps the old
        // content of this slot out of the sum.
        if (length >= 3) m[length - 2] = static_cast<char>(MessageChecksum(m, 2));
        SCOPED_TRACE(length);
        expectSame(m);
        if (length >= 3) {
            QByteArray wrong = m;
            // Flipping bit 0 makes the checksum wrong but keeps it below 0x80, so only checksumOk
            // changes.
            wrong[length - 2] = static_cast<char>(static_cast<uint8_t>(wrong[length - 2]) ^ 0x01);
            expectSame(wrong);
            // The right checksum with bit 7 added, as 0x13 becoming 0x93, must fail as a checksum
            // and also count as a high byte.
            wrong[length - 2] = static_cast<char>(static_cast<uint8_t>(m[length - 2]) | 0x80);
            expectSame(wrong);
        }
        // Runs up to and including the checksum's place, one before the end byte.
        for (int at = 1; at + 1 < length; ++at) {
            QByteArray spoiled = m;
            // The remainder keeps the value between 0x80 and 0xFE, so 0xFF is never planted inside
            // the frame.
            spoiled[at] = static_cast<char>(0x80 + at % 0x7F);
            if (at + 1 < length - 1) spoiled[at + 1] = static_cast<char>(0xC3);  // a later one is not the first
            expectSame(spoiled);
            // With the checksum made right again, a high data byte and a passing checksum occur
            // together. When the spoiled byte was the checksum itself, this overwrites it and the
            // frame has no high byte left.
            if (length >= 3) spoiled[length - 2] = static_cast<char>(MessageChecksum(spoiled, 2));
            expectSame(spoiled);
        }
    }
}

TEST(SplitFlagBit6, SplitsInhibitRunByte) {
    uint8_t b = 0x45;
    // 0x45 is 0x40 + 0x05: bit 6 is returned as 1, and the argument is changed in place to the
    // remaining 0x05.
    EXPECT_EQ(SplitFlagBit6(b), 1);
    EXPECT_EQ(b, 0x05);
    b = 0x3F;
    EXPECT_EQ(SplitFlagBit6(b), 0);
    EXPECT_EQ(b, 0x3F);
}

TEST(FrameReader, ReadingPastTheEndRaisesSubscriptError) {
    TestContext t;
    const QByteArray frame = bytes({0xE5, 0x05, 0x0A, 0x0F, 0xFF});
    FrameReader r(t.ctx.io.log, frame);
    EXPECT_EQ(r.u14(1), 0x0A * 128 + 5);
    try {
        // The frame's last index is 4, and a fourteen-bit read there would need index 5 as well.
        r.u14(4);
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), 9);
    }
    // Three bytes from index 3 would end at index 5, one past the frame.
    EXPECT_THROW(r.mid(3, 3), RuntimeError);
    EXPECT_THROW(r.byte(-1), RuntimeError);
}

TEST(FrameReader, ASpanIsCheckedOnceAndReadsAsTheReaderDoes) {
    TestContext t;
    const QByteArray frame = bytes({0xF6, 0x05, 0x0A, 0x0F, 0x7F, 0x7F, 0x01, 0x22, 0xFF});
    const FrameReader r(t.ctx.io.log, frame);
    // Covers frame indices 2 to 6; positions within the span count from its own start, so its byte
    // 0 is the frame's byte 2.
    const FrameSpan s = r.span(2, 5);
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(s.byte(0), 0x0A);
    EXPECT_EQ(s.u14(0), r.u14(2));
    EXPECT_EQ(s.u14(2), 16383);
    EXPECT_EQ(s.byte(4), 0x01);
    // Whole frame, empty run at its end: inside.
    EXPECT_EQ(r.span(0, frame.size()).size(), frame.size());
    // A start equal to the frame's size is allowed as long as the length is 0.
    EXPECT_EQ(r.span(static_cast<int>(frame.size()), 0).size(), 0);
    // A run reaching past the end, starting before the frame, of negative
    // length or far away: runtime error 9, whatever the arithmetic would wrap to.
    const struct {
        int pos;
        // 0x7FFFFFFF + 2 does not fit a 32-bit int, so a check on the plain sum could miss it.
        // With -2 and 0x7FFFFFFF the sum fits, but the start is still before the frame.
        int n;
    } outside[] = {{5, 5},          {-1, 2},         {0, -1}, {0, static_cast<int>(frame.size()) + 1},
                   {0x7FFFFFFF, 2}, {-2, 0x7FFFFFFF}};
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.pos << "+" << c.n);
        try {
            r.span(c.pos, c.n);
            FAIL() << "no error raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 9);
        }
    }
    // Four bytes from index 6 would reach index 9, and the frame ends at 8.
    EXPECT_THROW(r.mask28(6), RuntimeError);
    EXPECT_THROW(r.byte(0x7FFFFFFF), RuntimeError);
    // Each byte supplies seven bits, the lowest first, so the shifts grow by 7.
    EXPECT_EQ(r.mask28(1), 0x05u | (0x0Au << 7) | (0x0Fu << 14) | (0x7Fu << 21));
}

TEST(FrameReader, ASevenBitSpanIsCheckedOnceAndReadsAsASpanDoes) {
    TestContext t;
    const QByteArray frame = bytes({0xF6, 0x05, 0x0A, 0x0F, 0x7F, 0x7F, 0x01, 0x22, 0xFF});
    const FrameReader r(t.ctx.io.log, frame);
    const SevenBitSpan s = r.sevenBitSpan(1, 7);
    const FrameSpan checked = r.span(1, 7);
    EXPECT_EQ(s.size(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s.byte(i), checked.byte(i)) << i;
    // Stops one earlier than the byte loop, because each u14 also reads the byte after its index.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.u14(i), checked.u14(i)) << i;
    EXPECT_EQ(s.u14(3), 16383);
    for (const auto& [pos, n] : std::initializer_list<std::pair<int, int>>{{5, 5}, {-1, 2}, {0, -1}, {0x7FFFFFFF, 2}}) {
        try {
            r.sevenBitSpan(pos, n);
            // Records the failure without leaving the test, so the remaining pairs are still
            // tried.
            ADD_FAILURE() << "no error raised for " << pos << "+" << n;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 9);
        }
    }
}

TEST(FrameBuilder, EncodesFourteenAndTwentyEightBitValues) {
    FrameBuilder b(0xF2);
    b.u14(300).mask28(0x0FFFFFFF).u14(0x3FFF);
    // 300 = 2 * 128 + 44 is written as 0x2C, 0x02. The two largest values then fill four and two
    // bytes with 0x7F.
    EXPECT_EQ(hex(b.data()), hex(bytes({0xF2, 0x2C, 0x02, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F})));
}

TEST(FrameBuilder, FramesOfEveryLengthEndInTheirChecksumAndEndByte) {
    // Short frames are built in the builder itself, longer ones go on past
    // it in a buffer that doubles: the lengths around those edges give the
    // same frames, and a copy goes on on its own.
    for (int n : {0, 1, 62, 63, 64, 65, 127, 128, 129, 200, 1000}) {
        SCOPED_TRACE(n);
        FrameBuilder b(0xFC);
        QByteArray expected(1, '\xFC');
        int sum = 0;
        for (int i = 0; i < n; ++i) {
            // 37 is odd, so the values run through all 128 before they repeat, and a lost or
            // swapped byte shows.
            const int v = (i * 37) & 0x7F;
            // Alternating single bytes and raw runs takes both ways of appending across the
            // storage edges.
            if (i % 2 == 0)
                b.u7(v);
            else
                b.raw(QByteArray(1, static_cast<char>(v)));
            expected += static_cast<char>(v);
            sum = (sum + v) & 0x7F;
        }
        // The size counts the command byte as well.
        EXPECT_EQ(b.size(), n + 1);
        EXPECT_EQ(b.data(), expected);
        const QByteArray frame = b.finish();
        EXPECT_EQ(frame, expected + static_cast<char>(sum) + '\xFF');
        EXPECT_EQ(MessageChecksum(frame, 2), sum);

        // Copied after finish, which must leave the checksum and end byte out of the builder's own
        // data. The different bytes appended below would show up in the other builders if any
        // storage were shared.
        FrameBuilder copy(b);
        copy.u7(0x55);
        FrameBuilder assigned(0x90);
        // Assignment must replace the 0x90 already held, not append to it.
        assigned = copy;
        assigned.u7(0x66);
        EXPECT_EQ(b.data(), expected);
        EXPECT_EQ(copy.data(), expected + '\x55');
        EXPECT_EQ(assigned.data(), expected + '\x55' + '\x66');
    }
}

TEST(Trap, LogsRuntimeErrorWithLocationAndCategory) {
    QStringList calls;
    RecordingEventLog log(calls);
    // The error must not leave trap: it is turned into a false result and one log line, made of
    // the location text, the number and the description, under the given category.
    const bool ok = trap(log, "Error Decoding Take", "Tolvex Message Error", [] { RaiseRuntimeError(kErrSubscript); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(HasErrorLine(log, QStringLiteral("Tolvex Message Error"),
                             QStringLiteral("Error Decoding Take: Error # 9 - Subscript out of range")))
        << ErrorLog(log).toStdString();
}
