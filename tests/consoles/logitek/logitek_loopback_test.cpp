// Logitek consoles over loopback against the whole server, its switcher link
// over TCP to the fake Tolvex switcher (128 inputs "Mic n", 128 outputs
// "Bus n", output 1 summing inputs 4 and 5 at gains 1000 and 900): the login
// and the set-up, the console's moves reaching the switcher byte for byte,
// the switcher's gains moving the faders, and consoles that misbehave
// costing the switcher link and the clients nothing.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "consoles/logitek/logitek_frames.h"
#include "consoles/logitek/logitek_record.h"
#include "model/request_masks.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "support/program_on_loopback.h"
#include "support/scripted_logitek_console.h"
#include "switchers/tolvex/builders.h"

namespace {

using Console = ScriptedLogitekConsole;

constexpr int kChannels = 128;

// Output 1 sums inputs 4 and 5 (indexes 3 and 4); every other output is off.
QByteArray Map() {
    FrameBuilder b(0xF6);
    b.u7(0).u14(kChannels).u14(0);
    b.u14(2).u7(0).u14(3).u14(1000).u14(4).u14(900);
    for (int k = 1; k < kChannels; ++k) b.u14(0).u7(0);
    return b.finish();
}

// Sends data without ever blocking the test: what the kernel does not take
// waits while the server runs.
void SendWhileServing(LoopbackPeer& peer, const QByteArray& data) {
    qsizetype sent = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            sent += peer.trySend(data.mid(sent, 65536));
            return sent == data.size();
        },
        20000));
}

struct LogitekServer : ProgramOnLoopback {
    quint16 logitekPort = FreePort();

    bool startWith(std::map<QString, QString> settings) {
        switcher.setTable(reqCrosspointMap, {Map()});
        switcher.setTable(reqInputAlphas, {FakeTolvexNames(10, "Mic ", kChannels)});
        switcher.setTable(reqOutputAlphas, {FakeTolvexNames(20, "Bus ", kChannels)});
        extraSettings = std::move(settings);
        extraSettings[QStringLiteral("Logitek IP Port")] = QString::number(logitekPort);
        extraSettings[QStringLiteral("Max List Size")] = QStringLiteral("30000");
        if (!start()) return false;
        return PumpUntil(
            [&] {
                const StatePicture& s = ctx.model.state;
                return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1 &&
                       s.InputCount == kChannels && s.DestinationLabelsByNumber.size() == kChannels &&
                       !s.CrosspointMap.empty() && s.CrosspointMap[0].SumCount == 2;
            },
            10000);
    }

    // A console that has connected and been greeted.
    std::unique_ptr<Console> connect(int receiveBuffer = 0) {
        const int before = ctx.model.LogitekConnected;
        auto c = std::make_unique<Console>(logitekPort, receiveBuffer);
        EXPECT_TRUE(c->waitFor(Console::greeting()));
        EXPECT_TRUE(PumpUntil([&] { return ctx.model.LogitekConnected == before + 1; }));
        return c;
    }
    // A console that has logged in and got its set-up.
    std::unique_ptr<Console> setUpConsole(int receiveBuffer = 0) {
        auto c = connect(receiveBuffer);
        EXPECT_TRUE(c->logIn());
        const qsizetype from = c->mark();
        c->send(Console::statusPoll());
        EXPECT_TRUE(c->waitFor(Console::ready(true), from));
        return c;
    }
    int rowsWith(const QString& text) const {
        int n = 0;
        for (const auto& row : history.rows) n += row.text == text ? 1 : 0;
        return n;
    }
};

struct LogitekOnLoopback : ::testing::Test, LogitekServer {
    void SetUp() override { ASSERT_TRUE(startWith({})); }
    void TearDown() override {
        QString why;
        EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
        stop();
    }
};

TEST_F(LogitekOnLoopback, ALoggedInConsoleGetsItsSetUpFromTheSwitchersState) {
    auto c = connect();
    EXPECT_EQ(rowsWith(QStringLiteral("Logitek Connected")), 1);
    EXPECT_TRUE(c->logIn());
    const qsizetype from = c->mark();
    c->send(Console::statusPoll());
    ASSERT_TRUE(c->waitFor(Console::ready(true), from));
    const QList<QByteArray> f = c->framesSince(from);

    EXPECT_EQ(f[0], QByteArray::fromHex("010300020EF501000101 22") + "Mic 1   ");
    EXPECT_EQ(f[1279], QByteArray::fromHex("010300020EF50A008001 22") + "Mic 128 ");
    EXPECT_EQ(f[1280], QByteArray::fromHex("010300020EF519000100 22") + "Bus 1   ");
    // Inputs 4 and 5 on channels 1 and 2, both switched on; their faders
    // from the switcher's gains follow, before the reply.
    for (const QByteArray& frame : {Console::inputAssign(1, 4), Console::channelOn(1), Console::inputAssign(2, 5),
                                    Console::channelOn(2), Console::fader(1, 181), Console::fader(2, 128)})
        EXPECT_TRUE(f.contains(frame)) << hex(frame).toStdString();
    EXPECT_EQ(f.last(), Console::ready(true));
    EXPECT_EQ(f.size(), 1792 + 30 + 4 + 4 + 3 + 1);
    EXPECT_EQ(LogitekTablesOf(ctx.model.LogitekConnections[1]).ChannelSource[2], 5);
}

