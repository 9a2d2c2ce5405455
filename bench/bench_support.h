#pragma once
// What the loopback benchmarks share: the program's own server assembly in
// a scratch folder, plain non-blocking client sockets, a peer of the server
// on a thread of its own, a bounded loop pump and percentiles. Header only; each *_bench.cpp is a program of its own.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "model/client_table.h"
#include "platform/headless_message_boxes.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"

namespace bench {

// A thousand clients on each side of a comparison need a few thousand
// descriptors: the soft limit goes up to the hard one.
inline void RaiseDescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

// A listening socket on 127.0.0.1 at a port the system chose (port tells
// which); type as for socket(2), SOCK_STREAM with flags.
inline int ListenOnLoopback(quint16& port, int type = SOCK_STREAM) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// The next connection waiting on a non-blocking listener, non-blocking and
// without coalescing; -1 when none waits.
inline int AcceptWithoutDelay(int listenFd) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A peer of the server on a thread of its own, as the device it stands for
// (a switcher): it listens on loopback, takes the server's one connection
// (non-blocking, without coalescing) and hands it to the serve function
// given to start, which runs until stopping() and waits in pollWithWake. A
// class deriving from it calls stop() first in its destructor, before the
// members serve uses go.
class PeerThread {
public:
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    quint16 port() const { return port_; }
    bool connected() const { return fd_.load() >= 0; }
    // Ends the thread's wait in pollWithWake.
    void wake() {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

protected:
    PeerThread() : listenFd_(ListenOnLoopback(port_)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PeerThread() {
        stop();
        ::close(listenFd_);
        ::close(wakeFd_);
    }
    void start(std::function<void(int fd)> serve) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            pthread_setname_np(pthread_self(), "switcher");
            pollfd l[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            while (!stop_ && ::poll(l, 2, 100) <= 0) {
            }
            if (stop_) return;
            fd_ = AcceptWithoutDelay(listenFd_);
            serve(fd_);
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        wake();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool stopping() const { return stop_; }
    // Waits up to 100 ms for events on fd or a wake (which it takes in):
    // fd's revents, or -1 when the wait failed.
    int pollWithWake(int fd, short events) {
        pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, 100) < 0) return -1;
        if (p[1].revents) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        return p[0].revents;
    }

private:
    quint16 port_ = 0;
    int listenFd_;
    int wakeFd_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The monotonic clock, in nanoseconds (comparable across threads).
inline qint64 NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline quint16 FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Turns the event loop until done() holds; false after limitMs.
template <class Done>
bool Spin(Done done, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (t.elapsed() > limitMs) return false;
    }
    return true;
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The counters of a measurement beside its in-run anchor: the median and
// one upper percentile (upper, named upperName: "p99") of each, in unit
// ("ms"), and the ratios measured / anchor: median_ms, p99_ms,
// <anchor>_median_ms, <anchor>_p99_ms, ratio_median, ratio_p99.
inline void ReportBesideAnchor(benchmark::State& state, const std::vector<double>& measured,
                               const std::vector<double>& anchor, const std::string& anchorName, double upper,
                               const std::string& upperName, const std::string& unit) {
    const double median = Percentile(measured, 0.5);
    const double high = Percentile(measured, upper);
    const double anchorMedian = Percentile(anchor, 0.5);
    const double anchorHigh = Percentile(anchor, upper);
    state.counters["median_" + unit] = median;
    state.counters[upperName + "_" + unit] = high;
    state.counters[anchorName + "_median_" + unit] = anchorMedian;
    state.counters[anchorName + "_" + upperName + "_" + unit] = anchorHigh;
    state.counters["ratio_median"] = anchorMedian > 0 ? median / anchorMedian : 0;
    state.counters["ratio_" + upperName] = anchorHigh > 0 ? high / anchorHigh : 0;
}

// A client socket connected to 127.0.0.1:port; reads never block.
// receiveBuffer > 0 shrinks its kernel receive buffer before it connects (a
// client that stops reading is then full after a few kilobytes); segment > 0
// sets its segment size (1,460 bytes emulates a network on loopback).
class Client {
public:
    explicit Client(quint16 port, int receiveBuffer = 0, int segment = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ >= 0 && receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (fd_ >= 0 && segment > 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            throw std::runtime_error("client connect");
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const QByteArray& data) {
        if (::send(fd_, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL) != data.size())
            throw std::runtime_error("client send");
    }
    void read() {
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) received.append(buf, n);
    }
    int fd() const { return fd_; }
    QByteArray received;

private:
    int fd_ = -1;
};

// The program's server assembly (ServerModule) in a scratch folder, on the
// Tolvex family over TCP to a switcher at switcherPort, started from a
// settings file: by default in emergency mode, so clients are served before
// the switcher has sent its tables; console ports closed.
struct ScratchServer {
    QTemporaryDir folder;
    ServerContext ctx;
    QBuffer boxes;
    std::unique_ptr<ServerModule> module;
    quint16 clientPort = 0;

    explicit ScratchServer(quint16 switcherPort, const QByteArray& extraSettings = {}, bool emergency = true) {
        ctx.model.AppFolder = folder.path() + QLatin1Char('/');
        clientPort = FreePort();
        QByteArray text = "[CONFIGURATION]\r\n";
        text += "Switcher Type=Tolvex\r\nServer Mode=IP Mode\r\nSwitcher IP Address=127.0.0.1\r\n";
        text += "Switcher IP Port=" + QByteArray::number(switcherPort) + "\r\n";
        text += "TCP/IP Port=" + QByteArray::number(clientPort) + "\r\n";
        text += "Console IP Port=0\r\nLogitek IP Port=0\r\nStay On Top=No\r\n";
        text += emergency ? "Emergency Mode=Yes\r\n" : "Emergency Mode=No\r\n";
        text += extraSettings;
        QFile f(ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("settings");
        f.write(text);
        f.close();
        boxes.open(QIODevice::WriteOnly);
        module = std::make_unique<ServerModule>(ctx);
        module->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxes));
        if (module->start() != StartupResult::Complete) throw std::runtime_error("start-up");
    }
    ~ScratchServer() { module->shutdown(); }

    int admitted() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    // Connects a router-control client and waits until it is admitted
    // (receiveBuffer and segment as for Client).
    std::unique_ptr<Client> admitClient(int receiveBuffer = 0, int segment = 0) {
        auto c = std::make_unique<Client>(clientPort, receiveBuffer, segment);
        const int before = admitted();
        if (!Spin([&] {
                c->read();
                return c->received.contains(QByteArray("\x81\x64\x00\x64\xFF", 5));
            }))
            throw std::runtime_error("no type request");
        c->send(QByteArray("\x81\x78\x00\x78\xFF", 5));
        if (!Spin([&] { return admitted() == before + 1; })) throw std::runtime_error("not admitted");
        return c;
    }
};

// main() of a benchmark program that runs an event loop.
inline int RunWithEventLoop(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
