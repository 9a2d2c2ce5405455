// The Saldin frame reader: what one decode tick takes off the switcher
// buffer, which decoder gets it, and the lines it writes.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/receive_buffers.h"
#include "saldin_fixture.h"

namespace {

const QByteArray kTake = bytes({0xFE, 0x00, 0x02, 0x05, 0x00, 0x05, 0xFF});  // input 5 to output 2

QByteArray Map() { return FakeFrames::values(0xF6, std::vector<int>(32, 3)); }

}  // namespace

TEST(SaldinFrameReader, TakesOneUnitPerTickAndReportsTheSwitchersMessagesAlone) {
    struct Case {
        const char* name;
        QByteArray buffer;
        QStringList leftAfterEachTick;  // the buffer after tick 1, 2, ...
        QString error;
        std::vector<bool> heard;  // the switcher's messages taken: each is reported as one
    };
    const std::vector<Case> cases = {
        {"two acks, then a take",
         bytes({0xF4, 0xF4}) + kTake,
         {hex(bytes({0xF4}) + kTake), hex(kTake), ""},
         {},
         {false, false, false}},
        {"data bytes one at a time",
         bytes({0x01, 0x02}) + kTake,
         {hex(bytes({0x02}) + kTake), hex(kTake), ""},
         {},
         {false}},
        {"a take cut short by a map", bytes({0xFE, 0x00, 0x01}) + Map(), {""}, {}, {true}},
        {"a message without its end byte waits", kTake.left(5), {hex(kTake.left(5)), hex(kTake.left(5))}, {}, {}},
        {"a stray end byte is a message of its own",
         bytes({0xFF}) + kTake,
         {hex(kTake), ""},
         QStringLiteral("Switcher | Unknown Command FF"),
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaldinFixture f;
        f.model.SwitcherRxBuffer = c.buffer;
        size_t messages = 0;
        for (int tick = 0; tick < c.leftAfterEachTick.size(); ++tick) {
            // A whole message of the switcher's is reported as one; other
            // bytes are not.
            messages += f.family.DecodeSwitcherMessage(f.model, f.io, f.model.SwitcherRxBuffer).message !=
                        SwitcherRead::Message::None;
            EXPECT_EQ(hex(f.model.SwitcherRxBuffer), c.leftAfterEachTick[tick]) << "tick " << tick + 1;
        }
        EXPECT_EQ(f.errorLog(), c.error);
        EXPECT_EQ(messages, c.heard.size());
    }
}

// The same stream cut into two reads at every offset gives the same
// decoded messages, the same lines and the same boxes as the stream in one
// piece.
TEST(SaldinFrameReader, AStreamSplitAnywhereDecodesTheSame) {
    const QByteArray otherTake = bytes({0xFE, 0x00, 0x07, 0x09, 0x00, 0x09, 0xFF});  // input 9 to output 7
    const QByteArray stream = bytes({0x03, 0x04}) + kTake + bytes({0xF4}) + bytes({0xFE, 0x00, 0x01}) + Map() +
                              bytes({0xF3, 0xFF}) + bytes({0xEF, 0x01, 0x00, 0x01, 0xFF}) + otherTake;
    // Runs the reader until the buffer is empty or a run leaves it as it was.
    const auto run = [](SaldinFixture& f) {
        for (int i = 0; i < 1000 && !f.model.SwitcherRxBuffer.isEmpty(); ++i) {
            const QByteArray before = f.model.SwitcherRxBuffer;
            f.family.DecodeSwitcherMessage(f.model, f.io, f.model.SwitcherRxBuffer);
            if (f.model.SwitcherRxBuffer == before) return;
        }
    };

    SaldinFixture whole;
    whole.model.SwitcherRxBuffer = stream;
    run(whole);
    ASSERT_TRUE(whole.model.SwitcherRxBuffer.isEmpty());
    ASSERT_EQ(whole.rec.log.events.size(), 3) << whole.rec.log.events.join(QLatin1Char('/')).toStdString();
    EXPECT_EQ(whole.errorLines(), QStringList({QStringLiteral("Switcher | NACK received from Switcher"),
                                               QStringLiteral("Switcher | Unknown Command FF"),
                                               QStringLiteral("Switcher | Unexpected CommandEF")}));

    for (qsizetype at = 1; at < stream.size(); ++at) {
        SCOPED_TRACE(at);
        SaldinFixture f;
        f.model.SwitcherRxBuffer = stream.left(at);
        run(f);
        f.model.SwitcherRxBuffer += stream.mid(at);
        run(f);
        EXPECT_TRUE(f.model.SwitcherRxBuffer.isEmpty());
        EXPECT_EQ(f.rec.log.events, whole.rec.log.events);
        EXPECT_EQ(f.errorLines(), whole.errorLines());
        EXPECT_EQ(f.calls(QStringLiteral("box")), whole.calls(QStringLiteral("box")));
        EXPECT_EQ(f.model.state.CrosspointMap[7].Source[0], 9);
        EXPECT_EQ(f.model.state.CrosspointMap[31].Source[0], 3);
    }
}

TEST(SaldinFrameReader, HandsEachCodeToItsDecoderOrLogsItAsTheSwitchersOwnOrUnknown) {
    SaldinFixture f;
    f.feed(bytes({0xFE, 0x00, 0x01}) + Map());
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("32 Crosspoint Maps")})
        << "the cut take is dropped silently";
    EXPECT_EQ(f.model.state.CrosspointMap[31].Source[0], 3);

    f.feed(bytes({0xFF}));
    f.feed(bytes({0xEF, 0x01, 0x00, 0x01, 0xFF}));
    f.feed(bytes({0xE7, 0x01, 0x00, 0x01, 0xFF}));
    f.feed(bytes({0xED, 0x01, 0x00, 0x01, 0xFF}));
    f.feed(bytes({0xE5, 0x01, 0x02, 0xFF}));
    f.feed(bytes({0xF9, 0x01, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(f.errorLines(), QStringList({QStringLiteral("Switcher | Unknown Command FF"),
                                           QStringLiteral("Switcher | Unexpected CommandEF"),
                                           QStringLiteral("Switcher | Unexpected CommandE7"),
                                           QStringLiteral("Switcher | Unknown Command F9")}));
    EXPECT_TRUE(f.model.SwitcherRxBuffer.isEmpty());
}

// A row either has a decoder or says what its arrival without one means; a
// decoded row marked unexpected would never write its line.
TEST(SaldinFrameReader, NoDecodedRowIsMarkedUnexpected) {
    for (const SaldinMessageEntry& e : SaldinMessageTable()) {
        EXPECT_FALSE(e.decoder != nullptr && e.unexpected) << e.name;
        EXPECT_EQ(FindSaldinMessage(e.code), &e) << e.name;
    }
}

TEST(SaldinFrameReader, AFailureTheDecoderDoesNotTrapNamesTheStepTheEndByteAndTheCode) {
    SaldinFixture f;
    // With no salvos counted, the salvo names cannot be made room for.
    f.model.state.SalvoCount = 0;
    f.feed(FakeFrames::texts(0xEC, {"Night   "}));
    f.model.state.SalvoEventCount = 0;
    f.feed(FakeFrames::values(0xEB, {0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(f.errorLines(), QStringList({QStringLiteral("Saldin Switcher Command Error | Error Decoding Salvo "
                                                          "AlphasLen : 11, EC: Error # 9 - Subscript out of range"),
                                           QStringLiteral("Saldin Switcher Command Error | Error Decoding SalvosLen : "
                                                          "15, EB: Error # 9 - Subscript out of range")}));
    EXPECT_TRUE(f.model.SwitcherRxBuffer.isEmpty()) << "the message is lost";
}

TEST(SaldinFrameReader, ANegativeAcknowledgeOpensOneBoxAtATime) {
    SaldinFixture f;
    // A box whose loop turns: the decode tick runs again while it is open
    // and finds a second negative acknowledge.
    struct TurningBoxes : RecordingOperatorOut {
        using RecordingOperatorOut::RecordingOperatorOut;
        std::function<void()> whileOpen;
        void ShowMessageBox(const QString& text, const QString& title) override {
            RecordingOperatorOut::ShowMessageBox(text, title);
            if (whileOpen) std::exchange(whileOpen, nullptr)();
        }
    } boxes(f.rec.calls, &f.t.ctx.io.operatorOut);
    Ports io{f.rec.log,   boxes,          f.rec.clients,    f.rec.clientSide, f.rec.switcher, f.rec.stateEvents,
             f.rec.pacer, f.rec.consoles, f.t.ctx.io.clock, &f.rec.family,    &f.rec.family};
    f.model.SwitcherRxBuffer = bytes({0xF3, 0xF3}) + kTake;
    boxes.whileOpen = [&] { f.family.DecodeSwitcherMessage(f.model, io, f.model.SwitcherRxBuffer); };
    f.family.DecodeSwitcherMessage(f.model, io, f.model.SwitcherRxBuffer);
    EXPECT_EQ(f.calls(QStringLiteral("box")),
              QStringList{QStringLiteral("box Message Error: NACK received from Switcher")});
    EXPECT_EQ(hex(f.model.SwitcherRxBuffer), hex(kTake)) << "both acknowledges taken";

    f.model.SwitcherRxBuffer = bytes({0xF3});
    f.family.DecodeSwitcherMessage(f.model, io, f.model.SwitcherRxBuffer);
    EXPECT_EQ(f.calls(QStringLiteral("box")).size(), 2) << "once closed, the next one opens a box";
    EXPECT_EQ(f.rec.log.errors.filter(QStringLiteral("NACK received from Switcher")).size(), 3)
        << "each one is an error line";
}