TEST_F(LogitekOnLoopback, TheConsolesMovesReachTheSwitcherByteForByte) {
    auto c = setUpConsole();
    // Channel 1 made single: one gain. Channel 2 is a pair (the set-up's
    // state): its source and the next one, on output 1 and output 2.
    switcher.expect(QByteArray::fromHex("E3020A0100 0000 0008 0300 18FF"));
    switcher.expect(QByteArray::fromHex("E3020A0100 0000 0008 0400 19FF"));
    switcher.expect(QByteArray::fromHex("E3020A0100 0100 0008 0500 1BFF"));
    // Channel 3 has no source and is off: input 10 and its pair summed on
    // at the off level.
    switcher.expect(BuildTolvexTake(9, 0, 36, 24));
    switcher.expect(BuildTolvexTake(10, 1, 36, 24));
    // The program bus fader: output 1's gain.
    switcher.expect(BuildTolvexGain(15, 1124, 0, 0x3FFF, 0x3FFF));
    c->send(Console::channelState(1, 1) + Console::fader(1, 0xC3) + Console::fader(2, 0xC3) +
            Console::inputAssign(3, 10) + Console::fader(25, 255));
    EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }));
    EXPECT_EQ(LogitekTablesOf(ctx.model.LogitekConnections[1]).ChannelSource[3], 10);
}

TEST_F(LogitekOnLoopback, TheSwitchersGainChangesMoveTheFadersOfTheConsolesOnThatOutput) {
    auto a = setUpConsole();
    auto b = setUpConsole();
    b->send(Console::inputAssign(25, 5));
    ASSERT_TRUE(PumpUntil([&] { return LogitekTablesOf(ctx.model.LogitekConnections[2]).BusOutput25 == 5; }));

    CrosspointRecord& out1 = ctx.model.state.CrosspointMap[0];
    out1.SourceGain[1] = 1124;
    out1.OutputGain = 924;
    const qsizetype fromA = a->mark();
    const qsizetype fromB = b->mark();
    ctx.io.events.GainChanged(ctx.model, ctx.io, 10, 0);
    const QList<QByteArray> expected = {Console::fader(25, 135), Console::fader(1, 181), Console::fader(2, 255)};
    EXPECT_TRUE(a->waitUntil([&](const QList<QByteArray>& f) { return f == expected; }, fromA));

    ctx.model.state.CrosspointMap[4].OutputGain = 1024;
    ctx.io.events.GainChanged(ctx.model, ctx.io, 15, 4);
    EXPECT_TRUE(b->waitUntil(
        [&](const QList<QByteArray>& f) { return f == QList<QByteArray>{Console::fader(25, 0xC3)}; }, fromB));
    EXPECT_EQ(a->framesSince(fromA), expected);
    EXPECT_EQ(LogitekTablesOf(ctx.model.LogitekConnections[1]).ChannelFader[2], 1124);
}

TEST_F(LogitekOnLoopback, AGainMessageFromTheSwitcherMovesTheBusFaderOfTheConsoleOnThatOutput) {
    auto c = setUpConsole();
    c->send(Console::inputAssign(25, 5));
    ASSERT_TRUE(PumpUntil([&] { return LogitekTablesOf(ctx.model.LogitekConnections[1]).BusOutput25 == 5; }));

    // Output 5's gain (stage 15, one channel from channel 4) set to unity by
    // the switcher itself.
    FrameBuilder gain(0xE3);
    gain.u7(1).u7(15).u14(1).u14(4).u14(1024);
    const qsizetype from = c->mark();
    switcher.send(gain.finish());
    EXPECT_TRUE(c->waitFor(Console::fader(25, 0xC3), from));
    EXPECT_EQ(ctx.model.state.CrosspointMap[4].OutputGain, 1024);
}

