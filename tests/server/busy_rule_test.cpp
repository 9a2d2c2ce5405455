// The busy rule against readers on real sockets, on the steady clock: a
// panel or a PC reading its answer at the speed of a network (1,460-byte
// segments, emulated on loopback, and the system's receive buffer) keeps
// its connection and gets every byte; one that takes nothing is dropped
// within the rule's bound, its queue freed.
//
// The rule's time limits are scaled down kScale times and every reader
// reads kScale times faster, so that the table runs in about a minute: a
// reader's quiet spells (a full buffer read down until its window reopens)
// and the rule's deadlines shrink alike.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/clock.h"
#include "server/busy_rule.h"
#include "server/send_ops.h"
#include "platform/tcp_socket.h"
#include "support/paced_reader.h"
#include "support/server_fixture.h"

namespace {

constexpr int kScale = 3;
// The kernel's least retransmission time-out, about, on loopback.
constexpr qint64 kMinimumTimeOutMs = 250;

// A server that greets nobody, its busy rule scaled down, on the steady
// clock.
struct ScaledServer {
    SteadyClock steady;
    Server s;
    ScaledServer() {
        s.ctx.clock = &steady;
        s.ctx.model.settings.SwitcherType = swPassThru;
        s.ctx.BindFamily();
        s.ctx.sends.busyRule().limits.busyAfterMs = kBusyAfterMs / kScale;
        s.ctx.sends.busyRule().limits.slowestReaderBytesPerSecond = kSlowestReaderBytesPerSecond * kScale;
    }
    // The longest a peer that takes nothing keeps its connection (scaled):
    // its window's allowance (the slowest reader's time for the most a peer
    // holds and the rule's second), until its kernel's next probe of the
    // window says it is still closed (the probes back off, doubling: the
    // first after the allowance comes before twice the allowance and a
    // time-out), and a look.
    qint64 boundMs() const {
        const qint64 allowance =
            kMostHeldBytes * 1000 / s.ctx.sends.busyRule().limits.slowestReaderBytesPerSecond + kBusyAfterMs / kScale;
        return 2 * allowance + kMinimumTimeOutMs + kBusyAfterMs / kScale;
    }
    // A logged-in client reading as pace says (scaled), once started.
    std::unique_ptr<PacedReader> admit(int segment, int receiveBuffer) {
        const int before = s.ctx.model.ClientsConnected;
        auto reader = std::make_unique<PacedReader>(s.conns.localPort(Connections::ClientPort), segment, receiveBuffer);
        EXPECT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == before + 1; }));
        s.ctx.model.ClientTable[static_cast<size_t>(s.ctx.model.ClientSlotCount)].Admitted = true;
        return reader;
    }
    static ReadPace Scaled(ReadPace pace) {
        pace.bytesPerSecond *= kScale;
        pace.pauseMs /= kScale;
        return pace;
    }
};

// count messages of size bytes, each starting with a byte of its own.
std::vector<QByteArray> Messages(int count, qsizetype size) {
    std::vector<QByteArray> out;
    for (int k = 0; k < count; ++k) {
        QByteArray m(size, '\0');
        for (qsizetype i = 0; i < size; ++i) m[i] = static_cast<char>((i * 7 + k) % 127);
        m[0] = static_cast<char>(0xC0 + k % 48);
        out.push_back(m);
    }
    return out;
}

}  // namespace

