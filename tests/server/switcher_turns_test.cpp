// What the switcher reports reaches the clients in the turn of the event
// loop that read it, and nothing the server writes to the switcher goes out
// ahead of the clients' copies. The whole program on loopback, its poll
// timer stopped once the state is whole so that each test decides when a
// poll tick runs; and the slices' hold of the switcher's sends, on a server
// with one client and a switcher socket. Turns are counted with a
// zero-interval timer, which fires once in every turn; order is read from
// the server's own sockets (the bytes each has handed to the kernel) at the
// moments that matter, never from timing.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/ready_set.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/poll_cycle.h"
#include "server/send_ops.h"
#include "server/server_ports.h"
#include "server/server_slice.h"
#include "server/switcher_link_writer.h"
#include "support/loopback_peer.h"
#include "support/program_on_loopback.h"
#include "support/server_fixture.h"
#include "switchers/tolvex/builders.h"

namespace {

constexpr int kChannels = 8;

// Counts the turns of the event loop while it lives.
struct TurnCounter {
    QTimer timer;
    quint64 turns = 0;
    std::function<void()> onTurn;
    TurnCounter() {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++turns;
            if (onTurn) onTurn();
        });
        timer.start();
    }
};

}  // namespace

struct SwitcherTurns : ::testing::Test, ProgramOnLoopback {
    void SetUp() override {
        ASSERT_TRUE(startWithNamedChannels(kChannels));
        ctx.pollCycle->stop();
        a = loginRouterControl();
        b = login(bytes({0x81, 0x82, 0x02, 0xFF}));  // a soft panel
        // What the log-ins brought is behind the clients.
        PumpFor(50);
        a.peer->readAvailable();
        b.peer->readAvailable();
    }
    void TearDown() override { stop(); }

    TcpSocket& switcherSocket() { return *ctx.switcherLinkWriter->switcherSocket(); }
    // The bytes the server has handed the kernel for its clients so far.
    qint64 sentToClients() const {
        qint64 n = 0;
        for (int slot = 1; slot <= ctx.model.ClientSlotCount; ++slot)
            if (const TcpSocket* s = ctx.connections->clientSocket(slot)) n += s->bytesSent();
        return n;
    }
    bool clientsHold(const QByteArray& unit, qsizetype markA, qsizetype markB) {
        return a.waitFor(unit, markA) && b.waitFor(unit, markB);
    }
    // The one-output crosspoint map every client gets for a take of input
    // to output.
    QByteArray MapOf(int input, int output) {
        return FrameBuilder(0xF6)
            .u7(0x4A)
            .u14(1)
            .u14(output)
            .u14(1)
            .u7(0)
            .u7(0)
            .u14(input)
            .u14(1024)
            .u14(0x3FFF)
            .finish();
    }

    LoggedInClient a;  // router control
    LoggedInClient b;  // soft panel: gets the switcher's name tables
};

TEST_F(SwitcherTurns, AReportedTakeIsWrittenToEveryClientInTheTurnOfItsRead) {
    const qsizetype markA = a.mark();
    const qsizetype markB = b.mark();
    const qint64 before = sentToClients();
    TurnCounter loop;
    // The turn (as the counter stood) in which the report was read, and
    // the one in which the clients' copies were first seen written.
    std::optional<quint64> readTurn;
    std::optional<quint64> writeTurn;
    qint64 sentAtRead = -1;
    const auto noteWrite = [&] {
        if (!writeTurn && sentToClients() > before) writeTurn = loop.turns;
    };
    loop.onTurn = noteWrite;
    // Connected after the link's own handler: runs once the read event has
    // been handled, and looks once the connections found ready with it
    // have been read, after the decode the link's handler asked for then.
    QObject guard;
    QObject::connect(&switcherSocket(), &TcpSocket::dataArrived, &guard, [&] {
        if (readTurn) return;
        readTurn = loop.turns;
        ReadySet::afterServing([&] {
            sentAtRead = sentToClients();
            noteWrite();
        });
    });

    switcher.send(BuildTolvexTake(3, 5, 4, kReserved14));
    ASSERT_TRUE(clientsHold(MapOf(3, 5), markA, markB));
    ASSERT_TRUE(readTurn && writeTurn);
    EXPECT_EQ(*writeTurn, *readTurn) << "the clients' copies were seen written " << *writeTurn - *readTurn
                                     << " turns after the read";
    EXPECT_EQ(sentAtRead, sentToClients()) << "both copies went out in the turn of the read";
    EXPECT_GE(sentAtRead - before, 2 * MapOf(3, 5).size());
}

