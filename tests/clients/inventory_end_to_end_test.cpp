// The switcher's hardware inventory over the whole server: the server
// started as the program starts it, its switcher link over TCP to the fake
// Tolvex switcher scripted with three frames, router-control clients on the
// client port. The inventory arrives through the switcher's own messages
// and is served from the state picture; clients' commands reach the
// switcher as they were sent.
#include <gtest/gtest.h>

#include <QStringList>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "support/fake_switcher_peer.h"
#include "support/fake_tolvex_inventory.h"
#include "support/program_on_loopback.h"
#include "switchers/tolvex/builders.h"

namespace {

using Inv = FakeInventory;

// Three frames: frame 0 with its controller and a microphone card, frame 1
// with a controller and a line card, frame 2 with a controller alone.
FakeInventory ThreeFrames() {
    // clang-format off
    Inv::Card controller0{2020, "02.05.0001 Feb 26 2016", {{3, "BOOT 1.2"}, {4, "FPGA 7"}}, 1, 21, 5, 0, 0, 0, 0,
                          {{2920, 1, 21, {{100, "PANEL A", 1, 21, 5, 17, 0x3FFF, 2}, {101, "PANEL B", 1, 21, 6, 18, 1, 0x3FFF}}},
                           {10, 1, 21, {}}}};
    Inv::Card mics{3000, "MIC CARD", {}, 1, 21, 0, 8, 8, 0x3FFF, 0x3FFF, {{20, 1, 21, {{102, "REMOTE", 1, 21, 9, 9, 0x3FFF, 0x3FFF}}}}};
    Inv::Card controller1{2020, "02.05.0001", {{3, "BOOT 1.2"}}, 1, 21, 0, 64, 64, 0x3FFF, 0x3FFF,
                          {{30, 1, 21, {{103, "DESK", 1, 21, 70, 70, 0x3FFF, 0x3FFF}}}}};
    // clang-format on
    Inv::Card lines{3100, "LINE CARD", {}, 1, 21, 0, 72, 72, 0x3FFF, 0x3FFF, {}};
    Inv::Card controller2{2020, "02.05.0001", {}, 1, 21, 0, 96, 96, 0x3FFF, 0x3FFF, {}};
    FakeInventory inv;
    inv.frames = {{2000, 1, 21, 0, 64, {controller0, mics}},
                  {2001, 1, 21, 64, 32, {controller1, lines}},
                  {2001, 1, 21, 96, 32, {controller2}}};
    return inv;
}

// The inventory with frame f and everything below it in the given state
// and status.
FakeInventory WithFrame(FakeInventory inv, int f, int state, int status) {
    Inv::Frame& frame = inv.frames[f];
    frame.state = state;
    frame.status = status;
    for (Inv::Card& c : frame.cards) {
        c.status = status;
        for (Inv::Port& p : c.ports) {
            p.status = status;
            for (Inv::Address& a : p.addresses) a.status = status;
        }
    }
    return inv;
}

// A version report whose frame 0 controller holds the version text.
QByteArray VersionNamed(const char* text) {
    FakeInventory inv = ThreeFrames();
    inv.frames[0].cards[0].text = text;
    return inv.version();
}

QByteArray SourceNames() {
    FrameBuilder b(0xFC);
    b.u7(10).u7(8).u14(4).u14(0);
    for (int k = 0; k < 4; ++k) b.raw(QStringLiteral("Mic %1").arg(k + 1).leftJustified(8).toLatin1()).u14(k);
    return b.finish();
}

const QByteArray kClockSource = framed({0xED, 1, 2});
const QByteArray kClockRate = framed({0xEF, 0, 5});

QByteArray InfoRequestFor(std::initializer_list<int> word1Codes, std::initializer_list<int> word2Codes = {}) {
    return BuildTolvexInfoRequest(RequestWordFor(1, word1Codes), RequestWordFor(2, word2Codes), 0, 0x3FFF, 0);
}

// The units a client received from mark on, without the keep-alive polls.
QList<QByteArray> Answers(LoggedInClient& c, qsizetype mark) {
    QList<QByteArray> out;
    for (const QByteArray& u : c.units(mark))
        if (u != QByteArray(1, '\xF5')) out << u;
    return out;
}

}  // namespace

