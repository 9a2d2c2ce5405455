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
//
// The reconnect storm (BM_ReconnectStorm): the same with 1,000 askers, but
// the switcher and the taker run in processes of their own (this program
// started again in a child role), so that neither waits for the server's
// thread to be given a turn, as on a real network: what the taker measures
// is the server's own delay. The askers and the relay stay in this process,
// on the server's loop; between two turns of it they read for about 2 ms,
// one read each in turn, so that reading a thousand sockets never holds
// the server's thread for long (readers on machines of their own read while
// the server works). Besides the times, each asker's answer is compared
// byte for byte with a lone asker's (the taker always makes the same take,
// so the state it answers from does not change), every take must come back,
// and no asker may be dropped. Each round is also printed on standard error.
#include <benchmark/benchmark.h>

#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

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
    return FrameBuilder(0xF6)
        .u7(0x4A)
        .u14(1)
        .u14(kTakeOutput)
        .u14(1)
        .u7(0)
        .u7(0)
        .u14(input)
        .u14(1024)
        .u14(0x3FFF)
        .finish();
}

// A lone asker's answer as the storm's askers are held to it: its frames in
// order, and which frames occur in it. An asker of a storm gets the same
// frames in the same order, and may get, between them, more of the frames
// it holds: a kind the server sends to every router-control client reaches
// each asker once for every pass of the request engine that answers it,
// and the storm's requests are answered in more than one pass.
struct LoneAnswer {
    explicit LoneAnswer(const QByteArray& frames) : bytes(frames) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype end = bytes.indexOf('\xFF', at);
            const qsizetype next = end < 0 ? bytes.size() : end + 1;
            ends.push_back(next);
            kinds.insert(bytes.mid(at, next - at));
            at = next;
        }
    }
    QByteArray bytes;
    std::vector<qsizetype> ends;  // where each frame ends
    QSet<QByteArray> kinds;       // every frame it holds
};

// What a client received, counted as it streams in and then dropped: the
// bytes of frames other than one-output take maps (the answer), lone poll
// bytes and take maps left out. Given a lone asker's answer, each answer
// frame is also matched against it (a frame split over two reads is put
// together first): whole() once every frame of the lone answer came in
// order, and identical() while every frame was the lone answer's next one
// or another of its frames.
class AnswerCounter {
public:
    explicit AnswerCounter(const LoneAnswer* lone = nullptr) : lone_(lone) {}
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
                frame_.clear();
            }
            const void* end = std::memchr(data + i, 0xFF, static_cast<size_t>(n - i));
            const qsizetype upto = end ? static_cast<const char*>(end) - data + 1 : n;
            if (!end || !frame_.isEmpty()) frame_.append(data + i, upto - i);
            if (end) {
                inFrame_ = false;
                if (frame_.isEmpty())
                    frameEnded(data + i, upto - i);
                else
                    frameEnded(frame_.constData(), frame_.size());
            }
            i = upto;
        }
    }
    qint64 bytes() const { return bytes_; }
    // Every frame of the lone answer came, in order.
    bool whole() const { return lone_ && matched_ == lone_->ends.size(); }
    bool identical() const { return identical_; }

private:
    void frameEnded(const char* frame, qsizetype length) {
        // A take's map differs from another take's in its input alone,
        // which comes after the head.
        static const QByteArray kTakeMap = OneOutputMapOf(1);
        constexpr qsizetype kHead = 8;
        if (length == kTakeMap.size() && std::memcmp(frame, kTakeMap.constData(), kHead) == 0) return;
        bytes_ += length;
        if (!lone_) return;
        const std::vector<qsizetype>& ends = lone_->ends;
        if (matched_ < ends.size()) {
            const qsizetype begin = matched_ == 0 ? 0 : ends[matched_ - 1];
            if (ends[matched_] - begin == length &&
                std::memcmp(frame, lone_->bytes.constData() + begin, static_cast<size_t>(length)) == 0) {
                ++matched_;
                return;
            }
        }
        if (!lone_->kinds.contains(QByteArray::fromRawData(frame, length))) identical_ = false;
    }

    const LoneAnswer* lone_;
    bool inFrame_ = false;
    QByteArray frame_;  // the start of a frame that went on in the next read
    qint64 bytes_ = 0;
    size_t matched_ = 0;  // frames of the lone answer met so far
    bool identical_ = true;
};

