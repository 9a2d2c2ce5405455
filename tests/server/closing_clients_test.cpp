// Clients that send their last messages and close at once, over the whole
// server on loopback (the fake Tolvex switcher records what reaches it):
// what a client sent before it closed is decoded before its slot is
// released, however it closes and however much it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/bytes.h"
#include "server/decode_timers.h"
#include "server/socket_reads.h"
#include "support/program_on_loopback.h"
#include "switchers/tolvex/builders.h"

namespace {

constexpr int kClosingChannels = 8;

// How a client ends its connection.
enum class Close { Fin, ShutdownWrite, Reset };

void End(LoopbackPeer& peer, Close how) {
    switch (how) {
    case Close::Fin: peer.close(); break;
    case Close::ShutdownWrite: peer.shutdownWrite(); break;
    case Close::Reset: peer.reset(); break;
    }
}

}  // namespace

struct ClosingClients : ::testing::Test, ProgramOnLoopback {
    void SetUp() override { ASSERT_TRUE(startWithNamedChannels(kClosingChannels)); }
    void TearDown() override { stop(); }

    // The takes the switcher has received since it was made, each unit
    // looked at once.
    struct Takes {
        const FakeTolvexSwitcher& switcher;
        qsizetype looked;
        QList<QByteArray> all;
        const QList<QByteArray>& now() {
            for (; looked < switcher.received().size(); ++looked)
                if (static_cast<quint8>(switcher.received()[looked][0]) == 0xFE) all << switcher.received()[looked];
            return all;
        }
    };
    Takes takesFromNow() const { return Takes{switcher, switcher.received().size(), {}}; }
    // Slots whose peer has closed and whose bytes are still being decoded.
    int slotsDraining() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.PeerClosed ? 1 : 0;
        return n;
    }
};

TEST_F(ClosingClients, ATakeSentJustBeforeTheCloseIsCarriedOutHoweverTheClientCloses) {
    constexpr int kClients = 40;
    const struct {
        const char* name;
        Close how;
    } cases[] = {{"close", Close::Fin}, {"shutdown", Close::ShutdownWrite}, {"reset", Close::Reset}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LoggedInClient> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(loginRouterControl());
        Takes takes = takesFromNow();
        const int disconnectLines = eventLog().count(QLatin1String("Client Disconnect"));

        // Each sends one take and closes with no turn of the server's loop in
        // between: the server finds the bytes and the close together.
        QList<QByteArray> expected;
        for (int i = 0; i < kClients; ++i) {
            expected << BuildTolvexTake(i % kClosingChannels, i / kClosingChannels, 4, kReserved14);
            clients[static_cast<size_t>(i)].peer->send(expected.back());
            End(*clients[static_cast<size_t>(i)].peer, c.how);
        }
        ASSERT_TRUE(PumpUntil([&] { return takes.now().size() >= kClients && ctx.model.ClientsConnected == 0; },
                              10000))
            << takes.now().size() << " of " << kClients << " takes, " << ctx.model.ClientsConnected << " connected";
        QList<QByteArray> arrived = takes.now();
        std::sort(arrived.begin(), arrived.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(arrived, expected) << "every take, once";
        EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines + kClients)
            << "one line for each close";
        if (c.how == Close::ShutdownWrite) {
            // A client that only ended its sending half sees the server close
            // its side once its take is done.
            for (LoggedInClient& client : clients) EXPECT_TRUE(client.peer->waitForClose());
        }
    }
}

TEST_F(ClosingClients, TheCloseLineFollowsTheLinesOfWhatTheClientSentBeforeIt) {
    LoggedInClient client = loginRouterControl();
    const qsizetype logBefore = eventLog().size();
    client.peer->send(BuildTolvexTake(2, 4, 4, kReserved14));
    client.peer->close();
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == 0; }));
    const QString lines = eventLog().mid(logBefore);
    const qsizetype take = lines.indexOf(QLatin1String("Take - In:0003-->Out:0005"));
    const qsizetype close = lines.indexOf(QLatin1String("Client Disconnect"));
    ASSERT_GE(take, 0) << lines.toStdString();
    EXPECT_GT(close, take) << lines.toStdString();
    EXPECT_EQ(lines.count(QLatin1String("Client Disconnect")), 1);
}