TEST_F(SwitcherTurns, AReportedTakeGoesToTheClientsBeforeAPollThatFellDueWithItsRead) {
    const qsizetype markA = a.mark();
    const qsizetype markB = b.mark();
    const qsizetype unitsBefore = switcher.received().size();
    const qint64 before = sentToClients();
    // The poll cycle's next tick serves the switcher: it polls.
    ctx.pollCycle->PollPhase = 2;
    qint64 sentAtTick = -1;
    qint64 switcherSentAtTick = -1;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        sentAtTick = sentToClients();
        switcherSentAtTick = switcherSocket().bytesSent();
        ctx.pollCycle->tmrPoll_Timer();
    });

    // The tick falls due and the report arrives while the loop is held
    // elsewhere: the next turn finds both ready (a turn serves the sockets
    // before the timers).
    tick.start();
    switcher.send(BuildTolvexTake(6, 2, 4, kReserved14));
    for (int i = 0; i < 5000 && switcherSocket().bytesAvailable() == 0; ++i) QThread::msleep(1);
    ASSERT_GT(switcherSocket().bytesAvailable(), 0);
    ASSERT_TRUE(clientsHold(MapOf(6, 2), markA, markB));
    ASSERT_TRUE(PumpUntil([&] {
        const QList<QByteArray>& units = switcher.received();
        for (qsizetype i = unitsBefore; i < units.size(); ++i)
            if (units[i] == bytes({0xF5})) return true;
        return false;
    })) << "the tick polled the switcher";
    ASSERT_NE(sentAtTick, -1);
    EXPECT_GE(sentAtTick - before, 2 * MapOf(6, 2).size()) << "the clients' copies went out before the poll tick";
    EXPECT_LT(switcherSentAtTick, switcherSocket().bytesSent());
}

TEST_F(SwitcherTurns, WhatASwitcherMessageMakesTheServerSendTheSwitcherGoesAfterTheClientsCopies) {
    // More inputs than the server knows: the table goes on to the panel,
    // and the server asks the switcher for what depends on the input count.
    const QByteArray grown = FakeTolvexNames(10, "In ", kChannels + 1);
    const qsizetype markB = b.mark();
    const qsizetype unitsBefore = switcher.received().size();
    const qint64 clientsBefore = sentToClients();
    const qint64 switcherBefore = switcherSocket().bytesSent();
    // The clock the writes to the clients are timed on is read before and
    // after them: there the test looks at what each socket has sent.
    struct Sample {
        qint64 clients;
        qint64 switcher;
    };
    std::vector<Sample> samples;
    const std::function<qint64()> clock = ctx.sends.writeCost().clockNs;
    ctx.sends.writeCost().clockNs = [&] {
        samples.push_back({sentToClients(), switcherSocket().bytesSent()});
        return clock();
    };

    switcher.send(grown);
    ASSERT_TRUE(b.waitFor(grown, markB));
    ASSERT_TRUE(PumpUntil([&] {
        return switcher.received().size() > unitsBefore && switcherSocket().bytesSent() > switcherBefore;
    })) << "the server asked the switcher";
    const QByteArray asked = switcher.received()[unitsBefore];
    EXPECT_EQ(static_cast<quint8>(asked[0]), 0xF2) << hex(asked).toStdString();
    ctx.sends.writeCost().clockNs = clock;

    const auto written =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.clients > clientsBefore; });
    ASSERT_NE(written, samples.end());
    EXPECT_EQ(written->switcher, switcherBefore) << "nothing went to the switcher before the clients' copies";
}