// Reads what is waiting on fd into counter: everything, or one read's worth
// (once); false once the peer closed.
bool Drain(int fd, AnswerCounter& counter, bool once = false) {
    static char buf[1 << 18];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            counter.feed(buf, n);
            if (once) return true;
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
// its one-output map is back: input 1 and 2 by turns, or input 1 always
// (sameTake: the state it answers from stays as it was).
class Taker {
public:
    explicit Taker(Client& c, bool sameTake = false) : c_(c), sameTake_(sameTake) {}
    void start() {
        worstMs_ = 0;
        takes_ = 0;
        c_.read();
        c_.received.clear();
        clock_.start();
        lastSentNs_ = -1;
        send();
    }
    // Called on each turn of the measuring loop; sends no new take when
    // taking is off (the one under way is still waited for).
    void poll(bool taking = true) {
        c_.read();
        if (waiting_ && c_.received.contains(expected_)) {
            waiting_ = false;
            worstMs_ = std::max(worstMs_, static_cast<double>(clock_.nsecsElapsed() - lastSentNs_) / 1e6);
            c_.received.clear();
        } else if (c_.received.size() >= expected_.size()) {
            // Whatever else it is sent is let go, but for a map's start.
            c_.received.remove(0, c_.received.size() - expected_.size() + 1);
        }
        if (taking && !waiting_ && clock_.nsecsElapsed() - lastSentNs_ >= kTakeEveryMs * 1'000'000LL) send();
    }
    // The worst round trip, counting one still under way.
    double worstMs() const {
        const double open = waiting_ ? static_cast<double>(clock_.nsecsElapsed() - lastSentNs_) / 1e6 : 0;
        return std::max(worstMs_, open);
    }
    int takes() const { return takes_; }
    bool waiting() const { return waiting_; }

private:
    void send() {
        const int input = sameTake_ ? 1 : 1 + (takes_ % 2);
        expected_ = OneOutputMapOf(input);
        lastSentNs_ = clock_.nsecsElapsed();
        c_.send(BuildTolvexTake(input, kTakeOutput, 4, 0x3FFF));
        waiting_ = true;
        ++takes_;
    }

    Client& c_;
    bool sameTake_;
    QElapsedTimer clock_;
    qint64 lastSentNs_ = -1;
    QByteArray expected_;
    bool waiting_ = false;
    double worstMs_ = 0;
    int takes_ = 0;
};

// How a round of askers went.
struct AskRound {
    double seconds = -1;  // until every asker held its whole answer or was dropped; -1: one never did
    int identical = 0;    // askers whose answer was the expected one, byte for byte
    int dropped = 0;      // askers whose connection the server closed
};

// One round: onStart runs, then every asker sends the request; it ends when
// each holds answer.size() bytes of answer or, given a lone asker's answer,
// each holds every frame of it. onTurn runs on every turn of the measuring
// loop. The askers read between turns of the loop: everything waiting for
// each of them, or, given a budget, one read each, in turn from where the
// last turn stopped, until readBudgetNs is spent (readers on machines of
// their own read while the server works, and never hold it longer).
AskRound AskAll(std::vector<std::unique_ptr<Client>>& askers, const QByteArray& request, const QByteArray& answer,
                const LoneAnswer* lone, const std::function<void()>& onStart, const std::function<void()>& onTurn,
                qint64 readBudgetNs = 0) {
    std::vector<AnswerCounter> counters(askers.size(), AnswerCounter(lone));
    const qint64 answerBytes = answer.size();
    const auto whole = [&](const AnswerCounter& c) { return lone ? c.whole() : c.bytes() >= answerBytes; };
    for (auto& a : askers) {
        a->read();
        a->received.clear();
    }
    std::vector<size_t> waiting(askers.size());
    for (size_t i = 0; i < askers.size(); ++i) waiting[i] = i;
    std::vector<pollfd> fds;
    std::vector<size_t> still;
    size_t nextReader = 0;  // the asker that reads first at the next turn
    std::vector<char> closed(askers.size(), 0);
    QElapsedTimer t;
    t.start();
    if (onStart) onStart();
    for (auto& a : askers) a->send(request);
    const bool all = Spin(
        [&] {
            if (onTurn) onTurn();
            fds.clear();
            for (size_t i : waiting) fds.push_back({askers[i]->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
            const size_t count = waiting.size();
            const size_t first =
                readBudgetNs > 0 ? std::lower_bound(waiting.begin(), waiting.end(), nextReader) - waiting.begin() : 0;
            QElapsedTimer reading;
            reading.start();
            for (size_t j = 0; j < count; ++j) {
                const size_t k = (first + j) % count;
                const size_t i = waiting[k];
                if (fds[k].revents == 0) continue;
                if (!Drain(askers[i]->fd(), counters[i], readBudgetNs > 0)) closed[i] = 1;
                nextReader = i + 1;
                if (readBudgetNs > 0 && reading.nsecsElapsed() >= readBudgetNs) break;
            }
            still.clear();
            for (size_t i : waiting)
                if (!whole(counters[i]) && !closed[i]) still.push_back(i);
            waiting.swap(still);
            return waiting.empty();
        },
        kSpinLimitMs);
    AskRound round;
    if (all) round.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    for (size_t i = 0; i < askers.size(); ++i) {
        round.identical += whole(counters[i]) && counters[i].identical() ? 1 : 0;
        round.dropped += closed[i];
    }
    return round;
}

// The earlier form: seconds, or -1; a taker, when given, takes meanwhile.
double AskAll(std::vector<std::unique_ptr<Client>>& askers, const QByteArray& request, const QByteArray& answer,
              Taker* taker) {
    if (!taker) return AskAll(askers, request, answer, nullptr, {}, {}).seconds;
    return AskAll(
               askers, request, answer, nullptr, [taker] { taker->start(); }, [taker] { taker->poll(); })
        .seconds;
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

// The askers of a comparison: count clients admitted by the server, the
// answer the first of them gets alone, and a relay sending that answer with
// as many clients of its own. Throws when a connection fails.
struct AskerSides {
    std::vector<std::unique_ptr<Client>> askers;
    std::vector<std::unique_ptr<Client>> relayAskers;
    std::unique_ptr<BareRelay> relay;
    QByteArray answer;

    AskerSides(bench::ScratchServer& server, int count, const QByteArray& request) {
        for (int i = 0; i < count; ++i) askers.push_back(server.admitClient());
        answer = CalibrationAnswer(*askers.front(), request);
        relay = std::make_unique<BareRelay>(answer);
        for (int i = 0; i < count; ++i) {
            relayAskers.push_back(std::make_unique<Client>(relay->port()));
            if (!Spin([&] { return relay->clientCount() == i + 1; })) throw std::runtime_error("relay accept");
        }
    }
};

// Turns the loop until the server holds the switcher's whole state.
bool StatePictureComplete(const bench::ScratchServer& server) {
    const Model& m = server.ctx.model;
    const RequestMasks& r = m.requests;
    return Spin([&] { return m.SwitcherDataReady && r.InfoRequestMask.word(1) == 0 && r.InfoRequestMask.word(2) == 0; },
                kSpinLimitMs);
}

void BM_FullStateBesideTake(benchmark::State& state) {
    const int askerCount = static_cast<int>(state.range(0));
    bench::RaiseDescriptorLimit();
    const FakeTolvexSystem system = FakeTolvexSystemOf(kChannels);
    TakingSwitcher fake;
    ScriptFullState(fake, system);
    bench::ScratchServer server(fake.port(), {}, false);
    if (!StatePictureComplete(server)) {
        state.SkipWithError("the state picture never became complete");
        return;
    }
    const QByteArray request = RequestForEverything();

    std::unique_ptr<Client> takerClient;
    std::unique_ptr<AskerSides> sides;
    try {
        takerClient = server.admitClient();
        sides = std::make_unique<AskerSides>(server, askerCount, request);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto& [askers, relayAskers, relay, answer] = *sides;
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
            s = AskAll(askers, request, answer, &taker);
            takeWorst = taker.worstMs();
            r = AskAll(relayAskers, request, answer, nullptr);
        } else {
            r = AskAll(relayAskers, request, answer, nullptr);
            s = AskAll(askers, request, answer, &taker);
            takeWorst = taker.worstMs();
        }
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? "an asker never held its whole answer"
                                      : "a relay client never held the answer");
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

// ---- The reconnect storm: the switcher and the taker in processes of their own

constexpr char kSwitcherRole[] = "--child=switcher";
// How long the storm's askers read at one go (AskAll).
constexpr qint64 kStormReadBudgetNs = 2'000'000;
constexpr char kTakerRole[] = "--child=taker";

// This program started again in a child role, talked to in lines over the
// child's standard input and output. The child ends when its input closes
// (and when this process dies).
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("child pipes");
        std::vector<std::string> all{"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~ChildProcess() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("child gone");
    }
    // The next line the child wrote, when one is whole; throws once the
    // child has ended.
    bool tryReadLine(std::string& line) {
        char buf[256];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) buffered_.append(buf, static_cast<size_t>(n));
        const size_t end = buffered_.find('\n');
        if (end == std::string::npos) {
            if (n == 0) throw std::runtime_error("child ended");
            return false;
        }
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
    }
    // Turns the event loop until the child's next line.
    std::string readLine(int limitMs = kSpinLimitMs) {
        std::string line;
        if (!Spin([&] { return tryReadLine(line); }, limitMs)) throw std::runtime_error("child silent");
        return line;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// The commands a child reads, one a line; false once its input closed.
bool NextCommand(std::string& pending, std::string& command) {
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            command = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// The switcher's process: the fake switcher of the whole system, echoing
// takes; tells its port, then serves until its input closes.
int RunSwitcher(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const FakeTolvexSystem system = FakeTolvexSystemOf(kChannels);
    TakingSwitcher fake;
    ScriptFullState(fake, system);
    std::printf("%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
    });
    return app.exec();
}

// The taker's process: a router-control client of the server at port that
// says "ready" once it was asked its type; then "start" starts taking (the
// same take every kTakeEveryMs) and "stop" stops it and answers with the
// worst round trip in ms (one under way counted as far as it went), the
// takes made and the takes whose map never came (waited for up to 5 s
// after the stop).
int RunTaker(quint16 port) {
    Client c(port);
    pollfd socketOnly{c.fd(), POLLIN, 0};
    while (!c.received.contains(QByteArray("\x81\x64\x00\x64\xFF", 5))) {
        if (::poll(&socketOnly, 1, 10000) <= 0) return 1;
        c.read();
    }
    c.send(QByteArray("\x81\x78\x00\x78\xFF", 5));
    std::printf("ready\n");
    std::fflush(stdout);
    Taker taker(c, true);
    bool taking = false;
    std::string pending;
    std::string command;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {c.fd(), POLLIN, 0}};
        ::poll(fds, 2, taking ? 1 : -1);
        if (fds[0].revents != 0) {
            if (!NextCommand(pending, command)) return 0;
            if (command == "start") {
                taker.start();
                taking = true;
            } else if (command == "stop") {
                taking = false;
                const double worst = taker.worstMs();
                QElapsedTimer grace;
                grace.start();
                while (taker.waiting() && grace.elapsed() < 5000) {
                    ::poll(&socketOnly, 1, 10);
                    taker.poll(false);
                }
                std::printf("%.3f %d %d\n", worst, taker.takes(), taker.waiting() ? 1 : 0);
                std::fflush(stdout);
            }
        }
        if (taking) taker.poll();
    }
}

void BM_ReconnectStorm(benchmark::State& state) {
    const int askerCount = static_cast<int>(state.range(0));
    bench::RaiseDescriptorLimit();
    std::unique_ptr<ChildProcess> switcher;
    quint16 switcherPort = 0;
    try {
        switcher = std::make_unique<ChildProcess>(std::vector<std::string>{kSwitcherRole});
        switcherPort = static_cast<quint16>(std::stoi(switcher->readLine()));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::ScratchServer server(switcherPort, {}, false);
    if (!StatePictureComplete(server)) {
        state.SkipWithError("the state picture never became complete");
        return;
    }
    const QByteArray request = RequestForEverything();

    std::unique_ptr<ChildProcess> taker;
    std::unique_ptr<AskerSides> sides;
    std::unique_ptr<LoneAnswer> lone;
    // "worst takes lost" of one stretch of taking.
    struct Takes {
        double worstMs = 0;
        int made = 0;
        int lost = 0;
    };
    const auto stopTaking = [&] {
        taker->writeLine("stop");
        Takes t;
        if (std::sscanf(taker->readLine().c_str(), "%lf %d %d", &t.worstMs, &t.made, &t.lost) != 3)
            throw std::runtime_error("taker's answer");
        return t;
    };
    try {
        taker = std::make_unique<ChildProcess>(std::vector<std::string>{kTakerRole, std::to_string(server.clientPort)});
        if (taker->readLine() != "ready" || !Spin([&] { return server.admitted() == 1; }))
            throw std::runtime_error("taker not admitted");
        // One take first: the state the answers are built from is then the
        // one every take of the rounds leaves.
        taker->writeLine("start");
        Spin([] { return false; }, 200);
        if (stopTaking().lost != 0) throw std::runtime_error("the first take never came back");
        sides = std::make_unique<AskerSides>(server, askerCount, request);
        lone = std::make_unique<LoneAnswer>(sides->answer);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto& [askers, relayAskers, relay, answer] = *sides;

    std::vector<double> serverMs;
    std::vector<double> relayMs;
    std::vector<double> takeWorstMs;
    int takesMade = 0;
    int takesLost = 0;
    int notIdentical = 0;
    int round = 0;
    for (auto _ : state) {
        AskRound s;
        AskRound r;
        Takes takes;
        try {
            const auto serverRound = [&] {
                s = AskAll(
                    askers, request, answer, lone.get(), [&] { taker->writeLine("start"); }, {}, kStormReadBudgetNs);
                takes = stopTaking();
            };
            const auto relayRound = [&] {
                r = AskAll(relayAskers, request, answer, nullptr, {}, {}, kStormReadBudgetNs);
            };
            if (round++ % 2 == 0) {
                serverRound();
                relayRound();
            } else {
                relayRound();
                serverRound();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        if (s.seconds < 0 || r.seconds < 0) {
            state.SkipWithError(s.seconds < 0 && server.admitted() < askerCount + 1 ? "the server dropped an asker"
                                : s.seconds < 0 ? "an asker never held its whole answer"
                                                : "a relay client never held the answer");
            return;
        }
        state.SetIterationTime(s.seconds);
        serverMs.push_back(s.seconds * 1e3);
        relayMs.push_back(r.seconds * 1e3);
        takeWorstMs.push_back(takes.worstMs);
        takesMade += takes.made;
        takesLost += takes.lost;
        notIdentical += askerCount - s.identical;
        std::fprintf(stderr,
                     "round %d: askers_ms %.0f relay_ms %.0f ratio %.2f take_worst_ms %.1f takes %d lost %d "
                     "answers identical %d/%d, askers dropped %d\n",
                     round, s.seconds * 1e3, r.seconds * 1e3, s.seconds / r.seconds, takes.worstMs, takes.made,
                     takes.lost, s.identical, askerCount, s.dropped);
        Spin([] { return false; }, 300);
    }
    const double median = bench::Percentile(serverMs, 0.5);
    const double relayMedian = bench::Percentile(relayMs, 0.5);
    state.counters["askers"] = askerCount;
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
    state.counters["askers_ms"] = median;
    state.counters["relay_ms"] = relayMedian;
    state.counters["ratio"] = relayMedian > 0 ? median / relayMedian : 0;
    state.counters["take_worst_ms"] = bench::Percentile(takeWorstMs, 1.0);
    state.counters["take_worst_median_ms"] = bench::Percentile(takeWorstMs, 0.5);
    state.counters["takes"] = takesMade;
    state.counters["takes_lost"] = takesLost;
    state.counters["answers_not_identical"] = notIdentical;
    state.counters["askers_dropped"] = askerCount + 1 - server.admitted();
}
BENCHMARK(BM_ReconnectStorm)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], kSwitcherRole) == 0) return RunSwitcher(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], kTakerRole) == 0) return RunTaker(static_cast<quint16>(std::atoi(argv[2])));
    return bench::RunWithEventLoop(argc, argv);
}
