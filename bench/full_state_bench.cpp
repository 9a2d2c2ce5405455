// Many clients asking for the whole state at once, as after a restart or a
// network fault, beside one client that keeps taking: on a server holding
// the state of an 8,196-channel Tolvex system, N router-control clients
// (20, 1,000) send a request for everything the state picture answers
// (every code of request words 1 to 3 but the request for the switcher's
// whole state and the kinds only the switcher answers: CData, mix-minus
// information and the IP configurations), all in one go, while another
// client sends a take every 20 ms and waits for its one-output map.
//
// Reported per round: the time from the first request until the last asker
// holds its whole answer (askers_ms), the worst take round trip of the
// taking client during that time (take_worst_ms) and the bytes of one
// answer (answer_bytes).
//
// Anchor, in the same run and on the same loop: a bare relay (raw sockets,
// no model, no logs) that sends the same answer bytes to each of the same
// number of clients when it receives their request (relay_ms). Server and
// relay take turns, round by round; ratio = askers_ms / relay_ms.
//
// The server is the program's own assembly (ServerModule, started from a
// settings file in a scratch folder, emergency mode off, event log on as by
// default); its switcher is the tests' fake Tolvex switcher in this program,
// scripted with the whole 8,196-channel system and echoing takes as a
// Tolvex switcher reports them.
#include <benchmark/benchmark.h>

#include <QSocketNotifier>

#include <poll.h>

#include <cstring>

#include "bench_support.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "switchers/tolvex/builders.h"

namespace {

using bench::Client;
using bench::Spin;

constexpr int kChannels = 8196;
constexpr int kSpinLimitMs = 180000;
constexpr int kTakeEveryMs = 20;
constexpr int kTakeOutput = 4;

// The fake switcher of the whole system that also reports every take it
// receives, by echoing it.
class TakingSwitcher : public FakeTolvexSwitcher {
protected:
    void handleFrame(const QByteArray& unit) override {
        if (static_cast<quint8>(unit[0]) == 0xFE) {
            send(unit);
            return;
        }
        FakeTolvexSwitcher::handleFrame(unit);
    }
};

// Everything the state picture answers, as one 17-byte request.
QByteArray RequestForEverything() {
    const quint32 word1 = 0x0FFFFFFE;
    const quint32 word2 = 0x0FFFFFFF & ~RequestWordFor(2, {reqCData, reqMixMinusInfo, reqIPAddrConfigSlot,
                                                           reqIPServerConfigSlot, reqMACAddressSlot});
    const quint32 word3 = 0x3FFF & ~RequestWordFor(3, {reqIPConnectStatusSlot});
    return BuildTolvexInfoRequest(word1, word2, word3, kRequestParameterNone, 0);
}

QByteArray OneOutputMapOf(int input) {
    return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(kTakeOutput).u14(1).u7(0).u7(0).u14(input).u14(1024).u14(0x3FFF).finish();
}

// What a client received, counted as it streams in and then dropped: the
// bytes of frames other than one-output take maps (the answer), lone poll
// bytes and take maps left out.
class AnswerCounter {
public:
    void feed(const char* data, qsizetype n) {
        qsizetype i = 0;
        while (i < n) {
            if (!inFrame_) {
                const auto b = static_cast<quint8>(data[i]);
                if (b == 0xF1 || b == 0xF4 || b == 0xF5) {
                    ++i;
                    continue;
                }
                inFrame_ = true;
                head_.clear();
                length_ = 0;
            }
            const void* end = std::memchr(data + i, 0xFF, static_cast<size_t>(n - i));
            const qsizetype upto = end ? static_cast<const char*>(end) - data + 1 : n;
            if (head_.size() < 8) head_.append(data + i, std::min<qsizetype>(8 - head_.size(), upto - i));
            length_ += upto - i;
            i = upto;
            if (end) {
                inFrame_ = false;
                // A take's map differs from another take's in its input
                // alone, which comes after the head.
                static const QByteArray kTakeMap = OneOutputMapOf(1);
                const bool takeMap = length_ == kTakeMap.size() && head_ == kTakeMap.left(head_.size());
                if (!takeMap) bytes_ += length_;
            }
        }
    }
    qint64 bytes() const { return bytes_; }
    void reset() { *this = AnswerCounter(); }

private:
    bool inFrame_ = false;
    QByteArray head_;
    qint64 length_ = 0;
    qint64 bytes_ = 0;
};

// Reads everything waiting on fd into counter; false once the peer closed.
bool Drain(int fd, AnswerCounter& counter) {
    static char buf[1 << 18];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            counter.feed(buf, n);
            continue;
        }
        return n != 0;
    }
}

