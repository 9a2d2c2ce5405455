// Fan-out of the switcher's take reports to many reading clients: the
// server beside a bare epoll relay doing the same writes, in the same run.
//
//  - BM_BurstFanOut/<clients>: a burst of take reports from the switcher
//    (100,000 by default; the second argument) until the last client holds
//    the one-output crosspoint map of the last take. Every client's stream is
//    checked byte for byte against the maps in order (the server's one-byte
//    keep-alives between them aside): none lost, none out of order. Reported:
//    the seconds of each side, ratio (server / relay), and the processor time
//    the server's thread spent per report (server_cpu_us_per_report).
//  - BM_OneReportFanOut/<clients>: one take report from the switcher, from an
//    idle server, until the first client holds its map (first arrival) and
//    until the last one does (fan-out); medians and 99th percentiles beside
//    the relay's, and their ratios; and the processor time of one broadcast
//    (the thread's, from the report's sending until every client holds it)
//    of each side, medians, and their ratio (cpu_ratio).
//
// The measuring side runs on threads of its own, so that the server's thread
// does nothing but serve: each switcher is a thread on raw sockets (it
// answers polls and sends what it is told to), and the clients are read by a
// few reader threads, each waiting on an epoll set of its share of the
// clients. The server is the program's own assembly (ServerModule, started
// from a settings file in a scratch folder, in emergency mode so that takes
// are reported before the switcher sent its tables). The relay runs on the
// same thread as the server, in rounds of its own: it reads its switcher,
// turns each take report into the same map and writes what one read gave to
// every client in one write, keeping what a client's socket does not take
// for when it drains. Rounds alternate between the sides.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>

#include "bench_support.h"
#include "switchers/tolvex/builders.h"

namespace {

using bench::NowNs;
using bench::Spin;

constexpr int kReaderThreads = 3;
constexpr qsizetype kMapSize = 18;
constexpr quint8 kKeepAlive = 0xF5;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int InputOf(int take) { return 1 + take % 251; }
int OutputOf(int take) { return take % 8; }

QByteArray TakeReport(int take) { return BuildTolvexTake(InputOf(take), OutputOf(take), 4, 0x3FFF); }

QByteArray MapOf(int input, int output) {
    return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(output).u14(1).u7(0).u7(0).u14(input).u14(1024).u14(0x3FFF).finish();
}

// The reports of takes first to first + count - 1, and the maps they give.
void Burst(int first, int count, QByteArray& reports, QByteArray& maps) {
    reports.clear();
    maps.clear();
    for (int i = first; i < first + count; ++i) {
        reports += TakeReport(i);
        maps += MapOf(InputOf(i), OutputOf(i));
    }
}

// A switcher on a thread of its own: accepts one connection, answers each
// poll with its answer and sends what it is told to. Poll answers wait while
// a burst is being written, so that they never split a report.
class SwitcherThread : public bench::PeerThread {
public:
    SwitcherThread() {
        start([this](int fd) { serve(fd); });
    }
    ~SwitcherThread() { stop(); }

    // Writes data (which must outlive the write); sentAtNs tells when the
    // first byte went.
    void send(const QByteArray* data) {
        sentAtNs_ = 0;
        pendingSend_.store(data);
        wake();
    }
    qint64 sentAtNs() const { return sentAtNs_.load(); }

private:
    void serve(int fd) {
        const QByteArray* out = nullptr;
        qsizetype done = 0;
        int pollsOwed = 0;
        while (!stopping()) {
            const int revents = pollWithWake(fd, static_cast<short>(POLLIN | (out ? POLLOUT : 0)));
            if (revents < 0) return;
            if (!out) {
                if (const QByteArray* next = pendingSend_.exchange(nullptr)) {
                    out = next;
                    done = 0;
                    sentAtNs_ = NowNs();
                }
            }
            if (revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0) return;
                for (ssize_t i = 0; i < n; ++i) pollsOwed += static_cast<quint8>(buf[i]) == 0xF5 ? 1 : 0;
            }
            if (out) {
                const ssize_t n = ::send(fd, out->constData() + done, static_cast<size_t>(out->size() - done),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) done += n;
                if (done == out->size()) out = nullptr;
            }
            if (!out && pollsOwed > 0) {
                const QByteArray answers(pollsOwed, '\xF4');
                ::send(fd, answers.constData(), static_cast<size_t>(answers.size()), MSG_NOSIGNAL);
                pollsOwed = 0;
            }
        }
    }

