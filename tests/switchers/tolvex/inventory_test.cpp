// The frame inventory from the switcher's messages: state, status,
// configuration, version and description. What each stores where, the lines
// out-of-range values write, the subtree a unit going off line takes with
// it, and how a message the counts do not fit ends.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "support/fake_tolvex_inventory.h"
#include "support/test_support.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/inventory.h"

using namespace label_test;

namespace {

using Decoder = void (*)(Model&, Ports&, const QByteArray&);

// Two frames: frame 0 with a frame controller and a microphone card, frame 1
// with a controller of one port.
FakeInventory TwoFrames() {
    FakeInventory inv;
    // An address lists its type, version text, state, status, then input, output, opto and relay.
    // The two panels differ in all four channels, so a swapped field or a mixed-up address shows
    // in the checks.
    FakeInventory::Address panelA{100, "PANEL A", 1, 21, 5, 17, 0x3FFF, 2};
    FakeInventory::Address panelB{101, "PANEL B", 1, 21, 6, 18, 1, 0x3FFF};
    // clang-format off
    FakeInventory::Card controller{2020, "02.05.0001 Feb 26 2016", {{3, "BOOT 1.2"}}, 1, 21, 5, 0, 0, 0, 0,
                                   {{2920, 1, 21, {panelA, panelB}}, {10, 1, 21, {}}}};
    // This card starts at input 8 and has 0x3FFF, no channel, for opto and relay. The controller
    // above starts at 0 throughout, so slot 1 cannot pass with slot 0's values.
    FakeInventory::Card mics{3000, "MIC CARD", {}, 1, 21, 0, 8, 8, 0x3FFF, 0x3FFF,
                             {{20, 1, 21, {{102, "REMOTE", 1, 21, 9, 9, 0x3FFF, 0x3FFF}}}}};
    FakeInventory::Card controller1{2020, "02.05.0001", {}, 1, 21, 0, 64, 64, 0x3FFF, 0x3FFF,
                                    {{30, 1, 21, {{103, "DESK", 1, 21, 70, 70, 0x3FFF, 0x3FFF}}}}};
    // clang-format on
    inv.frames = {{2000, 1, 21, 0, 64, {controller, mics}}, {2001, 1, 21, 64, 32, {controller1}}};
    return inv;
}

}  // namespace

// A context with two frames sized and frame 0 on line, the Tolvex request
// words outstanding.
struct InventoryBench {
    TestContext t;
    // ctx, out and st refer into t, so t has to be constructed first and the order of these
    // members matters.
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};
    StatePicture& st = ctx.model.state;

    InventoryBench() {
        // Sizing comes first because it lays out the records that the accessors below index; a
        // frame that was not sized has no address records. It also gives frame 0 a slot count,
        // without which state, status and configuration messages are ignored.
        SizeFrameTable(ctx.model, out.io.log, 2);
        st.FrameTable[0].State = 1;
        LoadTolvexRequestWords(ctx.model.requests);
    }
    void decode(Decoder decoder, const QByteArray& m) { decoder(ctx.model, out.io, m); }
    bool outstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
    // The accessors take indexes from 0, while log lines count frames, slots and ports from 1:
    // slot(0, 2) is F:1 S:3 in the log.
    SlotRecord& slot(int f, int s) { return st.FrameTable[static_cast<size_t>(f)].Slot[static_cast<size_t>(s)]; }
    PortRecord& port(int f, int s, int p) { return slot(f, s).Port[static_cast<size_t>(p)]; }
    DeviceRecord& address(int f, int s, int p, int a) { return port(f, s, p).Device[static_cast<size_t>(a)]; }
    // Loads the whole inventory of inv the way a switcher reports it.
    void load(const FakeInventory& inv) {
        // The channel ranges go before the geometry. Sizing the table for a range message can
        // reset slot and address counts, which the geometry then fills in; the other way round
        // those counts could be lost.
        for (const QByteArray& m : {inv.channelRanges(), inv.geometry()}) decode(&DecodeTolvexDescription, m);
        decode(&DecodeTolvexVersion, inv.version());
        decode(&DecodeTolvexSwitcherStatus, inv.status());
        decode(&DecodeTolvexSwitcherState, inv.state());
        decode(&DecodeTolvexSwitcherConfig, inv.configuration());
    }
};

// The fixture is itself a bench, so plain tests use its members directly. Tests that loop over
// cases build a separate InventoryBench for each, so that no case sees the records or log lines of
// the one before.
struct InventoryDecoders : ::testing::Test, InventoryBench {};

namespace {

// A state or status message written by hand: per frame (value, slots), per
// slot (value, ports), per port (value, addresses), addresses' values.
struct Unit {
    // value is the unit's state or its status, depending on the message being written. below holds
    // the next level down, and first is the number given to the first unit in it.
    int value;
    std::vector<Unit> below;
    int first = 0;
};
// Depth runs from 0 for frames through slots and ports to 3 for addresses. An address is a bare
// value, so it ends there; the others go on with the count and first number of the units below. In
// a status message a slot has a 14-bit word before its count, written here as 0.
void AppendUnits(Frame& f, const std::vector<Unit>& units, int depth, bool statusWord) {
    for (const Unit& u : units) {
        f.u7(u.value);
        if (depth == 3) continue;
        if (depth == 1 && statusWord) f.u14(0);
        f.u7(static_cast<int>(u.below.size())).u7(u.first);
        AppendUnits(f, u.below, depth + 1, statusWord);
    }
}
// Puts a zero, the frame count and first frame 0 in front of the units. A state message for {{1,
// {{1, {}}}}} therefore carries 0 1 0, then 1 1 0 for the frame and 1 0 0 for its empty slot. The
// counts come from the lists, so messages that break off early are built by hand.
QByteArray UnitMessage(int command, const std::vector<Unit>& frames, bool statusWord = false) {
    Frame f(command);
    f.u7(0).u7(static_cast<int>(frames.size())).u7(0);
    AppendUnits(f, frames, 0, statusWord);
    return f.done();
}

}  // namespace