struct InventoryEndToEnd : ::testing::Test, ProgramOnLoopback {
    const FakeInventory inventory = ThreeFrames();

    void SetUp() override {
        ScriptInventory(switcher, inventory);
        switcher.setTable(reqInputAlphas, {SourceNames()});  // the link counts as up with it
        switcher.setTable(reqClockInfo, {kClockSource, kClockRate});
        ASSERT_TRUE(start());
        // The inventory arrives through the switcher's own messages.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const StatePicture& s = ctx.model.state;
                return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1 && s.FrameCount == 3 &&
                       !IsRequestOutstanding(ctx.model.requests, reqConfiguration) && s.ClockRate == 5 &&
                       !IsRequestOutstanding(ctx.model.requests, reqClockInfo);
            },
            10000))
            << errorLog().toStdString();
    }
    void TearDown() override { stop(); }

    const FrameRecord& frame(int f) const { return ctx.model.state.FrameTable[static_cast<size_t>(f)]; }
    bool errorLogged(const char* text) const { return errorLog().contains(QLatin1String(text)); }
};

TEST_F(InventoryEndToEnd, AMultiFrameInventoryIsServedByteExactToAClientThatAsks) {
    const StatePicture& s = ctx.model.state;
    EXPECT_EQ(frame(0).VersionText, QStringLiteral("02.05.0001"));
    EXPECT_EQ(frame(1).SlotCount, 2);
    EXPECT_EQ(frame(2).ChannelFirst, 96);
    EXPECT_EQ(frame(0).Slot[0].Port[0].Device[1].Output, 18);
    EXPECT_EQ(s.ClockSource, 2);
    EXPECT_EQ(s.ClockRate, 5);

    LoggedInClient control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(
        InfoRequestFor({reqVersion, reqStatus, reqState, reqDescription, reqConfiguration, reqClockInfo}));
    ASSERT_TRUE(control.waitFor(kClockRate, mark)) << hex(control.peer->received().mid(mark)).toStdString();

    // The switcher's own messages, byte for byte, in the order the engine answers.
    const QList<QByteArray> expected = {
        inventory.channelRanges(), inventory.version(), inventory.state(), inventory.status(),
        inventory.configuration(), kClockSource,        kClockRate};
    const QList<QByteArray> got = Answers(control, mark);
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hex(got[i]).toStdString(), hex(expected[i]).toStdString());
    }
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().toStdString();
}

TEST_F(InventoryEndToEnd, AFrameGoingOffLineMarksItsWholeSubtreeOffLine) {
    LoggedInClient control = loginRouterControl();
    const qsizetype mark = control.mark();
    const FakeInventory offLine = WithFrame(inventory, 1, 0, 21);
    switcher.send(offLine.state());

    ASSERT_TRUE(PumpUntil([&] { return frame(1).Status == kUnitOffLine; }));
    const SlotRecord& controller1 = frame(1).Slot[0];
    EXPECT_EQ(frame(1).State, 0);
    EXPECT_EQ(controller1.State, 1) << "each unit takes the state the message gives it";
    EXPECT_EQ(controller1.Status, kUnitOffLine);
    EXPECT_EQ(frame(1).Slot[1].Status, kUnitOffLine);
    EXPECT_EQ(controller1.Port[0].Status, kUnitOffLine);
    EXPECT_EQ(controller1.Port[0].Device[0].Status, kUnitOffLine);
    EXPECT_EQ(frame(0).Slot[0].Port[0].Device[1].Status, kUnitOnLine);
    EXPECT_EQ(frame(2).Slot[0].Status, kUnitOnLine);
    EXPECT_TRUE(control.waitFor(offLine.state(), mark)) << "passed on to router-control clients";

    // The status report says so.
    const qsizetype statusMark = control.mark();
    control.peer->send(InfoRequestFor({reqStatus}));
    const QByteArray report = WithFrame(inventory, 1, 1, kUnitOffLine).status();
    EXPECT_TRUE(control.waitFor(report, statusMark)) << hex(control.peer->received().mid(statusMark)).toStdString();
}

