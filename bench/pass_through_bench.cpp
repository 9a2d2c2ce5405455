// Pass-through round trip: a client's message through the server to the
// switcher, and the switcher's answer back through the server to the client,
// when each message finds the server idle (asleep in its event loop for a
// few milliseconds before it) and when the messages follow back to back.
//
// Anchor, in the same run: socat relaying one TCP connection the same way
// (a process of its own, as the server's event loop is here). The measuring
// side runs on a thread of its own with blocking sockets: it plays the
// client and the switcher, so neither the server nor socat ever waits for
// it. Server and socat take turns, round by round; ratio_median and
// ratio_p90 are server / socat.
//
// The server is the program's own assembly (ServerModule) in a scratch
// folder, in pass-through mode, over TCP to the measuring side's switcher
// listener.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>

#include <poll.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "bench_support.h"

namespace {

// A take as a client sends it: what travels does not matter in pass-through.
const QByteArray kMessage("\xFE\x04\x00\x05\x00\x0A\x00\x13\xFF", 9);

void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

bool RecvExactly(int fd, qsizetype n) {
    char buf[256];
    while (n > 0) {
        const ssize_t got = ::recv(fd, buf, static_cast<size_t>(std::min<qsizetype>(n, sizeof buf)), 0);
        if (got <= 0) return false;
        n -= got;
    }
    return true;
}

// One relay under measurement: the client's socket and the switcher's end
// of the relay's link, both blocking.
struct Path {
    int client = -1;
    int switcher = -1;
    ~Path() {
        if (client >= 0) ::close(client);
        if (switcher >= 0) ::close(switcher);
    }
    // Seconds from the client's send until the switcher's answer is back;
    // negative when a side closed.
    double roundTrip() const {
        QElapsedTimer t;
        t.start();
        if (::send(client, kMessage.constData(), static_cast<size_t>(kMessage.size()), MSG_NOSIGNAL) != kMessage.size())
            return -1;
        if (!RecvExactly(switcher, kMessage.size())) return -1;
        if (::send(switcher, kMessage.constData(), static_cast<size_t>(kMessage.size()), MSG_NOSIGNAL) !=
            kMessage.size())
            return -1;
        if (!RecvExactly(client, kMessage.size())) return -1;
        return static_cast<double>(t.nsecsElapsed()) / 1e9;
    }
};

int AcceptWithin(int listenFd, int ms) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    const int fd = ::accept(listenFd, nullptr, nullptr);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Runs fn on a thread of its own while this thread turns the event loop.
template <class Fn>
void WhileLoopTurns(Fn fn) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done) loop.exec();
    worker.join();
}

void PassThroughRoundTrip(benchmark::State& state, int idleMs) {
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        state.SkipWithError("socat is not installed");
        return;
    }
    // The server's switcher, and socat's.
    quint16 serverSwitcherPort = 0;
    quint16 socatSwitcherPort = 0;
    const int serverSwitcherListen = bench::ListenOnLoopback(serverSwitcherPort);
    const int socatSwitcherListen = bench::ListenOnLoopback(socatSwitcherPort);

    bench::ScratchServer server(serverSwitcherPort, "Pass Thru=Yes\r\n");
    Path viaServer;
    Path viaSocat;
    WhileLoopTurns([&] { viaServer.switcher = AcceptWithin(serverSwitcherListen, 10000); });
    const quint16 socatPort = bench::FreePort();
    QProcess relay;
    relay.start(socat, {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,nodelay").arg(socatPort),
                        QStringLiteral("TCP:127.0.0.1:%1,nodelay").arg(socatSwitcherPort)});
    if (viaServer.switcher < 0 || !relay.waitForStarted()) {
        state.SkipWithError("no switcher link");
        return;
    }
    try {
        auto c = std::make_unique<bench::Client>(server.clientPort);
        viaServer.client = ::dup(c->fd());
        for (int attempt = 0; attempt < 200 && viaSocat.client < 0; ++attempt) {
            try {
                auto s = std::make_unique<bench::Client>(socatPort);
                viaSocat.client = ::dup(s->fd());
            } catch (const std::exception&) {
                SleepMs(10);  // socat is not listening yet
            }
        }
        if (viaSocat.client < 0) throw std::runtime_error("socat does not listen");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // socat connects to its switcher when its client comes.
    WhileLoopTurns([&] { viaSocat.switcher = AcceptWithin(socatSwitcherListen, 10000); });
    if (viaSocat.switcher < 0 || !bench::Spin([&] { return server.ctx.model.ClientsConnected == 1; })) {
        state.SkipWithError("the relays did not connect");
        return;
    }

    // Every round runs on the measuring thread, the loop turning throughout.
    const auto rounds = static_cast<size_t>(state.max_iterations);
    std::vector<double> serverMs;
    std::vector<double> socatMs;
    bool failed = false;
    WhileLoopTurns([&] {
        for (size_t round = 0; round < rounds; ++round) {
            // The order alternates, so neither side always runs right after the other.
            const bool serverFirst = round % 2 == 0;
            double first = 0;
            double second = 0;
            if (idleMs > 0) SleepMs(idleMs);
            first = (serverFirst ? viaServer : viaSocat).roundTrip();
            if (idleMs > 0) SleepMs(idleMs);
            second = (serverFirst ? viaSocat : viaServer).roundTrip();
            if (first < 0 || second < 0) {
                failed = true;
                return;
            }
            serverMs.push_back((serverFirst ? first : second) * 1e6);
            socatMs.push_back((serverFirst ? second : first) * 1e6);
        }
    });
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(i < serverMs.size() ? serverMs[i++] / 1e6 : 0);
    relay.kill();
    relay.waitForFinished();
    ::close(serverSwitcherListen);
    ::close(socatSwitcherListen);
    if (failed) {
        state.SkipWithError("a relay closed");
        return;
    }
    state.counters["idle_ms"] = idleMs;
    bench::ReportBesideAnchor(state, serverMs, socatMs, "socat", 0.9, "p90", "us");
}
BENCHMARK_CAPTURE(PassThroughRoundTrip, FromIdle, 5)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PassThroughRoundTrip, BackToBack, 0)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