// ---- Loading a whole inventory ---------------------------------------------------

TEST_F(InventoryDecoders, AWholeInventoryIsStoredUnitByUnit) {
    // The checks pick values that arrive in different messages: counts and types, version texts,
    // states, statuses and channels. They pass only if all decoders address the same record for
    // the same unit.
    load(TwoFrames());
    EXPECT_EQ(st.FrameCount, 2);
    const FrameRecord& f0 = st.FrameTable[0];
    EXPECT_EQ(f0.SlotCount, 2);
    EXPECT_EQ(f0.FrameType, 2000);
    EXPECT_EQ(f0.ChannelLast, 64);
    // The frame's own version is cut from the controller card's text, whose date is dropped; the
    // card keeps the full text, as checked below.
    EXPECT_EQ(f0.VersionText, QStringLiteral("02.05.0001"));
    EXPECT_EQ(st.FrameTable[1].SlotCount, 1);
    EXPECT_EQ(st.FrameTable[1].ChannelFirst, 64);

    const SlotRecord& controller = slot(0, 0);
    EXPECT_EQ(controller.CardType, 2020);
    EXPECT_EQ(controller.VersionText, QStringLiteral("02.05.0001 Feb 26 2016"));
    EXPECT_EQ(controller.VersionCount, 1);
    EXPECT_EQ(controller.Version[0].Word, 3);
    EXPECT_EQ(controller.Version[0].Text, QStringLiteral("BOOT 1.2"));
    EXPECT_EQ(controller.PortCount, 2);
    EXPECT_EQ(controller.StatusWord, 5);
    EXPECT_EQ(slot(0, 1).FirstInput, 8);
    EXPECT_EQ(slot(0, 1).FirstOpto, 0x3FFF);
    EXPECT_EQ(port(0, 0, 0).PortType, 2920);
    EXPECT_EQ(port(0, 0, 0).AddressCount, 2);
    EXPECT_EQ(port(0, 0, 1).AddressCount, 0);

    const DeviceRecord& panelB = address(0, 0, 0, 1);
    EXPECT_EQ(panelB.DeviceType, 101);
    EXPECT_EQ(panelB.VersionText, QStringLiteral("PANEL B"));
    EXPECT_EQ(panelB.Input, 6);
    EXPECT_EQ(panelB.Output, 18);
    EXPECT_EQ(panelB.Opto, 1);
    EXPECT_EQ(panelB.Relay, 0x3FFF);
    EXPECT_EQ(panelB.State, 1);
    EXPECT_EQ(panelB.Status, kUnitOnLine);
    EXPECT_EQ(address(1, 0, 0, 0).Output, 70);
    EXPECT_EQ(st.FrameTable[1].Status, kUnitOnLine);

    for (int code : {reqVersion, reqStatus, reqState, reqDescription, reqConfiguration}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(outstanding(code));
    }
    // The description shows up twice because the ranges and the geometry are two messages of the
    // same command, each with its own event.
    EXPECT_EQ(out.events,
              (QStringList{"Received System Description", "Received System Description", "Received Version Message",
                           "Received Status Message", "Received State Message", "Received Config Message"}));
    EXPECT_TRUE(ErrorLines(out.log).isEmpty()) << ErrorLines(out.log).join('\n').toStdString();
}

TEST_F(InventoryDecoders, EachMessageGoesOnToTheRouterControlClientsOnceTheStateIsComplete) {
    // All five requests are pending for the clients, so each decoder has a bit of its own to clear
    // and clearing the wrong one would be noticed.
    AddClients(ctx, {reqState, reqVersion, reqStatus, reqDescription, reqConfiguration});
    const FakeInventory inv = TwoFrames();
    struct Case {
        const char* what;
        Decoder decoder;
        QByteArray message;
        int code;
        std::vector<int> receivers;
    };
    // The configuration is the one message that leaves out the reloading client, which gets its
    // turn when a frame is complete; see
    // ARestoringClientSkippedByTheConfigurationIsServedOnceAFrameIsComplete.
    const std::vector<int> routerControl{kKvt, kKvtAsking, kRestoring};
    const std::vector<Case> cases{
        {"description", &DecodeTolvexDescription, inv.channelRanges(), reqDescription, routerControl},
        {"version", &DecodeTolvexVersion, inv.version(), reqVersion, routerControl},
        {"status", &DecodeTolvexSwitcherStatus, inv.status(), reqStatus, routerControl},
        {"state", &DecodeTolvexSwitcherState, inv.state(), reqState, routerControl},
        {"configuration: a reloading client is skipped",
         &DecodeTolvexSwitcherConfig,
         inv.configuration(),
         reqConfiguration,
         {kKvt, kKvtAsking}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same message is decoded twice. Before the data is ready the pass is recorded but has
        // no receivers; afterwards it reaches them and clears the asking client's bit, while a
        // client that is not logged in keeps its own.
        ctx.model.SwitcherDataReady = false;
        decode(c.decoder, c.message);
        EXPECT_TRUE(out.passes.back().empty());
        ctx.model.SwitcherDataReady = true;
        decode(c.decoder, c.message);
        EXPECT_EQ(out.passes.back(), c.receivers);
        EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), c.code));
        EXPECT_TRUE(IsClientPending(Client(ctx, kNotLoggedIn), c.code));
    }
}

