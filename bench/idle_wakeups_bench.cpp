// An idle server, and the same server holding half-received messages: how
// often its thread wakes up (voluntary context switches of the event-loop
// thread, as seen from outside) and how much processor time it takes.
//
// The server is the program's own assembly in a scratch folder with one
// admitted client; the switcher is a plain thread on raw sockets that
// answers polls. Phase "quiet": nothing but the server's own poll cycle and
// keep-alives. Phase "half messages": the client has sent the first half of
// a take and the switcher the first half of a crosspoint map, and neither
// sends more; the window ends before the client's half message is stale
// (about 3.1 s). ratio = half messages / quiet, in the same run.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "bench_support.h"

namespace {

using bench::Spin;

constexpr int kWindowMs = 2000;

// A switcher on its own thread: answers each poll (0xF5) with 0xF4, and
// sends what it is told to send.
class ThreadSwitcher {
public:
    ThreadSwitcher() {
        listenFd_ = bench::ListenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ThreadSwitcher() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(listenFd_);
    }
    quint16 port() const { return port_; }
    bool connected() const { return fd_ >= 0; }
    void send(const QByteArray& data) { ::send(fd_, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL); }

private:
    void run() {
        pollfd l{listenFd_, POLLIN, 0};
        while (!stop_ && ::poll(&l, 1, 50) <= 0) {
        }
        if (stop_) return;
        fd_ = ::accept(listenFd_, nullptr, nullptr);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return;
            int polls = 0;
            for (ssize_t i = 0; i < n; ++i) polls += static_cast<quint8>(buf[i]) == 0xF5 ? 1 : 0;
            for (int i = 0; i < polls; ++i) ::send(fd_, "\xF4", 1, MSG_NOSIGNAL);
        }
    }

    int listenFd_ = -1;
    std::atomic<int> fd_{-1};
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Sample {
    double wakeupsPerSecond;
    double cpuPercent;
};

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long VoluntarySwitches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// Runs the event loop for the window, as the program does between events.
Sample Measure() {
    QEventLoop loop;
    QTimer::singleShot(kWindowMs, &loop, &QEventLoop::quit);
    const long switches = VoluntarySwitches();
    const double cpu = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    return {static_cast<double>(VoluntarySwitches() - switches) / seconds,
            100.0 * (ThreadCpuSeconds() - cpu) / seconds};
}

void BM_IdleServer(benchmark::State& state) {
    ThreadSwitcher sw;
    bench::ScratchServer server(sw.port());
    if (!Spin([&] { return sw.connected() && server.ctx.model.SwitcherTcpConnected; })) {
        state.SkipWithError("no switcher link");
        return;
    }
    std::unique_ptr<bench::Client> client;
    try {
        client = server.admitClient();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    Sample quiet{};
    Sample half{};
    for (auto _ : state) {
        quiet = Measure();
        client->send(QByteArray("\xFE\x04\x00", 3));  // the first half of a take
        sw.send(QByteArray("\xF6\x4A\x01", 3));       // the first half of a crosspoint map
        if (!Spin([&] {
                return !server.ctx.model.SwitcherRxBuffer.isEmpty() &&
                       !server.ctx.model.ClientTable.at(1).RxBuffer.isEmpty();
            })) {
            state.SkipWithError("the half messages did not arrive");
            return;
        }
        half = Measure();
        state.SetIterationTime(2.0 * kWindowMs / 1000.0);
    }
    state.counters["quiet_wakeups_per_s"] = quiet.wakeupsPerSecond;
    state.counters["quiet_cpu_pct"] = quiet.cpuPercent;
    state.counters["half_wakeups_per_s"] = half.wakeupsPerSecond;
    state.counters["half_cpu_pct"] = half.cpuPercent;
    state.counters["ratio_wakeups"] = quiet.wakeupsPerSecond > 0 ? half.wakeupsPerSecond / quiet.wakeupsPerSecond : 0;
}
BENCHMARK(BM_IdleServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
