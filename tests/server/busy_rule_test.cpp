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
        s.ctx.sends.busyRule().busyAfterMs = kBusyAfterMs / kScale;
        s.ctx.sends.busyRule().slowestReaderBytesPerSecond = kSlowestReaderBytesPerSecond * kScale;
    }
    // The longest a peer that takes nothing keeps its connection (scaled):
    // the slowest reader's time for the most a peer holds, the rule's second
    // and a look.
    qint64 boundMs() const {
        return kMostHeldBytes * 1000 / s.ctx.sends.busyRule().slowestReaderBytesPerSecond + 2 * kBusyAfterMs / kScale;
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

// The judgement of a peer past its deadline, from figures its kernel showed
// (TCP_INFO) in the cases that tell a reader that stopped from a network that
// loses segments and from a peer that is gone.
TEST(BusyRule, APeerPastItsDeadlineIsJudgedByWhatItsKernelShows) {
    struct Row {
        const char* name;
        TcpSocket::PeerState peer;
        qint64 quietMs;
        QuietPeer verdict;
    };
    const auto figures = [](qint64 sinceAckMs, qint64 sinceDataSentMs, qint64 unacked, int retransmits, int backoff,
                            qint64 rtoMs, bool windowClosed) {
        TcpSocket::PeerState p;
        p.sinceAckMs = sinceAckMs;
        p.sinceDataSentMs = sinceDataSentMs;
        p.unacked = unacked;
        p.retransmits = retransmits;
        p.backoff = backoff;
        p.rtoMs = rtoMs;
        p.windowClosed = windowClosed;
        return p;
    };
    const Row rows[] = {
        // Its window closed, everything sent acknowledged, its probes answered.
        {"a reader that stopped", figures(400, 420, 0, 0, 3, 204, true), 1100, QuietPeer::Busy},
        // A kernel that does not tell the window: nothing in flight is a full window.
        {"nothing in flight, window not told", figures(300, 350, 0, 0, 0, 204, false), 1100, QuietPeer::Busy},
        // Its kernel out of memory: it answers each segment sent again and keeps none.
        {"answering every segment sent again", figures(30, 200, 13, 6, 6, 6528, false), 5000, QuietPeer::Busy},
        // A panel's first flight partly lost at 2 Mbit/s: the greeting acknowledged,
        // 13 segments waiting, one sent again, the time-out backed off twice.
        {"the first flight partly lost", figures(1002, 400, 13, 1, 2, 816, false), 1002, QuietPeer::Recovering},
        {"segments still under way", figures(150, 20, 5, 0, 0, 230, false), 1050, QuietPeer::Recovering},
        {"recovering for twenty seconds", figures(20000, 3000, 40, 5, 5, 6528, false), 20000, QuietPeer::Recovering},
        // A peer silent long before the server had anything for it.
        {"silent before it was sent anything", figures(90000, 300, 13, 1, 1, 408, false), 1100, QuietPeer::Recovering},
        // A pulled cable: nothing acknowledged for the bound.
        {"nothing acknowledged for the bound", figures(kPeerGoneAfterMs, 2000, 40, 7, 7, 26112, false),
         kPeerGoneAfterMs, QuietPeer::Gone},
        {"a closed window whose probes go unanswered", figures(kPeerGoneAfterMs + 500, 9000, 0, 0, 6, 204, true),
         kPeerGoneAfterMs + 500, QuietPeer::Gone},
        // Sent again for the bound, the peer answering only now and then.
        {"recovery past the bound", figures(9000, 2000, 40, 8, 8, 52224, false), kPeerGoneAfterMs, QuietPeer::Busy},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(JudgeQuietPeer(r.peer, r.quietMs, kPeerGoneAfterMs), r.verdict);
    }
}
