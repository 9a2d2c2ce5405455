// Tables, reports, notices and paced transfers over the whole server: the
// fake Tolvex switcher on one side, router-control clients on the other, all
// on loopback.
#include <gtest/gtest.h>

#include <QFile>

#include <set>
#include <vector>

#include "base/bytes.h"
#include "clients/client_cdata.h"
#include "clients/client_file_data.h"
#include "end_to_end_fixture.h"
#include "model/request_masks.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/poll_cycle.h"
#include "switchers/tolvex/builders.h"
#include "support/client_messages.h"
#include "support/fake_tolvex_full_state.h"
#include "support/program_on_loopback.h"

namespace {

// The units received from byte `from` on whose command byte is code.
QList<QByteArray> UnitsOf(Client& c, quint8 code, qsizetype from) {
    c.peer->readAvailable();
    QList<QByteArray> out;
    for (const QByteArray& u : c.units(from))
        if (static_cast<quint8>(u[0]) == code) out << u;
    return out;
}

// An alpha table of eight-character labels, entry k with sort value k.
QByteArray AlphaTableFrame(int type, const QStringList& labels) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(static_cast<int>(labels.size())).u14(0);
    for (int k = 0; k < labels.size(); ++k) b.raw(labels[k].leftJustified(8, QLatin1Char(' ')).toLatin1()).u14(k);
    return b.finish();
}

QStringList Labels(const QString& stem) {
    QStringList out;
    for (int k = 0; k < kChannels; ++k) out << stem + QString::number(k + 1);
    return out;
}

// The LVDS map of every input as the server sends it (byte 1 = 127), so the
// switcher's message and the server's answer are the same bytes.
QByteArray LvdsMap() {
    FrameBuilder b(0xE6);
    b.u7(127).u7(0).u14(kChannels).u14(0);
    for (int i = 0; i < kChannels; ++i) b.u7(i).u7(i + 3).u7(i % 2).u7(0).u7(0);
    return b.finish();
}

// The mute locations of every output, as the server sends them (byte 1 = 0).
QByteArray LocationMutesFrame(const std::vector<std::vector<int>>& outputs) {
    FrameBuilder b(0xDD);
    b.u7(0).u14(static_cast<int>(outputs.size())).u14(0);
    for (const std::vector<int>& locations : outputs) {
        b.u7(static_cast<int>(locations.size()));
        for (int l : locations) b.u14(l);
    }
    return b.finish();
}

std::vector<std::vector<int>> MuteTable() {
    std::vector<std::vector<int>> outputs(kChannels);
    for (int o = 0; o < kChannels; ++o)
        for (int t = 0; t < o % 3; ++t) outputs[static_cast<size_t>(o)].push_back(200 + o * 10 + t);
    return outputs;
}

QByteArray LocationMutes() { return LocationMutesFrame(MuteTable()); }

// The CData message of one slot as the server sends it: one slot, frame 0,
// three gains a feed.
QByteArray CDataSlotFrame(int slot, int feeds) {
    FrameBuilder b(0xDC);
    b.u7(0).u7(1).u7(0).u7(1).u7(slot).u14(feeds);
    for (int f = 0; f < feeds; ++f) {
        b.u14(f).u14(slot * 10 + f).u7(1).u7(3).u14(1024).u14(512).u14(0x3FFF).u7(1);
        b.u7(2).u14(slot).u14(1024).mask28(static_cast<quint32>(0x123456 + f));
    }
    return b.finish();
}

}  // namespace

struct Reports : ::testing::Test, ProgramOnLoopback {
    void SetUp() override {
        switcher.setTable(reqInputAlphas, {AlphaTableFrame(10, Labels(QStringLiteral("Mic ")))});
        switcher.setTable(reqOutputAlphas, {AlphaTableFrame(20, Labels(QStringLiteral("Out ")))});
        switcher.setTable(reqLVDSMap, {LvdsMap()});
        switcher.setTable(reqLocationMutes, {LocationMutes()});
        switcher.setTable(reqAutomationEvents, {FakeTolvexAutomationEvents()});
        switcher.setTable(reqCData, {CDataSlotFrame(0, 2), CDataSlotFrame(8, 1), CDataSlotFrame(16, 3)});
        ASSERT_TRUE(start());
    }
    void TearDown() override { stop(); }
    // The switcher's tables are in.
    void waitForTheTables() {
        ASSERT_TRUE(PumpUntil(
            [&] {
                return ctx.model.SwitcherDataReady && ctx.model.state.InputCount == kChannels &&
                       ctx.model.state.OutputCount == kChannels && ctx.model.automation.AutomationEventCount == 2 &&
                       ctx.model.state.LvdsMapTable[7].LvdsTimeSlot == 10 &&
                       ctx.model.state.LocationMuteTable[7].MuteCount == 1;
            },
            10000));
    }
    int slotOf(int nth) const {
        int seen = 0;
        for (int s = 1; s < static_cast<int>(ctx.model.ClientTable.size()); ++s)
            if (ctx.model.ClientTable[static_cast<size_t>(s)].InUse && ++seen == nth) return s;
        return -1;
    }
    void verifySwitcher() {
        QString why;
        EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    }
};

