// Clients that send their last messages and close at once, over the whole
// server on loopback (the fake Tolvex switcher records what reaches it):
// what a client sent before it closed is decoded before its slot is
// released, however it closes and however much it sent.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "model/request_masks.h"
#include "server/decode_timers.h"
#include "server/socket_reads.h"
#include "support/client_messages.h"
#include "support/fake_tolvex_full_state.h"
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
        std::vector<qsizetype> marks;
        for (LoggedInClient& client : clients) marks.push_back(client.mark());

        // Each sends one take and closes with no turn of the server's loop in
        // between: the server finds the bytes and the close together.
        QList<QByteArray> expected;
        for (int i = 0; i < kClients; ++i) {
            expected << BuildTolvexTake(i % kClosingChannels, i / kClosingChannels, 4, kReserved14);
            clients[static_cast<size_t>(i)].peer->send(expected.back());
            End(*clients[static_cast<size_t>(i)].peer, c.how);
        }
        ASSERT_TRUE(PumpUntil([&] { return takes.now().size() >= kClients; }, 10000))
            << takes.now().size() << " of " << kClients << " takes";
        QList<QByteArray> arrived = takes.now();
        std::sort(arrived.begin(), arrived.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(arrived, expected) << "every take, once";
        // The switcher reports each take it made: each goes to every client
        // as a one-output map.
        for (const QByteArray& take : arrived) switcher.send(take);
        if (c.how == Close::ShutdownWrite) {
            // A client that only ended its sending half still reads: its
            // take's map comes back to it (with everyone else's), and its
            // connection stays until it closes the rest.
            for (size_t i = 0; i < clients.size(); ++i) {
                LoggedInClient& client = clients[i];
                const auto maps = [&] {
                    client.peer->readAvailable();
                    const QList<QByteArray> units = client.units(marks[i]);
                    return std::count_if(units.begin(), units.end(),
                                         [](const QByteArray& u) { return static_cast<quint8>(u[0]) == 0xF6; });
                };
                EXPECT_TRUE(PumpUntil([&] { return maps() >= kClients; })) << "client " << i << ": " << maps();
            }
            EXPECT_EQ(ctx.model.ClientsConnected, kClients);
            EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines);
            for (LoggedInClient& client : clients) client.peer->close();
        }
        // A client gone entirely is ended when the next send to it (a map, a
        // keep-alive) meets its reset.
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == 0; }, 10000))
            << ctx.model.ClientsConnected << " connected";
        EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines + kClients)
            << "one line for each close";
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
    // Guarded by progress (bytes sent, takes decoded), not by a deadline.
    const auto progress = [&] {
        qsizetype n = static_cast<qsizetype>(takes.now().size());
        for (qsizetype s : sent) n += s;
        return n;
    };
    ASSERT_TRUE(PumpWhileProgressing(
        [&] {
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
        },
        progress))
        << "the server holds a closed client's slot while it decodes";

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

    ASSERT_TRUE(PumpWhileProgressing(
        [&] {
            live.peer->readAvailable();
            newcomer->readAvailable();
            return takes.now().size() >= kClosing * kTakes && slotsDraining() == 0;
        },
        progress))
        << takes.now().size() << " of " << kClosing * kTakes;
    std::map<int, QList<QByteArray>> arrived;
    for (const QByteArray& take : takes.now()) arrived[take[5] | (take[6] << 7)].push_back(take);
    for (int c = 0; c < kClosing; ++c)
        EXPECT_TRUE(arrived[c] == expected[c]) << "client " << c << ": every take, in order";
    EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines + kClosing);
    EXPECT_EQ(ctx.model.ClientsConnected, connectedBefore - kClosing + 1) << "the live client and the newcomer";
    EXPECT_FALSE(errorLog().contains(QLatin1String("Buffer Overflow")));
}

namespace {

constexpr int kSystemChannels = 64;

// A client's messages from byte `from` on, keep-alives left out; also the
// bytes after its last whole message (a frame cut short).
std::vector<QByteArray> MessagesOf(LoggedInClient& c, qsizetype from, qsizetype* leftOver = nullptr) {
    c.peer->readAvailable();
    std::vector<QByteArray> out;
    qsizetype whole = 0;
    for (const QByteArray& u : c.units(from)) {
        whole += u.size();
        if (u.size() > 1) out.push_back(u);
    }
    if (leftOver) *leftOver = c.peer->received().size() - from - whole;
    return out;
}

}  // namespace

