// Gains, gain offsets, channel tables and transitions over the whole
// server: the tables the switcher reports are served to a client that asks
// exactly as the switcher sent them, and a client's change reaches the
// switcher unchanged while the switcher's report of it reaches the clients.
#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "end_to_end_fixture.h"
#include "support/client_messages.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

namespace {

// The label tables set the switcher's size: eight-character labels, entry k
// with sort value k.
QByteArray NumberedAlphaTable(int type, const char* stem) {
    // Labels count from one and sort values from zero: entry 0 is "Mic 1" padded with spaces to
    // eight characters, sort value 0. Padding never shortens, so a stem of more than six
    // characters would outgrow the width of 8 declared in the header.
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(kChannels).u14(0);
    for (int k = 0; k < kChannels; ++k)
        b.raw(QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(k + 1).leftJustified(8).toLatin1()).u14(k);
    return b.finish();
}

// A gain table of every channel of a stage, as the switcher and the server
// both send it (kind 1, from channel 0).
QByteArray GainTable(int stage, int base) {
    // Channels step by 10 from the base: in the stage 15 table, with base 1300, channel 7 carries
    // 1370, the value tablesLoaded() waits for.
    FrameBuilder b(0xE3);
    b.u7(1).u7(stage).u14(kChannels).u14(0);
    for (int c = 0; c < kChannels; ++c) b.u14(base + 10 * c);
    return b.finish();
}

// In the output word, bit 0x2000 marks a negative offset: the tests see 40 stored as 40 and 0x2000
// | 40 stored as -40.
QByteArray Offsets(int kind, int input, int output) {
    FrameBuilder b(0xEE);
    b.u7(kind).u14(input).u14(output);
    return b.finish();
}

QByteArray TransitionTable() {
    FrameBuilder b(0xD2);
    b.u7(10).u14(kChannels).u14(0).u7(4);
    // Four bytes an output; the last is the fade-out time the fixture checks, 20 + 7 = 27 for
    // output 7.
    for (int o = 0; o < kChannels; ++o) b.u7(o).u7(o % 5).u7(10 + o).u7(20 + o);
    return b.finish();
}

QByteArray InputAttributes() {
    FrameBuilder b(0xD0);
    b.u14(10).u14(kChannels).u14(0);
    for (int i = 0; i < kChannels; ++i) {
        b.u7(11).u14(i).u14(500 + i).u14(i % 3).u14(kChannels - 1 - i);
        // One of the seven words is filled for each input and the others hold 0x3FFF, the largest
        // 14-bit value. The filled position moves with the input and wraps: input 6 fills the last
        // word with 106, input 7 the first with 107.
        for (int w = 0; w < 7; ++w) b.u14(w == i % 7 ? 100 + i : 0x3FFF);
        b.u7(0);
    }
    return b.finish();
}

QByteArray SampleRates() {
    FrameBuilder b(0xD0);
    b.u14(12).u14(kChannels).u14(0);
    for (int i = 0; i < kChannels; ++i) b.u7(i % 2);
    return b.finish();
}

// The output attributes, output 2 with the given location.
QByteArray OutputAttributes(int locationOfOutput2 = 2) {
    FrameBuilder b(0xD0);
    b.u14(20).u14(kChannels).u14(0);
    for (int o = 0; o < kChannels; ++o) {
        // The default location 2 is output 2's own number, so a table built with 77 differs from
        // the default one in this single value, framing aside.
        b.u7(9).u14(o == 2 ? locationOfOutput2 : o).u14(o + 1).u14(9000 + o).u14(o % 50).u14(o).u14(o + 2).u14(0x3FFF);
        b.u14(0x3FFF).u14(o);
        // The last byte is the relay control, 7 * 8 = 56 for output 7. The product fits seven bits
        // for up to 16 channels.
        b.u7(1).u7(o * 8);
    }
    return b.finish();
}

}  // namespace

struct GainsAndChannels : EndToEndServer {
    // The bases lie 100 apart while the channels of one table span only 70, so no gain occurs in
    // two tables and a mix-up of stages shows.
    const std::vector<QByteArray> gains{GainTable(0, 900), GainTable(1, 1000), GainTable(2, 1100), GainTable(3, 1200),
                                        GainTable(15, 1300)};