TEST_F(InventoryDecoders, DamagedMessagesAreAskedForAgainUnlessAlreadyOutstanding) {
    const FakeInventory inv = TwoFrames();
    struct Case {
        Decoder decoder;
        QByteArray message;
        const char* location;
        int code;
    };
    const std::vector<Case> cases{
        {&DecodeTolvexSwitcherState, inv.state(), "Switcher State", reqState},
        {&DecodeTolvexSwitcherStatus, inv.status(), "Switcher Status", reqStatus},
        {&DecodeTolvexSwitcherConfig, inv.configuration(), "Switcher Config", reqConfiguration},
        {&DecodeTolvexVersion, inv.version(), "Version Message", reqVersion},
        {&DecodeTolvexDescription, inv.geometry(), "Switcher Description", reqDescription},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        SizeFrameTable(fresh.ctx.model, rec.io.log, 1);
        QByteArray damaged = c.message;
        // The last byte but one is the checksum. Flipping its lowest bit is certain to make it
        // wrong and leaves the length and the contents as they were.
        damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 1);
        c.decoder(fresh.ctx.model, rec.io, damaged);
        // The second damaged copy finds the request outstanding already, so it must not be written
        // to the switcher again.
        c.decoder(fresh.ctx.model, rec.io, damaged);
        EXPECT_TRUE(HasErrorLine(rec.log, c.location, "Tolvex Check Sum Error"));
        const RequestCodeBit bit = RequestBitOf(c.code);
        EXPECT_EQ(rec.calls.filter("request").size(), 0);
        ASSERT_EQ(rec.switcher.written.size(), 1u) << "asked once: the first request marks it outstanding";
        // The expected request carries the mask of this message's bit and an empty second mask, so
        // asking for some other message, or for more than one, would fail here.
        EXPECT_EQ(hex(rec.switcher.written[0]).toStdString(),
                  hex(framed(bytes({0xF2}) + Encode28(bit.mask()) + Encode28(0) + bytes({0, 0, 0x7F, 0x7F, 0, 0})))
                      .toStdString());
        EXPECT_TRUE(rec.passes.empty() || rec.passes.back().empty());
    }
}

// ---- State --------------------------------------------------------------------------

TEST_F(InventoryDecoders, OutOfRangeStatesAndCountsAreReportedAndStoredAllTheSame) {
    // stored reads one field back from the bench after the message, because the field to look at
    // differs from case to case.
    struct Case {
        const char* what;
        std::vector<Unit> frames;
        const char* line;
        std::function<int(InventoryBench&)> stored;
        int expected;
    };
    // Apart from the frame state of 205, bad values are logged and still stored. The count cases
    // read the last record that fits, the 32nd port, the 8th address and the 21st slot, so a walk
    // that gave up at the bad count would miss it. In the address case the third slot is S:3 and
    // its port P:1, but the second address is A:1, since addresses are logged from 0 here.
    const std::vector<Case> cases{
        {"frame state 5",
         {{5, {}}},
         "Invalid state F:1(5)",
         [](InventoryBench& x) { return int(x.st.FrameTable[0].State); },
         5},
        // A state with bit 7 set cannot travel in the clients' report: the
        // frame keeps its state (1 since the set-up).
        {"frame state 205 is not stored",
         {{205, {}}},
         "Invalid state F:1(205)",
         [](InventoryBench& x) { return int(x.st.FrameTable[0].State); },
         1},
        {"address state 3, numbered as received",
         {{1, {{1, {}}, {1, {}}, {1, {{1, {{1, {}}, {3, {}}}}}}}}},
         "Invalid state F:1 S:3 P:1 A:1(3)",
         [](InventoryBench& x) { return int(x.address(0, 2, 0, 1).State); },
         3},
        {"port count 33 is walked",
         {{1, {{1, std::vector<Unit>(33, Unit{1, {}})}}}},
         "Invalid port count F:1 S:1(33)",
         [](InventoryBench& x) { return int(x.port(0, 0, 31).State); },
         1},
        {"address count 9 is walked up to the table",
         {{1, {{1, {{0, std::vector<Unit>(9, Unit{1, {}})}}}}}},
         "Invalid address count F:1 S:1 P:1(9)",
         [](InventoryBench& x) { return int(x.address(0, 0, 0, 7).State); },
         1},
        {"slot count 22: slot 22 is read and skipped",
         {{1, std::vector<Unit>(22, Unit{1, {}})}},
         "Invalid Slot Count F:1(22)",
         [](InventoryBench& x) { return int(x.slot(0, 20).State); },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InventoryBench x;
        x.decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, c.frames));
        EXPECT_TRUE(HasErrorLine(x.out.log, "State Message", c.line)) << ErrorLines(x.out.log).join('\n').toStdString();
        EXPECT_EQ(c.stored(x), c.expected);
        // A bad value does not end the message: the closing event is still written.
        EXPECT_EQ(x.out.events, QStringList{"Received State Message"});
    }
}

TEST_F(InventoryDecoders, AUnitGoingOffLineMarksItsWholeSubtreeOffLine) {
    // The six statuses are compared in a fixed order: frame, slot 0, its port 0, address 0 of that
    // port, then slot 1 and port 1 of slot 0. The last two are siblings and show how far the
    // change spreads.
    struct Case {
        const char* what;
        std::vector<Unit> frames;
        // Statuses after the message of frame 0, slot 0, port 0, address 0,
        // and of slot 1 and port 1 of slot 0.
        std::vector<int> statuses;
    };
    const int on = kUnitOnLine;
    const int off = kUnitOffLine;
    // A slot going off line takes both its ports along and leaves slot 1 alone; a port takes its
    // address and leaves port 1. In the last row the address alone is reported with state 0, and
    // no status changes, not even its own.
    const std::vector<Case> cases{
        {"frame", {{0, {}}}, {off, off, off, off, off, off}},
        {"slot", {{1, {{0, {}}}}}, {on, off, off, off, on, off}},
        {"port", {{1, {{1, {{0, {}}}}}}}, {on, on, off, off, on, on}},
        {"nothing that was on line before", {{1, {{1, {{1, {{0, {}}}}}}}}}, {on, on, on, on, on, on}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InventoryBench x;
        FrameRecord& f = x.st.FrameTable[0];
        // The units below are given state 1 and an on-line status by hand, so that state 0 in the
        // message is a change from on to off. The slot, port and address counts are set to match
        // the units built here.
        f.SlotCount = 2;
        f.Status = on;
        for (int s = 0; s < 2; ++s) {
            x.slot(0, s) = SlotRecord{};
            x.slot(0, s).State = 1;
            x.slot(0, s).Status = on;
            x.slot(0, s).PortCount = 2;
            for (int p = 0; p < 2; ++p) {
                PortRecord& port = x.port(0, s, p);
                port.State = 1;
                port.Status = on;
                port.AddressCount = 1;
                // The eight address records have to exist before the first one is filled in.
                port.Device.assign(8, DeviceRecord{});
                port.Device[0].State = 1;
                port.Device[0].Status = on;
            }
        }
        x.decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, c.frames));
        EXPECT_EQ((std::vector<int>{f.Status, x.slot(0, 0).Status, x.port(0, 0, 0).Status, x.address(0, 0, 0, 0).Status,
                                    x.slot(0, 1).Status, x.port(0, 0, 1).Status}),
                  c.statuses);
        EXPECT_TRUE(ErrorLines(x.out.log).isEmpty()) << ErrorLines(x.out.log).join('\n').toStdString();
    }
    // State fields are the message's: frame 0 off, its slots as reported.
    InventoryBench x;
    // Here the frame is off while the message reports its slot as on. State keeps what was sent
    // for each unit; going off line spreads through Status and leaves the slot's State at 1.
    x.decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, {{0, {{1, {}}}}}));
    EXPECT_EQ(x.st.FrameTable[0].State, 0);
    EXPECT_EQ(x.slot(0, 0).State, 1);
}

