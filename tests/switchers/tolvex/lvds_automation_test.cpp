// The switcher's LVDS map (0xE6) and list of automation events (0xD8).
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

using LvdsEntry = std::array<int, 5>;  // bus, time slot, state, frame, external

// Builds the sub-type 0 form of the message: a 14-bit entry count and a 14-bit first input, then
// five bytes per entry in LvdsEntry order. The first input counts from zero while event and error
// lines count from one, so first = 4 appears as [0005].
QByteArray LvdsMap(int first, const std::vector<LvdsEntry>& entries) {
    Frame f(0xE6);
    f.u7(0).u7(0).u14(static_cast<int>(entries.size())).u14(first);
    for (const LvdsEntry& e : entries)
        for (int b : e) f.u7(b);
    return f.done();
}

// Builds the allocation form of the same command, told apart by 20 in the second data byte. The
// first byte is the zero-based slot, so 3 is reported as "Slot 4"; the pair count is a single
// 7-bit byte, which limits a list to 127 pairs.
QByteArray Allocation(int slot, const std::vector<std::pair<int, int>>& pairs) {
    Frame f(0xE6);
    f.u7(slot).u7(20).u7(static_cast<int>(pairs.size()));
    for (const auto& [a, b] : pairs) f.u7(a).u7(b);
    return f.done();
}

struct AutomationEventRow {
    int number;
    QByteArray label;
    int firstWord;
};

// Labels are written exactly as given, without padding or cutting, so each must already be
// labelLength bytes long or the frame's length will not match its header. With length 4 an event
// takes 2 + 4 + 24 = 30 data bytes.
QByteArray EventList(int labelLength, const std::vector<AutomationEventRow>& events) {
    Frame f(0xD8);
    f.u7(0).u7(labelLength).u14(static_cast<int>(events.size()));
    for (const AutomationEventRow& e : events) {
        // The twelve words count up from firstWord, so a word read from the wrong offset shows:
        // 200 puts 211 in word 11.
        f.u14(e.number).text(e.label);
        for (int w = 0; w < 12; ++w) f.u14(e.firstWord + w);
    }
    return f.done();
}

}  // namespace

// Both requests start outstanding, so a test can tell whether a decoder settled its request or
// left it. The members must keep their order: ctx refers into t, and out is constructed from ctx.
struct LvdsAndAutomation : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        MarkRequestOutstanding(ctx.model.requests, reqLVDSMap);
        MarkRequestOutstanding(ctx.model.requests, reqAutomationEvents);
    }
    void lvds(const QByteArray& m) { DecodeTolvexLVDSMap(ctx.model, out.io, m); }
    void automation(const QByteArray& m) { DecodeTolvexAutomationEvents(ctx.model, out.io, m); }
    const LvdsMapRecord& input(int i) const { return ctx.model.state.LvdsMapTable[static_cast<size_t>(i)]; }
    const SlotRecord& slot(int s) const { return ctx.model.state.FrameTable[0].Slot[static_cast<size_t>(s)]; }
};

// ---- LVDS map -------------------------------------------------------------------

TEST_F(LvdsAndAutomation, AnInputsLVDSAllocationIsStoredAndNamedInTheEventLine) {
    lvds(LvdsMap(4, {{2, 12, 1, 3, 0}}));
    EXPECT_EQ(input(4).LvdsBus, 2);
    EXPECT_EQ(input(4).LvdsTimeSlot, 12);
    EXPECT_EQ(input(4).LvdsFrame, 3);
    EXPECT_EQ(out.events, QStringList{"LVDS Map - [0005] B:3 T:12"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLVDSMap));

    lvds(LvdsMap(0, {{127, 127, 0, 127, 0}}));  // "none" is shown as stored
    // Two entries in one map give the bare "LVDS Map" line; bus and time slot are named only when
    // the map holds a single entry.
    lvds(LvdsMap(0, {{1, 1, 0, 0, 0}, {2, 2, 0, 0, 0}}));
    EXPECT_EQ(out.events.mid(1), (QStringList{"LVDS Map - [0001] B:127 T:127", "LVDS Map"}));
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());
}

