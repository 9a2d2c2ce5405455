/*
 * Checks how the tables of a state picture are sized, filled with defaults, kept or cleared, and
 * how units in the frame table are marked off line. Most tests run a set-up on a fresh context,
 * write a few values, run a second operation on the same model and look at what survived. The
 * set-ups choose the channel counts themselves, while resizing works from the counts already
 * stored in the state, so those tests change a count first and resize afterwards. Frame tests have
 * to size the frame table before they fill or mark it, because its device lists start out empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/runtime_error.h"
#include "support/error_lines.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

// The size of every count-sized table, by name, so one table of cases can
// check them all against the count that should drive them.
struct TableSize {
    const char* name;
    // A function rather than a member pointer, because the tables are of different types and
    // InhibitMaps reports its size through OutputCount().
    std::function<size_t(const StatePicture&)> size;
    // The first four name a count stored in the state picture. Locations stands for a fixed size
    // that no count drives.
    enum Count { Inputs, Outputs, Optos, Relays, Locations } count;
};

// Built on the first call and shared afterwards; the lambdas capture nothing and read only the
// picture they are given. A table added here is checked after both set-ups without further code.
const std::vector<TableSize>& CountSizedTables() {
    static const std::vector<TableSize> tables = {
        {"SourceLabels", [](const StatePicture& s) { return s.SourceLabels.size(); }, TableSize::Inputs},
        {"SourceSortOrder", [](const StatePicture& s) { return s.SourceSortOrder.size(); }, TableSize::Inputs},
        {"DestinationLabels", [](const StatePicture& s) { return s.DestinationLabels.size(); }, TableSize::Outputs},
        {"DestinationSortOrder", [](const StatePicture& s) { return s.DestinationSortOrder.size(); },
         TableSize::Outputs},
        {"OptoLabels", [](const StatePicture& s) { return s.OptoLabels.size(); }, TableSize::Optos},
        {"OptoSortOrder", [](const StatePicture& s) { return s.OptoSortOrder.size(); }, TableSize::Optos},
        {"RelayLabels", [](const StatePicture& s) { return s.RelayLabels.size(); }, TableSize::Relays},
        {"RelaySortOrder", [](const StatePicture& s) { return s.RelaySortOrder.size(); }, TableSize::Relays},
        {"LocationLabels", [](const StatePicture& s) { return s.LocationLabels.size(); }, TableSize::Locations},
        {"ConsoleLabels", [](const StatePicture& s) { return s.ConsoleLabels.size(); }, TableSize::Locations},
        {"LocationSortOrder", [](const StatePicture& s) { return s.LocationSortOrder.size(); }, TableSize::Locations},
        {"ConsoleSortOrder", [](const StatePicture& s) { return s.ConsoleSortOrder.size(); }, TableSize::Locations},
        {"InhibitMaps", [](const StatePicture& s) { return static_cast<size_t>(s.InhibitMaps.OutputCount()); },
         TableSize::Outputs},
        {"SourceLinks", [](const StatePicture& s) { return s.SourceLinks.size(); }, TableSize::Inputs},
        {"DestinationLinks", [](const StatePicture& s) { return s.DestinationLinks.size(); }, TableSize::Outputs},
        {"CrosspointMap", [](const StatePicture& s) { return s.CrosspointMap.size(); }, TableSize::Outputs},
        {"TemplateNumbers", [](const StatePicture& s) { return s.TemplateNumbers.size(); }, TableSize::Outputs},
        {"InputGainTable", [](const StatePicture& s) { return s.InputGainTable.size(); }, TableSize::Inputs},
        {"OutputGainTable", [](const StatePicture& s) { return s.OutputGainTable.size(); }, TableSize::Outputs},
        {"InputChannelTable", [](const StatePicture& s) { return s.InputChannelTable.size(); }, TableSize::Inputs},
        {"OutputChannelTable", [](const StatePicture& s) { return s.OutputChannelTable.size(); }, TableSize::Outputs},
        {"TransitionTable", [](const StatePicture& s) { return s.TransitionTable.size(); }, TableSize::Outputs},
        {"SilenceDetectTable", [](const StatePicture& s) { return s.SilenceDetectTable.size(); }, TableSize::Outputs},
        {"LocationMuteTable", [](const StatePicture& s) { return s.LocationMuteTable.size(); }, TableSize::Outputs},
        {"ZorOutputAssocTable", [](const StatePicture& s) { return s.ZorOutputAssocTable.size(); }, TableSize::Outputs},
    };
    return tables;
}

// Reads the counts from the picture under test, so the same check serves 8196 channels and 32. It
// cannot notice a wrong count, which is why the tests compare the counts with literal numbers as
// well.
size_t Expected(const StatePicture& s, TableSize::Count c) {
    switch (c) {
    case TableSize::Inputs: return static_cast<size_t>(s.InputCount);
    case TableSize::Outputs: return static_cast<size_t>(s.OutputCount);
    case TableSize::Optos: return static_cast<size_t>(s.OptoCount);
    case TableSize::Relays: return static_cast<size_t>(s.RelayCount);
    case TableSize::Locations: return 256;
    }
    // Reached only by a value outside the enumeration; every named count returns from the switch.
    return 0;
}

// Holds after a set-up, but not after ResizeTolvexTables alone, which leaves the source and
// destination label tables at their old length. EXPECT lets the loop go on, so one run names every
// table of the wrong size.
void ExpectEveryTableSized(const StatePicture& s) {
    for (const auto& t : CountSizedTables()) EXPECT_EQ(t.size(s), Expected(s, t.count)) << t.name;
}

// The count and the length of the item list agree here, so a test can tell whether both are cut.
// The count is stored in 16 signed bits, which limits items to 32767.
DisplayList ListOf(int items) {
    DisplayList l;
    l.ItemCount = static_cast<qint16>(items);
    l.ListName = QStringLiteral("List");
    l.ListItems.assign(static_cast<size_t>(items), 0x55);
    return l;
}

}  // namespace

TEST(StatePicture, FixedTablesExistBeforeAnySetUp) {
    StatePicture s;
    EXPECT_EQ(s.DeviceIdTable.size(), 8192u);
    EXPECT_EQ(s.ShowAlphaTable.size(), 201u);
    EXPECT_EQ(s.FrameTable.size(), 12u);
    EXPECT_EQ(s.SourceDisplayLists.size(), 128u);
    EXPECT_EQ(s.DestinationDisplayLists.size(), 128u);
    // One more than 8192, so that index 8192 is valid too; a later test writes the relay entry at
    // that index.
    EXPECT_EQ(s.RelayConfigTable.size(), 8193u);
    EXPECT_EQ(s.OptoConfigTable.size(), 8193u);
    EXPECT_EQ(s.SalvoEventTable.size(), 1u);
    EXPECT_EQ(s.SalvoLabels.size(), 1u);
    EXPECT_EQ(s.SalvoSortOrder.size(), 1u);
    EXPECT_EQ(s.SalvoEventUpload.size(), 2u);
    // Frame 0 without slots: the tables are not set up yet.
    EXPECT_EQ(s.FrameTable[0].SlotCount, 0);
    EXPECT_TRUE(s.CrosspointMap.empty());
}

// The set-up starts from a fresh context here, so every value read below is a default it wrote or
// an initial value of the record.
TEST(InitTolvexTables, SizesEveryTableAndWritesTheDefaults) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    const StatePicture& s = t.ctx.model.state;

    EXPECT_EQ(s.InputCount, 8196);
    EXPECT_EQ(s.OutputCount, 8196);
    EXPECT_EQ(s.OptoCount, 8196);
    EXPECT_EQ(s.RelayCount, 8196);
    ExpectEveryTableSized(s);

    // The first index, one inside and the last of 8196, so defaults that stop short of the end of
    // a table are noticed.
    for (int o : {0, 7, 8195}) {
        const CrosspointRecord& x = s.CrosspointMap[static_cast<size_t>(o)];
        EXPECT_EQ(x.SumCount, 0) << o;
        EXPECT_EQ(x.SourceGain[0], 1024) << o;
        EXPECT_EQ(s.OutputGainTable[static_cast<size_t>(o)].FirstStageGain, 1024);
        EXPECT_EQ(s.OutputGainTable[static_cast<size_t>(o)].SecondStageGain, 1024);
        EXPECT_EQ(s.InputGainTable[static_cast<size_t>(o)].FirstStageGain, 1024);
        EXPECT_EQ(s.InputGainTable[static_cast<size_t>(o)].SecondStageGain, 1024);
        const OutputChannelRecord& c = s.OutputChannelTable[static_cast<size_t>(o)];
        // These seven fields start at 0x3FFF, which is 16383 and fits a qint16, whereas the
        // remaining fields checked below start at 0.
        for (qint16 v : {c.MixMinusSource, c.MixMinusOut, c.MmSource, c.MmMaster, c.MmExtra, c.MmConsole, c.MmId})
            EXPECT_EQ(v, 0x3FFF) << o;
        EXPECT_EQ(c.MmState, 0);
        EXPECT_EQ(c.MmAux, 0);
        EXPECT_EQ(c.ChannelType, 0);
    }

    ASSERT_EQ(s.ButtonTable.size(), 64u);
    ASSERT_EQ(s.ButtonTableUpload.size(), 64u);
    // The working table and its upload copy must get the same defaults.
    for (const auto* table : {&s.ButtonTable, &s.ButtonTableUpload}) {
        for (int tpl : {0, 5, 63}) {
            const auto& rows = (*table)[static_cast<size_t>(tpl)];
            ASSERT_EQ(rows.size(), 128u);
            for (int r : {0, 127}) {
                const ButtonTemplateRow& row = rows[static_cast<size_t>(r)];
                EXPECT_EQ(row.RowWord, 0);
                EXPECT_EQ(row.RowCount, 1);
                // The first input of a row is the number of its template, whatever the row: in
                // template 5 both row 0 and row 127 hold 5. Template 0 alone could not tell this
                // from a cleared row.
                EXPECT_EQ(row.RowInputs[0], tpl);
                EXPECT_EQ(row.RowInputs[1], 0);
            }
        }
    }
    ASSERT_EQ(s.ButtonEntryTable.size(), 64u);
    EXPECT_EQ(s.ButtonEntryTable[63].size(), 1024u);
    EXPECT_EQ(s.GroupItemTable.size(), 512u);

    // The label carries the index padded to three digits, so 7 gives Show007 and the last of the
    // 201 entries gives Show200.
    EXPECT_EQ(s.ShowAlphaTable[0].ShowLabel, QStringLiteral("Show000"));
    EXPECT_EQ(s.ShowAlphaTable[7].ShowLabel, QStringLiteral("Show007"));
    EXPECT_EQ(s.ShowAlphaTable[200].ShowLabel, QStringLiteral("Show200"));
    EXPECT_EQ(s.ShowAlphaTable[7].ShowValue1, 0x3FFF);
    EXPECT_EQ(s.ShowAlphaTable[7].ShowValue2, 0);

    const DeviceIdRecord& d = s.DeviceIdTable[8191];
    EXPECT_EQ(d.Source, 0x3FFF);
    EXPECT_EQ(d.Trim, 1024);
    EXPECT_EQ(d.Fader, 1024);
    EXPECT_EQ(d.Pan, 1024);
    EXPECT_EQ(d.FxLocationValue, 0);
    EXPECT_EQ(d.FxLocationA[0], 127);
    EXPECT_EQ(d.FxLocationA[1], 127);
    EXPECT_EQ(d.FxLocationB[0], 127);
    EXPECT_EQ(d.FxLocationB[1], 127);

    EXPECT_EQ(s.FrameTable[0].State, 1);
    EXPECT_EQ(s.FrameTable[0].SlotCount, 21);
    EXPECT_EQ(s.PollRetryLimit, 60);
    EXPECT_EQ(s.SalvoCount, 0);
    EXPECT_EQ(s.SalvoEventCount, 0);
    EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(1), kTolvexRequestWord1);
    EXPECT_EQ(t.ctx.model.requests.AllRequestMask.word(5), kTolvexRequestWord5);
}

TEST(SetupMerethState, SizesForThirtyTwoChannelsWithoutTolvexOnlyDefaults) {
    TestContext t;
    // Taken before the set-up and read after it, so the set-up has to change this state in place
    // and not put another in its place.
    StatePicture& s = t.ctx.model.state;
    // Values a Mereth set-up must leave alone.
    s.DeviceIdTable[3].Source = 77;
    s.ShowAlphaTable[7].ShowLabel = QStringLiteral("Mine");
    // Two different values, so that word 5 of one mask copied into the other would show as well as
    // an overwritten word.
    t.ctx.model.requests.InfoRequestMask.word(5) = 0x10;
    t.ctx.model.requests.AllRequestMask.word(5) = 0x40;

    SetupMerethState(t.ctx.model);

    EXPECT_EQ(s.InputCount, 32);
    EXPECT_EQ(s.OutputCount, 32);
    ExpectEveryTableSized(s);
    EXPECT_EQ(s.FrameTable[0].State, 1);
    EXPECT_EQ(s.FrameTable[0].SlotCount, 1);
    EXPECT_EQ(s.PollRetryLimit, 40);
    // Index 31 is the last of 32 channels, so the gain defaults have to reach the end of the
    // smaller tables too.
    EXPECT_EQ(s.CrosspointMap[31].SourceGain[0], 1024);
    EXPECT_EQ(s.InputGainTable[31].SecondStageGain, 1024);
    // The output channel records are cleared but get no mix-minus defaults.
    EXPECT_EQ(s.OutputChannelTable[0].MixMinusSource, 0);
    EXPECT_EQ(s.OutputChannelTable[0].MmId, 0);
    EXPECT_EQ(s.DeviceIdTable[3].Source, 77);
    EXPECT_EQ(s.ShowAlphaTable[7].ShowLabel, QStringLiteral("Mine"));
    EXPECT_EQ(s.ButtonTable[9][4].RowInputs[0], 9);
    EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(1), kMerethRequestWord1);
    EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(5), 0x10u);
    EXPECT_EQ(t.ctx.model.requests.AllRequestMask.word(5), 0x40u);
}

// The limits are 60 x 100 = 6000 and 40 x 100 = 4000. The flag has to be set before the set-up,
// which works the limit out. The second call starts from its own base of 40, not from the 6000
// left by the first.
TEST(FamilySetUp, BetaBuildAllowsAHundredTimesMoreMissedPolls) {
    TestContext t;
    t.ctx.model.BetaBuild = true;
    InitTolvexTables(t.ctx.model);
    EXPECT_EQ(t.ctx.model.state.PollRetryLimit, 6000);
    SetupMerethState(t.ctx.model);
    EXPECT_EQ(t.ctx.model.state.PollRetryLimit, 4000);
}

// A second set-up (a change of switcher type) creates some tables anew and
// keeps the others; the Mereth set-up keeps the silence-detect table too.
TEST(FamilySetUp, ClearsTheClearedTablesAndKeepsTheKeptOnes) {
    struct Case {
        const char* table;
        // Puts in a value that differs from what a set-up leaves there, since a default could not
        // show whether the table was cleared.
        std::function<void(StatePicture&)> write;
        // Looks for exactly the written value. For a table that is cleared it has to return false
        // after the second set-up, so it must not look at the size of the table alone.
        std::function<bool(const StatePicture&)> stillThere;
        bool keptByTolvex;
        bool keptByMereth;
    };
    // The values of kept tables are chosen to fit the smaller counts as well: the channel indexes
    // stay below 32, the inhibit string has 4 characters and the display list 3 items, under the
    // limit of 4 for 32 channels. A larger value would be cut by the resizing and look like a
    // cleared table.
    const std::vector<Case> cases = {
        {"SourceLabels", [](StatePicture& s) { s.SourceLabels[1] = QStringLiteral("MIC 2"); },
         [](const StatePicture& s) { return s.SourceLabels[1] == QStringLiteral("MIC 2"); }, false, false},
        {"DestinationSortOrder", [](StatePicture& s) { s.DestinationSortOrder[2] = 9; },
         [](const StatePicture& s) { return s.DestinationSortOrder[2] == 9; }, false, false},
        {"InputChannelTable", [](StatePicture& s) { s.InputChannelTable[3].ChannelType = 4; },
         [](const StatePicture& s) { return s.InputChannelTable[3].ChannelType == 4; }, false, false},
        {"TransitionTable", [](StatePicture& s) { s.TransitionTable[4].FadeInTime = 8; },
         [](const StatePicture& s) { return s.TransitionTable[4].FadeInTime == 8; }, false, false},
        {"LocationLabels", [](StatePicture& s) { s.LocationLabels[255] = QStringLiteral("Studio"); },
         [](const StatePicture& s) { return s.LocationLabels[255] == QStringLiteral("Studio"); }, false, false},
        {"SilenceDetectTable", [](StatePicture& s) { s.SilenceDetectTable[5].Setting1 = 6; },
         [](const StatePicture& s) { return s.SilenceDetectTable[5].Setting1 == 6; }, false, true},
        {"InhibitMaps", [](StatePicture& s) { s.InhibitMaps.SetRow(6, "0101"); },
         [](const StatePicture& s) { return s.InhibitMaps.Row(6) == "0101"; }, true, true},
        {"SourceLinks", [](StatePicture& s) { s.SourceLinks[7] = 3; },
         [](const StatePicture& s) { return s.SourceLinks[7] == 3; }, true, true},
        {"CrosspointMap sources", [](StatePicture& s) { s.CrosspointMap[8].Source[0] = 12; },
         [](const StatePicture& s) { return s.CrosspointMap[8].Source[0] == 12; }, true, true},
        {"OptoLabels", [](StatePicture& s) { s.OptoLabels[9] = QStringLiteral("DOOR"); },
         [](const StatePicture& s) { return s.OptoLabels[9] == QStringLiteral("DOOR"); }, true, true},
        {"ZorOutputAssocTable", [](StatePicture& s) { s.ZorOutputAssocTable[10].Word2 = 11; },
         [](const StatePicture& s) { return s.ZorOutputAssocTable[10].Word2 == 11; }, true, true},
        {"SourceDisplayLists", [](StatePicture& s) { s.SourceDisplayLists[0] = ListOf(3); },
         [](const StatePicture& s) { return s.SourceDisplayLists[0].ItemCount == 3; }, true, true},
        {"RelayConfigTable", [](StatePicture& s) { s.RelayConfigTable[8192].Input = 5; },
         [](const StatePicture& s) { return s.RelayConfigTable[8192].Input == 5; }, true, true},
    };
    for (const Case& c : cases) {
        // Both second set-ups start from a Tolvex set-up, so the Mereth round also shrinks the
        // channel tables from 8196 to 32.
        for (bool mereth : {false, true}) {
            // A new context for each round, so nothing written for one table can be found by the
            // check of another.
            TestContext t;
            InitTolvexTables(t.ctx.model);
            c.write(t.ctx.model.state);
            if (mereth)
                SetupMerethState(t.ctx.model);
            else
                InitTolvexTables(t.ctx.model);
            EXPECT_EQ(c.stillThere(t.ctx.model.state), mereth ? c.keptByMereth : c.keptByTolvex)
                << c.table << (mereth ? " after the Mereth set-up" : " after the Tolvex set-up");
        }
    }
}

TEST(FamilySetUp, CrosspointRecordsAreTurnedOffButKeepTheirOtherFields) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    // One record gets a value in fields that the set-up resets, SumCount and SourceGain[0], and in
    // fields it leaves alone, Source[1] and OutputGain.
    CrosspointRecord& x = t.ctx.model.state.CrosspointMap[3];
    x.SumCount = 2;
    x.Source[1] = 40;
    x.SourceGain[0] = 900;
    x.OutputGain = 1100;
    InitTolvexTables(t.ctx.model);
    // Fetched again after the set-up, so the check does not depend on the earlier reference still
    // pointing into the table.
    const CrosspointRecord& y = t.ctx.model.state.CrosspointMap[3];
    EXPECT_EQ(y.SumCount, 0);
    EXPECT_EQ(y.SourceGain[0], 1024);
    EXPECT_EQ(y.Source[1], 40);
    EXPECT_EQ(y.OutputGain, 1100);
}

// The limit is an eighth of the channels, and a half goes to the even neighbour: 12 gives 1.5 and
// becomes 2, 20 gives 2.5 and also becomes 2, 28 gives 3.5 and becomes 4. Likewise 8196 gives
// 1024.5 and becomes 1024. A negative count gives 0, not a negative limit.
TEST(DisplayListItemLimit, RoundsHalvesToEven) {
    const struct {
        int channels;
        int items;
    } cases[] = {{8196, 1024}, {64, 8}, {32, 4}, {12, 2}, {20, 2}, {28, 4}, {36, 4},
                 {44, 6},      {4, 0},  {5, 1},  {3, 0},  {7, 1},  {0, 0},  {-8, 0}};
    for (const auto& c : cases) EXPECT_EQ(DisplayListItemLimit(c.channels), c.items) << c.channels;
}

TEST(ResizeTolvexTables, ShrunkInputsCutInhibitStringsAndSourceDisplayLists) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    StatePicture& s = t.ctx.model.state;
    // One string as long as the old input count and one shorter than the new count: the first is
    // cut to 64 characters, the second keeps its 10 and is not padded.
    s.InhibitMaps.SetRow(0, QByteArray(8196, '1'));
    s.InhibitMaps.SetRow(1, QByteArray(10, '0'));
    s.SourceDisplayLists[0] = ListOf(1024);
    s.SourceDisplayLists[1] = ListOf(5);
    s.SourceDisplayLists[2].ItemCount = 20;  // a count above the items it holds
    s.DestinationDisplayLists[0] = ListOf(1024);

    // Resizing takes the new sizes from these fields, so they are written first. With 64 inputs
    // the list limit is 64 / 8 = 8.
    s.InputCount = 64;
    s.OptoCount = 64;
    ResizeTolvexTables(t.ctx.model);

    EXPECT_EQ(s.InhibitMaps.Row(0), QByteArray(64, '1'));
    EXPECT_EQ(s.InhibitMaps.Row(1), QByteArray(10, '0'));
    EXPECT_EQ(s.SourceDisplayLists[0].ItemCount, 8);
    EXPECT_EQ(s.SourceDisplayLists[0].ListItems.size(), 8u);
    EXPECT_EQ(s.SourceDisplayLists[0].ListName, QStringLiteral("List"));
    EXPECT_EQ(s.SourceDisplayLists[1].ItemCount, 5);
    EXPECT_EQ(s.SourceDisplayLists[1].ListItems.size(), 5u);
    // The count is cut from 20 to the limit of 8 even though the list holds fewer items; it is not
    // lowered to the number held.
    EXPECT_EQ(s.SourceDisplayLists[2].ItemCount, 8);
    // Outputs unchanged: the destination lists are not touched.
    EXPECT_EQ(s.DestinationDisplayLists[0].ItemCount, 1024);
    EXPECT_EQ(s.DestinationDisplayLists[0].ListItems.size(), 1024u);
    EXPECT_EQ(s.InputGainTable.size(), 64u);
    EXPECT_EQ(s.OptoLabels.size(), 64u);
    // Label and sort tables of the channels are left to their alpha tables.
    EXPECT_EQ(s.SourceLabels.size(), 8196u);
    EXPECT_EQ(s.SourceSortOrder.size(), 8196u);
}

TEST(ResizeTolvexTables, ShrunkOutputsLimitDestinationDisplayLists) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    StatePicture& s = t.ctx.model.state;
    s.SourceDisplayLists[0] = ListOf(1024);
    s.DestinationDisplayLists[127] = ListOf(1024);
    // An eighth of 20 is 2.5, which rounds to the even 2, so lists of 1024 items are cut to 2. The
    // input count stays 8196, whose limit of 1024 the source list just meets.
    s.OutputCount = 20;
    ResizeTolvexTables(t.ctx.model);
    EXPECT_EQ(s.DestinationDisplayLists[127].ItemCount, 2);
    EXPECT_EQ(s.DestinationDisplayLists[127].ListItems.size(), 2u);
    EXPECT_EQ(s.SourceDisplayLists[0].ItemCount, 1024);
    EXPECT_EQ(s.CrosspointMap.size(), 20u);
    EXPECT_EQ(s.InhibitMaps.OutputCount(), 20);
}

TEST(ResizeTolvexTables, GrowingKeepsRecordsAndAppendsEmptyOnes) {
    TestContext t;
    // Starts from the 32 channels of this set-up, which makes index 31 the last old record and 32
    // to 299 the appended ones.
    SetupMerethState(t.ctx.model);
    StatePicture& s = t.ctx.model.state;
    s.CrosspointMap[31].SumCount = 1;
    s.CrosspointMap[31].Source[0] = 17;
    s.InhibitMaps.SetRow(31, QByteArray(32, '1'));
    s.OutputChannelTable[31].LocalLabel = QStringLiteral("OUT 32");

    // Only outputs and relays grow. Their tables follow, with the exception of the destination
    // labels, which keep their 32 entries as checked at the end.
    s.OutputCount = 300;
    s.RelayCount = 300;
    ResizeTolvexTables(t.ctx.model);

    ASSERT_EQ(s.CrosspointMap.size(), 300u);
    EXPECT_EQ(s.CrosspointMap[31].SumCount, 1);
    EXPECT_EQ(s.CrosspointMap[31].Source[0], 17);
    EXPECT_EQ(s.CrosspointMap[299].SumCount, 0);
    // The gain of 1024 comes from the set-up and not from growing, so an appended record reads 0
    // where the first 32 read 1024.
    EXPECT_EQ(s.CrosspointMap[299].SourceGain[0], 0);  // appended records are empty
    EXPECT_EQ(s.InhibitMaps.Row(31), QByteArray(32, '1'));
    EXPECT_TRUE(s.InhibitMaps.Row(299).isEmpty());
    EXPECT_EQ(s.OutputChannelTable[31].LocalLabel, QStringLiteral("OUT 32"));
    EXPECT_EQ(s.RelayLabels.size(), 300u);
    EXPECT_EQ(s.DestinationLabels.size(), 32u);
}

TEST(ResizeTolvexTables, ShrinkingGivesTheMemoryBack) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    StatePicture& s = t.ctx.model.state;
    // Records written all over the tables, as a full switcher's data writes them.
    for (size_t c = 0; c < 8196; c += 50) {
        s.CrosspointMap[c].SumCount = 1;
        s.OutputChannelTable[c].ChannelType = 1;
        s.InputChannelTable[c].ChannelType = 1;
    }
    s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = 16;
    ResizeTolvexTables(t.ctx.model);
    // The 16 remaining channels fit in one block of 64, so more than 64 records held would mean
    // that blocks beyond the new size were kept. Fewer are allowed.
    EXPECT_LE(s.CrosspointMap.recordsHeld(), 64u);
    EXPECT_LE(s.OutputChannelTable.recordsHeld(), 64u);
    EXPECT_LE(s.InputChannelTable.recordsHeld(), 64u);
    EXPECT_EQ(s.InhibitMaps.OutputCount(), 16);
}

// The set-up sizes the tables to 8196 channels before the switcher reports
// its own counts; the big records take memory only once something is written
// to them, so a fresh state picture is cheap.
TEST(InitTolvexTables, HoldsNoRecordsUntilTheyAreWritten) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    StatePicture& s = t.ctx.model.state;
    EXPECT_EQ(s.CrosspointMap.recordsHeld(), 0u);
    EXPECT_EQ(s.OutputChannelTable.recordsHeld(), 0u);
    EXPECT_EQ(s.InputChannelTable.recordsHeld(), 0u);
    EXPECT_EQ(s.SilenceDetectTable.recordsHeld(), 0u);
    EXPECT_EQ(s.LocationMuteTable.recordsHeld(), 0u);
    for (const auto* table : {&s.ButtonTable, &s.ButtonTableUpload})
        for (const LazyTable<ButtonTemplateRow>& rows : *table) EXPECT_EQ(rows.recordsHeld(), 0u);
    for (const LazyTable<ButtonEntry>& entries : s.ButtonEntryTable) EXPECT_EQ(entries.recordsHeld(), 0u);

    // A take to the last output makes the records of its block only.
    s.CrosspointMap[8195].SumCount = 1;
    // One write makes a whole block of 64 records, although index 8195 is the last of the table.
    // Its neighbour 8194 must come with the default gain and not with zeros.
    EXPECT_EQ(s.CrosspointMap.recordsHeld(), 64u);
    EXPECT_EQ(s.CrosspointMap[8194].SourceGain[0], 1024) << "the block's other records have the defaults";
    // A second set-up (a change of type) keeps what was written, and the defaults.
    InitTolvexTables(t.ctx.model);
    // The record written above is turned off again by the second set-up, while index 17, which
    // nothing has written, still reads the default gain.
    EXPECT_EQ(s.CrosspointMap[8195].SumCount, 0);
    EXPECT_EQ(s.CrosspointMap[8195].SourceGain[0], 1024);
    EXPECT_EQ(s.CrosspointMap[17].SourceGain[0], 1024);
}

// The inhibit strings and display lists kept by a change of switcher type
// are held to the new counts: no string runs past the input count.
TEST(ResizeTolvexTables, ChangeToMerethHoldsKeptStringsToTheNewCounts) {
    TestContext t;
    InitTolvexTables(t.ctx.model);
    t.ctx.model.state.InhibitMaps.SetRow(5, QByteArray(8196, '0'));
    t.ctx.model.state.SourceDisplayLists[3] = ListOf(1024);
    t.ctx.model.state.DestinationDisplayLists[3] = ListOf(1024);
    SetupMerethState(t.ctx.model);
    EXPECT_EQ(t.ctx.model.state.InhibitMaps.RowLength(5), 32);
    EXPECT_EQ(t.ctx.model.state.SourceDisplayLists[3].ItemCount, 4);
    EXPECT_EQ(t.ctx.model.state.DestinationDisplayLists[3].ListItems.size(), 4u);
}

TEST(SizeFrameTable, SizesTheFirstFramesAndKeepsWhatTheyHold) {
    ProtocolFixture t;
    StatePicture& s = t.model.state;

    // Asking for no frames still gives a frame count of 1, but sizes nothing: frame 0 keeps no
    // slots and its first port has no devices.
    SizeFrameTable(t.model, t.io.log, 0);
    EXPECT_EQ(s.FrameCount, 1);
    EXPECT_EQ(s.FrameTable[0].SlotCount, 0);
    EXPECT_TRUE(s.FrameTable[0].Slot[0].Port[0].Device.empty());

    SizeFrameTable(t.model, t.io.log, 3);
    EXPECT_EQ(s.FrameCount, 3);
    // A sized frame has 21 slots of 32 ports with 8 devices each; the last slot and the last port
    // are read to show that sizing reaches the end.
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s.FrameTable[f].SlotCount, 21);
        EXPECT_EQ(s.FrameTable[f].Slot[20].PortCount, 32);
        EXPECT_EQ(s.FrameTable[f].Slot[20].Port[31].Device.size(), 8u);
    }
    // Frame 3 is the first one beyond the three asked for and stays without devices.
    EXPECT_TRUE(s.FrameTable[3].Slot[0].Port[0].Device.empty());

    // A second sizing resets the three counts and keeps everything else.
    FrameRecord& f1 = s.FrameTable[1];
    f1.VersionText = QStringLiteral("02.03.0001");
    f1.SlotCount = 4;
    f1.Slot[2].PortCount = 2;
    f1.Slot[2].CardType = 77;
    f1.Slot[2].Port[1].AddressCount = 3;
    f1.Slot[2].Port[1].Device[2].DeviceType = 3999;
    // The counts go from 4 to 21, from 2 to 32 and from 3 to 0, while the version text, card type
    // and device type stay.
    SizeFrameTable(t.model, t.io.log, 2);
    EXPECT_EQ(s.FrameCount, 2);
    EXPECT_EQ(f1.SlotCount, 21);
    EXPECT_EQ(f1.Slot[2].PortCount, 32);
    EXPECT_EQ(f1.Slot[2].Port[1].AddressCount, 0);
    EXPECT_EQ(f1.VersionText, QStringLiteral("02.03.0001"));
    EXPECT_EQ(f1.Slot[2].CardType, 77);
    EXPECT_EQ(f1.Slot[2].Port[1].Device[2].DeviceType, 3999);
    EXPECT_TRUE(ErrorLines(t.log).isEmpty());
}

TEST(SizeFrameTable, MoreFramesThanTheTableHoldsIsLoggedAfterSizingTwelve) {
    ProtocolFixture t;
    // The error does not leave the call: the twelve existing frames are sized, the thirteenth
    // subscript fails, and the failure ends up in the log. FrameCount still takes the 13 asked
    // for, so it can be larger than the table.
    SizeFrameTable(t.model, t.io.log, 13);
    EXPECT_EQ(t.model.state.FrameCount, 13);
    EXPECT_EQ(t.model.state.FrameTable[11].SlotCount, 21);
    EXPECT_EQ(t.model.state.FrameTable[11].Slot[0].Port[0].Device.size(), 8u);
    const QString log = ErrorLog(t.log);
    EXPECT_TRUE(log.contains(QLatin1String("Error Configuring Switcher Array: Error # 9 - Subscript out of range")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Switcher Message Error")));
}

namespace {

// Frame 0 with 2 slots of 2 ports of 2 addresses, everything on line.
void OnLineInventory(StatePicture& s) {
    FrameRecord& f = s.FrameTable[0];
    f.Status = kUnitOnLine;
    f.State = 1;
    f.SlotCount = 2;
    // Goes over all 21 slots and 32 ports, not just the counts of 2, so that a unit beyond the
    // counts is on line too and would show if it were marked by mistake.
    for (int si = 0; si < 21; ++si) {
        SlotRecord& slot = f.Slot[si];
        slot.Status = kUnitOnLine;
        slot.State = 1;
        slot.PortCount = 2;
        for (int pi = 0; pi < 32; ++pi) {
            PortRecord& port = slot.Port[pi];
            port.Status = kUnitOnLine;
            port.AddressCount = 2;
            // All 8 devices are set although the address count is 2, which leaves Device[2] as the
            // first one that must stay untouched.
            for (DeviceRecord& d : port.Device) d.Status = kUnitOnLine;
        }
    }
}

}  // namespace

// Level 1 takes the frame with everything below it, level 2 one slot with its ports, level 3 one
// port with its addresses. Units above the chosen one keep their status, and State stays 1
// throughout.
TEST(MarkSubtreeOffline, MarksTheUnitAndEverythingBelowIt) {
    struct Case {
        // Indexes below the chosen level have no effect: the level 2 case passes port 0, yet both
        // ports of slot 1 go off line.
        int slot, port, level;
        // 20 is off line and 21 on line. Only the level 1 case expects 20 for the frame.
        int frameStatus;
        // Units expected off line, as (slot, port) pairs; -1 port = the slot itself.
        std::vector<std::pair<int, int>> off;
    };
    const Case cases[] = {
        {0, 0, 1, 20, {{0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}},
        {1, 0, 2, 21, {{1, -1}, {1, 0}, {1, 1}}},
        {1, 1, 3, 21, {{1, 1}}},
        {1, 1, 4, 21, {}},  // no such level: nothing changes
    };
    for (const Case& c : cases) {
        TestContext t;
        SizeFrameTable(t.ctx.model, t.ctx.io.log, 1);
        OnLineInventory(t.ctx.model.state);
        MarkSubtreeOffline(t.ctx.model, 0, c.slot, c.port, c.level);
        const FrameRecord& f = t.ctx.model.state.FrameTable[0];
        EXPECT_EQ(f.Status, c.frameStatus) << "level " << c.level;
        EXPECT_EQ(f.State, 1);
        // Three slots and three ports are read where the counts say two, so index 2 shows that
        // marking stops at the counts.
        for (int si = 0; si < 3; ++si) {
            const bool slotOff = std::find(c.off.begin(), c.off.end(), std::make_pair(si, -1)) != c.off.end();
            EXPECT_EQ(f.Slot[si].Status, slotOff ? 20 : 21) << "level " << c.level << " slot " << si;
            EXPECT_EQ(f.Slot[si].State, 1);
            for (int pi = 0; pi < 3; ++pi) {
                const bool portOff = std::find(c.off.begin(), c.off.end(), std::make_pair(si, pi)) != c.off.end();
                const PortRecord& p = f.Slot[si].Port[pi];
                EXPECT_EQ(p.Status, portOff ? 20 : 21) << "level " << c.level << " slot " << si << " port " << pi;
                EXPECT_EQ(p.Device[0].Status, portOff ? 20 : 21);
                EXPECT_EQ(p.Device[1].Status, portOff ? 20 : 21);
                EXPECT_EQ(p.Device[2].Status, 21) << "beyond the address count";
            }
        }
    }
}

TEST(MarkSubtreeOffline, CountsBeyondTheTableRaiseSubscriptOutOfRange) {
    struct Case {
        const char* what;
        // Makes one count larger than its table: 9 addresses where a sized port has 8, 33 ports
        // where there are 32, or 22 slots where there are 21. It does nothing in the cases whose
        // index argument is itself out of range.
        std::function<void(StatePicture&)> spoil;
        int frame, slot, port, level;
    };
    const std::vector<Case> cases = {
        {"address count 9", [](StatePicture& s) { s.FrameTable[0].Slot[0].Port[0].AddressCount = 9; }, 0, 0, 0, 3},
        {"port count 33", [](StatePicture& s) { s.FrameTable[0].Slot[0].PortCount = 33; }, 0, 0, 0, 2},
        {"slot count 22", [](StatePicture& s) { s.FrameTable[0].SlotCount = 22; }, 0, 0, 0, 1},
        {"slot 21", [](StatePicture&) {}, 0, 21, 0, 2},
        {"port 32", [](StatePicture&) {}, 0, 0, 32, 3},
        {"frame 12", [](StatePicture&) {}, 12, 0, 0, 1},
        {"addresses of an unsized frame", [](StatePicture& s) { s.FrameTable[1].Slot[0].Port[0].AddressCount = 1; }, 1,
         0, 0, 3},
    };
    for (const Case& c : cases) {
        TestContext t;
        // Sizes frame 0 only. Frame 1 therefore has empty device lists, and an address count of 1
        // is already too many there.
        SizeFrameTable(t.ctx.model, t.ctx.io.log, 1);
        // Has to come after the sizing, which would reset the spoiled counts.
        c.spoil(t.ctx.model.state);
        try {
            // Unlike SizeFrameTable, which logs this error, the call lets it reach its caller. The
            // test looks at the error number only and leaves open which units were marked before
            // the error was raised.
            MarkSubtreeOffline(t.ctx.model, c.frame, c.slot, c.port, c.level);
            ADD_FAILURE() << c.what << ": no error raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), kErrSubscript) << c.what;
        }
    }
}
