// Gains and gain offsets on the client port: what a client's message does
// with each switcher family, and the tables the server sends.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_gains.h"
#include "clients/info_request.h"
#include "switchers/tolvex/builders.h"

namespace {

// Checks gain and gain offset traffic both ways, from a client's message to the switcher link and
// logs, and from the state picture to the clients that asked. Messages are built here by hand from
// a kind, a stage, a first channel and 14-bit fields; stage 10 carries two fields for each entry,
// so its count is half the number of fields. What a message causes depends on the switcher type
// and the log switches, so each case sets both anew. The last test goes through the request
// engine, which sets the pending bits itself.
QByteArray GainMessage(int kind, int stage, int first, const std::vector<int>& fields) {
    FrameBuilder b(0xE3);
    b.u7(kind)
        .u7(stage)
        .u14(stage == 10 ? static_cast<int>(fields.size()) / 2 : static_cast<int>(fields.size()))
        .u14(first);
    for (int f : fields) b.u14(f);
    return b.finish();
}

// Each word holds a magnitude with 0x2000 as its minus flag, so -20 is 0x2000 | 20 and not a two's
// complement value. The finished message is 8 bytes long.
QByteArray OffsetMessage(int inputWord, int outputWord) {
    FrameBuilder b(0xEE);
    b.u7(0).u14(inputWord).u14(outputWord);
    return b.finish();
}

}  // namespace

// Wraps the two decoders so that each message comes from the client kvt, and turns the recorded
// lines into string lists that compare in one step.
struct GainFixture : TablesFixture {
    void gain(const QByteArray& m) { DecodeClientGain(model, io, m, kvt); }
    void offset(const QByteArray& m) { DecodeClientGainOffset(model, io, m, kvt); }
    QStringList activity() const {
        QStringList out;
        // Joins the address to the text, so a line logged for the wrong client fails the
        // comparison as well.
        for (const auto& line : rec.log.activity) out << line.text + QStringLiteral(" @ ") + line.address;
        return out;
    }
    QStringList eventLines() const {
        QStringList out;
        for (const Event& e : events) out << e.text;
        return out;
    }
    // A small state picture: two inputs, three outputs, distinct gains.
    void smallTables() {
        StatePicture& s = model.state;
        s.InputCount = 2;
        s.OutputCount = 3;
        ResizeTolvexTables(model);
        s.InputGainTable = {{1024, 1000}, {900, 800}};
        s.OutputGainTable = {{1, 2}, {3, 4}, {5, 6}};
        // Crosspoint output gains of 2048 to 2050 lie apart from the values in the other two
        // tables, so a stage built from the wrong table is noticed.
        for (int o = 0; o < 3; ++o) s.CrosspointMap[static_cast<size_t>(o)].OutputGain = static_cast<qint16>(2048 + o);
        model.SwitcherDataReady = true;
    }
};