TEST_F(Reports, TheSwitchersTablesAreStoredAndServedToAClientThatAsksByteForByte) {
    waitForTheTables();
    Client control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(
        InfoRequestWords(RequestWordFor(1, {reqLVDSMap}), RequestWordFor(2, {reqLocationMutes, reqAutomationEvents})));
    EXPECT_TRUE(control.waitFor(LvdsMap(), mark));
    EXPECT_TRUE(control.waitFor(LocationMutes(), mark));
    EXPECT_TRUE(control.waitFor(FakeTolvexAutomationEvents(), mark));

    // CData is asked from the switcher; its answer goes out a slot a second.
    const qsizetype cdataMark = control.mark();
    control.peer->send(InfoRequestWords(0, RequestWordFor(2, {reqCData})));
    ASSERT_TRUE(control.waitFor(CDataSlotFrame(0, 2), cdataMark));
    for (int step = 1; step < kCDataSlotCount; ++step) {
        t.clock.advance(kCDataSlotPauseMs);
        ASSERT_TRUE(PumpUntil([&] { return UnitsOf(control, 0xDC, cdataMark).size() == step + 1; })) << step;
    }
    const QList<QByteArray> perSlot = UnitsOf(control, 0xDC, cdataMark);
    for (int s = 0; s < kCDataSlotCount; ++s) {
        const int feeds = s == 0 ? 2 : s == 8 ? 1 : s == 16 ? 3 : 0;
        EXPECT_EQ(perSlot[s], CDataSlotFrame(s, feeds)) << s;
    }
    EXPECT_FALSE(IsClientPending(ctx.model.ClientTable[static_cast<size_t>(slotOf(1))], reqCData));
    verifySwitcher();
}

TEST_F(Reports, AClientsChangeReachesTheSwitcherUnchangedAndItsEchoEveryRouterControlClient) {
    waitForTheTables();
    Client a = loginRouterControl();
    Client b = loginRouterControl();
    const QByteArray mutes = FrameBuilder(0xDD).u7(0).u14(1).u14(2).u7(2).u14(31).u14(32).finish();
    const QByteArray lvds = FrameBuilder(0xE6).u7(0).u7(0).u14(1).u14(3).raw(bytes({9, 9, 1, 2, 0})).finish();
    for (const QByteArray& change : {mutes, lvds}) {
        switcher.expect(change, change);  // a switcher reports the new table back
        const qsizetype markA = a.mark();
        const qsizetype markB = b.mark();
        a.peer->send(change);
        EXPECT_TRUE(a.waitFor(change, markA));
        EXPECT_TRUE(b.waitFor(change, markB));
    }
    EXPECT_EQ(ctx.model.state.LocationMuteTable[2].MuteLocations[1], 32);
    EXPECT_EQ(ctx.model.state.LvdsMapTable[3].LvdsBus, 9);
    EXPECT_TRUE(eventLog().contains(QStringLiteral("KVT Location Mutes")));
    verifySwitcher();
}

// Location mutes that do not match their counts change only the outputs
// whose records they carry whole; every other output keeps its mutes, as a
// client that asks for them sees.
TEST_F(Reports, LocationMutesThatDoNotMatchTheirCountsWriteOnlyTheRecordsTheyCarry) {
    waitForTheTables();
    // 100 outputs declared, one carried: more than the frame can hold, so
    // nothing of it is stored.
    switcher.send(FrameBuilder(0xDD).u7(0).u14(100).u14(0).u7(1).u14(55).finish());
    // Four outputs from output 2: the second entry's three locations are
    // cut short after one. Output 2 is carried whole.
    switcher.send(FrameBuilder(0xDD).u7(0).u14(4).u14(2).u7(1).u14(77).u7(3).u14(5).finish());
    // Three outputs from output 5, the second with a mute count of 9: the
    // reading stops there, that output's record is emptied and output 7
    // keeps its own.
    FrameBuilder badCount(0xDD);
    badCount.u7(0).u14(3).u14(5).u7(2).u14(91).u14(92).u7(9);
    for (int t = 0; t < 9; ++t) badCount.u14(300 + t);
    badCount.u7(1).u14(93);
    switcher.send(badCount.finish());
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.state.LocationMuteTable[5].MuteLocations[1] == 92; }));

    std::vector<std::vector<int>> expected = MuteTable();
    expected[2] = {77};
    expected[5] = {91, 92};
    expected[6] = {};
    Client control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(InfoRequestWords(0, RequestWordFor(2, {reqLocationMutes})));
    ASSERT_TRUE(PumpUntil([&] { return !UnitsOf(control, 0xDD, mark).isEmpty(); }));
    EXPECT_EQ(hex(UnitsOf(control, 0xDD, mark).first()), hex(LocationMutesFrame(expected)));
    EXPECT_TRUE(errorLog().contains(QStringLiteral("Message Length Error"))) << errorLog().toStdString();
    EXPECT_TRUE(errorLog().contains(QStringLiteral("Bad Mute Count-Out 2 Mute Count: 9")));
}