TEST_F(InventoryEndToEnd, VersionGatedRequestsGoOnlyToASwitcherNewEnough) {
    // The switcher was first asked before its version was known: for the
    // kinds of word 4 but neither the silence-detect kinds nor word 5.
    const QList<int> word4 = {101, 102, 103, 104, 105, 106};
    const QList<int>& first = switcher.requestedCodes();
    EXPECT_TRUE(first.contains(101) && first.contains(106));
    for (int gated : {90, 91, 200, 202, 205, 210}) EXPECT_FALSE(first.contains(gated)) << gated;

    struct Case {
        const char* version;
        QList<int> advanced;
    };
    const std::vector<Case> cases{
        {"01.00.0005", word4},
        {"02.02.0009", QList<int>{90, 91} + word4},
        {"02.05.0001", QList<int>{90, 91} + word4 + QList<int>{200, 202, 205, 210}},
    };
    LoggedInClient control = loginRouterControl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        switcher.send(VersionNamed(c.version));
        ASSERT_TRUE(PumpUntil([&] { return frame(0).VersionText == QLatin1String(c.version); }));

        const qsizetype before = switcher.requestedCodes().size();
        control.peer->send(InfoRequestFor({reqAll}));
        ASSERT_TRUE(
            switcher.waitFor([&] { return switcher.requestedCodes().size() >= before + 1 + c.advanced.size(); }));
        EXPECT_EQ(switcher.requestedCodes().mid(before, 1 + c.advanced.size()), QList<int>{0} + c.advanced);
    }
    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

TEST_F(InventoryEndToEnd, AClientsClockConfigurationAndOtherCommandsReachTheSwitcherByteIdentical) {
    LoggedInClient control = loginRouterControl();
    const QList<QByteArray> commands = {
        framed({0xEF, 20, 1}),                                                   // clock source
        framed({0xEF, 0, 7}),                                                    // clock rate
        framed({0xED, 1, 3}),                                                    // clock message
        inventory.configuration(),                                               // configuration
        WithFrame(inventory, 2, 0, 21).state(),                                  // state
        inventory.channelRanges(),                                               // description
        framed({0xCE, 0, 5, 1, 2, 3, 4, 5, 6}),                                  // MAC address
        framed({0xE7, 0, 0, 0, 0, 0, 0x10, 0x02}),                               // MCU options
        framed({0xC6, 0, 3, 0, 1}),                                              // MCU sync
        framed({0xD9, 127, 1, 1, 0, 4, 2, 7, 0, 5, 0, 0, 8, 0, 8, 0, 8, 0, 0}),  // one device record
    };
    for (const QByteArray& c : commands) switcher.expect(c);
    // A device-ID table command is followed by the request for the table.
    const QByteArray table = framed({0xD9, 127, 0, 0, 0, 0, 0, 4, 2});
    switcher.expect(table);
    switcher.expect(BuildTolvexInfoRequest(0, RequestWordFor(2, {reqDeviceIDInfo}), 0, 0x3FFF, 0));

    for (const QByteArray& c : commands) control.peer->send(c);
    control.peer->send(table);
    ASSERT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }))
        << switcher.pendingExpectations() << " still expected";
    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    EXPECT_TRUE(eventLog().contains(QStringLiteral("Received Clock Message")));
    EXPECT_TRUE(eventLog().contains(QStringLiteral("MCU Options: 272")));
    EXPECT_EQ(ctx.model.state.ClockSource, 2) << "the server keeps the switcher's clock, not a client's";
}

