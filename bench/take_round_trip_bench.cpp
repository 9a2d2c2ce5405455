// The round trip of a client's take over loopback: a router-control client
// sends a take, the server relays it to the switcher, the switcher reports
// it back, and the one-output crosspoint map reaches every logged-in client.
// Measured from the send until the last client holds the whole map, with 1,
// 10, 100 and 1000 clients; reported as the median and the 99th percentile.
//
// Anchor, in the same run and on the same loop: a bare relay (raw sockets,
// no model, no logs) that passes the take to a switcher of its own and sends
// the same map to the same number of clients when the switcher reports it.
// Server and relay take turns, round by round, so a machine loaded by other
// work weighs on both alike; ratio_median and ratio_p99 are server / relay.
//
// The server is the program's own assembly (ServerModule, started from a
// settings file in a scratch folder, event log on as by default); each
// switcher is a minimal TCP peer in this program that answers polls and
// echoes takes, as a Tolvex switcher reports the takes it makes. Everything
// shares the one event-loop thread, as the server does.
//
// Also here: the round trip beside four clients that never read
// (BM_TakeRoundTripBesideStuckReaders), and a burst of 100,000 take reports
// from the switcher until the clients hold every map, with a client's takes
// meanwhile (BM_SwitcherBurst; its switcher runs on a thread of its own).
#include <benchmark/benchmark.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/send_ops.h"
#include "switchers/tolvex/builders.h"

namespace {

using bench::Client;
using bench::NowNs;
using bench::Spin;

constexpr int kOutput = 4;

// Answers polls and echoes takes; everything else goes unanswered.
class EchoSwitcher : public QObject {
public:
    EchoSwitcher() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("switcher listen");
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            socket_ = server_.nextPendingConnection();
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket_, &QTcpSocket::readyRead, this, &EchoSwitcher::onReadyRead);
            // A whole message of a switcher's of its own accord (a take
            // report on an output no round trip uses): the link is made.
            socket_->write(BuildTolvexTake(1, 0, 4, 0x3FFF));
        });
    }
    quint16 port() const { return server_.serverPort(); }
    bool connected() const { return socket_ != nullptr; }
    // Bytes the switcher sends of its own accord, pieceBytes at a time: a
    // piece in a turn of the event loop when more(bytes sent so far) says
    // so (each piece is written as its socket drains); its answers go
    // between two pieces. pieceBytes cuts bytes at frame boundaries.
    void send(const QByteArray& bytes, qsizetype pieceBytes, std::function<bool(qsizetype)> more) {
        toSend_ = bytes;
        sentUpTo_ = 0;
        pieceBytes_ = pieceBytes;
        more_ = std::move(more);
        if (!pacer_) {
            pacer_ = new QTimer(this);
            pacer_->setInterval(0);
            connect(pacer_, &QTimer::timeout, this, [this] {
                if (!more_(sentUpTo_)) return;
                const qsizetype n = std::min(pieceBytes_, toSend_.size() - sentUpTo_);
                socket_->write(toSend_.constData() + sentUpTo_, n);
                sentUpTo_ += n;
                if (sentUpTo_ >= toSend_.size()) pacer_->stop();
            });
        }
        pacer_->start();
    }

private:
    void onReadyRead() {
        pending_ += socket_->readAll();
        QByteArray answer;
        for (;;) {
            if (pending_.isEmpty()) break;
            const auto b = static_cast<quint8>(pending_[0]);
            if (b == 0xF5) {
                answer += '\xF4';
                pending_.remove(0, 1);
                continue;
            }
            const qsizetype end = pending_.indexOf('\xFF');
            if (end < 0) break;
            const QByteArray unit = pending_.left(end + 1);
            pending_.remove(0, end + 1);
            if (b == 0xFE) answer += unit;
        }
        if (!answer.isEmpty()) socket_->write(answer);
    }

    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    QByteArray pending_;
    QTimer* pacer_ = nullptr;
    QByteArray toSend_;
    qsizetype sentUpTo_ = 0;
    qsizetype pieceBytes_ = 0;
    std::function<bool(qsizetype)> more_;
};

// The switcher of the burst, on a thread of its own as a switcher is a
// device of its own: the server's event loop does not decide when it reads
// the takes the server relays or writes its next piece. It answers polls,
// echoes takes (noting when it echoed the last one), and sends a burst
// pieceBytes at a time: the next piece once the server has decoded all but
// half a piece of what went before (setDecoded, from the measuring thread).
// Everything it sends goes in the order it was made.
class BurstSwitcher : public bench::PeerThread {
public:
    BurstSwitcher() {
        start([this](int fd) { serve(fd); });
    }
    ~BurstSwitcher() { stop(); }