TEST_F(Reports, AnUpgradeNoticeHoldsTheOtherClientsUntilItEnds) {
    waitForTheTables();
    Client upgrading = loginRouterControl();
    Client other = loginRouterControl();
    const int otherSlot = slotOf(2);

    upgrading.peer->send(Notice(160));
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ModuleUpgradeActive; }));
    const QByteArray take = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF});
    other.peer->send(take);
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientTable[static_cast<size_t>(otherSlot)].RxBuffer == take; }));

    // The upgrade data goes through; the take still waits.
    const QByteArray data =
        FrameBuilder(0xA5).raw(bytes({0, 0, 0, 0, 5})).mask28(1).raw(bytes({1, 2, 3, 4, 5, 6})).finish();
    switcher.expect(data);
    upgrading.peer->send(data);
    ASSERT_TRUE(PumpUntil([&] { return switcher.pendingExpectations() == 0; }));
    EXPECT_EQ(ctx.model.ClientTable[static_cast<size_t>(otherSlot)].RxBuffer, take);

    // The end of the upgrade releases the take.
    switcher.expect(take);
    upgrading.peer->send(Notice(170));
    ASSERT_TRUE(PumpUntil([&] { return switcher.pendingExpectations() == 0; }));
    EXPECT_FALSE(ctx.model.ModuleUpgradeActive);

    // A failure the switcher reports ends the hold too, and the clients hear of it.
    upgrading.peer->send(Notice(160));
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ModuleUpgradeActive; }));
    const QByteArray failed = FrameBuilder(0xA4).u14(70).u14(0).finish();
    const qsizetype mark = other.mark();
    switcher.send(failed);
    ASSERT_TRUE(PumpUntil([&] { return !ctx.model.ModuleUpgradeActive; }));
    EXPECT_TRUE(other.waitFor(failed, mark));
    EXPECT_TRUE(eventLog().contains(QStringLiteral("Notification Message (Upgrade Failed)")));
    verifySwitcher();
}

TEST_F(Reports, AnUpgradeHoldEndsWhenTheClientThatBeganItGoes) {
    waitForTheTables();
    enum class Goes { Closes, Resets, IdlesOut, StopsReading };
    const struct {
        const char* name;
        Goes how;
    } ways[] = {
        {"closes its connection", Goes::Closes},
        {"resets its connection", Goes::Resets},
        {"is dropped for idling", Goes::IdlesOut},
        {"is dropped for not reading", Goes::StopsReading},
    };
    const auto slotsInUse = [&] {
        std::set<int> in;
        for (int s = 1; s < static_cast<int>(ctx.model.ClientTable.size()); ++s)
            if (ctx.model.ClientTable[static_cast<size_t>(s)].InUse) in.insert(s);
        return in;
    };
    const QString ended = QStringLiteral("Module Upgrade Ended (Client Disconnected)");
    Client other = loginRouterControl();
    const int otherSlot = slotOf(1);
    int input = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const std::set<int> before = slotsInUse();
        constexpr int kSmallBuffer = 4096;
        Client upgrading = loginRouterControl(way.how == Goes::StopsReading ? kSmallBuffer : 0);
        int slot = 0;
        for (int s : slotsInUse())
            if (!before.count(s)) slot = s;
        ASSERT_GT(slot, 0);

        Client bystander = loginRouterControl();

        upgrading.peer->send(Notice(160));
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.ModuleUpgradeActive; }));
        const QByteArray take = BuildTolvexTake(++input, 3, 4, kReserved14);
        other.peer->send(take);
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientTable[static_cast<size_t>(otherSlot)].RxBuffer == take; }));

        // Another router-control client going changes nothing: the hold is
        // not its own.
        bystander.peer->close();
        ASSERT_TRUE(PumpUntil([&] { return slotsInUse().size() == before.size() + 1; }));
        EXPECT_TRUE(ctx.model.ModuleUpgradeActive);
        EXPECT_EQ(ctx.model.ClientTable[static_cast<size_t>(otherSlot)].RxBuffer, take);

        // The client that began it goes: the hold ends, with a line of its
        // own, and the waiting take goes on to the switcher.
        switcher.expect(take);
        const qsizetype linesBefore = eventLog().count(ended);
        switch (way.how) {
        case Goes::Closes: upgrading.peer->close(); break;
        case Goes::Resets: upgrading.peer->reset(); break;
        case Goes::IdlesOut:
            ctx.model.ClientTable[static_cast<size_t>(slot)].IdleSeconds = kClientIdleTimeoutSeconds;
            break;
        case Goes::StopsReading: {
            // Takes made at the switcher go to every client as maps; this
            // client reads none of them.
            ctx.connections->clientSocket(slot)->setSendBufferSize(kSmallBuffer);
            QByteArray takes;
            for (int k = 0; k < 6000; ++k)
                takes += BuildTolvexTake(k % kChannels, (k / kChannels) % kChannels, 4, kReserved14);
            switcher.send(takes);
            break;
        }
        }
        ASSERT_TRUE(PumpUntil(
            [&] {
                other.mark();          // the other client reads what it is sent
                t.clock.advance(100);  // time for a blocked send to give up
                return !ctx.model.ModuleUpgradeActive;
            },
            10000));
        EXPECT_FALSE(ctx.model.ClientTable[static_cast<size_t>(slot)].InUse);
        if (way.how == Goes::IdlesOut) {
            EXPECT_TRUE(eventLog().contains(QStringLiteral("Client Disconnected - Time Out")));
        }
        if (way.how == Goes::StopsReading) {
            EXPECT_TRUE(errorLog().contains(QStringLiteral("Socket Busy")));
        }
        EXPECT_TRUE(PumpUntil([&] { return eventLog().count(ended) == linesBefore + 1; }));
        ASSERT_TRUE(PumpUntil([&] { return switcher.pendingExpectations() == 0; })) << "the take was held back";
        EXPECT_TRUE(ctx.model.ClientTable[static_cast<size_t>(otherSlot)].RxBuffer.isEmpty());
    }
    EXPECT_EQ(eventLog().count(QStringLiteral("Notification Message (Module Upgrade)")), 4);
    verifySwitcher();
}