// The switches interact: LogGains puts the general line in the event log, and DisplayGains shows
// it as activity only when LogGains is off. Trim lines have switches of their own and take the
// place of the general line where they apply.
TEST_F(GainFixture, ClientGainByFamilyAndSwitches) {
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        bool logGains;
        bool displayGains;
        bool trims;  // both trim switches
        std::vector<QByteArray> toSwitcher;
        QStringList events;
        QStringList activity;
    };
    const QByteArray askBack = GainMessage(4, 0, 0, {900});
    const QByteArray plain = GainMessage(2, 0, 0, {900});
    // Trim lines count channels from 1 while the message counts from 0: first channel 9 with three
    // gains gives Ch. 0010 to 0012.
    const QByteArray inputTrims = GainMessage(1, 1, 9, {1024, 900, 2500});
    const QByteArray mix = GainMessage(1, 10, 3, {900, 7, 800, 8});
    const QByteArray outputTrim = GainMessage(1, 3, 0, {512});
    const QString a = QStringLiteral("10.0.0.1");
    // Tolvex and Mereth messages are passed on whatever the switches say; Brenfo and Saldin ones
    // are not. Kind 4 also asks for the gains, request bit 15, which is the 0x8000 in the expected
    // request.
    const std::vector<Case> cases = {
        // clang-format off
        {"kind 4 asks the gains back", swTolvex, askBack, true, true, false,
         {askBack, BuildTolvexInfoRequest(0x8000, 0, 0, 0x3FFF, 0)}, {"Received Gain Message"}, {}},
        {"another kind is only relayed, shown", swTolvex, plain, false, true, false, {plain}, {},
         {"Received Gain Message @ " + a}},
        {"Mereth, neither switch: no line", swMereth, plain, false, false, false, {plain}, {}, {}},
        {"input trim lines, one per channel", swTolvex, inputTrims, false, false, true, {inputTrims},
         {"Received input trim: Ch.(0010) Gain (1024)", "Received input trim: Ch.(0011) Gain (900)",
          "Received input trim: Ch.(0012) Gain (2500)"},
         {}},
        {"DSP mix gains write no trim line", swTolvex, mix, true, false, true, {mix}, {"Received Gain Message"}, {}},
        {"Brenfo with the trim switches off: nothing at all", swBrenfo, inputTrims, true, true, false, {}, {}, {}},
        {"Saldin writes the trim lines only", swSaldin, outputTrim, true, true, true, {},
         {"Received output trim: Ch.(0001) Gain (512)"}, {}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The three recordings are emptied before each case, since the comparisons below expect
        // that case's lines and frames alone.
        rec.switcher.written.clear();
        events.clear();
        rec.log.activity.clear();
        useSwitcher(c.switcher);
        Settings& s = model.settings;
        s.LogGains = c.logGains;
        s.DisplayGains = c.displayGains;
        s.LogInputTrimGains = s.LogOutputTrimGains = c.trims;
        gain(c.message);
        EXPECT_EQ(rec.switcher.written, c.toSwitcher);
        EXPECT_EQ(eventLines(), c.events);
        EXPECT_EQ(activity(), c.activity);
    }
    EXPECT_TRUE(errorLogEmpty()) << errorLog().toStdString();

    // Damaged: dropped with its line, whatever the family.
    rec.switcher.written.clear();
    // The last case left a Saldin switcher, to which nothing is relayed. Going back to Tolvex
    // makes the empty link a result of the bad checksum.
    useSwitcher(swTolvex);
    gain(withBadChecksum(plain));
    EXPECT_TRUE(rec.switcher.written.empty());
    EXPECT_TRUE(errorLogged("Gain Message", "KVT Check Sum Error"));

    // A count beyond the message: the lines before its end, then the trap.
    events.clear();
    model.settings.LogGains = model.settings.DisplayGains = false;
    // The count still says two gains, but the cut keeps seven leading bytes and one gain of two.
    // The closing bytes are put on again, so the checksum passes and the fault shows only on
    // reading the second gain. The trim switches are still on from the last case, which is why the
    // line for 700 appears.
    gain(framed(GainMessage(1, 1, 0, {700, 600}).left(9)));
    EXPECT_EQ(eventLines(), QStringList{"Received input trim: Ch.(0001) Gain (700)"});
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Receiving Gain: Error # 9"));
}

TEST_F(GainFixture, OffsetsAreRelayedOrKeptByTheServer) {
    // A Tolvex switcher reports offsets itself: relayed, the server's own stay.
    const QByteArray minus20plus80 = OffsetMessage(0x2000 | 20, 80);
    rec.switcher.written.clear();
    offset(minus20plus80);
    EXPECT_EQ(rec.switcher.written, std::vector<QByteArray>{minus20plus80});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Received Gain Offset Message");
    // The value stays 0 because on this family the message is just passed on; storing it here as
    // well would give the offset two keepers.
    EXPECT_EQ(model.state.InputGainOffset, 0);

    // Nine bytes are refused, also for a Tolvex switcher.
    rec.switcher.written.clear();
    // Six bytes of the message, one extra zero and two closing bytes make nine. The checksum is
    // right, so it is the length that is refused.
    offset(framed(minus20plus80.left(6) + QByteArray(1, 0)));
    EXPECT_TRUE(rec.switcher.written.empty());
    EXPECT_TRUE(errorLogged("Gain Offset", "Length Error"));

    // A Saldin switcher has none: the server keeps them and serves them back.
    useSwitcher(swSaldin);
    events.clear();
    offset(minus20plus80);
    EXPECT_TRUE(rec.switcher.written.empty());
    EXPECT_TRUE(events.empty());
    // The flag 0x2000 turns 20 into -20, and 80 without it stays positive. Building the message
    // again must give the client's own bytes.
    EXPECT_EQ(model.state.InputGainOffset, -20);
    EXPECT_EQ(model.state.OutputGainOffset, 80);
    EXPECT_EQ(hex(BuildClientGainOffset(model)), hex(minus20plus80));
    // Low seven bits go first: 20 is 0x14, and the flag 0x2000 shifted down by seven is 0x40.
    EXPECT_EQ(hex(minus20plus80.mid(2, 2)), hex(bytes({0x14, 0x40})));
}