TEST(BusyRule, AReaderAtAnySpeedDownToTheSlowestGetsItsWholeAnswerAndOneThatTakesNothingIsDroppedInTime) {
    struct Row {
        const char* name;
        ReadPace pace;      // at full scale
        int segment;        // 0: loopback's own
        int receiveBuffer;  // 0: the system's
        bool kept;
    };
    const Row rows[] = {
        {"8 KB/s", {8000}, kNetworkSegment, 0, true},
        {"20 KB/s", {20000}, kNetworkSegment, 0, true},
        {"100 KB/s", {100000}, kNetworkSegment, 0, true},
        {"400 KB/s", {400000}, kNetworkSegment, 0, true},
        {"400 KB/s, one pause of 1.5 s", {400000, 64 * 1024, 1500}, kNetworkSegment, 0, true},
        {"8 KB/s, loopback segments", {8000}, 0, 0, true},
        {"8 KB/s, a 16 KB receive buffer", {8000}, kNetworkSegment, 16384, true},
        {"reads nothing", {0}, kNetworkSegment, 0, false},
        {"reads nothing, loopback segments", {0}, 0, 0, false},
        {"400 KB/s, then stops", {400000, -1, 0, 64 * 1024}, kNetworkSegment, 0, false},
    };
    ScaledServer scaled;
    Server& s = scaled.s;
    std::vector<std::unique_ptr<PacedReader>> readers;
    for (const Row& r : rows) readers.push_back(scaled.admit(r.segment, r.receiveBuffer));

    // An answer of 1.59 MB each, as a request for everything gets on a large
    // plant: many times the reader's buffer and what the kernel keeps for it
    // together, so the rest waits in the server's queue through many quiet
    // spells.
    const std::vector<QByteArray> answer = Messages(388, 4096);
    QByteArray whole;
    for (const QByteArray& m : answer) whole += m;
    QElapsedTimer since;
    since.start();
    for (size_t i = 0; i < readers.size(); ++i) {
        for (const QByteArray& m : answer) s.ctx.sends.SendToClient(m, static_cast<int>(i) + 1);
        readers[i]->start(ScaledServer::Scaled(rows[i].pace));
    }

    // When each was dropped, and when its peer last took something in (the
    // rule's time runs from then).
    std::vector<qint64> droppedAtMs(readers.size(), -1);
    std::vector<qint64> tookAtMs(readers.size(), 0);
    std::vector<qint64> taken(readers.size(), 0);
    const auto settled = [&] {
        bool all = true;
        for (size_t i = 0; i < readers.size(); ++i) {
            const int slot = static_cast<int>(i) + 1;
            const ClientInfo& c = s.client(slot);
            if (c.Locked) {
                if (droppedAtMs[i] < 0) droppedAtMs[i] = since.elapsed();
                continue;
            }
            if (const qint64 now = s.conns.clientSocket(slot)->peerState().taken; now != taken[i]) {
                taken[i] = now;
                tookAtMs[i] = since.elapsed();
            }
            if (!rows[i].kept || readers[i]->receivedBytes() < whole.size()) all = false;
        }
        return all;
    };
    const auto state = [&] {
        QString out;
        for (size_t i = 0; i < readers.size(); ++i)
            out += QStringLiteral("%1: %2 bytes%3\n")
                       .arg(QLatin1String(rows[i].name))
                       .arg(readers[i]->receivedBytes())
                       .arg(s.client(static_cast<int>(i) + 1).Locked ? QStringLiteral(", dropped") : QString());
        return (out + s.errorLog()).toStdString();
    };
    // Paced readers take a minute; the guard against a hang is their
    // progress (bytes read, clients dropped), not a deadline.
    const auto progress = [&] {
        qint64 n = 0;
        for (size_t i = 0; i < readers.size(); ++i) n += readers[i]->receivedBytes() + (droppedAtMs[i] >= 0 ? 1 : 0);
        return n;
    };
    ASSERT_TRUE(PumpWhileProgressing(settled, progress, static_cast<int>(5 * scaled.boundMs()))) << state();

    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const int slot = static_cast<int>(i) + 1;
        if (rows[i].kept) {
            EXPECT_TRUE(s.client(slot).InUse);
            EXPECT_FALSE(s.client(slot).Locked);
            EXPECT_TRUE(readers[i]->received() == whole) << "every byte, once, in order";
            continue;
        }
        EXPECT_LE(droppedAtMs[i] - tookAtMs[i], scaled.boundMs() + 500) << "dropped within the rule's bound";
        EXPECT_EQ(s.conns.clientSocket(slot)->queuedBytes(), 0) << "its queue freed";
    }
    const QString log = s.errorLog();
    EXPECT_EQ(log.count(QLatin1String("Socket Busy")), 3) << log.toStdString();
}