// A switcher with a whole system, for clients that ask for everything.
struct HalfClosingClients : ::testing::Test, ProgramOnLoopback {
    void SetUp() override {
        ScriptFullState(switcher, FakeTolvexSystemOf(kSystemChannels));
        ASSERT_TRUE(start());
        ASSERT_TRUE(PumpUntil(
            [&] {
                return ctx.model.SwitcherDataReady && ctx.model.requests.InfoRequestMask.word(1) == 0 &&
                       ctx.model.requests.InfoRequestMask.word(2) == 0 &&
                       ctx.model.state.OutputCount == kSystemChannels;
            },
            20000));
    }
    void TearDown() override { stop(); }
};

TEST_F(HalfClosingClients, AClientThatEndsItsSendingSideGetsItsWholeAnswerAndTheChangesUntilItCloses) {
    // Everything the state picture answers (the kinds only the switcher
    // answers left out).
    const QByteArray everything =
        InfoRequestWords(0x0FFFFFFE, 0x0FFFFFFF & ~RequestWordFor(2, {reqCData, reqMixMinusInfo, reqIPAddrConfigSlot,
                                                                      reqIPServerConfigSlot, reqMACAddressSlot}));
    LoggedInClient open = loginRouterControl();
    LoggedInClient half = loginRouterControl();
    LoggedInClient taker = loginRouterControl();
    const qsizetype openMark = open.mark();
    const qsizetype halfMark = half.mark();
    // Both ask at once; one of them then shuts its sending side, as `nc -N`
    // and one-shot scripts do, and goes on reading.
    open.peer->send(everything);
    half.peer->send(everything);
    half.peer->shutdownWrite();
    // Its answer is the one the open client gets, message for message, none
    // cut short.
    QElapsedTimer waited;
    waited.start();
    for (size_t answered = 0;;) {
        PumpFor(300);
        const size_t now = MessagesOf(open, openMark).size();
        if (now > 0 && now == answered && MessagesOf(half, halfMark).size() >= now) break;
        answered = now;
        ASSERT_LT(waited.elapsed(), 30000) << "the answers do not end";
    }
    const std::vector<QByteArray> answer = MessagesOf(open, openMark);
    ASSERT_GT(answer.size(), 40u);
    qsizetype cut = 0;
    EXPECT_TRUE(MessagesOf(half, halfMark, &cut) == answer);
    EXPECT_EQ(cut, 0) << "no frame cut short";

    // Later changes reach it too.
    const qsizetype changesMark = half.mark();
    const qsizetype takerMark = taker.mark();
    const auto maps = [](LoggedInClient& c, qsizetype from) {
        const std::vector<QByteArray> m = MessagesOf(c, from);
        return std::count_if(m.begin(), m.end(), [](const QByteArray& u) { return static_cast<quint8>(u[0]) == 0xF6; });
    };
    for (int i = 0; i < 5; ++i) {
        const QByteArray take = BuildTolvexTake(i, 10 + i, 4, kReserved14);
        switcher.expect(take, take);
        taker.peer->send(take);
        ASSERT_TRUE(PumpUntil([&] { return maps(taker, takerMark) > i; })) << "take " << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return maps(half, changesMark) >= 5; })) << maps(half, changesMark);
    EXPECT_TRUE(ctx.model.ClientTable[2].InUse);

    // Once it closes entirely, the next send to it (a keep-alive at the
    // latest) meets its reset and its slot is released, with one line.
    const int disconnectLines = eventLog().count(QLatin1String("Client Disconnect"));
    const int connected = ctx.model.ClientsConnected;
    half.peer->close();
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == connected - 1; }, 5000));
    EXPECT_FALSE(ctx.model.ClientTable[2].InUse);
    EXPECT_EQ(eventLog().count(QLatin1String("Client Disconnect")), disconnectLines + 1);
}

TEST_F(ClosingClients, AClientThatIsNotLoggedInIsLetGoOnceItsAnswersHaveGone) {
    const int connected = ctx.model.ClientsConnected;
    LoopbackPeer peer(clientPort);
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == connected + 1; }));
    // Its greeting reaches it, then the end of the stream.
    peer.shutdownWrite();
    ASSERT_TRUE(peer.waitForClose());
    const QList<QByteArray> units = ClientUnits(peer.received());
    qsizetype whole = 0;
    for (const QByteArray& u : units) whole += u.size();
    EXPECT_EQ(whole, peer.received().size()) << "its greeting, whole: " << hex(peer.received()).toStdString();
    EXPECT_EQ(units.value(0), BuildClientTypeRequest());
    EXPECT_EQ(ctx.model.ClientsConnected, connected);
}
