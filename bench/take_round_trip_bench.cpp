// The round trip of a client's take over loopback: a router-control client
// sends a take, the server relays it to the switcher, the switcher reports
// it back, and the one-output crosspoint map reaches every logged-in client.
// Measured from the send until the last client holds the whole map, with 1,
// 10 and 100 clients; reported as the median and the 99th percentile.
//
// The server is the program's own assembly (ServerModule, started from a
// settings file in a scratch folder); the switcher is a minimal TCP peer in
// this program that answers polls and echoes takes, as a Tolvex switcher
// reports the takes it makes. Everything shares the one event-loop thread,
// as the server does; clients are plain non-blocking sockets.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/bytes.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "platform/headless_message_boxes.h"
#include "storage/settings.h"
#include "switchers/tolvex/builders.h"

namespace {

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
        });
    }
    quint16 port() const { return server_.serverPort(); }
    bool connected() const { return socket_ != nullptr; }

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
};

// A client of the client port: a plain non-blocking socket.
class Client {
public:
    explicit Client(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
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

struct Server {
    QTemporaryDir folder;
    ServerContext ctx;
    EchoSwitcher switcher;
    QBuffer boxes;
    std::unique_ptr<ServerModule> module;
    quint16 clientPort = 0;

    Server() {
        ctx.model.AppFolder = folder.path() + QLatin1Char('/');
        clientPort = FreePort();
        QByteArray text = "[CONFIGURATION]\r\n";
        text += "Switcher Type=Tolvex\r\nServer Mode=IP Mode\r\nSwitcher IP Address=127.0.0.1\r\n";
        text += "Switcher IP Port=" + QByteArray::number(switcher.port()) + "\r\n";
        text += "TCP/IP Port=" + QByteArray::number(clientPort) + "\r\n";
        text += "Console IP Port=0\r\nLogitek IP Port=0\r\nEmergency Mode=Yes\r\nStay On Top=No\r\n";
        QFile f(ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("settings");
        f.write(text);
        f.close();
        boxes.open(QIODevice::WriteOnly);
        module = std::make_unique<ServerModule>(ctx);
        module->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxes));
        if (module->start() != StartupResult::Complete) throw std::runtime_error("start-up");
        if (!Spin([&] { return switcher.connected() && ctx.model.SwitcherTcpConnected; })) throw std::runtime_error("link");
    }
    ~Server() { module->shutdown(); }

    int admitted() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    static quint16 FreePort() {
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
};

QByteArray OneOutputMap(int input) {
    return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(kOutput).u14(1).u7(0).u7(0).u14(input).u14(1024).u14(0x3FFF).finish();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void BM_TakeRoundTrip(benchmark::State& state) {
    const int clientCount = static_cast<int>(state.range(0));
    Server server;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<Client>(server.clientPort));
        Client& c = *clients.back();
        if (!Spin([&] { c.read(); return c.received.contains(QByteArray("\x81\x64\x00\x64\xFF", 5)); })) {
            state.SkipWithError("no type request");
            return;
        }
        c.send(QByteArray("\x81\x78\x00\x78\xFF", 5));
        if (!Spin([&] { return server.admitted() == i + 1; })) {
            state.SkipWithError("not admitted");
            return;
        }
    }

    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        const int input = 1 + (round++ % 2);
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
        const bool arrived = Spin([&] {
            fds.clear();
            for (Client* c : waiting) fds.push_back({c->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
            std::vector<Client*> still;
            for (size_t i = 0; i < waiting.size(); ++i) {
                if (fds[i].revents != 0) waiting[i]->read();
                if (!waiting[i]->received.contains(map)) still.push_back(waiting[i]);
            }
            waiting.swap(still);
            return waiting.empty();
        });
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (!arrived) {
            state.SkipWithError("a client never received the map");
            return;
        }
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e3);
    }
    state.counters["median_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] = Percentile(latencies, 1.0);
    state.counters["clients"] = clientCount;
}
BENCHMARK(BM_TakeRoundTrip)->Arg(1)->Arg(10)->Arg(100)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