TEST_F(InventoryEndToEnd, PeerCountsPastTheTableSizesAreRefusedWithTheirLines) {
    // Thirteen frames of one card: frames 0 to 11 are sized, the thirteenth
    // is refused.
    FrameBuilder thirteen(0xE4);
    thirteen.u7(0).u7(13);
    for (int f = 0; f < 13; ++f) thirteen.u7(1).u7(0);
    switcher.send(thirteen.finish());
    ASSERT_TRUE(PumpUntil([&] { return errorLogged("Error Receiving Description Info"); })) << errorLog().toStdString();
    EXPECT_TRUE(errorLogged("Error Configuring Switcher Array: Error # 9 - Subscript out of range"));
    EXPECT_EQ(ctx.model.state.FrameCount, 13);

    // A frame of 22 cards in a version report.
    FakeInventory wide = ThreeFrames();
    wide.frames.resize(1);
    wide.frames[0].cards = QList<Inv::Card>(22, ThreeFrames().frames[1].cards[1]);
    const QByteArray version = wide.version();
    switcher.send(version);
    ASSERT_TRUE(PumpUntil([&] { return errorLogged("Error Receiving Version"); })) << errorLog().toStdString();
    EXPECT_TRUE(errorLogged("Invalid Slot Count F:1(22)"));
    EXPECT_EQ(readFile(t.path(QStringLiteral("Test.Txt"))), version) << "the raw message is kept";

    // Nine addresses on a port of a configuration: walked, not stored.
    FakeInventory crowded = ThreeFrames();
    crowded.frames.resize(1);
    crowded.frames[0].cards.resize(1);
    crowded.frames[0].cards[0].ports[0].addresses = QList<Inv::Address>(9, {104, "X", 1, 21, 1, 1, 1, 1});
    switcher.send(crowded.configuration());
    ASSERT_TRUE(PumpUntil([&] { return errorLogged("Invalid address count F:1 S:1 P:1(9)"); }))
        << errorLog().toStdString();

    // The server goes on serving: a client asking for the state gets the
    // twelve frames the table holds.
    LoggedInClient control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(InfoRequestFor({reqState}));
    QByteArray state;
    ASSERT_TRUE(PumpUntil([&] {
        control.peer->readAvailable();
        for (const QByteArray& u : Answers(control, mark))
            if (u.startsWith('\xE1')) state = u;
        return !state.isEmpty();
    }));
    EXPECT_EQ(static_cast<quint8>(state[2]), 12);
}

// A Tolvex frame runs to its first 0xFF, so a switcher can report a state,
// status, clock or device byte with bit 7 set. Clients read such a byte as
// the start of a new message: no frame the server builds for them carries
// one. States, statuses and clock values have a range and an error line: one
// with bit 7 set is refused (the unit keeps its value). Device-ID bytes and
// the network status are stored as received and go out as their low 7 bits.
TEST_F(InventoryEndToEnd, BytesWithBit7SetFromTheSwitcherNeverReachAClientInsideAFrame) {
    FakeInventory spoiled = inventory;
    spoiled.frames[1].state = 0xCD;
    spoiled.frames[0].cards[1].state = 0x81;
    spoiled.frames[0].cards[0].ports[0].addresses[1].state = 0xFE;
    spoiled.frames[2].status = 0x95;
    spoiled.frames[0].cards[0].ports[0].status = 0xA4;
    switcher.send(spoiled.state());
    switcher.send(spoiled.status());
    switcher.send(FakeFrame(0xF0)
                      .byte(10)
                      .byte(0)
                      .byte(0x90)
                      .byte(3)
                      .byte(1)
                      .byte(0xA0)
                      .byte(1)
                      .byte(0xB0)
                      .pair(9)
                      .closeRawSum());
    switcher.send(FakeFrame(0xED).byte(1).byte(0xC1).closeRawSum());
    switcher.send(FakeFrame(0xEF).byte(0).byte(0xC2).closeRawSum());
    // Device ID 5, mode 0: source 7, trim, fader, pan, then two bytes.
    switcher.send(FakeFrame(0xD9)
                      .byte(127)
                      .byte(0)
                      .pair(1)
                      .pair(5)
                      .byte(4)
                      .byte(2)
                      .pair(7)
                      .pair(1024)
                      .pair(1024)
                      .pair(1024)
                      .byte(0xE7)
                      .byte(0x85)
                      .closeRawSum());
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.state.DeviceIdTable[5].Source == 7; })) << errorLog().toStdString();
    EXPECT_TRUE(errorLogged("Invalid state F:2(205)")) << errorLog().toStdString();
    EXPECT_TRUE(errorLogged("Invalid status F:3(149)"));
    EXPECT_TRUE(errorLogged("Invalid clock (193)"));
    EXPECT_TRUE(errorLogged("Invalid clock rate (194)"));

    // A client that comes now asks for all of it.
    LoggedInClient control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(InfoRequestFor({reqState, reqStatus, reqClockInfo}, {reqNetworkStatus, reqDeviceIDInfo}));
    std::map<quint8, QByteArray> got;  // by command byte; the clock config by its own
    ASSERT_TRUE(PumpUntil(
        [&] {
            control.peer->readAvailable();
            for (const QByteArray& u : Answers(control, mark)) {
                const auto code = static_cast<quint8>(u[0]);
                if (code == 0xF0 && u.size() > 1 && u[1] == 10)
                    got[0x10] = u;  // network status
                else
                    got[code] = u;
            }
            return got.count(0xD9) != 0;
        },
        10000))
        << hex(control.peer->received().mid(mark)).toStdString();

    for (const QByteArray& u : Answers(control, mark)) {
        SCOPED_TRACE(hex(u.left(8)).toStdString());
        for (qsizetype i = 1; i + 1 < u.size(); ++i) ASSERT_LT(static_cast<quint8>(u[i]), 0x80) << "at " << i;
    }
    ASSERT_EQ(got.count(0xE1) + got.count(0xF0) + got.count(0x10) + got.count(0xED) + got.count(0xEF), 5u);
    EXPECT_EQ(hex(got[0xE1]).toStdString(), hex(inventory.state()).toStdString()) << "the states are kept";
    EXPECT_EQ(hex(got[0xF0]).toStdString(), hex(inventory.status()).toStdString()) << "the statuses are kept";
    EXPECT_EQ(hex(got[0xED]).toStdString(), hex(kClockSource).toStdString());
    EXPECT_EQ(hex(got[0xEF]).toStdString(), hex(kClockRate).toStdString());
    // Network status: 0xF0, 10, 1, first value, second value, 8 units, then
    // unit 0: its value, 2 pairs, the first pair's code.
    EXPECT_EQ(static_cast<quint8>(got[0x10][3]), 0x10);
    EXPECT_EQ(static_cast<quint8>(got[0x10][6]), 0x20);
    EXPECT_EQ(static_cast<quint8>(got[0x10][8]), 0x30);
    // Device IDs from 0, 4 words and 2 bytes a record (10 bytes) after a
    // header of 9: the two bytes of ID 5 as their low 7 bits.
    const QByteArray& ids = got[0xD9];
    const qsizetype record5 = 9 + 5 * 10;
    ASSERT_GT(ids.size(), record5 + 10);
    EXPECT_EQ(FakePairAt(ids, record5), 7);
    EXPECT_EQ(static_cast<quint8>(ids[record5 + 8]), 0x67);
    EXPECT_EQ(static_cast<quint8>(ids[record5 + 9]), 0x05);
}