TEST_F(InventoryDecoders, ASlotComingOnLineIsMarkedOnLineInDemonstrationModeOnly) {
    // Without demonstration mode the state message leaves the slot's status at 0, since statuses
    // come in their own message. In demonstration mode the state alone puts the slot on line.
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        InventoryBench x;
        x.ctx.model.settings.DemoMode = demo;
        x.decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, {{1, {{1, {}}}}}));
        EXPECT_EQ(x.slot(0, 0).Status, demo ? kUnitOnLine : 0);
    }
}

TEST_F(InventoryDecoders, OnlyTheFramesInUseTakeTheirOwnState) {
    // Shrinking to one frame leaves frame 1's records in place, so the second frame of the message
    // still has slots and addresses to be stored in.
    SizeFrameTable(ctx.model, out.io.log, 1);  // frame 1 sized before, no longer in use
    decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, {{1, {}}, {1, {{1, {{1, {{1, {}}}}}}}}}));
    // The frame's own state is held back because it is beyond FrameCount, while its slot and
    // address further down are written.
    EXPECT_EQ(st.FrameTable[1].State, 0);
    EXPECT_EQ(slot(1, 0).State, 1);
    EXPECT_EQ(address(1, 0, 0, 0).State, 1);
}

TEST_F(InventoryDecoders, AStateMessageBeforeTheTablesAreSetUpIsIgnored) {
    // Clients are present and the data counts as ready, so the missing passes can be put down to
    // the early return and not to a lack of receivers.
    AddClients(ctx);
    ctx.model.SwitcherDataReady = true;
    // A slot count of 0 in frame 0 is what the decoders take as tables not set up yet. All three
    // messages are then dropped before anything is stored, logged as an event or cleared.
    st.FrameTable[0].SlotCount = 0;
    decode(&DecodeTolvexSwitcherState, UnitMessage(0xE1, {{0, {}}}));
    decode(&DecodeTolvexSwitcherStatus, UnitMessage(0xF0, {{20, {}}}, true));
    decode(&DecodeTolvexSwitcherConfig, TwoFrames().configuration());
    EXPECT_TRUE(out.passes.empty());
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_EQ(st.FrameTable[0].State, 1);
    EXPECT_TRUE(outstanding(reqState) && outstanding(reqStatus) && outstanding(reqConfiguration));
}