    void script() override {
        switcher.setTable(reqInputAlphas, {NumberedAlphaTable(10, "Mic")});
        switcher.setTable(reqOutputAlphas, {NumberedAlphaTable(20, "Bus")});
        // All five stage tables are registered under the one request code for gains.
        switcher.setTable(reqGains, QList<QByteArray>(gains.begin(), gains.end()));
        switcher.setTable(reqGainOffset, {Offsets(0, 0x2000 | 20, 40)});
        switcher.setTable(reqTransitionControls, {TransitionTable()});
        switcher.setTable(reqInputChannelConfig, {InputAttributes()});
        switcher.setTable(reqSampleRateConversion, {SampleRates()});
        switcher.setTable(reqOutputChannelConfig, {OutputAttributes()});
    }

    // Waits until the server holds the switcher's tables.
    bool tablesLoaded() {
        // Gives up after ten seconds and returns false, so the tests assert on it before they use
        // the model.
        return PumpUntil(
            [&] {
                const StatePicture& s = ctx.model.state;
                // The values come from the last entry of the scripted tables where they have
                // entries. The size of CrosspointMap is tested before its entry 7 is read.
                return ctx.model.SwitcherDataReady && s.InputCount == kChannels && s.OutputCount == kChannels &&
                       s.CrosspointMap.size() == kChannels && s.CrosspointMap[7].OutputGain == 1370 &&
                       s.OutputGainOffset == 40 && s.TransitionTable[7].FadeOutTime == 27 &&
                       s.InputChannelTable[7].SecondWord == 507 && s.InputChannelTable[7].SampleRateConversion == 1 &&
                       s.OutputChannelTable[7].RelayControl == 56;
            },
            10000);
    }
};

