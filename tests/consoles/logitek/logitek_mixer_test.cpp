// The mixer a Logitek console works: assignments, channel switches, faders
// and trims turned into sums and gains (pairs included), and the switcher's
// gains sent back as fader positions to every console concerned.
#include <functional>

#include "consoles/logitek/logitek_fixture.h"

namespace {

// A channel holding this value has no source, so assigning to it gives only the commands for the
// new source: there is no old one to take off.
constexpr int kNone = 0x3FFF;
// In this state a channel works two sources on two outputs: source 5 becomes inputs 4 and 5, sent
// to outputs 0 and 1.
constexpr int kPair = 0;
constexpr int kSingle = 1;

// Channel c of the set-up console: source, on, fader, state.
void SetChannel(LogitekTables& r, int c, int source, int on, int fader, int state) {
    // The tables are indexed by the channel number itself, so slot 3 is channel 3. Nothing checks
    // the index here, so call setUp() first.
    const auto i = static_cast<size_t>(c);
    r.ChannelSource[i] = source;
    r.ChannelOn[i] = on;
    r.ChannelFader[i] = fader;
    r.ChannelState[i] = state;
}

// Commands count inputs and outputs from 0, so source 7 appears as input 6. The old source goes
// out with 32 and 16383, the new one with 36 and the fader's gain, or 24 while the channel is off.
TEST(LogitekMixer, AssigningASourceSumsTheOldOffAndTheNewOn) {
    struct Row {
        const char* name;
        // Runs between setUp() and the frame, so that its channel values are the ones the
        // assignment finds.
        std::function<void(LogitekTables&)> before;
        QByteArray frame;
        QStringList commands;
        int source;  // of channel 3 afterwards
    };
    // The last row builds its frame by hand: channel byte 13 is channel 3 (the number plus 10),
    // and 0x80, 0x01 make 32769, more than the 32767 a signed 16-bit number holds. Source 5 must
    // stay.
    const std::vector<Row> rows = {
        {"a pair moves both sources, at the fader's gain",
         [](LogitekTables& r) { SetChannel(r, 3, 5, 1, 1000, kPair); },
         Console::inputAssign(3, 7),
         {"take 4 0 32 16383", "take 5 1 32 16383", "take 6 0 36 1000", "take 7 1 36 1000"},
         7},
        {"the source it has sends nothing",
         [](LogitekTables& r) { SetChannel(r, 3, 7, 1, 1000, kPair); },
         Console::inputAssign(3, 7),
         {},
         7},
        {"a channel without a source only sums on",
         [](LogitekTables& r) { SetChannel(r, 3, kNone, 1, 900, kSingle); },
         Console::inputAssign(3, 7),
         {"take 6 0 36 900"},
         7},
        {"a channel that is off sums on at the off level",
         [](LogitekTables& r) { SetChannel(r, 3, kNone, 0, 900, kSingle); },
         Console::inputAssign(3, 7),
         {"take 6 0 36 24"},
         7},
        {"a number of 32768 or more is refused",
         [](LogitekTables& r) { SetChannel(r, 3, 5, 1, 1000, kPair); },
         Console::engine(0xB4, {13, 0x80, 0x01}),
         {},
         5},
    };
    // A new link for each row keeps the tables and commands of one row out of the next.
    for (const Row& row : rows) {
        LogitekLink l;
        l.setUp();
        row.before(l.tables());
        l.feed(row.frame);
        EXPECT_EQ(l.commands(), row.commands) << row.name;
        EXPECT_EQ(l.tables().ChannelSource[3], row.source) << row.name;
    }
    // The refused number again, now for its error line, which the loop does not check.
    LogitekLink l;
    l.setUp();
    l.feed(Console::engine(0xB4, {13, 0x80, 0x01}));
    EXPECT_TRUE(l.errorLog().contains(QLatin1String("Error Changing Input Assignment: Error # 6 - Overflow")));
}

TEST(LogitekMixer, ABusAssignmentMovesTheMixerToItsOutputAndSendsNothing) {
    LogitekLink l;
    l.setUp();
    // Five frames in one feed, so they also have to be told apart. 25, 26, 27 and 33 are buses and
    // store their output as sent, counted from 1.
    l.feed(Console::inputAssign(25, 5) + Console::inputAssign(26, 3) + Console::inputAssign(27, 4) +
           Console::inputAssign(33, 6) + Console::inputAssign(20, 8));
    EXPECT_TRUE(l.commands().isEmpty());
    const LogitekTables& r = l.tables();
    EXPECT_EQ(r.BusOutput25, 5);
    EXPECT_EQ(r.BusOutput26, 3);
    EXPECT_EQ(r.BusOutput27, 4);
    EXPECT_EQ(r.BusOutput33, 6);

    // Channel 1 is a pair after the set-up, and off.
    l.feed(Console::inputAssign(1, 9));
    // Bus 25 now has output 5, so the pair goes to outputs 4 and 5 counted from 0, with source 9
    // as inputs 8 and 9. The gain is the off level, 24.
    EXPECT_EQ(l.commands(), (QStringList{"take 8 4 36 24", "take 9 5 36 24"}));
}

TEST(LogitekMixer, SwitchingAChannelSetsItsSourcesGainOnTheBus) {
    LogitekLink l;
    l.setUp();
    SetChannel(l.tables(), 1, 12, 0, 1000, kSingle);
    SetChannel(l.tables(), 2, 20, 0, 800, kPair);
    l.feed(Console::channelOn(1) + Console::channelOff(1) + Console::channelOn(2) + Console::channelOff(2));
    // After the 10 come the gain, the output and the input. Switching on sends the fader's gain,
    // switching off sends 24. The pair gives two commands for each switch: source 20 is input 19
    // on output 0 and input 20 on output 1.
    EXPECT_EQ(l.commands(), (QStringList{"gain 10 1000 0 11 16383", "gain 10 24 0 11 16383", "gain 10 800 0 19 16383",
                                         "gain 10 800 1 20 16383", "gain 10 24 0 19 16383", "gain 10 24 1 20 16383"}));
    EXPECT_EQ(l.tables().ChannelOn[1], 0);
}

// Switch 3 has a table of its own, and neither it nor switch 7 may touch ChannelOn. A fader
// without a source is still stored, as a router gain: byte 0xC3 becomes 1024.
TEST(LogitekMixer, SwitchesAndChannelsWithoutASourceOnlyRecord) {
    LogitekLink l;
    l.setUp();
    l.feed(Console::channelOn(4) + Console::fader(4, 0xC3) + Console::channelOn(5, 3) + Console::channelOn(6, 7) +
           Console::channelOn(15));
    const LogitekTables& r = l.tables();
    EXPECT_EQ(r.ChannelOn[4], 1);
    EXPECT_EQ(r.ChannelFader[4], 1024);
    EXPECT_EQ(r.ChannelSwitch3[5], 1);
    EXPECT_EQ(r.ChannelOn[5], 0);
    EXPECT_EQ(r.ChannelOn[6], 0);
    l.feed(Console::channelOff(5, 3));
    EXPECT_EQ(r.ChannelSwitch3[5], 0);
    EXPECT_TRUE(l.commands().isEmpty());
}

TEST(LogitekMixer, AFaderSetsItsSourcesGainAndSaysSo) {
    struct Row {
        bool logGains, displayGains;
        int eventLines, activityRows;
    };
    // With both settings on, only the event line is written: DisplayGains matters only while
    // LogGains is off.
    for (const Row& row : {Row{true, true, 1, 0}, Row{false, true, 0, 1}, Row{false, false, 0, 0}}) {
        LogitekLink l;
        l.model.settings.LogGains = row.logGains;
        l.model.settings.DisplayGains = row.displayGains;
        l.setUp();
        SetChannel(l.tables(), 1, 12, 1, 1024, kSingle);
        l.feed(Console::fader(1, 0xC3));
        EXPECT_EQ(l.commands(), QStringList{"gain 10 1024 0 11 16383"});
        const auto& events = l.ports.log.ipEvents;
        const auto& rows = l.ports.log.activity;
        EXPECT_EQ(static_cast<int>(events.size()), row.eventLines);
        EXPECT_EQ(static_cast<int>(rows.size()), row.activityRows);
        // Text and address are joined to check both at once. An empty list passes these loops, so
        // the counts above must prove that a message was written.
        for (const auto& line : events) EXPECT_EQ(line.text + line.address, "Received Gain Message10.0.0.7");
        for (const auto& line : rows) EXPECT_EQ(line.text + line.address, "Received Gain Message10.0.0.7");
    }
}

TEST(LogitekMixer, FadersOfPairsOffChannelsAndBuses) {
    LogitekLink l;
    l.setUp();
    SetChannel(l.tables(), 2, 20, 1, 1024, kPair);
    SetChannel(l.tables(), 3, 30, 0, 1024, kSingle);
    l.feed(Console::fader(2, 5) + Console::fader(3, 0) + Console::fader(25, 0) + Console::fader(26, 135) +
           Console::fader(27, 0xC3) + Console::fader(33, 45) + Console::fader(30, 10));
    // Byte 5 is gain 344, sent twice for the pair. Channel 3 is off, so its fader is only stored.
    // Faders 25 and 26 set the gains of outputs 0 and 1; 27, 33 and 30 send nothing.
    EXPECT_EQ(l.commands(), (QStringList{"gain 10 344 0 19 16383", "gain 10 344 1 20 16383", "gain 15 24 0 16383 16383",
                                         "gain 15 924 1 16383 16383"}));
    const LogitekTables& r = l.tables();
    // Byte 0 is stored as 24, the bottom of the gain scale, not as 0.
    EXPECT_EQ(r.ChannelFader[3], 24);
    EXPECT_EQ(r.BusFader25, 24);
    EXPECT_EQ(r.BusFader26, 924);
    EXPECT_EQ(r.BusGain27, 1024);
    EXPECT_EQ(r.BusGain33, 624);
}

TEST(LogitekMixer, ATrimSetsTheInputSensitivityAndTheStoredFader) {
    struct Row {
        int value, kind;
        QStringList commands;
        int fader;
    };
    // One trim step is 10 around 1024: 3 gives 1054, and 250 counts as -6 and gives 964. 100 is
    // past the limit and gives 0. Kind 5 sends nothing and leaves the stored 1000.
    const std::vector<Row> rows = {
        {3, 6, {"gain 1 1054 11 16383 16383"}, 1054},
        {250, 6, {"gain 1 964 11 16383 16383"}, 964},
        {100, 6, {"gain 1 0 11 16383 16383"}, 0},
        {3, 5, {}, 1000},
    };
    for (const Row& row : rows) {
        LogitekLink l;
        l.setUp();
        SetChannel(l.tables(), 1, 12, 1, 1000, kPair);  // the pair is not served
        l.feed(Console::trim(1, row.value, row.kind));
        EXPECT_EQ(l.commands(), row.commands) << row.value << " kind " << row.kind;
        EXPECT_EQ(l.tables().ChannelFader[1], row.fader) << row.value;
    }
}

// The byte is stored as it came and sends nothing by itself; its effect on takes and gains shows
// in the tests that set kPair or kSingle.
TEST(LogitekMixer, AChannelStateByteDecidesThePair) {
    LogitekLink l;
    l.setUp();
    l.feed(Console::channelState(2, 7) + Console::channelState(14, 3));
    EXPECT_EQ(l.tables().ChannelState[2], 7);
    EXPECT_TRUE(l.commands().isEmpty());
}

TEST(LogitekMixer, FramesBeforeTheSetUpOrOutsideTheConsoleEndInTheirErrorLines) {
    LogitekLink l;
    // Logged in but not set up: the frames reach their handlers, which find no table entries. Each
    // failure must stay within its own frame, or the error lines of the later ones would be
    // missing.
    l.record().LoggedIn = true;
    l.feed(Console::channelOn(1) + Console::channelOff(1) + Console::fader(1, 9) + Console::inputAssign(1, 3) +
           Console::trim(1, 2) + Console::channelState(1, 1));
    const QString log = l.errorLog();
    for (const char* where : {"Error Processing Channel On", "Error Processing Channel Off",
                              "Error Processing Fader Movement", "Error Changing Input Assignment"})
        EXPECT_TRUE(log.contains(QLatin1String(where) + QLatin1String(": Error # 9 - Subscript out of range")))
            << where;
    EXPECT_TRUE(l.commands().isEmpty());

    // Channel bytes below 11 lie outside the console model.
    LogitekLink m;
    m.setUp();
    // Channel byte 10 would be channel 0. The tables have that slot, but no channel uses it, so it
    // must keep its 0.
    m.feed(Console::engine(0xB2, {10, 0}) + Console::engine(0xB4, {10, 0, 4}));
    EXPECT_EQ(m.tables().ChannelOn[0], 0);
    EXPECT_EQ(m.tables().ChannelSource[0], 0);
    EXPECT_TRUE(m.commands().isEmpty());
    EXPECT_TRUE(m.errorLog().contains(QLatin1String("Error Processing Channel On: Error # 9")));
}

// Five consoles, all with output 1 as their program bus: the first and the
// last set up, one closed, one never set up, one whose tables are broken.
struct FiveConsoles : LogitekLink {
    FiveConsoles() {
        // Slots count from 1, so five consoles need six records.
        model.LogitekConnections.resize(6);
        model.LogitekSlotCount = 5;
        model.LogitekConnected = 4;
        for (int slot = 2; slot <= 5; ++slot) OpenConsoleRecord(record(slot), QStringLiteral("10.0.0.%1").arg(slot));
        for (int slot : {1, 2, 4, 5}) setUp(slot);
        CloseConsoleRecord(record(2));
        // Slot 3 gets the same output as the others, so that only the missing set-up can keep it
        // silent.
        tables(3).BusOutput25 = 1;
        // Leaves entries 0 to 2, so going through the channels runs past the end and raises error
        // 9.
        tables(4).ChannelSource.resize(3);
        for (int slot : {1, 2, 5}) tables(slot).ChannelSource[1] = 8;

        // Entry 0 is output 1. Its gain 344 is fader byte 5, and source 8's gain 1124 is byte 255.
        CrosspointRecord& x = model.state.CrosspointMap[0];
        x.SumCount = 2;
        x.Source[0] = 7;  // source 8: channel 1
        x.SourceGain[0] = 1124;
        x.Source[1] = 50;  // on no channel
        x.OutputGain = 344;
    }
};

TEST(LogitekMixer, FaderUpdatesReachEveryConsoleConcernedAndOneBadConsoleStopsNoOther) {
    FiveConsoles f;
    SendLogitekFaderUpdates(f.model, f.io, 0, 1);
    const QList<QByteArray> expected = {Console::fader(25, 5), Console::fader(1, 255)};
    EXPECT_EQ(f.written(1), expected);
    EXPECT_TRUE(f.written(2).isEmpty()) << "closed";
    EXPECT_TRUE(f.written(3).isEmpty()) << "not set up";
    // The bus fader goes out before the channels are looked at, so the broken console still gets
    // this one frame, and slot 5 after it gets both.
    EXPECT_EQ(f.written(4), QList<QByteArray>{Console::fader(25, 5)});
    EXPECT_EQ(f.written(5), expected);
    // The console is sent bytes, but the tables keep router gains: 1124, not 255.
    EXPECT_EQ(f.tables(5).ChannelFader[1], 1124);
    EXPECT_EQ(f.tables(5).BusFader25, 344);
    EXPECT_TRUE(f.errorLog().contains(QLatin1String("Error Setting Fader position: Error # 9")));

    // Other outputs concern only the consoles on them.
    f.ports.consoles.written.clear();
    // Entry 1 is output 2, which bus 26 follows. No source is summed there, so only the bus fader
    // moves.
    f.model.state.CrosspointMap[1].OutputGain = 1024;
    SendLogitekFaderUpdates(f.model, f.io, 1, 1);
    EXPECT_EQ(f.written(1), QList<QByteArray>{Console::fader(26, 0xC3)});
    f.ports.consoles.written.clear();
    SendLogitekFaderUpdates(f.model, f.io, 2, 5);
    EXPECT_TRUE(f.ports.consoles.written.empty());
}

// The count of connected consoles decides, not the records: at 0 nothing is written although slot
// 1 is open and set up.
TEST(LogitekMixer, TheSwitchersGainChangesMoveTheFadersWhileConsolesAreConnected) {
    FiveConsoles f;
    LogitekProtocol protocol;
    f.model.LogitekConnected = 0;
    protocol.GainChanged(f.model, f.io, 10, 0);
    EXPECT_TRUE(f.ports.consoles.written.empty());
    f.model.LogitekConnected = 1;
    protocol.GainChanged(f.model, f.io, 10, 0);
    EXPECT_EQ(f.written(1), (QList<QByteArray>{Console::fader(25, 5), Console::fader(1, 255)}));
}

}  // namespace
