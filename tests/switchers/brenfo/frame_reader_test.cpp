// The Brenfo frame reader: how it cuts the switcher's byte stream, one
// message (or one single byte) a run, and what it writes for what it cannot
// use.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/request_masks.h"
#include "support/fake_brenfo_switcher.h"
#include "switchers/brenfo/brenfo.h"
#include "switchers/brenfo/brenfo_fixture.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/frame_reader.h"

namespace {

// A take of input 5 to output 66 (0-based 4 and 65), as the switcher reports it.
const QByteArray kTake = bytes({0xFE, 0x04, 0x11, 0x04, 0x00, 0x04, 0xFF});
const QString kTakeLine = QStringLiteral("Take - In:005-->Out:066");

}  // namespace

TEST(BrenfoFrameReader, CutsTheStreamOneMessageOrSingleByteARun) {
    struct Case {
        const char* name;
        QByteArray buffer;
        int runs;
        QByteArray left;          // the buffer after the runs
        QStringList events;       // switcher event lines
        QStringList errors;       // error-log lines
        std::vector<bool> heard;  // the switcher's messages taken: each is reported as one
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"data bytes only: emptied in one run", bytes({0x01, 0x02, 0x7F}), 1, {}, {}, {}, {}},
        {"garbage before a message: dropped silently, the message decoded in the same run",
         bytes({0x01, 0x02}) + kTake, 1, {}, {kTakeLine}, {}, {false}},
        {"a poll answer alone, then the message on the next run", bytes({0xF4}) + kTake, 1, kTake, {}, {}, {false}},
        {"a negative acknowledge alone, then the message on the next run", bytes({0xF3}) + kTake, 1, kTake, {}, {}, {false}},
        {"negative acknowledges one a run, without a line", bytes({0xF3, 0xF3, 0xF3}) + kTake, 4, {}, {kTakeLine}, {},
         {false, false, false, false}},
        {"a command byte inside a message cuts it short", bytes({0xFE, 0x01, 0x02}) + kTake, 1, {}, {kTakeLine},
         {"Switcher | Incomplete Message FE"}, {false}},
        {"a command byte in the check byte's place cuts it short too", bytes({0xFE, 0x04, 0x11, 0x04, 0x00, 0x84, 0xFF}), 1,
         {}, {}, {"Switcher | Incomplete Message FE", "Switcher | Unknown Command 84"}, {}},
        {"a message without its end byte waits, only the garbage before it goes",
         bytes({0x05, 0xFE, 0x04, 0x11}), 1, bytes({0xFE, 0x04, 0x11}), {}, {}, {}},
        {"an end byte alone is a message of its own", bytes({0xFF}) + kTake, 1, kTake, {},
         {"Switcher | Unknown Command FF"}, {}},
        {"a message only the server sends", bytes({0xE7, 0x05, 0x00, 0x05, 0xFF}), 1, {}, {},
         {"Switcher | Unexpected CommandE7"}, {}},
        {"a display order from the switcher", bytes({0xED, 0x01, 0x00, 0x01, 0xFF}), 1, {}, {},
         {"Switcher | Unexpected CommandED"}, {}},
        {"a code not in the table", bytes({0x85, 0x01, 0x01, 0xFF}), 1, {}, {}, {"Switcher | Unknown Command 85"}, {}},
        {"the server's own request code", bytes({0xDF, 0x01, 0x00, 0x01, 0xFF}), 1, {}, {}, {"Switcher | Unknown Command DF"}, {}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrenfoFixture f;
        f.model.SwitcherRxBuffer = c.buffer;
        size_t messages = 0;
        for (int i = 0; i < c.runs; ++i)
            messages +=
                DecodeBrenfoMessage(f.model, f.io, f.model.SwitcherRxBuffer).message != SwitcherRead::Message::None;
        EXPECT_EQ(hex(f.model.SwitcherRxBuffer), hex(c.left));
        EXPECT_EQ(f.rec.log.events, c.events);
        EXPECT_EQ(f.errorLines(), c.errors);
        // Only a whole message of the switcher's is reported as one.
        EXPECT_EQ(messages, c.heard.size());
    }
}

// The same stream cut into two reads at every offset gives the same
// decoded messages and the same lines as the stream in one piece.
TEST(BrenfoFrameReader, AStreamSplitAnywhereDecodesTheSame) {
    const QByteArray stream = bytes({0x03}) + kTake + BrenfoFrames::relay(7, true) + bytes({0xF4}) +
                              bytes({0xE8, 0x02, 0x00, 0x02, 0xFF}) + BrenfoFrames::opto(300, false) +
                              BrenfoFrames::take(0, 255);

    BrenfoFixture whole;
    whole.model.SwitcherRxBuffer = stream;
    whole.drain();
    ASSERT_EQ(whole.rec.log.events.size(), 4) << whole.rec.log.events.join(QLatin1Char('/')).toStdString();

    for (qsizetype at = 1; at < stream.size(); ++at) {
        SCOPED_TRACE(at);
        BrenfoFixture f;
        f.model.SwitcherRxBuffer = stream.left(at);
        // Everything the first part allows, then the rest.
        for (int i = 0; i < 20; ++i) DecodeBrenfoMessage(f.model, f.io, f.model.SwitcherRxBuffer);
        f.model.SwitcherRxBuffer += stream.mid(at);
        f.drain();
        EXPECT_EQ(f.rec.log.events, whole.rec.log.events);
        EXPECT_EQ(f.errorLines(), whole.errorLines());
        EXPECT_EQ(f.model.state.CrosspointMap[0].Source[0], 255);
        EXPECT_EQ(f.model.state.RelayConfigTable[7].State, 1);
    }
}

TEST(BrenfoFrameReader, TheLargestMessageFitsTheBufferAndIsReadWhole) {
    BrenfoFixture f;
    // The largest message the switcher sends: 32767 salvo events.
    f.model.state.SalvoEventCount = 32767;
    f.model.SwitcherRxBuffer = bytes({0xEB}) + QByteArray(12 * 32767 + 1, '\x00') + bytes({0xFF});
    EXPECT_LE(f.model.SwitcherRxBuffer.size(), BrenfoFamily().BufferLimit()) << "the link keeps it";
    const SwitcherRead read = DecodeBrenfoMessage(f.model, f.io, f.model.SwitcherRxBuffer);
    EXPECT_EQ(read.message, SwitcherRead::Message::Answer);
    EXPECT_TRUE(f.model.SwitcherRxBuffer.isEmpty());
}

TEST(BrenfoFrameReader, TheTableAnswersExactlyTheRequestCodesOfTheSetUp) {
    quint32 answered = 0;
    std::set<int> codes;
    for (const BrenfoMessageEntry& e : BrenfoMessageTable()) {
        EXPECT_TRUE(codes.insert(e.code).second) << "code listed twice: " << e.code;
        EXPECT_GE(e.code, 0x80);
        answered |= e.answers;
        if (e.decoder == nullptr) {
            EXPECT_EQ(e.answers, 0u) << e.name;
        }
    }
    EXPECT_EQ(answered, kBrenfoRequestWord1);
    EXPECT_EQ(FindBrenfoMessage(0xF6)->decoder != nullptr, true);
    EXPECT_EQ(FindBrenfoMessage(0x85), nullptr);
}