    std::atomic<const QByteArray*> pendingSend_{nullptr};
    std::atomic<qint64> sentAtNs_{0};
};

// The clients' side: reader threads, each waiting on an epoll set of its
// share of the client sockets, checking every stream against the expected
// maps as it arrives.
class Readers {
public:
    explicit Readers(int threads) {
        for (int i = 0; i < threads; ++i) {
            auto w = std::make_unique<Worker>();
            w->epfd = ::epoll_create1(EPOLL_CLOEXEC);
            workers_.push_back(std::move(w));
        }
    }
    ~Readers() {
        stop_ = true;
        for (auto& w : workers_) {
            if (w->thread.joinable()) w->thread.join();
            ::close(w->epfd);
        }
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // Before start: the sockets to read (owned by the caller).
    void add(int fd) {
        Worker& w = *workers_[static_cast<size_t>(count_ % static_cast<int>(workers_.size()))];
        w.peers.push_back({fd});
        ++count_;
    }
    void start() {
        for (auto& w : workers_) {
            for (size_t i = 0; i < w->peers.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                ::epoll_ctl(w->epfd, EPOLL_CTL_ADD, w->peers[i].fd, &ev);
            }
            Worker* raw = w.get();
            w->thread = std::thread([this, raw] { run(*raw); });
        }
    }
    // A new round: every client is to receive expected (which must outlive
    // the round); onAllDone runs on a reader thread when the last one has.
    void beginRound(const QByteArray* expected, std::function<void()> onAllDone) {
        expected_ = expected;
        onAllDone_ = std::move(onAllDone);
        done_ = 0;
        failed_ = false;
        firstNs_ = std::numeric_limits<qint64>::max();
        lastNs_ = 0;
        round_.fetch_add(1, std::memory_order_release);
    }
    int count() const { return count_; }
    bool allDone() const { return done_.load() >= count_; }
    int doneCount() const { return done_.load(); }
    bool failed() const { return failed_.load(); }
    qint64 firstArrivalNs() const { return firstNs_.load(); }
    qint64 lastDoneNs() const { return lastNs_.load(); }

private:
    struct Peer {
        int fd;
        int round = 0;
        qsizetype offset = 0;
    };
    struct Worker {
        int epfd = -1;
        std::vector<Peer> peers;
        std::thread thread;
    };

    void run(Worker& w) {
        pthread_setname_np(pthread_self(), "reader");
        std::vector<char> buf(1 << 18);
        epoll_event events[64];
        while (!stop_) {
            const int n = ::epoll_wait(w.epfd, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                Peer& p = w.peers[events[i].data.u64];
                ssize_t got;
                while ((got = ::recv(p.fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) take(p, buf.data(), got);
            }
        }
    }
    void take(Peer& p, const char* data, qsizetype n) {
        const int round = round_.load(std::memory_order_acquire);
        if (p.round != round) {
            p.round = round;
            p.offset = 0;
        }
        const QByteArray* expected = expected_;
        const qsizetype before = p.offset;
        qsizetype pos = 0;
        while (pos < n) {
            const qsizetype want = std::min(n - pos, expected->size() - p.offset);
            if (want > 0 && std::memcmp(expected->constData() + p.offset, data + pos, static_cast<size_t>(want)) == 0) {
                p.offset += want;
                pos += want;
                continue;
            }
            // A keep-alive between two maps is the server's own: skipped.
            if (p.offset % kMapSize == 0 && static_cast<quint8>(data[pos]) == kKeepAlive) {
                ++pos;
                continue;
            }
            if (want > 0) {
                qsizetype same = 0;
                while (same < want && expected->at(p.offset + same) == data[pos + same]) ++same;
                if (same > 0) {
                    p.offset += same;
                    pos += same;
                    continue;
                }
            }
            failed_ = true;
            return;
        }
        const qint64 now = NowNs();
        if (before == 0 && p.offset > 0) {
            qint64 first = firstNs_.load();
            while (now < first && !firstNs_.compare_exchange_weak(first, now)) {
            }
        }
        if (before < expected->size() && p.offset == expected->size()) {
            qint64 last = lastNs_.load();
            while (now > last && !lastNs_.compare_exchange_weak(last, now)) {
            }
            if (done_.fetch_add(1) + 1 == count_ && onAllDone_) onAllDone_();
        }
    }

    std::vector<std::unique_ptr<Worker>> workers_;
    int count_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> round_{0};
    const QByteArray* expected_ = nullptr;
    std::function<void()> onAllDone_;
    std::atomic<int> done_{0};
    std::atomic<bool> failed_{false};
    std::atomic<qint64> firstNs_{0};
    std::atomic<qint64> lastNs_{0};
};

// The anchor: a bare relay on epoll. Takes the reports its switcher sends,
// turns each into the map and writes what one read gave to every client at
// once; what a client's socket does not take waits for it to drain.
class EpollRelay {
public:
    explicit EpollRelay(quint16 switcherPort) {
        listenFd_ = bench::ListenOnLoopback(port_, SOCK_STREAM | SOCK_NONBLOCK);
        bench::Client link(switcherPort);
        switcherFd_ = ::dup(link.fd());
        ::fcntl(switcherFd_, F_SETFL, ::fcntl(switcherFd_, F_GETFL) | O_NONBLOCK);
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
        add(listenFd_, kListener, EPOLLIN);
        add(switcherFd_, kSwitcher, EPOLLIN);
        add(wakeFd_, kWake, EPOLLIN);
    }
    ~EpollRelay() {
        for (Peer& p : peers_) ::close(p.fd);
        ::close(epfd_);
        ::close(wakeFd_);
        ::close(switcherFd_);
        ::close(listenFd_);
    }
    EpollRelay(const EpollRelay&) = delete;
    EpollRelay& operator=(const EpollRelay&) = delete;

    quint16 port() const { return port_; }
    int clientCount() const { return static_cast<int>(peers_.size()); }
    // Wakes runUntil from another thread.
    void wake() {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    // Serves until done() holds (false after limitMs).
    bool runUntil(const std::function<bool()>& done, int limitMs) {
        const qint64 end = NowNs() + qint64{limitMs} * 1000000;
        epoll_event events[256];
        while (!done()) {
            if (NowNs() > end) return false;
            const int n = ::epoll_wait(epfd_, events, 256, 10);
            for (int i = 0; i < n; ++i) {
                const quint64 key = events[i].data.u64;
                if (key == kListener) {
                    acceptAll();
                } else if (key == kSwitcher) {
                    readSwitcher();
                } else if (key == kWake) {
                    quint64 count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
                } else {
                    flush(peers_[key - kFirstPeer]);
                }
            }
        }
        return true;
    }

private:
    static constexpr quint64 kListener = 0;
    static constexpr quint64 kSwitcher = 1;
    static constexpr quint64 kWake = 2;
    static constexpr quint64 kFirstPeer = 3;

    struct Peer {
        int fd;
        QByteArray pending;
        qsizetype head = 0;
    };

    void add(int fd, quint64 key, quint32 events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = key;
        ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
    }
    void setWriteWatch(Peer& p, quint64 key, bool on) {
        epoll_event ev{};
        ev.events = on ? static_cast<quint32>(EPOLLOUT) : 0u;
        ev.data.u64 = key;
        ::epoll_ctl(epfd_, EPOLL_CTL_MOD, p.fd, &ev);
    }
    void acceptAll() {
        for (;;) {
            const int fd = bench::AcceptWithoutDelay(listenFd_);
            if (fd < 0) return;
            peers_.push_back({fd, {}, 0});
            add(fd, kFirstPeer + peers_.size() - 1, 0);
        }
    }
    void readSwitcher() {
        char buf[65536];
        const ssize_t n = ::recv(switcherFd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        fromSwitcher_.append(buf, n);
        out_.clear();
        qsizetype start = 0;
        for (;;) {
            // Lone poll answers are dropped.
            while (start < fromSwitcher_.size() && static_cast<quint8>(fromSwitcher_[start]) == 0xF4) ++start;
            const qsizetype end = fromSwitcher_.indexOf('\xFF', start);
            if (end < 0) break;
            const char* f = fromSwitcher_.constData() + start;
            if (static_cast<quint8>(f[0]) == 0xFE && end + 1 - start >= 9)
                out_ += MapOf((f[3] & 0x7F) | ((f[4] & 0x7F) << 7), (f[5] & 0x7F) | ((f[6] & 0x7F) << 7));
            start = end + 1;
        }
        fromSwitcher_.remove(0, start);
        if (out_.isEmpty()) return;
        for (size_t i = 0; i < peers_.size(); ++i) {
            Peer& p = peers_[i];
            if (p.head < p.pending.size()) {
                p.pending.append(out_);
                continue;
            }
            const ssize_t sent =
                ::send(p.fd, out_.constData(), static_cast<size_t>(out_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            const qsizetype taken = sent > 0 ? sent : 0;
            if (taken == out_.size()) continue;
            p.pending = out_.mid(taken);
            p.head = 0;
            setWriteWatch(p, kFirstPeer + i, true);
        }
    }
    void flush(Peer& p) {
        while (p.head < p.pending.size()) {
            const ssize_t sent = ::send(p.fd, p.pending.constData() + p.head,
                                        static_cast<size_t>(p.pending.size() - p.head), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) return;
            p.head += sent;
        }
        p.pending.clear();
        p.head = 0;
        setWriteWatch(p, kFirstPeer + static_cast<quint64>(&p - peers_.data()), false);
    }

    int listenFd_ = -1;
    int switcherFd_ = -1;
    int wakeFd_ = -1;
    int epfd_ = -1;
    quint16 port_ = 0;
    std::vector<Peer> peers_;
    QByteArray fromSwitcher_;
    QByteArray out_;
};

// The two sides and their clients, set up once per benchmark.
struct Sides {
    SwitcherThread serverSwitcher;
    SwitcherThread relaySwitcher;
    std::unique_ptr<bench::ScratchServer> server;
    std::unique_ptr<EpollRelay> relay;
    std::vector<std::unique_ptr<bench::Client>> serverClients;
    std::vector<std::unique_ptr<bench::Client>> relayClients;
    Readers serverReaders{kReaderThreads};
    Readers relayReaders{kReaderThreads};
    QAbstractEventDispatcher* dispatcher = nullptr;

    // Empty when all is set; else what went wrong.
    std::string setUp(int clients) {
        bench::RaiseDescriptorLimit();
        try {
            server = std::make_unique<bench::ScratchServer>(serverSwitcher.port());
            if (!Spin([&] { return serverSwitcher.connected() && server->ctx.model.SwitcherTcpConnected; }))
                return "no switcher link";
            relay = std::make_unique<EpollRelay>(relaySwitcher.port());
            if (!Spin([&] { return relaySwitcher.connected(); })) return "no relay link";
            for (int i = 0; i < clients; ++i) {
                serverClients.push_back(server->admitClient());
                relayClients.push_back(std::make_unique<bench::Client>(relay->port()));
                if (!relay->runUntil([&] { return relay->clientCount() == i + 1; }, 10000)) return "relay accept";
            }
        } catch (const std::exception& e) {
            return e.what();
        }
        // What the clients got so far (the greeting) is behind them.
        for (auto& c : serverClients) c->read();
        for (auto& c : serverClients) serverReaders.add(c->fd());
        for (auto& c : relayClients) relayReaders.add(c->fd());
        serverReaders.start();
        relayReaders.start();
        dispatcher = QAbstractEventDispatcher::instance();
        return {};
    }

    // One round on the server: the switcher sends reports, until every
    // client holds maps. Seconds (negative when it failed), and the server
    // thread's processor seconds.
    std::pair<double, double> serverRound(const QByteArray& reports, const QByteArray& maps, int limitMs) {
        serverReaders.beginRound(&maps, [this] { dispatcher->wakeUp(); });
        const double cpu = ThreadCpuSeconds();
        serverSwitcher.send(&reports);
        QElapsedTimer t;
        t.start();
        while (!serverReaders.allDone() && !serverReaders.failed() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double cpuUsed = ThreadCpuSeconds() - cpu;
        if (!serverReaders.allDone()) return {-1, cpuUsed};
        return {static_cast<double>(serverReaders.lastDoneNs() - serverSwitcher.sentAtNs()) / 1e9, cpuUsed};
    }
    double relayRound(const QByteArray& reports, const QByteArray& maps, int limitMs) {
        relayReaders.beginRound(&maps, [this] { relay->wake(); });
        relaySwitcher.send(&reports);
        if (!relay->runUntil([&] { return relayReaders.allDone() || relayReaders.failed(); }, limitMs) ||
            !relayReaders.allDone())
            return -1;
        return static_cast<double>(relayReaders.lastDoneNs() - relaySwitcher.sentAtNs()) / 1e9;
    }
    // Lets whatever is still on its way (keep-alives, poll answers) pass.
    void settle() {
        Spin([] { return false; }, 20);
        relay->runUntil([] { return false; }, 5);
    }
    // A round on each side: the server first in even rounds, the relay in
    // odd ones, so that neither always runs right after the other.
    template <class ServerSide, class RelaySide>
    void alternate(int round, ServerSide serverSide, RelaySide relaySide) {
        if (round % 2 == 0) {
            serverSide();
            settle();
            relaySide();
        } else {
            relaySide();
            settle();
            serverSide();
        }
        settle();
    }
};

void BM_BurstFanOut(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int reports = static_cast<int>(state.range(1));
    Sides sides;
    if (const std::string error = sides.setUp(clients); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    QByteArray burst;
    QByteArray maps;
    std::vector<double> serverS;
    std::vector<double> relayS;
    std::vector<double> cpuPerReport;
    int round = 0;
    for (auto _ : state) {
        // Each round its own takes, so a stream left over from a round
        // before would show.
        Burst(round * reports, reports, burst, maps);
        double s = 0;
        double r = 0;
        double cpu = 0;
        sides.alternate(
            round++, [&] { std::tie(s, cpu) = sides.serverRound(burst, maps, 600000); },
            [&] { r = sides.relayRound(burst, maps, 600000); });
        if (s < 0 || r < 0 || sides.serverReaders.failed() || sides.relayReaders.failed()) {
            state.SkipWithError(s < 0 || sides.serverReaders.failed()
                                    ? "a server client did not get every map in order"
                                    : "a relay client did not get every map in order");
            return;
        }
        state.SetIterationTime(s);
        serverS.push_back(s);
        relayS.push_back(r);
        cpuPerReport.push_back(cpu / reports * 1e6);
    }
    state.counters["clients"] = clients;
    state.counters["reports"] = reports;
    state.counters["server_s"] = bench::Percentile(serverS, 0.5);
    state.counters["relay_s"] = bench::Percentile(relayS, 0.5);
    const double relayMedian = bench::Percentile(relayS, 0.5);
    state.counters["ratio"] = relayMedian > 0 ? bench::Percentile(serverS, 0.5) / relayMedian : 0;
    state.counters["server_cpu_us_per_report"] = bench::Percentile(cpuPerReport, 0.5);
}
BENCHMARK(BM_BurstFanOut)
    ->Args({100, 100000})
    ->Args({1000, 100000})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneReportFanOut(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    Sides sides;
    if (const std::string error = sides.setUp(clients); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    QByteArray report;
    QByteArray map;
    std::vector<double> serverFirst;
    std::vector<double> serverAll;
    std::vector<double> relayFirst;
    std::vector<double> relayAll;
    std::vector<double> serverCpu;
    std::vector<double> relayCpu;
    int round = 0;
    for (auto _ : state) {
        Burst(round, 1, report, map);
        double s = 0;
        double r = 0;
        // From idle: each side's report finds it asleep.
        sides.alternate(
            round++,
            [&] {
                double cpu = 0;
                std::tie(s, cpu) = sides.serverRound(report, map, 10000);
                serverCpu.push_back(cpu * 1e3);
                serverFirst.push_back(
                    static_cast<double>(sides.serverReaders.firstArrivalNs() - sides.serverSwitcher.sentAtNs()) / 1e6);
                serverAll.push_back(s * 1e3);
            },
            [&] {
                const double cpu = ThreadCpuSeconds();
                r = sides.relayRound(report, map, 10000);
                relayCpu.push_back((ThreadCpuSeconds() - cpu) * 1e3);
                relayFirst.push_back(
                    static_cast<double>(sides.relayReaders.firstArrivalNs() - sides.relaySwitcher.sentAtNs()) / 1e6);
                relayAll.push_back(r * 1e3);
            });
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? "a server client did not get the map" : "a relay client did not get the map");
            return;
        }
        state.SetIterationTime(s);
    }
    state.counters["clients"] = clients;
    bench::ReportBesideAnchor(state, serverAll, relayAll, "relay", 0.99, "p99", "ms");
    state.counters["first_median_ms"] = bench::Percentile(serverFirst, 0.5);
    state.counters["first_p99_ms"] = bench::Percentile(serverFirst, 0.99);
    state.counters["relay_first_median_ms"] = bench::Percentile(relayFirst, 0.5);
    state.counters["relay_first_p99_ms"] = bench::Percentile(relayFirst, 0.99);
    const double cpu = bench::Percentile(serverCpu, 0.5);
    const double relayCpuMedian = bench::Percentile(relayCpu, 0.5);
    state.counters["cpu_median_ms"] = cpu;
    state.counters["relay_cpu_median_ms"] = relayCpuMedian;
    state.counters["cpu_ratio"] = relayCpuMedian > 0 ? cpu / relayCpuMedian : 0;
}
BENCHMARK(BM_OneReportFanOut)->Arg(1000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