TEST_F(LvdsAndAutomation, LVDSValuesOutOfRangeAreReportedAndStoredAsReceived) {
    // The last case sits on the accepted upper limits: bus 31, time slot 31, state 1, frame 11,
    // external 1. A time slot of 127 is reported when the bus is a real one, here 5, shown as 6;
    // with bus 40, itself out of range, the time slot line leaves the bus out.
    struct Case {
        LvdsEntry entry;
        QStringList lines;
    } cases[] = {
        {{5, 127, 0, 0, 0}, {"Invalid Time Slot - Input 1 Bus: 6 (127)"}},
        {{40, 32, 2, 12, 2},
         {"Invalid Bus - Input 1 (40)", "Invalid Time Slot - Input 1 (32)", "Invalid State - Input 1 (2)",
          "Invalid Frame - Input 1 (12)", "Invalid External Source - Input 1 (2)"}},
        {{31, 31, 1, 11, 1}, {}},
    };
    for (const Case& c : cases) {
        // A fresh context per case keeps the error lines and the stored row 0 of one case out of
        // the next.
        TestContext each;
        RecordingDecoderPorts ports(each.ctx);
        DecodeTolvexLVDSMap(each.ctx.model, ports.io, LvdsMap(0, {c.entry}));
        QStringList lines;
        // Keeps each line from "Invalid" onwards, so the comparison does not depend on what the
        // log writes before it.
        for (const QString& l : ErrorLines(ports.log))
            if (l.contains(QLatin1String("LVDS Map"))) lines << l.mid(l.indexOf(QLatin1String("Invalid")));
        EXPECT_EQ(lines, c.lines);
        const LvdsMapRecord& r = each.ctx.model.state.LvdsMapTable[0];
        EXPECT_EQ((LvdsEntry{r.LvdsBus, r.LvdsTimeSlot, r.LvdsState, r.LvdsFrame, r.LvdsExternal}), c.entry);
    }
}

