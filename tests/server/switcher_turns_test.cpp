// What the switcher reports reaches the clients in the turn of the event
// loop that read it, ahead of a poll that fell due meanwhile. The whole
// program on loopback, its poll timer stopped once the state is whole so
// that each test decides when a poll tick runs. Turns are counted with a
// zero-interval timer, which fires once in every turn; order is read from
// the server's own sockets (the bytes each has handed to the kernel) at the
// moments that matter, never from timing.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

#include "base/bytes.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/poll_cycle.h"
#include "server/switcher_link_writer.h"
#include "support/program_on_loopback.h"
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

    TcpSocket& switcherSocket() { return *ctx.switcherLink->switcherSocket(); }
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
        return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(output).u14(1).u7(0).u7(0).u14(input).u14(1024).u14(0x3FFF)
            .finish();
    }

    LoggedInClient a;  // router control
    LoggedInClient b;  // soft panel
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
    // been handled.
    QObject guard;
    QObject::connect(&switcherSocket(), &TcpSocket::dataArrived, &guard, [&] {
        if (readTurn) return;
        readTurn = loop.turns;
        sentAtRead = sentToClients();
        noteWrite();
    });

    switcher.send(BuildTolvexTake(3, 5, 4, kReserved14));
    ASSERT_TRUE(clientsHold(MapOf(3, 5), markA, markB));
    ASSERT_TRUE(readTurn && writeTurn);
    EXPECT_EQ(*writeTurn, *readTurn) << "the clients' copies were seen written " << *writeTurn - *readTurn
                                     << " turns after the read";
    EXPECT_EQ(sentAtRead, sentToClients()) << "both copies went out in the read event";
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
