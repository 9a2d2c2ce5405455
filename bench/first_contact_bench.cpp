// First contact with a Tolvex switcher: the time from the switcher link
// coming up (the server's TCP connection to the switcher made) until a
// router-control client that keeps polling is first answered 0xF4, the poll
// answer a client gets once the state picture is complete. Systems of 320
// and 8,196 inputs and outputs; the switcher is the tests' fake Tolvex
// switcher in this program, answering every code of the request for
// everything with the tables of such a system.
//
// The fake sends at the speed of a 100 Mbit/s line (12.5 MB/s): a switcher's
// answer for 8,196 channels is larger than the server's switcher buffer
// holds undecoded, so it cannot all arrive at once.
//
// Anchor, in the same run and on the same loop: the bare transfer of the
// same answer over loopback at the same speed, a plain socket sending the
// same request for everything to a fake scripted alike and reading until
// every byte of its answer is in. overhead_ms is the server's median less
// the transfer's median: what first contact adds to moving the bytes.
//
// The server is the program's own assembly (ServerModule, started from a
// settings file in a scratch folder, emergency mode off, event log on as by
// default), started afresh for every round; its client polls again 1 ms
// after each answer.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "switchers/tolvex/builders.h"

namespace {

using bench::Client;
using bench::Spin;

constexpr int kSpinLimitMs = 60000;
constexpr qint64 kLineRate = 12'500'000;  // bytes a second

// The bytes that answer a request for everything (every scripted code of
// words 1 to 3).
qint64 FullAnswerBytes(const FakeTolvexSwitcher& fake) {
    qint64 n = 0;
    for (const auto& [code, frames] : fake.tables())
        if (code < 84)
            for (const QByteArray& f : frames) n += f.size();
    return n;
}

// The bare transfer: seconds from the request until the whole answer is
// read; negative when it never arrived.
double BareTransfer(const FakeTolvexSystem& system, qint64* bytes) {
    FakeTolvexSwitcher fake;
    fake.setLineRate(kLineRate);
    ScriptFullState(fake, system);
    *bytes = FullAnswerBytes(fake);
    Client link(fake.port());
    if (!Spin([&] { return fake.connected(); }, kSpinLimitMs)) return -1;
    QElapsedTimer t;
    t.start();
    link.send(BuildTolvexInfoRequest(1, 0, 0, kRequestParameterNone, 0));
    const bool whole = Spin(
        [&] {
            link.read();
            return link.received.size() >= *bytes;
        },
        kSpinLimitMs);
    return whole ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
}

// One first contact: seconds from link up until the polling client is
// answered 0xF4; negative on a failure (why tells which).
double FirstContact(const FakeTolvexSystem& system, const char** why) {
    FakeTolvexSwitcher fake;
    fake.setLineRate(kLineRate);
    ScriptFullState(fake, system);
    bench::ScratchServer server(fake.port(), {}, false);
    QElapsedTimer t;
    if (!Spin([&] { return server.ctx.model.SwitcherTcpConnected; }, kSpinLimitMs)) {
        *why = "no switcher link";
        return -1;
    }
    t.start();
    std::unique_ptr<Client> client;
    try {
        client = server.admitClient();
    } catch (const std::exception&) {
        *why = "client not admitted";
        return -1;
    }
    client->read();
    client->received.clear();
    const QByteArray poll(1, '\xF5');
    bool waiting = false;
    qint64 sentAt = 0;
    QElapsedTimer pace;
    pace.start();
    const bool answered = Spin(
        [&] {
            client->read();
            if (client->received.contains('\xF4')) return true;
            if (client->received.contains('\xF1')) {
                client->received.clear();
                waiting = false;
            }
            if (!waiting && pace.nsecsElapsed() - sentAt >= 1000000) {
                client->send(poll);
                sentAt = pace.nsecsElapsed();
                waiting = true;
            }
            return false;
        },
        kSpinLimitMs);
    if (!answered) {
        *why = "never answered 0xF4";
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

void BM_FirstContact(benchmark::State& state) {
    const FakeTolvexSystem system = FakeTolvexSystemOf(static_cast<int>(state.range(0)));
    std::vector<double> serverMs;
    std::vector<double> transferMs;
    qint64 bytes = 0;
    for (auto _ : state) {
        const char* why = "";
        const double s = FirstContact(system, &why);
        const double r = BareTransfer(system, &bytes);
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? why : "the bare transfer never completed");
            return;
        }
        state.SetIterationTime(s);
        serverMs.push_back(s * 1e3);
        transferMs.push_back(r * 1e3);
    }
    const double median = bench::Percentile(serverMs, 0.5);
    const double transfer = bench::Percentile(transferMs, 0.5);
    state.counters["channels"] = system.channels;
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = bench::Percentile(serverMs, 1.0);
    state.counters["transfer_ms"] = transfer;
    state.counters["overhead_ms"] = median - transfer;
}
BENCHMARK(BM_FirstContact)->Arg(320)->Arg(8196)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
