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
        s.ctx.sends.busyRule().limits.unheardOpeningMs = kUnheardOpeningMs / kScale;
    }
    // The longest a peer that takes nothing keeps its connection (scaled):
    // its window's allowance (the slowest reader's time for the most a peer
    // holds and the rule's second), the time given for an opening not heard
    // of, and a look.
    qint64 boundMs() const {
        const PeerLimits& limits = s.ctx.sends.busyRule().limits;
        const qint64 allowance = kMostHeldBytes * 1000 / limits.slowestReaderBytesPerSecond + limits.busyAfterMs;
        return allowance + limits.unheardOpeningMs + limits.busyAfterMs;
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
        // Every segment of the peer's carries an acknowledgement; the
        // peer's own data comes with the answers.
        p.sinceAckMs = nowMs - last.atMs;
        p.sinceDataReceivedMs = p.sinceAckMs;
        *owed = sentBytes - last.taken;
        p.windowClosed = last.windowClosed && *owed > 0;
        p.notSent = p.windowClosed ? *owed : 0;
        p.unacked = p.windowClosed || *owed == 0 ? 0 : 1 + *owed / 1448;
        return p;
    }
};

// The kernel's longest retransmission time-out.
constexpr qint64 kLongestTimeOutMs = 120000;

// A send at fromMs and the kernel's tries after it at backed-off time-outs
// (rtoMs, doubled after each up to the longest), up to the first at or after
// backMs (the path clear again), or up to untilMs when it never clears.
std::vector<qint64> Tries(qint64 fromMs, qint64 rtoMs, qint64 backMs, qint64 untilMs = 0) {
    std::vector<qint64> out{fromMs};
    for (qint64 next = rtoMs; out.back() < std::max(backMs, untilMs); next = std::min(2 * next, kLongestTimeOutMs))
        out.push_back(out.back() + next);
    if (untilMs > 0) out.pop_back();
    return out;
}

// The window's allowance of a reader that takes spell bytes between its
// pauses.
qint64 Allowance(qint64 spell) { return kBusyAfterMs + spell * 1000 / kSlowestReaderBytesPerSecond; }

}  // namespace