TEST_F(InventoryDecoders, AMessageTheCountsDoNotFitEndsWithTheRuntimeErrorLine) {
    struct Case {
        const char* what;
        Decoder decoder;
        QByteArray message;
        const char* where;
        int code;
    };
    // Frame 2 has never been sized: it has no address records.
    const QByteArray unsized = UnitMessage(0xE1, {{1, {}}, {1, {}}, {1, {{1, {{1, {{1, {}}}}}}}}});
    // Three slots are announced, but after the first one's state the body ends, so the walk runs
    // out of message.
    Frame shortState(0xE1);
    shortState.u7(0).u7(1).u7(0).u7(1).u7(3).u7(0).u7(1);
    // Command 0xF0 with type 10 is the network status. It announces 13 units without any pairs,
    // which is more than the table takes.
    Frame manyUnits(0xF0);
    manyUnits.u7(10).u7(0).u7(0).u7(0).u7(13);
    for (int u = 0; u < 13; ++u) manyUnits.u7(u).u7(0);
    const std::vector<Case> cases{
        {"state: an address of a frame never sized", &DecodeTolvexSwitcherState, unsized,
         "Error Receiving State Message", reqState},
        {"state: shorter than its counts", &DecodeTolvexSwitcherState, shortState.done(),
         "Error Receiving State Message", reqState},
        {"status: an address of a frame never sized", &DecodeTolvexSwitcherStatus,
         UnitMessage(0xF0, {{21, {}}, {21, {}}, {21, {{21, {{21, {{21, {}}}}}}}}}, true),
         "Error Receiving Switcher Status Info", reqStatus},
        {"network status of 13 units", &DecodeTolvexSwitcherStatus, manyUnits.done(),
         "Error Receiving Switcher Status Info", reqNetworkStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InventoryBench x;
        // The network request is marked by hand so that its case, too, starts with the bit set;
        // the check below can then show that the error left it alone.
        MarkRequestOutstanding(x.ctx.model.requests, reqNetworkStatus);
        x.decode(c.decoder, c.message);
        // The location differs between the decoders, so either of the two is accepted as long as
        // the text matches.
        EXPECT_TRUE(HasErrorLine(x.out.log, "Switcher Message Error", c.where) ||
                    HasErrorLine(x.out.log, "Tolvex Message Error", c.where))
            << ErrorLines(x.out.log).join('\n').toStdString();
        EXPECT_TRUE(x.outstanding(c.code));
        // The event is written after the whole message has been read, so a message that breaks off
        // has none.
        EXPECT_TRUE(x.out.events.isEmpty());
    }
}

// ---- Status ----------------------------------------------------------------------------

TEST_F(InventoryDecoders, StatusChangesAreWrittenOnlyWithDetailedStatusLogs) {
    // The port is on line beforehand, so the message brings a real change. With detailed logs off
    // it is stored without a line of its own.
    port(0, 3, 2).Status = kUnitOnLine;
    // Frame 0, slots 3 from the first slot number 3, port 2 of 3 going off line.
    Frame f(0xF0);
    f.u7(0).u7(1).u7(0).u7(21).u7(1).u7(3);  // frame: status, one slot from 3
    f.u7(21).u14(0).u7(1).u7(2);             // slot 3: status, word, one port from 2
    f.u7(20).u7(0).u7(0);                    // port 2 off line
    const QByteArray offLine = f.done();

    decode(&DecodeTolvexSwitcherStatus, offLine);
    EXPECT_EQ(out.events, QStringList{"Received Status Message"});
    EXPECT_EQ(port(0, 3, 2).Status, kUnitOffLine);

    // The port goes back on line so that the same message is a change once more. The slot is on
    // line as well and is reported so again, which leaves the port as the one line to expect.
    port(0, 3, 2).Status = kUnitOnLine;
    slot(0, 3).Status = kUnitOnLine;
    ctx.model.settings.DetailedStatusLogs = true;
    out.events.clear();
    decode(&DecodeTolvexSwitcherStatus, offLine);
    // Slot 3 and port 2 are logged as S:4 P:3, and off line is shown as 0 although the message
    // carries 20.
    EXPECT_EQ(out.events, (QStringList{"Status Change S:4 P:3 (0)", "Received Status Message"}));
    out.events.clear();
    // The third time the port is off line already, so the same message logs no change.
    decode(&DecodeTolvexSwitcherStatus, offLine);
    EXPECT_EQ(out.events, QStringList{"Received Status Message"});
}

TEST_F(InventoryDecoders, AStatusOtherThanOnOrOffLineIsReportedAndStored) {
    // The frame gets 22 and the address 7, with good values between them, so a bad status neither
    // stops the walk nor spreads to the units below. The address is logged from 0, as A:0.
    decode(&DecodeTolvexSwitcherStatus, UnitMessage(0xF0, {{22, {{21, {{21, {{7, {}}}}}}}}}, true));
    EXPECT_TRUE(HasErrorLine(out.log, "Status Message", "Invalid status F:1(22)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Status Message", "Invalid status F:1 S:1 P:1 A:0(7)"));
    EXPECT_EQ(st.FrameTable[0].Status, 22);
    EXPECT_EQ(address(0, 0, 0, 0).Status, 7);
}

TEST_F(InventoryDecoders, NetworkStatusKeepsTheUnitsItDoesNotName) {
    AddClients(ctx, {reqStatus});
    ctx.model.SwitcherDataReady = true;
    // Unit 3 is filled beforehand and the message names three units, 0 to 2; a decoder that
    // emptied the table first would lose the 99.
    st.NetworkStatus.Units[3].UnitValue = 99;
    Frame f(0xF0);
    f.u7(10).u7(1).u7(4).u7(5).u7(3);
    // A unit is its value, a pair count of 2, then code and value for each pair. Unit 2 thus gets
    // value 12 and the pairs 1, 302 and 2, 0.
    for (int u = 0; u < 3; ++u) f.u7(10 + u).u7(2).u7(1).u14(300 + u).u7(2).u14(0);
    MarkRequestOutstanding(ctx.model.requests, reqNetworkStatus);
    decode(&DecodeTolvexSwitcherStatus, f.done());

    EXPECT_EQ(st.NetworkStatus.FirstValue, 4);
    EXPECT_EQ(st.NetworkStatus.SecondValue, 5);
    EXPECT_EQ(st.NetworkStatus.Units[2].UnitValue, 12);
    EXPECT_EQ(st.NetworkStatus.Units[2].PairValue[0], 302);
    EXPECT_EQ(st.NetworkStatus.Units[2].PairCode[1], 2);
    EXPECT_EQ(st.NetworkStatus.Units[3].UnitValue, 99);
    EXPECT_FALSE(outstanding(reqNetworkStatus));
    // The network status clears its own request and not the one for the ordinary status, although
    // among the clients it goes by the reqStatus bit.
    EXPECT_TRUE(outstanding(reqStatus));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqStatus));
    EXPECT_EQ(out.events, QStringList{"Received Network Status Message"});
}

// ---- Configuration ----------------------------------------------------------------------