TEST_F(ClosingClients, ABacklogSentBeforeTheCloseIsDecodedWholeWithoutHoldingUpTheOthers) {
    LoggedInClient live = loginRouterControl();
    // Each closing client takes one output of its own, through every input
    // in turn: far more than a connection is read ahead of its decoding.
    constexpr int kClosing = 3;
    constexpr int kTakes = 32000;
    std::vector<LoggedInClient> closing;
    std::vector<QByteArray> sending;
    std::map<int, QList<QByteArray>> expected;  // by output
    std::vector<int> closingSlots;
    for (int c = 0; c < kClosing; ++c) {
        closing.push_back(loginRouterControl());
        closingSlots.push_back(ctx.model.ClientSlotCount);
        QByteArray all;
        for (int i = 0; i < kTakes; ++i) {
            expected[c].push_back(BuildTolvexTake(i % kClosingChannels, c, 4, kReserved14));
            all += expected[c].back();
        }
        ASSERT_GT(all.size(), kReadHighWaterBytes);
        sending.push_back(all);
    }
    Takes takes = takesFromNow();
    const int disconnectLines = eventLog().count(QLatin1String("Client Disconnect"));

    // Everything is sent (as fast as the server lets it in), then closed.
    std::vector<qsizetype> sent(kClosing, 0);
    ASSERT_TRUE(PumpUntil([&] {
        live.peer->readAvailable();
        bool all = true;
        for (size_t c = 0; c < closing.size(); ++c) {
            if (!closing[c].peer) continue;
            sent[c] += closing[c].peer->trySend(sending[c].mid(sent[c], 256 * 1024));
            // A close with bytes unread (the maps of the takes) is a reset,
            // and a reset drops what the closing side's kernel has not sent:
            // the close waits until all of it has gone.
            if (sent[c] < sending[c].size() || closing[c].peer->unsentBytes() > 0) {
                all = false;
                continue;
            }
            closing[c].peer->close();
            closing[c].peer.reset();
        }
        return all && slotsDraining() > 0;
    }, 30000)) << "the server holds a closed client's slot while it decodes";

    // Meanwhile another client is served at once: one message per connection
    // and turn from now on, so the backlog surely outlasts the answer.
    ctx.decodeTimers->sliceNs = 0;
    const qsizetype mark = live.mark();
    live.peer->send(bytes({0xF5}));
    ASSERT_TRUE(PumpUntil([&] {
        live.peer->readAvailable();
        return live.peer->received().mid(mark).contains('\xF4');
    })) << "the poll is answered";
    EXPECT_GT(slotsDraining(), 0) << "before the backlog is worked off";

    // A new connection does not take a slot that is still being drained.
    std::vector<int> draining;
    for (int slot : closingSlots)
        if (ctx.model.ClientTable[static_cast<size_t>(slot)].PeerClosed) draining.push_back(slot);
    const int connectedBefore = ctx.model.ClientsConnected;
    auto newcomer = std::make_unique<LoopbackPeer>(clientPort);
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == connectedBefore + 1; }));
    int newcomerSlot = 0;
    for (int slot = 1; slot <= ctx.model.ClientSlotCount; ++slot) {
        const ClientInfo& r = ctx.model.ClientTable[static_cast<size_t>(slot)];
        if (r.InUse && !r.Admitted) newcomerSlot = slot;
    }
    EXPECT_EQ(std::count(draining.begin(), draining.end(), newcomerSlot), 0) << "slot " << newcomerSlot;
    ctx.decodeTimers->sliceNs = kDecodeSliceNs;

    ASSERT_TRUE(PumpUntil([&] {
        live.peer->readAvailable();
        newcomer->readAvailable();
        return takes.now().size() >= kClosing * kTakes && slotsDraining() == 0;
    }, 60000)) << takes.now().size() << " of " << kClosing * kTakes;
    std::map<int, QList<QByteArray>> arrived;
    for (const QByteArray& take : takes.now()) arrived[take[5] | (take[6] << 7)].push_back(take);
    for (int c = 0; c < kClosing; ++c) EXPECT_TRUE(arrived[c] == expected[c]) << "client " << c << ": every take, in order";
    EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines + kClosing);
    EXPECT_EQ(ctx.model.ClientsConnected, connectedBefore - kClosing + 1) << "the live client and the newcomer";
    EXPECT_FALSE(errorLog().contains(QLatin1String("Buffer Overflow")));
}