TEST(BusyRule, AClientThatAskedNothingAndReadsNothingIsDroppedOnceItStopsTakingTheChanges) {
    ScaledServer scaled;
    Server& s = scaled.s;
    auto reading = scaled.admit(kNetworkSegment, 0);
    auto stuck = scaled.admit(kNetworkSegment, 0);
    reading->start(ScaledServer::Scaled({100000}));
    stuck->start({0});

    // Changes to every client, as a switcher reporting takes sends them: a
    // 500-byte message every 5 ms, until the one that reads nothing is
    // dropped.
    const std::vector<QByteArray> changes = Messages(48, 500);
    QByteArray sent;
    int next = 0;
    QElapsedTimer since;
    qint64 queuedFromMs = -1;  // when changes first waited in its queue
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (s.client(2).Locked) return;
        const QByteArray& m = changes[static_cast<size_t>(next++ % 48)];
        s.ctx.sends.SendToAllClients(m);
        sent += m;
        if (queuedFromMs < 0 && s.conns.clientSocket(2)->queuedBytes() > 0) queuedFromMs = since.elapsed();
    });
    since.start();
    feed.start(5);
    ASSERT_TRUE(PumpUntil([&] { return s.client(2).Locked; }, 60000));
    const qint64 droppedAtMs = since.elapsed();
    feed.stop();
    // Its buffer and what the kernel keeps for it fill up at the feed's
    // pace (about 100 KB a second, some seconds), then changes wait in its
    // queue; from then on the rule's bound runs (from when its kernel last
    // sent it anything: sooner).
    ASSERT_GE(queuedFromMs, 0);
    EXPECT_LE(droppedAtMs - queuedFromMs, scaled.boundMs() + 500) << s.errorLog().toStdString();
    EXPECT_EQ(s.conns.clientSocket(2)->queuedBytes(), 0) << "its queue freed";
    ASSERT_TRUE(PumpUntil([&] { return reading->receivedBytes() >= sent.size(); }, 20000));
    EXPECT_TRUE(reading->received() == sent) << "the reader beside it gets every change, in order";
    EXPECT_TRUE(s.client(1).InUse);
}

namespace {

// What a peer's kernel showed over time, as the kernel's record tells it at
// each look: when it sent data (new or again), and when the peer answered,
// with what it had acknowledged by then and whether its window was closed.
struct Answer {
    qint64 atMs;
    qint64 taken;
    bool windowClosed;
};
struct Timeline {
    std::vector<qint64> dataSentMs;  // the first is the send that starts the case
    std::vector<Answer> answers;     // the first is the peer's state when the case starts
    qint64 sentBytes;                // what the kernel was given in all

    // The figures a look at nowMs reads.
    TcpSocket::PeerState at(qint64 nowMs, qint64* owed) const {
        qint64 lastSent = dataSentMs.front();
        for (qint64 t : dataSentMs)
            if (t <= nowMs) lastSent = t;
        Answer last = answers.front();
        for (const Answer& a : answers)
            if (a.atMs <= nowMs) last = a;
        TcpSocket::PeerState p;
        p.taken = last.taken;
        p.sinceDataSentMs = nowMs - lastSent;
        p.sinceAckMs = nowMs - last.atMs;
        *owed = sentBytes - last.taken;
        p.windowClosed = last.windowClosed && *owed > 0;
        p.notSent = p.windowClosed ? *owed : 0;
        p.unacked = p.windowClosed || *owed == 0 ? 0 : 1 + *owed / 1448;
        return p;
    }
};

// A send at fromMs and the kernel's tries after it at backed-off time-outs
// (rtoMs, doubled after each), up to the first at or after backMs (the
// network back), or up to untilMs when it never comes back.
std::vector<qint64> Tries(qint64 fromMs, qint64 rtoMs, qint64 backMs, qint64 untilMs = 0) {
    std::vector<qint64> out{fromMs};
    for (qint64 next = rtoMs; out.back() < std::max(backMs, untilMs) && out.back() <= 300000; next *= 2)
        out.push_back(out.back() + next);
    if (untilMs > 0) out.pop_back();
    return out;
}

}  // namespace