TEST_F(LogitekOnLoopback, GarbageAndAConsoleThatNeverReadsLeaveTheSwitcherAndTheClientsServed) {
    ctx.connections->maxConsoleQueue = 64 * 1024;
    LoggedInClient client = loginRouterControl();
    auto good = setUpConsole();
    good->send(Console::channelState(1, 1));

    // Logs in, then never reads again while asking for set-up after set-up.
    auto stuck = connect(4096);
    ASSERT_TRUE(stuck->logIn());
    ctx.connections->socket(kLogitekPort, ctx.model.LogitekSlotCount)->setSendBufferSize(4096);
    // Connected before the stuck console is dropped, so that its count is
    // known when it arrives.
    auto noisy = setUpConsole();
    QByteArray polls;
    for (int i = 0; i < 20; ++i) polls += Console::statusPoll();
    stuck->send(polls);

    // Junk of every kind, ended by enough stray bytes to finish any frame
    // the junk left open.
    QByteArray junk;
    while (junk.size() < 200 * 1024)
        junk += QByteArray::fromHex("557FBC0300020355AABB0103000203990102BC0300990000010400020301");
    junk += QByteArray(300, '\x55');
    SendWhileServing(noisy->peer(), junk);

    // Meanwhile takes from the client and fader moves from the good console
    // go through, one after the other.
    for (int k = 1; k <= 10; ++k) {
        const QByteArray take = BuildTolvexTake(k, 7, 4, 0x3FFF);
        switcher.expect(take, take);
        const qsizetype mark = client.mark();
        client.peer->send(take);
        EXPECT_TRUE(PumpUntil(
            [&] {
                client.peer->readAvailable();
                for (const QByteArray& unit : client.units(mark))
                    if (static_cast<quint8>(unit[0]) == 0xF6) return true;
                return false;
            },
            20000))
            << k;
        switcher.expect(BuildTolvexGain(10, LogitekFaderToRouterGain(130 + k), 0, 3, 0x3FFF));
        good->send(Console::fader(1, 130 + k));
        EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }, 20000)) << k;
    }

    // The console that never read was dropped once its queue overflowed:
    // one line for the one event, no send error beside it.
    ASSERT_TRUE(PumpUntil([&] { return rowsWith(QStringLiteral("Logitek Disconnect - Not Reading")) == 1; }, 20000));
    EXPECT_FALSE(errorLog().contains(QLatin1String("Error sending to Console"))) << errorLog().toStdString();
    EXPECT_TRUE(stuck->peer().waitForClose(20000));
    EXPECT_EQ(ctx.model.LogitekConnected, 2);
    EXPECT_EQ(ctx.model.SwitcherLinkFlags[0], 1);

    // The noisy console is still there and served once its junk is gone.
    const qsizetype from = noisy->mark();
    noisy->send(Console::statusPoll());
    EXPECT_TRUE(noisy->waitFor(Console::ready(true), from));
}

TEST_F(LogitekOnLoopback, AConsoleThatLogsOutAndClosesIsCountedOffOnce) {
    auto c = connect();
    ASSERT_TRUE(c->logIn());
    c->send(Console::logout());
    ASSERT_TRUE(PumpUntil([&] { return !ctx.model.LogitekConnections[1].InUse; }));
    EXPECT_EQ(ctx.model.LogitekConnected, 1) << "the socket stays open";
    c->close();
    ASSERT_TRUE(PumpUntil([&] { return rowsWith(QStringLiteral("Logitek Disconnect")) == 1; }));
    EXPECT_EQ(ctx.model.LogitekConnected, 0);
    EXPECT_EQ(ctx.model.TotalConnections, 0);
}

TEST(LogitekAllowList, OnlyThePeersItNamesAreAdmitted) {
    {
        LogitekServer s;
        ASSERT_TRUE(s.startWith({{QStringLiteral("Logitek Allowed Peers"), QStringLiteral("10.1.2.3")}}));
        Console refused(s.logitekPort);
        EXPECT_TRUE(refused.peer().waitForClose());
        EXPECT_EQ(refused.peer().received(), QByteArray());
        EXPECT_EQ(s.ctx.model.LogitekConnected, 0);
        EXPECT_EQ(s.rowsWith(QStringLiteral("Logitek Connection Refused - Not Allowed")), 1);
        s.stop();
    }
    {
        LogitekServer s;
        ASSERT_TRUE(s.startWith({{QStringLiteral("Logitek Allowed Peers"), QStringLiteral("10.1.2.3; 127.0.0.1")}}));
        auto admitted = s.connect();
        EXPECT_EQ(s.ctx.model.LogitekConnected, 1);
        s.stop();
    }
}

}  // namespace
