#include <gtest/gtest.h>

#include <QStringList>
#include <set>

#include "base/bytes.h"
#include "clients/client_protocol.h"
#include "support/command_frame.h"
#include "support/error_lines.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/request_masks.h"

namespace {

// The reader over a model and the recording ports, with the client
// protocol's own answers to what it hands over.
struct Reader : ProtocolFixture {
    Reader() { clientSide.next = &clientProtocol; }
    ClientPortProtocol clientProtocol;
};

const QByteArray kTake = frame(0xFE, {0x04, 0x00, 0x05, 0x00, 0x0A, 0x00});
// A gain frame (input trim of input 5) whose gain is out of range, so that
// its decoder reports it: "Invalid Gain - Ch. 5(3000)".
const QByteArray kBadGain = frame(0xE3, {0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x38, 0x17});

}  // namespace

TEST(TolvexFrameReader, OneCallHandlesFragmentsLoneBytesAndOneFrame) {
    struct Case {
        const char* what;
        QByteArray buffer;
        bool demo;
        QByteArray remaining;
        QStringList texts;      // each on a line of its own
        QStringList locations;  // location of each text ("" when any)
    } cases[] = {
        // clang-format off
        {"fragment then lone poll", bytes({0x05, 0x06, 0xF5}), false, {},
         {"Message Fragment (2 bytes)"}, {"Tolvex Command Error"}},
        {"stray end byte closes the fragment", bytes({0x05, 0x06, 0xFF}), false, {},
         {"Message Fragment (3 bytes)"}, {"Tolvex Command Error"}},
        {"no command byte at all", bytes({0x05, 0x06, 0x07}), false, {},
         {"Message Fragment (3 bytes)"}, {"Tolvex Command Error"}},
        {"incomplete frame waits", bytes({0xFE, 0x04, 0x00, 0x05}), false, bytes({0xFE, 0x04, 0x00, 0x05}), {}, {}},
        {"template table dropped", frame(0xFB, {1, 2, 3}), false, {}, {}, {}},
        {"salvo execute dropped", frame(0xEA, {0, 5, 0}), false, {}, {}, {}},
        {"panel group data outside demonstration", frame(0xCC, {1, 1}), false, {}, {}, {}},
        {"panel group data in demonstration goes to the client protocol", frame(0xCC, {1, 1}), true, {},
         {"Error Receiving User Group Data"}, {"Tolvex Message Error"}},
        // clang-format on
        {"unknown command", frame(0x81, {1, 1}), false, {}, {"Unknown Command 81"}, {"Switcher"}},
        {"frame goes to its decoder", kBadGain, false, {}, {"Invalid Gain - Ch. 5(3000)"}, {"Input Trim Gain"}},
        {"fragment and frame in one call",
         bytes({0x05}) + kBadGain,
         false,
         {},
         {"Message Fragment (1 bytes)", "Invalid Gain - Ch. 5(3000)"},
         {"Tolvex Command Error", "Input Trim Gain"}},
        {"lone poll, frame left for the next call", bytes({0xF5}) + kBadGain, false, kBadGain, {}, {}},
        {"lone end byte dropped", bytes({0xFF}) + kTake, false, kTake, {}, {}},
        {"frame runs to the first end byte",
         bytes({0xE3, 0x01, 0xFE, 0x02, 0xFF, 0x03}),
         false,
         bytes({0x03}),
         {"Tolvex Check Sum Error"},
         {"Gain Message"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader t;
        t.model.settings.DemoMode = c.demo;
        t.model.SwitcherRxBuffer = c.buffer;
        DecodeTolvexMessage(t.model, t.io, t.model.SwitcherRxBuffer);
        EXPECT_EQ(hex(t.model.SwitcherRxBuffer).toStdString(), hex(c.remaining).toStdString());
        const QStringList lines = ErrorLines(t.log);
        EXPECT_EQ(lines.size(), c.texts.size()) << lines.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < c.texts.size(); ++i)
            EXPECT_TRUE(HasErrorLine(t.log, c.locations[i], c.texts[i])) << c.texts[i].toStdString();
    }
}

TEST(TolvexFrameReader, PollAnswerIsReportedAsSuchAndTakesOnlyItsByte) {
    Reader t;
    t.model.SwitcherLinkFlags = {1, 0, 7};
    t.model.SwitcherRxBuffer = bytes({0xF4}) + kTake;
    const SwitcherRead read = DecodeTolvexMessage(t.model, t.io, t.model.SwitcherRxBuffer);
    EXPECT_EQ(read.message, SwitcherRead::Message::PollAnswer);
    EXPECT_EQ(t.model.SwitcherLinkFlags, (std::array<int, 3>{1, 0, 7})) << "first contact judges the link";
    EXPECT_EQ(hex(t.model.SwitcherRxBuffer), hex(kTake));
    EXPECT_TRUE(ErrorLines(t.log).isEmpty());
}

TEST(TolvexFrameReader, EveryCommandByteIsFoundOnceWithADecoderExactlyWhereOneIsCalled) {
    std::set<int> codes;
    for (const TolvexMessageEntry& e : TolvexMessageTable()) {
        SCOPED_TRACE(e.name);
        const bool called = e.dispatch == TolvexDispatch::Decode || e.dispatch == TolvexDispatch::DemoDecode;
        EXPECT_EQ(called, e.decoder != nullptr);
        if (!called) {
            EXPECT_EQ(e.forward, nullptr) << "a message that is not decoded goes to nobody";
        }
        EXPECT_EQ(FindTolvexMessage(e.code), &e);
        codes.insert(e.code);
    }
    EXPECT_EQ(codes.size(), TolvexMessageTable().size());
    int found = 0;
    for (int code = 0; code <= 0xFF; ++code) found += FindTolvexMessage(static_cast<uint8_t>(code)) != nullptr;
    EXPECT_EQ(found, static_cast<int>(codes.size()));
}

TEST(TolvexFrameReader, CountdownReloadsAfterLongTransfersOnly) {
    // The messages that end a long transfer, after which the poll cycle waits
    // a whole countdown before asking again.
    const std::set<int> reloading = {0xFD, 0xFC, 0xFA, 0xF9, 0xF8, 0xEF, 0xEE, 0xED, 0xEB, 0xE4, 0xDF,
                                     0xDE, 0xDC, 0xDB, 0xDA, 0xD9, 0xD8, 0xD7, 0xD2, 0xD0, 0xA3};
    for (const TolvexMessageEntry& e : TolvexMessageTable()) {
        if (e.dispatch == TolvexDispatch::PollAnswer || e.dispatch == TolvexDispatch::LoneDrop) continue;
        SCOPED_TRACE(e.name);
        TestContext t;
        t.ctx.model.state.PollRetryLimit = 60;
        t.ctx.model.requests.RequestCountdown = 3;
        t.ctx.model.settings.DemoMode = true;  // so that 0xCC reaches its decoder too
        t.ctx.model.SwitcherRxBuffer = frame(e.code, {0x01});
        DecodeTolvexMessage(t.ctx.model, t.ctx.io, t.ctx.model.SwitcherRxBuffer);
        EXPECT_TRUE(t.ctx.model.SwitcherRxBuffer.isEmpty());
        EXPECT_EQ(t.ctx.model.requests.RequestCountdown, reloading.count(e.code) ? 60 : 3);
    }
}

TEST(TolvexFrameReader, AFrameThatLostItsEndCostsOneErrorAndTheReaderIsInStepAgain) {
    // The start of a take whose rest never came, then whole frames: the take
    // runs to the first end byte, swallowing the frame behind it.
    Reader t;
    t.model.SwitcherRxBuffer = kTake.left(4) + kBadGain + kTake + kBadGain;
    for (int call = 0; call < 10 && !t.model.SwitcherRxBuffer.isEmpty(); ++call)
        DecodeTolvexMessage(t.model, t.io, t.model.SwitcherRxBuffer);
    EXPECT_TRUE(t.model.SwitcherRxBuffer.isEmpty());
    const QStringList lines = ErrorLines(t.log);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(HasErrorLine(t.log, QStringLiteral("Take Command"), QStringLiteral("Tolvex Check Sum Error")));
    EXPECT_TRUE(HasErrorLine(t.log, QStringLiteral("Input Trim Gain"), QStringLiteral("Invalid Gain - Ch. 5(3000)")))
        << "the frames after it are read as they came";
}

TEST(TolvexFrameReader, StreamCutAtEveryPositionGivesTheSameFrames) {
    const QByteArray stream = bytes({0x05, 0x06}) + bytes({0xF4}) + kTake + bytes({0xF5}) + bytes({0x07, 0x08, 0xFF}) +
                              frame(0x81, {0x02}) + kBadGain + bytes({0x09}) +
                              frame(0xFC, {0x0A, 0x01, 0x00, 0x00, 0x00}) + bytes({0xF4});

    // Units (frames and poll bytes) cut out of a stream delivered in two
    // pieces, and the fragment bytes the reader threw away on the way.
    struct Outcome {
        QList<QByteArray> units;
        int fragmentBytes = 0;
    };
    auto run = [](const QList<QByteArray>& pieces) {
        Reader t;
        Outcome out;
        for (const QByteArray& piece : pieces) {
            t.model.SwitcherRxBuffer += piece;
            for (QByteArray u = CutTolvexUnit(t.model, t.io, t.model.SwitcherRxBuffer); !u.isEmpty();
                 u = CutTolvexUnit(t.model, t.io, t.model.SwitcherRxBuffer))
                if (u != bytes({0xFF})) out.units.append(u);  // a stray end byte may open a piece
        }
        EXPECT_TRUE(t.model.SwitcherRxBuffer.isEmpty());
        for (const QString& l : ErrorLines(t.log)) {
            const qsizetype open = l.indexOf(QStringLiteral("Message Fragment ("));
            if (open >= 0) out.fragmentBytes += l.mid(open + 18).section(QLatin1Char(' '), 0, 0).toInt();
        }
        return out;
    };

    const Outcome whole = run({stream});
    ASSERT_EQ(whole.units.size(), 7);
    EXPECT_EQ(hex(whole.units[1]), hex(kTake));
    EXPECT_EQ(whole.fragmentBytes, 2 + 3 + 1);

    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome split = run({stream.left(cut), stream.mid(cut)});
        ASSERT_EQ(split.units.size(), whole.units.size());
        for (qsizetype i = 0; i < whole.units.size(); ++i)
            EXPECT_EQ(hex(split.units[i]).toStdString(), hex(whole.units[i]).toStdString());
        // Every byte is accounted for: a cut inside a fragment that ends in
        // 0xFF hands that end byte over as a lone byte instead.
        EXPECT_GE(split.fragmentBytes, whole.fragmentBytes - 1);
        EXPECT_LE(split.fragmentBytes, whole.fragmentBytes);
    }
}