TEST_F(Reports, ARestoringClientIsReplayedTheTablesTheSwitcherSendsMeanwhile) {
    waitForTheTables();
    // The fake switcher scripts only what this test looks at: what a switcher
    // answering every request would have settled is settled here.
    ctx.model.requests.InfoRequestMask = RequestWords();

    Client restoring = loginRouterControl();
    const int slot = slotOf(1);
    restoring.peer->send(Notice(120));
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientTable[static_cast<size_t>(slot)].RestoreMode; }));

    // New names: not sent live to the restoring client, replayed by the poll
    // cycle from the state picture.
    const QByteArray renamed = AlphaTableFrame(10, Labels(QStringLiteral("Vox ")));
    const qsizetype mark = restoring.mark();
    switcher.send(renamed);
    EXPECT_TRUE(restoring.waitFor(renamed, mark));
    EXPECT_FALSE(HasPendingRequests(ctx.model.ClientTable[static_cast<size_t>(slot)]));

    restoring.peer->send(Notice(110));
    ASSERT_TRUE(PumpUntil([&] { return !ctx.model.ClientTable[static_cast<size_t>(slot)].RestoreMode; }));
    EXPECT_TRUE(eventLog().contains(QStringLiteral("Notification Message (System Restore)")));
    verifySwitcher();
}

TEST_F(Reports, APacedTransferToAClientThatGoesMidwayStopsAndTheNextClientGetsNothing) {
    waitForTheTables();
    QByteArray file(140000, 'x');
    QFile f(t.path(QStringLiteral("SwitcherErrorlog.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    Client leaving = loginRouterControl();
    const int slot = slotOf(1);
    leaving.peer->send(FrameBuilder(0xA3).u7(0).u7(3).finish());
    ASSERT_TRUE(leaving.waitFor(BuildClientFilePacket(10, 3, file.left(kFilePacketBytes), 0)));
    EXPECT_EQ(ctx.model.transfers.Count(), 1);

    leaving.peer->close();
    ASSERT_TRUE(PumpUntil([&] { return !ctx.model.ClientTable[static_cast<size_t>(slot)].InUse; }));
    EXPECT_EQ(ctx.model.transfers.Count(), 0);  // stopped with the release

    // A new client in the same slot; the stopped transfer's wait passes.
    Client next = loginRouterControl();
    ASSERT_EQ(slotOf(1), slot);
    const qsizetype mark = next.mark();
    t.clock.advance(kFilePacketPauseMs);
    ASSERT_TRUE(PumpUntil([&] { return ctx.ports.pacer.waiting() == 0; }));
    next.peer->send(bytes({0xF5}));  // one round trip for anything still on its way
    ASSERT_TRUE(next.waitFor(bytes({0xF4}), mark));
    EXPECT_TRUE(UnitsOf(next, 0xA3, mark).isEmpty());
    verifySwitcher();
}