    // bytes must outlive the burst.
    void startBurst(const QByteArray* bytes, qsizetype pieceBytes) {
        pieceBytes_ = pieceBytes;
        decoded_ = 0;
        burst_.store(bytes);
        wake();
    }
    // The bytes of the burst the server has decoded so far.
    void setDecoded(qint64 bytes) {
        if (decoded_.exchange(bytes) != bytes) wake();
    }
    qint64 echoedAtNs() const { return echoedAtNs_.load(); }

private:
    void serve(int fd) {
        // A whole message of a switcher's of its own accord (a take report
        // on an output no take of the bench uses): the link is made.
        QByteArray out = BuildTolvexTake(1, 0, 4, 0x3FFF);
        QByteArray in;
        const QByteArray* burst = nullptr;
        qsizetype sentUpTo = 0;
        while (!stopping()) {
            if (pollWithWake(fd, static_cast<short>(POLLIN | (out.isEmpty() ? 0 : POLLOUT))) < 0) return;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) break;
                in.append(buf, n);
            }
            for (;;) {
                if (in.isEmpty()) break;
                if (static_cast<quint8>(in[0]) == 0xF5) {
                    out += '\xF4';
                    in.remove(0, 1);
                    continue;
                }
                const qsizetype end = in.indexOf('\xFF');
                if (end < 0) break;
                if (static_cast<quint8>(in[0]) == 0xFE) {
                    out += in.left(end + 1);
                    echoedAtNs_ = NowNs();
                }
                in.remove(0, end + 1);
            }
            if (const QByteArray* next = burst_.exchange(nullptr)) {
                burst = next;
                sentUpTo = 0;
            }
            const qsizetype piece = pieceBytes_.load();
            if (burst && sentUpTo < burst->size() && decoded_.load() >= sentUpTo - piece / 2) {
                const qsizetype n = std::min(piece, burst->size() - sentUpTo);
                out.append(burst->constData() + sentUpTo, n);
                sentUpTo += n;
            }
            while (!out.isEmpty()) {
                const ssize_t n =
                    ::send(fd, out.constData(), static_cast<size_t>(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) break;
                out.remove(0, n);
            }
        }
    }

    std::atomic<const QByteArray*> burst_{nullptr};
    std::atomic<qsizetype> pieceBytes_{0};
    std::atomic<qint64> decoded_{0};
    std::atomic<qint64> echoedAtNs_{0};
};

QByteArray OneOutputMap(int input) {
    return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(kOutput).u14(1).u7(0).u7(0).u14(input).u14(1024).u14(0x3FFF).finish();
}

// Every whole frame (up to its 0xFF) at the front of buffer, removed.
template <class Take>
void CutFrames(QByteArray& buffer, Take take) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\xFF', start);
        if (end < 0) break;
        take(buffer.constData() + start, end + 1 - start);
        start = end + 1;
    }
    buffer.remove(0, start);
}

// The anchor: accepts clients, passes their takes to its switcher and, for
// every take the switcher reports, sends the one-output map to every client.
class BareRelay {
public:
    explicit BareRelay(quint16 switcherPort) {
        listenFd_ = bench::ListenOnLoopback(port_, SOCK_STREAM | SOCK_NONBLOCK);
        accept_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
        QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] { acceptAll(); });

        Client link(switcherPort);  // connect, then keep the descriptor
        switcherFd_ = ::dup(link.fd());
        switcher_ = std::make_unique<QSocketNotifier>(switcherFd_, QSocketNotifier::Read);
        QObject::connect(switcher_.get(), &QSocketNotifier::activated, [this] { readSwitcher(); });
    }
    ~BareRelay() {
        for (auto& c : clients_) ::close(c.fd);
        ::close(switcherFd_);
        ::close(listenFd_);
    }
    quint16 port() const { return port_; }
    int clientCount() const { return static_cast<int>(clients_.size()); }