TEST_F(GainFixture, GainTablesGoToEachRequesterStageByStage) {
    smallTables();
    const int asking = addClient(ctKVT, true);
    const int alsoAsking = addClient(ctQuorrelEx, true);
    const int other = addClient(ctKVT, true);
    // A second request shares the word, so the check after sending can tell clearing one bit from
    // clearing the whole word.
    for (int slot : {asking, alsoAsking}) client(slot).PendingMask.word(1) = (1u << reqGains) | (1u << reqVersion);

    SendClientGains(model, io);

    // One message for each stage, in this order: 0 and 1 from the two input gain columns, 2 and 3
    // from the output columns, 15 from the crosspoint map. Input gains 1024 and 900 go as 00 08
    // and 04 07, since 8 * 128 = 1024 and 7 * 128 + 4 = 900.
    const QByteArray expected = framed({0xE3, 1, 0, 2, 0, 0, 0, 0x00, 0x08, 0x04, 0x07}) +
                                framed({0xE3, 1, 1, 2, 0, 0, 0, 0x68, 0x07, 0x20, 0x06}) +
                                framed({0xE3, 1, 2, 3, 0, 0, 0, 1, 0, 3, 0, 5, 0}) +
                                framed({0xE3, 1, 3, 3, 0, 0, 0, 2, 0, 4, 0, 6, 0}) +
                                framed({0xE3, 1, 15, 3, 0, 0, 0, 0x00, 0x10, 0x01, 0x10, 0x02, 0x10});
    EXPECT_EQ(hex(sentTo(asking)), hex(expected));
    EXPECT_EQ(hex(sentTo(alsoAsking)), hex(expected));
    EXPECT_TRUE(sentTo(other).isEmpty());
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    for (int slot : {asking, alsoAsking}) EXPECT_EQ(client(slot).PendingMask.word(1), 1u << reqVersion);

    // The offsets by their own code.
    client(other).PendingMask.word(1) = 1u << reqGainOffset;
    // The input offset is still 0, so its word is two zero bytes; -40 goes as 0x28 with the flag
    // byte 0x40.
    model.state.OutputGainOffset = -40;
    SendClientGainOffset(model, io);
    EXPECT_EQ(hex(sentTo(other)), hex(framed({0xEE, 0, 0, 0, 0x28, 0x40})));
    EXPECT_EQ(client(other).PendingMask.word(1), 0u);
}

// In all three cases nothing is sent and the request stays pending; only the gain that does not
// fit writes an error line.
TEST_F(GainFixture, GainTablesWaitForTheirSwitcherTheLinkAndValuesThatFit) {
    smallTables();
    const int asking = addClient(ctKVT, true);
    struct Case {
        const char* what;
        int switcher;
        bool linkUp;
        int badGain;  // stored in input 1's first stage when not 0
        const char* error;
    } cases[] = {
        {"a Brenfo switcher has no gains to send", swBrenfo, true, 0, nullptr},
        {"link down", swTolvex, false, 0, nullptr},
        {"a gain that does not fit its field", swTolvex, true, 20000, "Error Sending Gain: Error # 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        useSwitcher(c.switcher);
        model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        // 20000 fits the 16-bit field of the table but not the 14 bits of the message, whose limit
        // is 16383. Cases without a bad gain put 900 back.
        model.state.InputGainTable[1].FirstStageGain = static_cast<qint16>(c.badGain ? c.badGain : 900);
        client(asking).PendingMask.word(1) = 1u << reqGains;
        SendClientGains(model, io);
        EXPECT_TRUE(sentTo(asking).isEmpty());
        EXPECT_EQ(client(asking).PendingMask.word(1), 1u << reqGains);
        if (c.error) {
            EXPECT_TRUE(errorLogged("KVT Message Error", c.error));
        }
    }
}

// The request engine answers codes 15 and 22 with these senders.
TEST_F(GainFixture, RequestEngineAnswersGainsAndOffsets) {
    smallTables();
    model.state.InputGainOffset = 20;
    const int slot = addClient(ctKVT, true);
    FrameBuilder request(0xF2);
    // Both codes are below 28, so they fit the first mask and the second stays 0.
    request.mask28((1u << reqGains) | (1u << reqGainOffset)).mask28(0).u7(0).u7(0).u14(0x3FFF).u14(0);
    ProcessClientInfoRequest(model, io, request.finish(), slot);
    QStringList texts;
    for (const Event& e : events) texts << e.text;
    EXPECT_EQ(texts, (QStringList{"System Gain Request", "System Gain Offset Request"}));
    // Five gain messages, one for each stage. The gains sent here are split into bytes below 0x80,
    // so 0xE3 marks a message start. The offset message must come after them.
    EXPECT_EQ(sentTo(slot).count(char(0xE3)), 5);
    EXPECT_TRUE(sentTo(slot).endsWith(BuildClientGainOffset(model)));
    EXPECT_EQ(client(slot).PendingMask.word(1), 0u);
}