// A peer judged from its kernel's figures over a case, looked at as the
// rule looks (four times a second while data waits): the verdict and its
// time. A client's peer and a console's are judged alike (the same
// PeerJudge; tests/server/peer_gone_test.cpp and the console tests show
// both ports follow it). A window that is open is never busy; a closed one
// stays closed until the peer says it opened, and a reader that stopped is
// dropped within its allowance and 5 s whichever of its probes are lost; a
// peer is gone only when nothing of it was heard for longer than a
// congested link's back-off leaves a live flow silent.
TEST(BusyRule, APeerIsJudgedByItsWindowAndByWhatItAcknowledges) {
    constexpr qint64 kRto = 204;      // the kernel's time-out on a quiet network
    constexpr qint64 kSpell = 65536;  // what the reader takes between two pauses
    const PeerLimits limits;
    // A reader that took spell and closed its window at 0, the kernel
    // probing the window at backed-off time-outs (0.2, 0.6, 1.4, 3.0, 6.2,
    // 12.6, 25.4, 51 s); answered marks the probes answered (the others, or
    // their answers, lost on the way). When it reads (readsAtMs >= 0), the
    // kernel sees its window open at windowSeenOpenAtMs (its window update,
    // or the next probe's answer when the update was lost).
    const auto pausing = [&](const std::vector<qint64>& answered, qint64 readsAtMs, qint64 windowSeenOpenAtMs,
                             qint64 spell) {
        Timeline t{{0}, {{-10, 0, false}, {0, spell, true}}, 4 * spell};
        for (qint64 at : answered) t.answers.push_back({at, spell, true});
        if (readsAtMs >= 0) {
            t.answers.push_back({windowSeenOpenAtMs, spell, false});
            t.dataSentMs.push_back(windowSeenOpenAtMs);
            t.answers.push_back({windowSeenOpenAtMs + 30, 2 * spell, true});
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
    // A panel's whole answer (1.6 MB) handed to the kernel at 0 beside a
    // thousand others on a shared link: its first flight and every try
    // after it are lost at the queue the other flows keep full, the kernel
    // backing off (cwnd 1) up to two minutes between tries, and the panel,
    // waiting for its answer, says nothing; the try at or after throughMs
    // gets through and the rest follows.
    const auto storm = [&](qint64 throughMs) {
        Timeline t{Tries(0, 300, throughMs), {{-10, 0, false}}, 1600000};
        const qint64 through = t.dataSentMs.back();
        t.answers.push_back({through + 40, 1448, false});
        for (qint64 at = through + 1000; at < through + 60000; at += 1000)
            t.answers.push_back({at, std::min<qint64>((at - through) * 40, 1600000), false});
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
    const qint64 allowance = Allowance(kSpell);  // 10.1 s
    const qint64 large = Allowance(2 * kSpell);  // 19.3 s
    const qint64 goal = 5000;                    // past the allowance, at the most
    const qint64 gone = limits.peerGoneAfterMs;  // 9 minutes
    const std::vector<qint64> early{200, 600, 1400, 3000, 6200};
    const auto with = [&](std::vector<qint64> more) {
        std::vector<qint64> all = early;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        // The panel's own segments refresh its kernel's last answer while the
        // answer is lost: an open window, never busy.
        {"the client's own segments during a loss", lossy(4000), 8000, QuietPeer::Reading, 0, 0},
        {"a loss that lasts 25 s", lossy(25000), 27000, QuietPeer::Reading, 0, 0},
        // Pauses of 8 s between reads of 64 KB: the probe at 6.2 s is lost,
        // and so is the window update of the read at 8 s; the next probe
        // (12.6 s) finds the window open: closed 12.6 s for an allowance of
        // 10.1 s, within the time given for an opening not heard of.
        {"a lost probe and a lost window update in a pause", pausing({200, 600, 1400, 3000}, 8000, 12600, kSpell),
         14000, QuietPeer::Reading, 0, 0},
        {"a pause whose probes all come back", pausing(early, 8000, 8000, kSpell), 9000, QuietPeer::Reading, 0, 0},
        // Readers that stopped: the probe answered past the allowance says
        // so, or the window stays closed without a word of opening.
        {"a reader that stopped", pausing(with({12600, 25400}), -1, -1, kSpell), 30000, QuietPeer::Busy, allowance,
         allowance + goal},
        {"a reader that stopped, the probe after its allowance lost", pausing(with({25400}), -1, -1, kSpell), 30000,
         QuietPeer::Busy, allowance, allowance + goal},
        {"a reader that stopped, every probe after 1.4 s lost", pausing({200, 600, 1400}, -1, -1, kSpell), 30000,
         QuietPeer::Busy, allowance, allowance + goal},
        {"a reader of 128 KB spells that stopped, probes at 12.6 and 25.4 s lost",
         pausing(with({51000}), -1, -1, 2 * kSpell), 60000, QuietPeer::Busy, large, large + goal},
        {"a reader of 128 KB spells that stopped, its probes answered",
         pausing(with({12600, 25400}), -1, -1, 2 * kSpell), 60000, QuietPeer::Busy, large, large + goal},
        // The tries back off past the outage: the answer comes at 51 s.
        {"an outage of 25 s", outage(25500), 60000, QuietPeer::Reading, 0, 0},
        {"an outage of 30 s", outage(30000), 60000, QuietPeer::Reading, 0, 0},
        // A storm of the server's own making: flows silent for minutes, in
        // steps of the kernel's back-off, then through.
        {"a flow in back-off behind a full queue for 90 s, then through", storm(90000), 300000, QuietPeer::Reading, 0,
         0},
        {"a flow in back-off behind a full queue for 6 minutes, then through", storm(369000), 500000,
         QuietPeer::Reading, 0, 0},
        // A pulled cable: nothing answers any more. Freed within 10 minutes
        // with the rule's looks (every 36 s without a queue).
        {"a pulled cable", Timeline{Tries(0, 200, 0, 700000), {{-10, 500, false}}, 900}, 700000, QuietPeer::Gone, gone,
         gone + 250},
        // A pulled cable while the window is closed: its probes answered
        // until 6.2 s, then nothing; no answer is no opening, so it is a
        // reader that stopped.
        {"a pulled cable under a closed window", pausing(early, -1, -1, kSpell), 120000, QuietPeer::Busy, allowance,
         allowance + goal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 owed = 0;
        PeerJudge judge(c.timeline.at(-10, &owed));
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
        if (c.verdict == QuietPeer::Busy) {
            EXPECT_EQ(judge.allowedClosedMs(limits), c.atLeastMs);
        }
        EXPECT_GE(judge.quietMs(), c.verdict == QuietPeer::Busy ? c.atLeastMs : gone);
    }
    EXPECT_LE(gone + gone / kGoneLooksPerBound, 10 * 60 * 1000) << "a pulled cable is freed within 10 minutes";
}