private:
    struct Peer {
        int fd;
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray pending;
    };

    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            const size_t index = clients_.size();
            QObject::connect(n.get(), &QSocketNotifier::activated, [this, index] { readClient(index); });
            clients_.push_back({fd, std::move(n), {}});
        }
    }
    static bool readInto(int fd, QByteArray& pending) {
        char buf[16384];
        ssize_t n;
        bool any = false;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            pending.append(buf, n);
            any = true;
        }
        return any;
    }
    void readClient(size_t index) {
        Peer& p = clients_[index];
        readInto(p.fd, p.pending);
        CutFrames(p.pending, [&](const char* frame, qsizetype n) {
            if (static_cast<quint8>(frame[0]) == 0xFE) ::send(switcherFd_, frame, static_cast<size_t>(n), MSG_NOSIGNAL);
        });
    }
    void readSwitcher() {
        readInto(switcherFd_, fromSwitcher_);
        // Lone poll answers are dropped.
        while (!fromSwitcher_.isEmpty() && static_cast<quint8>(fromSwitcher_[0]) == 0xF4) fromSwitcher_.remove(0, 1);
        CutFrames(fromSwitcher_, [&](const char* frame, qsizetype n) {
            if (static_cast<quint8>(frame[0]) != 0xFE || n < 7) return;
            const int input = (frame[3] & 0x7F) | ((frame[4] & 0x7F) << 7);
            const QByteArray map = OneOutputMap(input);
            for (Peer& c : clients_)
                ::send(c.fd, map.constData(), static_cast<size_t>(map.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    }

    int listenFd_ = -1;
    int switcherFd_ = -1;
    quint16 port_ = 0;
    std::unique_ptr<QSocketNotifier> accept_;
    std::unique_ptr<QSocketNotifier> switcher_;
    std::vector<Peer> clients_;
    QByteArray fromSwitcher_;
};

// One take from the first client until every client holds the map; the
// time in seconds, or a negative value when a client never received it.
double RoundTrip(std::vector<std::unique_ptr<Client>>& clients, int input) {
    const QByteArray map = OneOutputMap(input);
    for (auto& c : clients) {
        c->read();
        c->received.clear();
    }
    std::vector<Client*> waiting;
    for (auto& c : clients) waiting.push_back(c.get());

    QElapsedTimer t;
    t.start();
    clients.front()->send(BuildTolvexTake(input, kOutput, 4, 0x3FFF));
    // One poll() over the clients still waiting per turn of the loop, so
    // that the measuring side costs little next to the server.
    std::vector<pollfd> fds;
    std::vector<Client*> still;
    const bool arrived = Spin([&] {
        fds.clear();
        for (Client* c : waiting) fds.push_back({c->fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
        still.clear();
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (fds[i].revents != 0) waiting[i]->read();
            if (!waiting[i]->received.contains(map)) still.push_back(waiting[i]);
        }
        waiting.swap(still);
        return waiting.empty();
    });
    return arrived ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
}

// One round trip on each of two sides (their times, as RoundTrip gives
// them); the order alternates with the round, so that neither side always
// runs right after the other, and so does the input taken.
std::pair<double, double> AlternatingRound(int round, std::vector<std::unique_ptr<Client>>& a,
                                           std::vector<std::unique_ptr<Client>>& b) {
    const int input = 1 + (round % 2);
    if (round % 2 == 0) {
        const double first = RoundTrip(a, input);
        return {first, RoundTrip(b, input)};
    }
    const double first = RoundTrip(b, input);
    return {RoundTrip(a, input), first};
}

void BM_TakeRoundTrip(benchmark::State& state) {
    const int clientCount = static_cast<int>(state.range(0));
    bench::RaiseDescriptorLimit();
    EchoSwitcher serverSwitcher;
    EchoSwitcher relaySwitcher;
    bench::ScratchServer server(serverSwitcher.port());
    if (!Spin([&] { return serverSwitcher.connected() && server.ctx.model.SwitcherTcpConnected; })) {
        state.SkipWithError("no switcher link");
        return;
    }
    BareRelay relay(relaySwitcher.port());
    if (!Spin([&] { return relaySwitcher.connected(); })) {
        state.SkipWithError("no relay link");
        return;
    }

    std::vector<std::unique_ptr<Client>> serverClients;
    std::vector<std::unique_ptr<Client>> relayClients;
    try {
        for (int i = 0; i < clientCount; ++i) {
            serverClients.push_back(server.admitClient());
            relayClients.push_back(std::make_unique<Client>(relay.port()));
            if (!Spin([&] { return relay.clientCount() == i + 1; })) throw std::runtime_error("relay accept");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::vector<double> serverMs;
    std::vector<double> relayMs;
    int round = 0;
    for (auto _ : state) {
        const auto [s, r] = AlternatingRound(round++, serverClients, relayClients);
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? "a server client never received the map"
                                      : "a relay client never received the map");
            return;
        }
        state.SetIterationTime(s);
        serverMs.push_back(s * 1e3);
        relayMs.push_back(r * 1e3);
    }
    state.counters["clients"] = clientCount;
    bench::ReportBesideAnchor(state, serverMs, relayMs, "relay", 0.99, "p99", "ms");
}
BENCHMARK(BM_TakeRoundTrip)->Arg(1)->Arg(10)->Arg(100)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeRoundTrip)->Arg(1000)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// A reading client's take round trip on a server where four clients have
// stopped reading, beside the same round trip on a server where every client
// reads, in the same run and on the same loop, rounds alternating. The stuck
// clients connect first, so every broadcast meets them before the reader.
// Argument 0: their kernel buffers shrunk, so that they are full after a few
// maps (the busy rule drops them after about a second); 1: the system's
// buffers, on a network's segments (emulated on loopback), each stuck with a
// backlog of a megabyte (a reader that stopped in the middle of a large
// answer), which the busy rule gives the time a slow reader would need.
// Reported: median and worst of each, and ratio_worst = with / without.
void BM_TakeRoundTripBesideStuckReaders(benchmark::State& state) {
    constexpr int kStuck = 4;
    constexpr int kSmallBuffer = 4096;
    constexpr int kNetworkSegment = 1460;
    const bool systemBuffers = state.range(0) == 1;
    EchoSwitcher plainSwitcher;
    EchoSwitcher stuckSwitcher;
    bench::ScratchServer plain(plainSwitcher.port());
    bench::ScratchServer stuck(stuckSwitcher.port());
    if (!Spin([&] {
            return plainSwitcher.connected() && stuckSwitcher.connected() && plain.ctx.model.SwitcherTcpConnected &&
                   stuck.ctx.model.SwitcherTcpConnected;
        })) {
        state.SkipWithError("no switcher link");
        return;
    }
    std::vector<std::unique_ptr<Client>> stuckOnes;
    std::vector<std::unique_ptr<Client>> plainReader;
    std::vector<std::unique_ptr<Client>> stuckReader;
    try {
        for (int i = 0; i < kStuck; ++i) {
            if (systemBuffers) {
                stuckOnes.push_back(stuck.admitClient(0, kNetworkSegment));
                stuck.ctx.sends.SendToClient(QByteArray(1 << 20, '\x01'), i + 1);
            } else {
                stuckOnes.push_back(stuck.admitClient(kSmallBuffer));
                stuck.ctx.connections->clientSocket(i + 1)->setSendBufferSize(kSmallBuffer);
            }
        }
        plainReader.push_back(plain.admitClient());
        stuckReader.push_back(stuck.admitClient());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::vector<double> withMs;
    std::vector<double> withoutMs;
    int round = 0;
    for (auto _ : state) {
        const auto [with, without] = AlternatingRound(round++, stuckReader, plainReader);
        if (with < 0 || without < 0) {
            state.SkipWithError("a reader never received the map");
            return;
        }
        state.SetIterationTime(with);
        withMs.push_back(with * 1e3);
        withoutMs.push_back(without * 1e3);
    }
    const double worst = *std::max_element(withMs.begin(), withMs.end());
    const double worstWithout = *std::max_element(withoutMs.begin(), withoutMs.end());
    state.counters["median_ms"] = bench::Percentile(withMs, 0.5);
    state.counters["worst_ms"] = worst;
    state.counters["none_stuck_median_ms"] = bench::Percentile(withoutMs, 0.5);
    state.counters["none_stuck_worst_ms"] = worstWithout;
    state.counters["ratio_worst"] = worstWithout > 0 ? worst / worstWithout : 0;
    int locked = 0;
    for (const ClientInfo& c : stuck.ctx.model.ClientTable) locked += c.Locked ? 1 : 0;
    state.counters["stuck_dropped"] = locked;
}
BENCHMARK(BM_TakeRoundTripBesideStuckReaders)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A burst of take reports from the switcher until every client holds the
// one-output map of every take: 100,000 takes (900,000 bytes, more than
// twice the switcher buffer's limit of 350,000 bytes), written 2,000 reports
// at a time, each piece once the server has made the maps of all but half a
// piece of what was written before, so that the switcher's reports of the
// client's takes wait behind little of the burst and the maps pile up on
// the clients' side as fast as the server makes them. Meanwhile the first client takes an output the burst leaves
// alone, again and again, each take once the map of the one before has arrived. Reported: the burst's size, the time,
// takes per second, and the round trips of the takes meanwhile (take_median_ms, take_worst_ms, takes_measured), and how
// many of the burst's maps reached the taker between a take and its map (maps_ahead_median: the switcher's reports that
// went before its report of the take). Argument: the clients, all reading.
void BM_SwitcherBurst(benchmark::State& state) {
    constexpr int kTakes = 100000;
    constexpr int kReportsAPiece = 2000;
    const int clientCount = static_cast<int>(state.range(0));
    BurstSwitcher switcher;
    bench::ScratchServer server(switcher.port());
    if (!Spin([&] { return switcher.connected() && server.ctx.model.SwitcherTcpConnected; })) {
        state.SkipWithError("no switcher link");
        return;
    }
    std::vector<std::unique_ptr<Client>> clients;
    try {
        for (int i = 0; i < clientCount; ++i) clients.push_back(server.admitClient());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Client& taker = *clients.front();
    QByteArray burst;
    for (int i = 0; i < kTakes; ++i) burst += BuildTolvexTake(1 + i % 4, i % 4, 4, 0x3FFF);
    const qsizetype pieceBytes = burst.size() / kTakes * kReportsAPiece;
    double seconds = 0;
    std::vector<double> takeMs;
    // The burst's maps that reached the taker between a take and its map.
    std::vector<double> mapsAhead;
    // From a take to the switcher's echo of it, and from the echo to the
    // taker's map.
    std::vector<double> takeToEcho;
    std::vector<double> echoToMap;
    for (auto _ : state) {
        for (auto& c : clients) {
            c->read();
            c->received.clear();
        }
        qsizetype scanned = 0;
        int maps = 0;
        // The take under way: its map, where to look for it, and when it was
        // sent; the takes answered this round (their maps are no burst's).
        QByteArray takeMap;
        qsizetype lookFrom = 0;
        QElapsedTimer sinceTake;
        qint64 takeSentNs = 0;
        int taken = 0;
        QElapsedTimer t;
        t.start();
        // The maps the server has made for the first client so far.
        TcpSocket* first = server.ctx.connections->clientSocket(1);
        const qint64 madeBefore = first->bytesSent() + first->queuedBytes();
        const qsizetype mapBytes = OneOutputMap(1).size();
        const qsizetype reportBytes = burst.size() / kTakes;
        switcher.startBurst(&burst, pieceBytes);
        const bool all = Spin(
            [&] {
                switcher.setDecoded((first->bytesSent() + first->queuedBytes() - madeBefore) / mapBytes * reportBytes);
                for (size_t i = 1; i < clients.size(); ++i) {
                    clients[i]->read();
                    clients[i]->received.clear();
                }
                taker.read();
                const QByteArray& got = taker.received;
                for (; scanned < got.size(); ++scanned) maps += static_cast<quint8>(got[scanned]) == 0xF6 ? 1 : 0;
                if (const qsizetype at = takeMap.isEmpty() ? -1 : got.indexOf(takeMap, lookFrom); at >= 0) {
                    takeMs.push_back(static_cast<double>(sinceTake.nsecsElapsed()) / 1e6);
                    const qint64 echoedNs = switcher.echoedAtNs();
                    if (echoedNs > takeSentNs) takeToEcho.push_back(static_cast<double>(echoedNs - takeSentNs) / 1e6);
                    if (echoedNs > takeSentNs) echoToMap.push_back(static_cast<double>(NowNs() - echoedNs) / 1e6);
                    mapsAhead.push_back(
                        static_cast<double>(std::count(got.constData() + lookFrom, got.constData() + at, '\xF6')));
                    takeMap.clear();
                    ++taken;
                }
                const bool burstDone = maps - taken >= kTakes;
                if (takeMap.isEmpty() && !burstDone) {
                    const int input = 1 + static_cast<int>(takeMs.size() % 2);
                    takeMap = OneOutputMap(input);
                    lookFrom = got.size();
                    sinceTake.start();
                    takeSentNs = NowNs();
                    taker.send(BuildTolvexTake(input, kOutput, 4, 0x3FFF));
                }
                return burstDone && takeMap.isEmpty();
            },
            60000);
        if (!all) {
            state.SkipWithError("the client did not get every take");
            return;
        }
        seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["clients"] = clientCount;
    state.counters["burst_bytes"] = static_cast<double>(burst.size());
    state.counters["takes"] = kTakes;
    state.counters["seconds"] = seconds;
    state.counters["takes_per_s"] = kTakes / seconds;
    state.counters["take_median_ms"] = bench::Percentile(takeMs, 0.5);
    state.counters["take_worst_ms"] = takeMs.empty() ? 0 : *std::max_element(takeMs.begin(), takeMs.end());
    state.counters["takes_measured"] = static_cast<double>(takeMs.size());
    state.counters["maps_ahead_median"] = bench::Percentile(mapsAhead, 0.5);
    state.counters["echo_to_map_median_ms"] = bench::Percentile(echoToMap, 0.5);
    state.counters["take_to_echo_median_ms"] = takeToEcho.empty() ? 0 : bench::Percentile(takeToEcho, 0.5);
}
BENCHMARK(BM_SwitcherBurst)->Arg(1)->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