// A client's peer judged from its kernel's figures over a case, looked at
// as the rule looks (four times a second while data waits): the verdict
// and its time. A window that is open is never busy; a closed one counts
// only as long as the peer says it is closed; a peer is gone only when no
// new data is acknowledged for longer than TCP's back-off after an outage of
// 30 s.
TEST(BusyRule, APeerIsJudgedByItsWindowAndByWhatItAcknowledges) {
    constexpr qint64 kRto = 204;      // the kernel's time-out on a quiet network
    constexpr qint64 kSpell = 65536;  // what the reader takes between two pauses
    const PeerLimits limits;
    // A reader that took kSpell and closed its window at 0, the kernel
    // probing the window at backed-off time-outs; answered marks the probes
    // answered (the others, or their answers, lost on the way).
    const auto pausing = [&](const std::vector<qint64>& answered, qint64 readsAtMs, qint64 windowSeenOpenAtMs) {
        Timeline t{{0}, {{-10, 0, false}, {0, kSpell, true}}, 4 * kSpell};
        for (qint64 at : answered) t.answers.push_back({at, kSpell, true});
        if (readsAtMs >= 0) {
            t.answers.push_back({windowSeenOpenAtMs, kSpell, false});
            t.dataSentMs.push_back(windowSeenOpenAtMs);
            t.answers.push_back({windowSeenOpenAtMs + 30, 2 * kSpell, true});
        }
        return t;
    };
    // A panel's answer of 60 KB sent at 0 whose first flight is lost; the
    // kernel sends it again at backed-off time-outs; the panel's kernel
    // answers (acknowledging nothing new) whenever the panel sends its
    // request again, once a second; the answer gets through at throughAtMs.
    const auto lossy = [&](qint64 backMs) {
        Timeline t{Tries(0, kRto, backMs), {{-5, 0, false}}, 61440};
        const qint64 through = t.dataSentMs.back();
        for (qint64 at = 1000; at < through; at += 1000) t.answers.push_back({at, 0, false});
        t.answers.push_back({through + 20, 61440, false});
        return t;
    };
    // A take map and keep-alive bytes sent at 0, as the network goes for
    // backMs: nothing the kernel sends again (backing off from the least
    // time-out) is answered until the first try after it is back.
    const auto outage = [&](qint64 backMs) {
        Timeline t{Tries(0, 200, backMs), {{-10, 500, false}}, 900};
        t.answers.push_back({t.dataSentMs.back() + 10, 900, false});
        return t;
    };
    struct Case {
        const char* name;
        Timeline timeline;
        qint64 untilMs;
        QuietPeer verdict;  // the first that is not Reading (Reading: none)
        qint64 atLeastMs;   // when it comes, at the earliest and at the latest
        qint64 atMostMs;
    };
    const Case cases[] = {
        // The panel's own segments refresh its kernel's last answer while the
        // answer is lost: an open window, never busy.
        {"the client's own segments during a loss", lossy(4000), 8000, QuietPeer::Reading, 0, 0},
        {"a loss that lasts 25 s", lossy(25000), 27000, QuietPeer::Reading, 0, 0},
        // Pauses of 8 s between reads of 64 KB: the probe at 6.2 s is lost,
        // and so is the window update of the read at 8 s; the next probe
        // (12.6 s) finds the window open. The window said it was closed for
        // 3 s.
        {"a lost probe and a lost window update in a pause", pausing({200, 600, 1400, 3000}, 8000, 12600), 14000,
         QuietPeer::Reading, 0, 0},
        {"a pause whose probes all come back", pausing({200, 600, 1400, 3000, 6200}, 8000, 8000), 9000,
         QuietPeer::Reading, 0, 0},
        // A reader that stopped: its window said closed at 12.6 s, past its
        // allowance (10.1 s for 64 KB).
        {"a reader that stopped", pausing({200, 600, 1400, 3000, 6200, 12600, 25400}, -1, -1), 30000, QuietPeer::Busy,
         12600, 12600 + 250},
        // The tries back off past the outage: the answer comes at 51 s.
        {"an outage of 25 s", outage(25500), 60000, QuietPeer::Reading, 0, 0},
        {"an outage of 30 s", outage(30000), 60000, QuietPeer::Reading, 0, 0},
        // A pulled cable: nothing answers any more.
        {"a pulled cable", Timeline{Tries(0, 200, 0, 200000), {{-10, 500, false}}, 900}, 120000, QuietPeer::Gone,
         limits.peerGoneAfterMs, limits.peerGoneAfterMs + 250},
        // A pulled cable while the window is closed: its probes answered
        // until 6.2 s, then nothing; gone once nothing was heard for the bound.
        {"a pulled cable under a closed window", pausing({200, 600, 1400, 3000, 6200}, -1, -1), 120000, QuietPeer::Gone,
         6200 + limits.peerGoneAfterMs, 6200 + limits.peerGoneAfterMs + 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 owed = 0;
        PeerJudge judge(-10, c.timeline.at(-10, &owed));
        QuietPeer verdict = QuietPeer::Reading;
        qint64 at = 0;
        for (; at <= c.untilMs && verdict == QuietPeer::Reading; at += 250) {
            const TcpSocket::PeerState peer = c.timeline.at(at, &owed);
            verdict = judge.look(at, peer, owed, limits);
        }
        at -= 250;
        EXPECT_EQ(verdict, c.verdict) << "at " << at << " ms, its quiet " << judge.quietMs() << " ms";
        if (c.verdict == QuietPeer::Reading) continue;
        EXPECT_GE(at, c.atLeastMs);
        EXPECT_LE(at, c.atMostMs);
        EXPECT_GE(judge.quietMs(),
                  c.verdict == QuietPeer::Busy ? judge.allowedClosedMs(limits) : limits.peerGoneAfterMs);
    }
}