// The same bytes while a router-control client is connected: the switcher's
// frames that carry them are passed on to it as they came no more. Each
// leaves one error line: the decoder's for a value it refuses, else the
// frame reader's. A sound frame after them reaches the client, and its
// stream cuts into whole frames.
TEST_F(InventoryEndToEnd, FramesWithAByteWithBit7SetAreNotPassedOnToTheClientsThatFollowThem) {
    LoggedInClient control = loginRouterControl();
    const qsizetype mark = control.mark();
    FakeInventory refused = inventory;
    refused.frames[1].state = 0xCD;
    switcher.send(refused.state());
    switcher.send(FakeFrame(0xF0).byte(10).byte(0).byte(0x90).byte(3).byte(0).closeRawSum());  // network status
    switcher.send(FakeFrame(0xED).byte(0xC1).byte(2).closeRawSum());                           // byte 1 is not read
    switcher.send(FakeFrame(0xEF).byte(0).byte(0xC2).closeRawSum());
    const FakeInventory offLine = WithFrame(inventory, 2, 0, 21);
    switcher.send(offLine.state());
    ASSERT_TRUE(control.waitFor(offLine.state(), mark)) << errorLog().toStdString();

    for (const QByteArray& u : Answers(control, mark)) EXPECT_EQ(FirstHighDataByte(u), -1) << hex(u).toStdString();
    EXPECT_EQ(Answers(control, mark), QList<QByteArray>{offLine.state()});
    const QString log = errorLog();
    EXPECT_TRUE(errorLogged("Invalid state F:2(205)")) << log.toStdString();
    EXPECT_TRUE(errorLogged("Invalid clock rate (194)"));
    EXPECT_TRUE(errorLogged("Message F0 Not Passed On - Byte 3 (144)"));
    EXPECT_TRUE(errorLogged("Message ED Not Passed On - Byte 1 (193)"));
    EXPECT_EQ(log.count(QStringLiteral("Not Passed On")), 2) << log.toStdString();
    EXPECT_EQ(frame(2).State, 0);
}