TEST_F(InventoryDecoders, ConfigurationChannelsAboveTheLastChannelBecomeNone) {
    struct Case {
        int field;  // 0-3 the slot's first input, output, opto, relay; 4-7 the address's
        int value;
        const char* line;  // empty: none
        int stored;
    };
    // 8196 is the last channel that is accepted and 8197 the first to be replaced. 0x3FFF lies
    // above the limit as well, but it means no channel and is stored without a log line.
    const std::vector<Case> cases{
        {0, 8197, "Invalid first input - F:1 S:1 (8197)", 0x3FFF},
        {0, 8196, "", 8196},
        {1, 9000, "Invalid first output - F:1 S:1 (9000)", 0x3FFF},
        {2, 0x3FFF, "", 0x3FFF},
        {3, 8200, "Invalid first relay - F:1 S:1 (8200)", 0x3FFF},
        {4, 8197, "Invalid input - F:1 S:1 P:1 A:0 (8197)", 0x3FFF},
        {5, 8197, "Invalid output - F:1 S:1 P:1 A:0 (8197)", 0x3FFF},
        {6, 8197, "Invalid opto - F:1 S:1 P:1 A:0 (8197)", 0x3FFF},
        {7, 12, "", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        InventoryBench x;
        std::vector<int> v(8, 0);
        v[static_cast<size_t>(c.field)] = c.value;
        Frame f(0xE2);
        f.u7(0).u7(1).u7(0).u7(1).u7(0);
        // The four slot channels are followed by one port, numbered from 0, with one address,
        // whose own four channels close the message. Fields other than the one under test are 0,
        // which is valid, so a case can produce one line at most.
        f.u14(v[0]).u14(v[1]).u14(v[2]).u14(v[3]).u7(1).u7(0).u7(1);
        f.u14(v[4]).u14(v[5]).u14(v[6]).u14(v[7]);
        x.decode(&DecodeTolvexSwitcherConfig, f.done());
        const SlotRecord& s = x.slot(0, 0);
        const DeviceRecord& d = x.address(0, 0, 0, 0);
        // This order has to match that of v, since c.field indexes both.
        const std::vector<int> fields{s.FirstInput, s.FirstOutput, s.FirstOpto, s.FirstRelay,
                                      d.Input,      d.Output,      d.Opto,      d.Relay};
        EXPECT_EQ(fields[static_cast<size_t>(c.field)], c.stored);
        if (*c.line) {
            EXPECT_TRUE(HasErrorLine(x.out.log, "Configuration", c.line))
                << ErrorLines(x.out.log).join('\n').toStdString();
        } else {
            EXPECT_TRUE(ErrorLines(x.out.log).isEmpty());
        }
        EXPECT_EQ(x.port(0, 0, 0).AddressCount, 1);
    }
}

TEST_F(InventoryDecoders, AConfigurationAddressCountAboveEightIsWalkedButNotStored) {
    Frame f(0xE2);
    // One port announces nine addresses of four channels each, and all nine are really there.
    f.u7(0).u7(1).u7(0).u7(1).u7(0).u14(0).u14(0).u14(0).u14(0).u7(1).u7(0).u7(9);
    for (int a = 0; a < 9; ++a) f.u14(a).u14(100 + a).u14(0).u14(0);
    // The count of 2 is set beforehand to show that the 9 is refused and the old count stays,
    // instead of being cut to 8.
    port(0, 0, 0).AddressCount = 2;
    decode(&DecodeTolvexSwitcherConfig, f.done());
    EXPECT_TRUE(HasErrorLine(out.log, "Config Message", "Invalid address count F:1 S:1 P:1(9)"));
    EXPECT_EQ(port(0, 0, 0).AddressCount, 2);
    // The eighth address is stored with output 100 + 7. The ninth has no record, but it has to be
    // read past, or the length would not add up and the next check would fail.
    EXPECT_EQ(address(0, 0, 0, 7).Output, 107);
    EXPECT_FALSE(HasErrorLine(out.log, "Switcher Config", "Config Length Error"));

    // A length its counts do not give: reported, everything stored.
    decode(&DecodeTolvexSwitcherConfig, f.longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Config", "Config Length Error"));
    // The wrong length is a report and no more: the request counts as answered, unlike a links
    // message of wrong length, which is dropped.
    EXPECT_FALSE(outstanding(reqConfiguration));
}

TEST_F(InventoryDecoders, ARestoringClientSkippedByTheConfigurationIsServedOnceAFrameIsComplete) {
    AddClients(ctx);
    ctx.model.SwitcherDataReady = true;
    // Builds a configuration of frame 0 from slot 0 up to and including lastSlot, without ports,
    // so the last slot is all that differs between the two messages.
    auto upTo = [](int lastSlot) {
        Frame f(0xE2);
        f.u7(0).u7(1).u7(0).u7(lastSlot + 1).u7(0);
        for (int s = 0; s <= lastSlot; ++s) f.u14(s).u14(s).u14(s).u14(s).u7(0).u7(0);
        return f.done();
    };
    // Slots 0 to 10 are not the whole frame, so the reloading client is skipped and nothing is
    // served yet. The next message goes on to slot 20, the last one, and sets off the serving.
    decode(&DecodeTolvexSwitcherConfig, upTo(10));
    EXPECT_TRUE(out.calls.filter("serve restoring").isEmpty());
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking}));
    decode(&DecodeTolvexSwitcherConfig, upTo(20));
    EXPECT_EQ(out.calls.filter("serve restoring"), QStringList{"serve restoring 6"});

    // Nobody restoring: nobody to serve.
    Client(ctx, kRestoring).RestoreMode = false;
    decode(&DecodeTolvexSwitcherConfig, upTo(20));
    // The count is still 1 from before, so the second complete frame added no call.
    EXPECT_EQ(out.calls.filter("serve restoring").size(), 1);
}

// ---- Version ----------------------------------------------------------------------------