// The anchor: accepts clients and sends the answer to each client that
// sends a request, as its socket drains.
class BareRelay {
public:
    explicit BareRelay(QByteArray answer) : answer_(std::move(answer)) {
        listenFd_ = bench::ListenOnLoopback(port_, SOCK_STREAM | SOCK_NONBLOCK);
        accept_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
        QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] { acceptAll(); });
    }
    ~BareRelay() {
        for (auto& p : peers_) ::close(p->fd);
        ::close(listenFd_);
    }
    quint16 port() const { return port_; }
    int clientCount() const { return static_cast<int>(peers_.size()); }

private:
    struct Peer {
        int fd;
        std::unique_ptr<QSocketNotifier> reader;
        std::unique_ptr<QSocketNotifier> writer;
        qint64 sent = -1;  // bytes of the answer sent; -1: none due
    };

    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto p = std::make_unique<Peer>();
            p->fd = fd;
            Peer* peer = p.get();
            p->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(p->reader.get(), &QSocketNotifier::activated, [this, peer] { readPeer(*peer); });
            p->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            p->writer->setEnabled(false);
            QObject::connect(p->writer.get(), &QSocketNotifier::activated, [this, peer] { write(*peer); });
            peers_.push_back(std::move(p));
        }
    }
    void readPeer(Peer& p) {
        char buf[4096];
        bool request = false;
        ssize_t n;
        while ((n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            request = request || std::memchr(buf, 0xF2, static_cast<size_t>(n)) != nullptr;
        if (request && p.sent < 0) {
            p.sent = 0;
            write(p);
        }
    }
    void write(Peer& p) {
        while (p.sent >= 0 && p.sent < answer_.size()) {
            const ssize_t n = ::send(p.fd, answer_.constData() + p.sent, static_cast<size_t>(answer_.size() - p.sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            p.sent += n;
        }
        if (p.sent >= answer_.size()) p.sent = -1;
        p.writer->setEnabled(p.sent >= 0);
    }

    QByteArray answer_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::unique_ptr<QSocketNotifier> accept_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// A client that takes every kTakeEveryMs and times each round trip until
// its one-output map is back.
class Taker {
public:
    explicit Taker(Client& c) : c_(c) {}
    void start() {
        worstMs_ = 0;
        takes_ = 0;
        c_.read();
        c_.received.clear();
        clock_.start();
        lastSentNs_ = -1;
        send();
    }
    // Called on each turn of the measuring loop.
    void poll() {
        c_.read();
        if (waiting_ && c_.received.contains(expected_)) {
            waiting_ = false;
            worstMs_ = std::max(worstMs_, static_cast<double>(clock_.nsecsElapsed() - lastSentNs_) / 1e6);
            c_.received.clear();
        }
        if (!waiting_ && clock_.nsecsElapsed() - lastSentNs_ >= kTakeEveryMs * 1'000'000LL) send();
    }
    // The worst round trip, counting one still under way.
    double worstMs() const {
        const double open = waiting_ ? static_cast<double>(clock_.nsecsElapsed() - lastSentNs_) / 1e6 : 0;
        return std::max(worstMs_, open);
    }
    int takes() const { return takes_; }

private:
    void send() {
        const int input = 1 + (takes_ % 2);
        expected_ = OneOutputMapOf(input);
        lastSentNs_ = clock_.nsecsElapsed();
        c_.send(BuildTolvexTake(input, kTakeOutput, 4, 0x3FFF));
        waiting_ = true;
        ++takes_;
    }

    Client& c_;
    QElapsedTimer clock_;
    qint64 lastSentNs_ = -1;
    QByteArray expected_;
    bool waiting_ = false;
    double worstMs_ = 0;
    int takes_ = 0;
};

// One round: every asker sends the request; seconds until each holds
// answerBytes of answer (negative when one never did). A taker, when given,
// takes meanwhile.
double AskAll(std::vector<std::unique_ptr<Client>>& askers, const QByteArray& request, qint64 answerBytes,
              Taker* taker) {
    std::vector<AnswerCounter> counters(askers.size());
    for (auto& a : askers) {
        a->read();
        a->received.clear();
    }
    std::vector<size_t> waiting(askers.size());
    for (size_t i = 0; i < askers.size(); ++i) waiting[i] = i;
    std::vector<pollfd> fds;
    std::vector<size_t> still;
    QElapsedTimer t;
    t.start();
    if (taker) taker->start();
    for (auto& a : askers) a->send(request);
    const bool all = Spin(
        [&] {
            if (taker) taker->poll();
            fds.clear();
            for (size_t i : waiting) fds.push_back({askers[i]->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
            still.clear();
            for (size_t k = 0; k < waiting.size(); ++k) {
                const size_t i = waiting[k];
                if (fds[k].revents != 0) Drain(askers[i]->fd(), counters[i]);
                if (counters[i].bytes() < answerBytes) still.push_back(i);
            }
            waiting.swap(still);
            return waiting.empty();
        },
        kSpinLimitMs);
    return all ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
}

// Reads c until nothing but lone poll bytes came for a second.
void ReadUntilQuiet(Client& c) {
    QElapsedTimer quiet;
    quiet.start();
    qsizetype size = 0;
    Spin(
        [&] {
            c.read();
            c.received.replace('\xF5', QByteArray());
            if (c.received.size() != size) {
                size = c.received.size();
                quiet.restart();
            }
            return quiet.elapsed() > 1000;
        },
        kSpinLimitMs);
}

// The answer one client gets alone: its bytes, and the frames themselves
// (for the relay), read until nothing more came for a while. What the
// switcher still sends after its tables (the kinds the server asks of it
// later, passed on to every client) is let go by first.
QByteArray CalibrationAnswer(Client& c, const QByteArray& request) {
    ReadUntilQuiet(c);
    c.received.clear();
    c.send(request);
    ReadUntilQuiet(c);
    // The frames alone: lone poll bytes stand between frames.
    QByteArray frames;
    frames.reserve(c.received.size());
    bool between = true;
    for (char b : c.received) {
        if (between && (b == '\xF1' || b == '\xF4' || b == '\xF5')) continue;
        frames += b;
        between = b == '\xFF';
    }
    c.received.clear();
    return frames;
}

void BM_FullStateBesideTake(benchmark::State& state) {
    const int askerCount = static_cast<int>(state.range(0));
    bench::RaiseDescriptorLimit();
    const FakeTolvexSystem system = FakeTolvexSystemOf(kChannels);
    TakingSwitcher fake;
    ScriptFullState(fake, system);
    bench::ScratchServer server(fake.port(), {}, false);
    const Model& m = server.ctx.model;
    if (!Spin([&] { return m.SwitcherDataReady && m.requests.InfoRequestMask1 == 0 && m.requests.InfoRequestMask2 == 0; },
              kSpinLimitMs)) {
        state.SkipWithError("the state picture never became complete");
        return;
    }
    const QByteArray request = RequestForEverything();

    std::vector<std::unique_ptr<Client>> askers;
    std::vector<std::unique_ptr<Client>> relayAskers;
    std::unique_ptr<Client> takerClient;
    std::unique_ptr<BareRelay> relay;
    QByteArray answer;
    try {
        takerClient = server.admitClient();
        for (int i = 0; i < askerCount; ++i) askers.push_back(server.admitClient());
        answer = CalibrationAnswer(*askers.front(), request);
        relay = std::make_unique<BareRelay>(answer);
        for (int i = 0; i < askerCount; ++i) {
            relayAskers.push_back(std::make_unique<Client>(relay->port()));
            if (!Spin([&] { return relay->clientCount() == i + 1; })) throw std::runtime_error("relay accept");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Taker taker(*takerClient);

    std::vector<double> serverMs;
    std::vector<double> relayMs;
    std::vector<double> takeWorstMs;
    int round = 0;
    for (auto _ : state) {
        double s = 0;
        double r = 0;
        double takeWorst = 0;
        // The taker's worst is read as the server's round ends, before a
        // relay round could stretch a take still under way.
        if (round++ % 2 == 0) {
            s = AskAll(askers, request, answer.size(), &taker);
            takeWorst = taker.worstMs();
            r = AskAll(relayAskers, request, answer.size(), nullptr);
        } else {
            r = AskAll(relayAskers, request, answer.size(), nullptr);
            s = AskAll(askers, request, answer.size(), &taker);
            takeWorst = taker.worstMs();
        }
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? "an asker never held its whole answer" : "a relay client never held the answer");
            return;
        }
        state.SetIterationTime(s);
        serverMs.push_back(s * 1e3);
        relayMs.push_back(r * 1e3);
        takeWorstMs.push_back(takeWorst);
        // Let the keep-alives and the last take settle before the next round.
        Spin([] { return false; }, 300);
    }
    const double median = bench::Percentile(serverMs, 0.5);
    const double relayMedian = bench::Percentile(relayMs, 0.5);
    state.counters["askers"] = askerCount;
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
    state.counters["answer_messages"] = static_cast<double>(answer.count('\xFF'));
    state.counters["askers_ms"] = median;
    state.counters["askers_max_ms"] = bench::Percentile(serverMs, 1.0);
    state.counters["relay_ms"] = relayMedian;
    state.counters["ratio"] = relayMedian > 0 ? median / relayMedian : 0;
    state.counters["take_worst_ms"] = bench::Percentile(takeWorstMs, 1.0);
}
BENCHMARK(BM_FullStateBesideTake)->Arg(20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullStateBesideTake)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