TEST_F(LvdsAndAutomation, ASlotsAllocationListIsReplacedAndAnEmptyOneKeepsTheOldEntries) {
    lvds(Allocation(3, {{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(slot(3).LvdsAllocationCount, 3);
    EXPECT_EQ(slot(3).LvdsAllocationA, (std::vector<qint16>{1, 3, 5}));
    EXPECT_EQ(slot(3).LvdsAllocationB, (std::vector<qint16>{2, 4, 6}));
    lvds(Allocation(3, {}));
    EXPECT_EQ(slot(3).LvdsAllocationCount, 0);
    // The old pairs are still in the vectors, so a reader has to go by LvdsAllocationCount and not
    // by their size.
    EXPECT_EQ(slot(3).LvdsAllocationA.size(), 3u);
    EXPECT_EQ(out.events, (QStringList{"Received LVDS Allocation Slot 4", "Received LVDS Allocation Slot 4"}));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqLVDSMap));  // allocations answer nothing
}

TEST_F(LvdsAndAutomation, AnLVDSMapThatIsNotRightChangesNothingOrStopsAtTheTablesEnd) {
    // The header announces two entries, which need ten bytes, but only five follow. The length is
    // checked before anything is stored, so even the complete first entry is not taken.
    Frame wrong(0xE6);
    wrong.u7(0).u7(0).u14(2).u14(0).u7(1).u7(1).u7(0).u7(0).u7(0);
    lvds(wrong.done());  // one entry for two
    EXPECT_TRUE(HasErrorLine(out.log, "LVDS Map", "Message Length Error"));
    EXPECT_EQ(input(0).LvdsBus, 0);
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqLVDSMap));

    // Inputs past the table: those before it stay, the request stays asked.
    out.events.clear();
    // 8196 is the table's last index: the first entry fits and the second would land on 8197. What
    // was stored before the error is not rolled back.
    lvds(LvdsMap(8196, {{1, 1, 0, 0, 0}, {2, 2, 0, 0, 0}}));
    EXPECT_EQ(input(8196).LvdsBus, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving LVDS Map"));
    EXPECT_TRUE(out.events.isEmpty());

    // Another kind: passed on, nothing stored, no line.
    lvds(Frame(0xE6).u7(0).u7(7).u7(0).done());
    EXPECT_TRUE(out.events.isEmpty());
}

// Every router-control client gets the switcher's LVDS messages, but one
// that the information-request engine owes the LVDS map in its own answer
// gets the map of inputs there, once, and not here; an allocation list is
// in no answer and reaches it too.
TEST_F(LvdsAndAutomation, AMapOfInputsSkipsAClientOwedItInItsOwnAnswer) {
    AddClients(ctx);
    // This reference points into the client table, so the table must not be assigned again while
    // it is in use.
    ClientInfo& owed = ctx.model.ClientTable[kKvtAsking];
    owed.AnswersOwed = RequestWords::Of({reqLVDSMap});
    owed.AnswersOwedConnection = owed.ConnectionSerial;
    // Clearing the recorded passes first limits the result to this one message. The set drops
    // order and repeats, so a client reached twice would not show here.
    const auto reached = [&](const QByteArray& m) {
        out.passes.clear();
        lvds(m);
        const std::vector<int> r = out.reached();
        return std::set<int>(r.begin(), r.end());
    };
    // The panels and the output-level client are not router-control clients, and kNotLoggedIn is
    // not admitted, so none of them appears in any of the three sets.
    EXPECT_EQ(reached(LvdsMap(0, {{1, 1, 0, 0, 0}})), (std::set<int>{kKvt, kRestoring}));
    EXPECT_EQ(reached(Allocation(3, {{1, 2}})), (std::set<int>{kKvt, kKvtAsking, kRestoring}));
    owed.AnswersOwed = {};  // its answer has reached the map
    EXPECT_EQ(reached(LvdsMap(0, {{1, 1, 0, 0, 0}})), (std::set<int>{kKvt, kKvtAsking, kRestoring}));
}

// ---- Automation events ------------------------------------------------------------

TEST_F(LvdsAndAutomation, TheAutomationListIsStoredWithItsLabels) {
    automation(EventList(4, {{7, "Go 1", 100}, {8, QByteArray("St\x01p", 4), 200}}));
    const AutomationEvents& a = ctx.model.automation;
    EXPECT_EQ(a.AutomationEventCount, 2);
    EXPECT_EQ(a.AutomationEventTable[0].EventNumber, 7);
    EXPECT_EQ(a.AutomationEventTable[0].EventLabel.toStdString(), "Go 1");
    // The control character is stored as a dot, and the error line names the label by its place in
    // the list, #2, not by its event number 8.
    EXPECT_EQ(a.AutomationEventTable[1].EventLabel.toStdString(), "St.p");
    EXPECT_EQ(a.AutomationEventTable[1].EventWords[11], 211);
    EXPECT_TRUE(
        HasErrorLine(out.log, "System Automation Events", "Invalid Character in Alpha Label - Chr(1) Label #2"));
    EXPECT_EQ(out.events, QStringList{"2 Automation Events"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqAutomationEvents));

    // An empty list: the count goes to 0, the entries stay.
    automation(EventList(16, {}));
    EXPECT_EQ(a.AutomationEventCount, 0);
    EXPECT_EQ(a.AutomationEventTable[0].EventNumber, 7);
    EXPECT_EQ(out.events.last().toStdString(), "0 Automation Events");
}

TEST_F(LvdsAndAutomation, AnAutomationListThatIsNotRight) {
    // One event is announced with a four-byte label, which needs 30 bytes, but only its two-byte
    // number follows.
    automation(Frame(0xD8).u7(0).u7(4).u14(1).u14(7).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Automation Events Info", "Message Length Error"));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqAutomationEvents));

    // More events than the table holds: the table's events are kept, the
    // count and the request settled, and the trap's line ends it.
    std::vector<AutomationEventRow> many(kAutomationEventTableSize + 1, AutomationEventRow{1, {}, 0});
    // The two numbers mark the edge: 42 is on the last row that fits and 99 on the one beyond, so
    // finding 42 at the table's end shows that the surplus event overwrote nothing.
    many.back().number = 99;
    many[kAutomationEventTableSize - 1].number = 42;
    automation(EventList(0, many));
    // The count is kept as announced and can exceed the table by this path, so code looping up to
    // it must also stop at the table's size.
    EXPECT_EQ(ctx.model.automation.AutomationEventCount, kAutomationEventTableSize + 1);
    EXPECT_EQ(ctx.model.automation.AutomationEventTable.back().EventNumber, 42);
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqAutomationEvents));
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Automation Events Info"));
    EXPECT_TRUE(out.events.isEmpty());
}