namespace {

// The switcher link as the senders see it: a TCP socket connected to a
// peer on loopback.
struct LinkToLoopbackPeer : SwitcherLinkWriter {
    LoopbackListener listener;
    TcpSocket socket;
    std::unique_ptr<LoopbackPeer> peer;
    explicit LinkToLoopbackPeer(ServerContext& ctx) {
        ctx.model.settings.SwitcherLinkIsIP = 1;
        ctx.switcherLinkWriter = this;
        socket.connectTo(QStringLiteral("127.0.0.1"), listener.port());
        peer = listener.accept();
    }
    TcpSocket* switcherSocket() override { return &socket; }
    bool serialPortOpen() const override { return false; }
    void serialOutput(const QByteArray&) override {}
};

}  // namespace

TEST(SwitcherSlices, OnlyASliceOfTheSwitchersMessagesHoldsItsSendsToTheSwitcherUntilTheClientsAreWritten) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;  // no greeting traffic
    s.ctx.BindFamily();
    auto client = s.connect();
    s.ctx.model.ClientTable[1].Admitted = true;
    LinkToLoopbackPeer link(s.ctx);
    ASSERT_TRUE(PumpUntil([&] { return link.socket.isConnected(); }));
    const TcpSocket& toClient = *s.ctx.connections->clientSocket(1);
    const QByteArray change = bytes({0xF6, 0x4A, 0x01, 0x00, 0x05, 0x00, 0x50, 0xFF});
    const QByteArray request = bytes({0xF2, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF});
    struct Case {
        const char* name;
        int source;
        bool held;
    };
    const Case cases[] = {
        {"the switcher's", ServerEventLog::kSwitcherSource, true},
        {"a client's", ServerEventLog::ClientSource(1), false},
        {"a pacer step", ServerEventLog::kNoSource, false},
    };
    QByteArray toSwitcher;
    for (const Case& c : cases) {
        const qint64 clientBefore = toClient.bytesSent();
        const qint64 switcherBefore = link.socket.bytesSent();
        // What the client and the switcher have been sent since the case began.
        const auto sent = [&] {
            return std::pair{toClient.bytesSent() - clientBefore, link.socket.bytesSent() - switcherBefore};
        };
        {
            const ServerSlice slice(s.ctx, c.source, kDecodeSliceNs, ServerSlice::Counting::WorkAlone,
                                    c.held ? ServerSlice::SwitcherSends::Held : ServerSlice::SwitcherSends::Written);
            s.ctx.sends.SendToAllClients(change);
            s.ctx.sends.SendToSwitcher(request);
            toSwitcher += request;
            EXPECT_EQ(sent(), std::pair(qint64{0}, c.held ? 0 : request.size())) << c.name;
            if (c.held) {
                {
                    // The loop turns inside the slice: what it held goes out
                    // (the clients' first), and a client's slice that runs
                    // meanwhile writes its own sends at once.
                    const SliceSuspended turn(s.ctx);
                    EXPECT_EQ(sent(), std::pair(change.size(), request.size())) << c.name;
                    const ServerSlice other(s.ctx, ServerEventLog::ClientSource(1), kDecodeSliceNs,
                                            ServerSlice::Counting::WorkAlone);
                    s.ctx.sends.SendToSwitcher(request);
                    toSwitcher += request;
                    EXPECT_EQ(sent().second, 2 * request.size()) << c.name;
                }
                s.ctx.sends.SendToSwitcher(request);
                toSwitcher += request;
                EXPECT_EQ(sent().second, 2 * request.size()) << c.name << ": held again once the loop has turned";
            }
        }
        EXPECT_EQ(sent().first, change.size()) << c.name;
        EXPECT_EQ(link.socket.bytesSent(), toSwitcher.size()) << c.name << ": all of it written once the slice ended";
    }
    ASSERT_TRUE(link.peer->receiveAtLeast(toSwitcher.size()));
    EXPECT_EQ(link.peer->received(), toSwitcher) << "every send, in order";
    ASSERT_TRUE(client->receiveAtLeast(3 * change.size()));
}