TEST_F(GainsAndChannels, TablesFromTheSwitcherAreServedToTheClientExactly) {
    ASSERT_TRUE(tablesLoaded());
    Client control = loginRouterControl();

    // One message asks for six kinds of data, split over two request words. The gains alone are
    // answered with five tables, so ten are awaited below.
    control.peer->send(
        InfoRequestWords(RequestWordFor(1, {reqGains, reqGainOffset, reqTransitionControls}),
                         RequestWordFor(2, {reqInputChannelConfig, reqOutputChannelConfig, reqSampleRateConversion})));
    for (const QByteArray& table : gains) EXPECT_TRUE(control.waitFor(table)) << hex(table).toStdString();
    EXPECT_TRUE(control.waitFor(Offsets(0, 0x2000 | 20, 40)));
    EXPECT_TRUE(control.waitFor(TransitionTable()));
    EXPECT_TRUE(control.waitFor(InputAttributes()));
    EXPECT_TRUE(control.waitFor(SampleRates()));
    EXPECT_TRUE(control.waitFor(OutputAttributes()));

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

TEST_F(GainsAndChannels, AClientsChangeReachesTheSwitcherAndItsReportTheClients) {
    ASSERT_TRUE(tablesLoaded());
    Client a = loginRouterControl();
    Client b = loginRouterControl();
    Client multiPanel = login(FrameBuilder(0x81).u14(140).finish());
    Client softPanel = login(FrameBuilder(0x81).u14(130).finish());
    std::vector<Client*> everyone{&a, &b, &multiPanel, &softPanel};
    // Taken anew before each change, so that only what a client receives afterwards counts. The
    // positions follow everyone: 0 is a, 1 is b, 2 is multiPanel, 3 is softPanel.
    const auto marks = [&] {
        std::vector<qsizetype> m;
        for (Client* c : everyone) m.push_back(c->mark());
        return m;
    };

    // A gain: the switcher reports it back; the gain clients learn it.
    FrameBuilder gainChange(0xE3);
    // Change and report differ only in the kind, 2 against 1, so a client handed the change itself
    // would not satisfy the waits. Channel 3 of stage 2 was scripted as 1100 + 30 = 1130.
    gainChange.u7(2).u7(2).u14(1).u14(3).u14(700);
    const QByteArray change = gainChange.finish();
    FrameBuilder gainReport(0xE3);
    gainReport.u7(1).u7(2).u14(1).u14(3).u14(700);
    const QByteArray report = gainReport.finish();
    // The expectation and its answer must be in place before the client sends.
    switcher.expect(change, report);
    std::vector<qsizetype> m = marks();
    a.peer->send(change);
    EXPECT_TRUE(a.waitFor(report, m[0]));
    EXPECT_TRUE(b.waitFor(report, m[1]));
    EXPECT_TRUE(multiPanel.waitFor(report, m[2]));
    EXPECT_EQ(ctx.model.state.OutputGainTable[3].FirstStageGain, 700);
    // Checked after the other three clients hold the report; any earlier, it could pass merely
    // because nothing had been sent yet.
    EXPECT_FALSE(softPanel.has(report, m[3]));

    // The gain offsets: to the router-control clients.
    const QByteArray offsets = Offsets(0, 80, 0x2000 | 40);
    // The scripted output offset was +40, so only the sign bit of that word changes here.
    switcher.expect(offsets, offsets);
    m = marks();
    b.peer->send(offsets);
    EXPECT_TRUE(a.waitFor(offsets, m[0]));
    EXPECT_TRUE(b.waitFor(offsets, m[1]));
    EXPECT_EQ(ctx.model.state.OutputGainOffset, -40);

    // A transition change: every router-control client gets the switcher's report.
    const QByteArray transition = framed({0xD2, 0, 1, 0, 10, 5, 0, 3, 0, 0});
    switcher.expect(transition, transition);
    m = marks();
    a.peer->send(transition);
    EXPECT_TRUE(a.waitFor(transition, m[0]));
    EXPECT_TRUE(b.waitFor(transition, m[1]));
    // Output 5's scripted entry holds 5, 0, 15 and 25, so the 3 can only stem from this change.
    EXPECT_EQ(ctx.model.state.TransitionTable[5].TransitionType, 3);
    EXPECT_FALSE(multiPanel.has(transition, m[2]));

    // Output attributes: relayed, then asked back; the switcher's new table
    // is what the clients are served from then on.
    const QByteArray attributes = framed(bytes({0xD0, 20, 0, 1, 0, 2, 0, 1, 77, 0, 0}));
    // The new table must be in place before the change goes out, since the server asks for it once
    // it has relayed the change.
    switcher.setTable(reqOutputChannelConfig, {OutputAttributes(77)});
    switcher.expect(attributes);
    a.peer->send(attributes);
    // Asking before the server holds 77 could still bring client b the old table.
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.state.OutputChannelTable[2].ChannelLocation == 77; }));
    m = marks();
    b.peer->send(InfoRequestWords(0, RequestWordFor(2, {reqOutputChannelConfig})));
    EXPECT_TRUE(b.waitFor(OutputAttributes(77), m[1]));

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    EXPECT_TRUE(switcher.requestedCodes().contains(reqOutputChannelConfig));
}

TEST_F(GainsAndChannels, ASourceSelectionReachesTheSwitcherAndTheRepeatersAndIsLoggedWithItsValue) {
    ASSERT_TRUE(tablesLoaded());
    Client control = loginRouterControl();
    Client repeater = login(FrameBuilder(0x81).u14(139).finish());
    struct Case {
        const char* what;
        QByteArray message;
        const char* line;
    } cases[] = {
        {"source 12", framed(bytes({0xD3, 1, 2, 3, 5}) + Encode14(12) + bytes({9, 9})), "Source Select:0012"},
        // Seven bytes: the value's pair is the checksum and the end byte.
        {"a pair that is not one", framed(bytes({0xD3, 1, 2, 3, 5})), "Source Select:16383"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No answer is scripted, so what the repeater receives is the client's own message.
        switcher.expect(c.message);
        const qsizetype mark = repeater.mark();
        control.peer->send(c.message);
        EXPECT_TRUE(repeater.waitFor(c.message, mark));
        // The repeater's copy does not prove that the switcher has its own, so that is awaited
        // separately, before the next case adds its expectation.
        EXPECT_TRUE(PumpUntil([&] { return switcher.pendingExpectations() == 0; }));
        EXPECT_TRUE(PumpUntil([&] { return eventLog().contains(QLatin1String(c.line)); })) << eventLog().toStdString();
    }
    // A substring search, so it rules out every logged value that begins with 3. Neither expected
    // line does: 12 is padded to 0012, and 16383 begins with 1.
    EXPECT_FALSE(eventLog().contains(QStringLiteral("Source Select:3"))) << eventLog().toStdString();
    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}