TEST_F(InventoryDecoders, TheFrameVersionIsTheControllerTextUpToItsLastNumber) {
    struct Case {
        const char* text;
        int cardType;
        const char* version;  // frame 0's version text afterwards
    };
    // The text is cut after the digits that follow the second point, however many there are, and
    // the numbers of a date do not carry it further. Text with a single point is taken whole. Card
    // types 2020 and 2025 set the frame's version, while 3000 leaves what was there.
    const std::vector<Case> cases{
        {"02.05.0001 Feb 26 2016", 2020, "02.05.0001"},
        {"02.05.000123 Rev B", 2020, "02.05.000123"},
        {"02.05.0001", 2025, "02.05.0001"},
        {"02.05", 2020, "02.05"},
        {"02.05.0001 Feb 26 2016", 3000, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InventoryBench x;
        x.st.FrameTable[0].VersionText = QStringLiteral("before");
        FakeInventory inv;
        inv.frames = {{2000, 1, 21, 0, 0, {{c.cardType, c.text, {}, 1, 21, 0, 0, 0, 0, 0, {}}}}};
        x.decode(&DecodeTolvexVersion, inv.version());
        EXPECT_EQ(x.st.FrameTable[0].VersionText, QLatin1String(c.version));
    }
    // On a Mereth device any card's text is its frame's version.
    InventoryBench x;
    // The type has to be set before BindFamily is called, so that the context is bound for the new
    // type. Card type 1 then supplies the version, which it would not do in the loop above unless
    // it were a controller.
    x.ctx.model.settings.SwitcherType = swMereth;
    x.ctx.BindFamily();
    FakeInventory inv;
    inv.frames = {{2000, 1, 21, 0, 0, {{1, "01.00.0003 CPU", {}, 1, 21, 0, 0, 0, 0, 0, {}}}}};
    x.decode(&DecodeTolvexVersion, inv.version());
    EXPECT_EQ(x.st.FrameTable[0].VersionText, QStringLiteral("01.00.0003"));
}

TEST(TolvexVersionText, TwoCharactersReadAsANumberWithSignsPointsAndSpacesAroundDigits) {
    // One digit is enough, with a sign, a point or a space beside it, except that a sign has to
    // come first.
    for (const char* number : {"07", "7", "7 ", " 7", "7.", ".5", "-7", "+7"})
        EXPECT_TRUE(ReadsAsNumber(QLatin1String(number))) << number;
    // The slash is the character just before 0 in ASCII, so it tests the lower edge of the digit
    // range. Blanks, a lone point and a lone sign fail for want of a digit.
    for (const char* other : {"", " ", ".", "-", "7a", "a7", "7-", "/0", "  "})
        EXPECT_FALSE(ReadsAsNumber(QLatin1String(other))) << other;
}

TEST_F(InventoryDecoders, ALocalFrameAndUnprintableCharactersInVersionTexts) {
    FakeInventory inv = TwoFrames();
    inv.localFrame = 1;
    // The explicit lengths make the control characters part of the text. One is placed in each
    // kind of version text: a card's, a card's version entry and an address's.
    inv.frames[0].cards[0].text = QByteArray("CPU\x07", 4);
    inv.frames[0].cards[0].versions[0].text = QByteArray("\x01X", 2);
    inv.frames[0].cards[0].ports[0].addresses[1].text = QByteArray("\x7F", 1);
    decode(&DecodeTolvexVersion, inv.version());
    EXPECT_EQ(st.LocalFrame, 1);
    EXPECT_EQ(LocalFrame(ctx.model), 1);
    EXPECT_EQ(slot(0, 0).VersionText, QStringLiteral("CPU."));
    EXPECT_EQ(slot(0, 0).Version[0].Text, QStringLiteral(".X"));
    EXPECT_EQ(address(0, 0, 0, 1).VersionText, QStringLiteral("."));
    // Unprintable characters become points and are logged by their code. In version messages
    // addresses are counted from 1, so address 1 is A:2 here, where a state message would call it
    // A:1.
    EXPECT_TRUE(HasErrorLine(out.log, "Version", "Invalid Character in Slot Version - Chr(7) F:1 S:1"));
    EXPECT_TRUE(HasErrorLine(out.log, "Version", "Invalid Character in Device - Chr(1) F:1 S:1 D:1"));
    EXPECT_TRUE(HasErrorLine(out.log, "Version", "Invalid Character in Address Version - Chr(127) F:1 S:1 P:1 A:2"));
    EXPECT_EQ(ErrorLines(out.log).size(), 3);
}

TEST_F(InventoryDecoders, AVersionMessageThatDoesNotAddUpIsStoredAndReported) {
    // One frame with one card: its type, the text length 4 and the text, then no versions and no
    // ports. The two bytes added by longer() are more than these counts explain.
    Frame f(0xE5);
    f.u7(0).u7(1).u7(0).u14(2000).u7(1).u7(0).u14(2020).u7(4).text("CPU1").u7(0).u7(0).u7(0).u7(0);
    decode(&DecodeTolvexVersion, f.longer(2));
    EXPECT_TRUE(HasErrorLine(out.log, "Version message", "Message Length Error"));
    EXPECT_EQ(slot(0, 0).VersionText, QStringLiteral("CPU1"));
    EXPECT_FALSE(outstanding(reqVersion));
    EXPECT_EQ(out.events, QStringList{"Received Version Message"});
}

TEST_F(InventoryDecoders, AVersionMessageBeyondTheTableEndsWithTheRawMessageSaved) {
    // line is left empty where the counts are within range and the index alone is too high; those
    // cases expect the runtime error and no count line.
    struct Case {
        const char* what;
        QByteArray message;
        const char* line;
    };
    // Builds one card at a chosen slot with its version entries starting at a chosen index. An
    // entry is a number and a text of length 0, so the message itself is well formed and just its
    // position lies outside the table.
    auto cardAt = [](int firstSlot, int versions, int firstVersion) {
        Frame f(0xE5);
        f.u7(0).u7(1).u7(0).u14(2000).u7(1).u7(firstSlot).u14(3000).u7(1).text("A").u7(versions).u7(firstVersion);
        for (int v = 0; v < versions; ++v) f.u14(v).u7(0);
        f.u7(0).u7(0);
        return f.done();
    };
    FakeInventory slot22 = TwoFrames();
    // One frame is enough here; its card list is then filled with 22 copies of the second card,
    // one more than a frame has slots.
    slot22.frames.resize(1);
    slot22.frames[0].cards = QList<FakeInventory::Card>(22, slot22.frames[0].cards[1]);
    const std::vector<Case> cases{
        {"slot 21", cardAt(21, 0, 0), ""},
        {"version index 16", cardAt(0, 1, 16), ""},
        {"22 slots", slot22.version(), "Invalid Slot Count F:1(22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InventoryBench x;
        x.decode(&DecodeTolvexVersion, c.message);
        EXPECT_TRUE(HasErrorLine(x.out.log, "Switcher Message Error", "Error Receiving Version: Error # 9"))
            << ErrorLines(x.out.log).join('\n').toStdString();
        if (*c.line) {
            EXPECT_TRUE(HasErrorLine(x.out.log, "Version Message", c.line));
        }
        // The recorded size is that of the whole message, so it is saved complete and not from the
        // point where reading stopped.
        EXPECT_EQ(x.out.calls.filter("raw message"),
                  QStringList{QStringLiteral("raw message %1 bytes").arg(c.message.size())});
        EXPECT_TRUE(x.outstanding(reqVersion));
        EXPECT_TRUE(x.out.events.isEmpty());
    }
}

// ---- Description ----------------------------------------------------------------------------

TEST_F(InventoryDecoders, DescriptionsResizeTheInventory) {
    // Four frames are given a count of 7 beforehand, two more than the geometry describes, to tell
    // the frames that are rewritten from those left alone.
    for (int f = 0; f < 4; ++f) st.FrameTable[static_cast<size_t>(f)].SlotCount = 7;
    Frame geometry(0xE4);
    geometry.u7(0).u7(2).u7(1).u7(2).u7(3).u7(0).u7(1).u7(0);  // frame 0: 1 slot of 2 ports; frame 1: 1 slot, no ports
    decode(&DecodeTolvexDescription, geometry.done());
    EXPECT_EQ(st.FrameCount, 2);
    EXPECT_EQ(st.FrameTable[0].SlotCount, 1);
    EXPECT_EQ(slot(0, 0).PortCount, 2);
    EXPECT_EQ(port(0, 0, 1).AddressCount, 0);
    // The bytes go depth first: after frame 0's slot count and the slot's port count come the
    // address counts 3 and 0, one per port.
    EXPECT_EQ(port(0, 0, 0).AddressCount, 3);
    EXPECT_EQ(slot(1, 0).PortCount, 0);
    EXPECT_EQ(st.FrameTable[2].SlotCount, 7) << "frames beyond the description keep their counts";

    Frame ranges(0xE4);
    // Type 1 carries a first and a last channel per frame, here for three frames from frame 0; the
    // third pair is 128 and 200.
    ranges.u7(1).u7(0).u7(3).u14(0).u14(64).u14(64).u14(64).u14(128).u14(200);
    decode(&DecodeTolvexDescription, ranges.done());
    EXPECT_EQ(st.FrameCount, 3);
    EXPECT_EQ(st.FrameTable[2].ChannelFirst, 128);
    EXPECT_EQ(st.FrameTable[2].ChannelLast, 200);
    // The geometry's slot count of 1 is replaced by the full table and its address counts drop to
    // 0, so a geometry has to be sent after ranges that change the number of frames.
    EXPECT_EQ(st.FrameTable[0].SlotCount, kSlotsPerFrame) << "the sizing resets the counts";
    EXPECT_EQ(port(0, 0, 0).AddressCount, 0);

    Frame other(0xE4);
    other.u7(5).u7(9);
    // The descriptions above have cleared the request already, so it is marked again to show that
    // an unknown type, too, counts as the answer. Nothing else changes for type 5.
    MarkRequestOutstanding(ctx.model.requests, reqDescription);
    decode(&DecodeTolvexDescription, other.done());
    EXPECT_EQ(st.FrameCount, 3);
    EXPECT_FALSE(outstanding(reqDescription));
    EXPECT_EQ(out.events, QStringList(3, QStringLiteral("Received System Description")));
}

TEST_F(InventoryDecoders, PeerCountsPastTheFrameTableAreRefused) {
    struct Case {
        const char* what;
        QByteArray message;
        QStringList lines;  // location, text pairs
    };
    // Thirteen frames without slots: the frame count is the one thing wrong, and it fails while
    // the table is being sized.
    Frame thirteen(0xE4);
    thirteen.u7(0).u7(13);
    for (int f = 0; f < 13; ++f) thirteen.u7(0);
    Frame slot22(0xE4);
    slot22.u7(0).u7(1).u7(22);
    for (int s = 0; s < 22; ++s) slot22.u7(0);
    Frame port33(0xE4);
    port33.u7(0).u7(1).u7(1).u7(33);
    for (int p = 0; p < 33; ++p) port33.u7(0);
    // The count of 3 is harmless by itself, but from frame 10 it reaches frame 12, the thirteenth,
    // so first and count have to be judged together.
    Frame rangesOf13(0xE4);
    rangesOf13.u7(1).u7(10).u7(3);
    for (int k = 0; k < 3; ++k) rangesOf13.u14(0).u14(0);
    // Too many frames leave two errors, one from the sizing and one from the decoder that called
    // it. Too many slots or ports are named in a count line first and then end in the decoder's
    // error.
    const std::vector<Case> cases{
        {"13 frames",
         thirteen.done(),
         {"Switcher Message Error", "Error Configuring Switcher Array: Error # 9", "Switcher Message Error",
          "Error Receiving Description Info: Error # 9"}},
        {"22 slots",
         slot22.done(),
         {"Description", "Invalid Slot Count F:1(22)", "Switcher Message Error", "Error Receiving Description Info"}},
        {"33 ports",
         port33.done(),
         {"Description", "Invalid port count F:1 S:1(33)", "Switcher Message Error",
          "Error Receiving Description Info"}},
        {"channel ranges of frames 10 to 12",
         rangesOf13.done(),
         {"Switcher Message Error", "Error Configuring Switcher Array", "Switcher Message Error",
          "Error Receiving Description Info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InventoryBench x;
        MarkRequestOutstanding(x.ctx.model.requests, reqDescription);
        x.decode(&DecodeTolvexDescription, c.message);
        // The list is read two entries at a time, a location and its text, and the lines may stand
        // anywhere in the log.
        for (qsizetype i = 0; i + 1 < c.lines.size(); i += 2)
            EXPECT_TRUE(HasErrorLine(x.out.log, c.lines[i], c.lines[i + 1]))
                << ErrorLines(x.out.log).join('\n').toStdString();
        EXPECT_TRUE(x.outstanding(reqDescription));
        EXPECT_TRUE(x.out.events.isEmpty());
    }
}
