// Tables, reports, notices and paced transfers over the whole server: the
// fake Tolvex switcher on one side, router-control clients on the other, all
// on loopback.
#include <gtest/gtest.h>

#include <QFile>

#include "base/bytes.h"
#include "clients/client_cdata.h"
#include "clients/client_file_data.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_full_state.h"
#include "support/program_on_loopback.h"

namespace {

using Client = LoggedInClient;

constexpr int kChannels = 8;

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

QByteArray LocationMutes() {
    FrameBuilder b(0xDD);
    b.u7(0).u14(kChannels).u14(0);
    for (int o = 0; o < kChannels; ++o) {
        b.u7(o % 3);
        for (int t = 0; t < o % 3; ++t) b.u14(200 + o * 10 + t);
    }
    return b.finish();
}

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

QByteArray InfoRequest(quint32 word1, quint32 word2) {
    return FrameBuilder(0xF2).mask28(word1).mask28(word2).u7(0).u7(0).u14(0x3FFF).u14(0).finish();
}

QByteArray Notice(int code) { return FrameBuilder(0xA4).u14(code).u14(0).finish(); }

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
        ASSERT_TRUE(PumpUntil([&] {
            return ctx.model.SwitcherDataReady && ctx.model.state.InputCount == kChannels &&
                   ctx.model.state.OutputCount == kChannels && ctx.model.automation.AutomationEventCount == 2 &&
                   ctx.model.state.LvdsMapTable[7].LvdsTimeSlot == 10 && ctx.model.state.LocationMuteTable[7].MuteCount == 1;
        }, 10000));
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

}  // namespace

TEST_F(Reports, TheSwitchersTablesAreStoredAndServedToAClientThatAsksByteForByte) {
    waitForTheTables();
    Client control = loginRouterControl();
    const qsizetype mark = control.mark();
    control.peer->send(InfoRequest(RequestWordFor(1, {reqLVDSMap}), RequestWordFor(2, {reqLocationMutes, reqAutomationEvents})));
    EXPECT_TRUE(control.waitFor(LvdsMap(), mark));
    EXPECT_TRUE(control.waitFor(LocationMutes(), mark));
    EXPECT_TRUE(control.waitFor(FakeTolvexAutomationEvents(), mark));

    // CData is asked from the switcher; its answer goes out a slot a second.
    const qsizetype cdataMark = control.mark();
    control.peer->send(InfoRequest(0, RequestWordFor(2, {reqCData})));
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
    const QByteArray data = FrameBuilder(0xA5).raw(bytes({0, 0, 0, 0, 5})).mask28(1).raw(bytes({1, 2, 3, 4, 5, 6})).finish();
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

TEST_F(Reports, ARestoringClientIsReplayedTheTablesTheSwitcherSendsMeanwhile) {
    waitForTheTables();
    // The fake switcher scripts only what this test looks at: what a switcher
    // answering every request would have settled is settled here.
    RequestMasks& m = ctx.model.requests;
    m.InfoRequestMask1 = m.InfoRequestMask2 = m.InfoRequestMask3 = m.InfoRequestMask4 = m.InfoRequestMask5 = 0;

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
