// One client's information requests in one go: a router-control client
// sends N small requests (the 17-byte form, each asking for the switcher
// status) in one stream, and the server answers them from its state
// picture. Measured from the first byte sent until the client holds the
// status, which the last of the requests brings (the earlier ones owe it to
// that one): the server's CPU time (cpu_ms, this process's, of which the
// client's own reading and writing is a small part), the wall time
// (wall_ms), the bytes sent (request_bytes), and how many times the
// information-request engine looked at a run in its queue (queue_looks,
// InfoRequestQueueLooks). 16,000 and 32,000 requests: the cost of a queue
// must grow with its length, not with its square.
//
// The server is the program's own assembly (ServerModule, started from a
// settings file in a scratch folder, emergency mode off, event log on as by
// default) with the tests' fake Tolvex switcher of a 16-channel system in
// this program; the state picture is whole before the first round. The
// client writes as its socket takes the bytes, and turns the server's loop
// between writes, as one thread holds both. Each round is also printed on
// standard error.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>

#include <cstdio>

#include "bench_support.h"
#include "clients/info_request.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "switchers/tolvex/builders.h"

namespace {

using bench::Client;
using bench::Spin;

constexpr int kSpinLimitMs = 600000;

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Writes bytes as the socket takes them, turning the loop between writes;
// false when the limit passed first.
bool SendTurning(Client& client, const QByteArray& bytes) {
    qsizetype sent = 0;
    return Spin(
        [&] {
            const ssize_t n = ::send(client.fd(), bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += n;
            client.read();
            return sent == bytes.size();
        },
        kSpinLimitMs);
}

void BM_QueuedRequests(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FakeTolvexSwitcher fake;
    ScriptFullState(fake, FakeTolvexSystemOf(16));
    bench::ScratchServer server(fake.port(), {}, false);
    const Model& model = server.ctx.model;
    if (!Spin([&] { return model.SwitcherDataReady && model.SwitcherLinkFlags[0] == 1 && StatePictureComplete(model); },
              kSpinLimitMs)) {
        state.SkipWithError("the state picture never became whole");
        return;
    }
    const QByteArray request = BuildTolvexInfoRequest(quint32{1} << reqStatus, 0, 0, kRequestParameterNone, 0);
    QByteArray stream;
    for (int i = 0; i < n; ++i) stream += request;

    std::vector<double> cpuMs;
    std::vector<double> wallMs;
    std::vector<double> looks;
    for (auto _ : state) {
        std::unique_ptr<Client> client = server.admitClient();
        Spin([&] { return false; }, 20);  // its greeting in
        client->read();
        client->received.clear();
        const quint64 looksBefore = InfoRequestQueueLooks(model);
        const double cpuBefore = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const bool answered = SendTurning(*client, stream) && Spin(
                                                                  [&] {
                                                                      client->read();
                                                                      return client->received.contains('\xF0');
                                                                  },
                                                                  kSpinLimitMs);
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        if (!answered) {
            state.SkipWithError("the requests were never answered");
            return;
        }
        state.SetIterationTime(elapsed);
        cpuMs.push_back(cpu * 1e3);
        wallMs.push_back(elapsed * 1e3);
        looks.push_back(static_cast<double>(InfoRequestQueueLooks(model) - looksBefore));
        std::fprintf(stderr, "%d requests: cpu %.0f ms, wall %.0f ms, looks %.0f\n", n, cpuMs.back(), wallMs.back(),
                     looks.back());
        client.reset();
        if (!Spin([&] { return server.admitted() == 0; }, kSpinLimitMs)) {
            state.SkipWithError("the client's slot was never released");
            return;
        }
    }
    state.counters["requests"] = n;
    state.counters["request_bytes"] = static_cast<double>(stream.size());
    state.counters["cpu_ms"] = bench::Percentile(cpuMs, 0.5);
    state.counters["wall_ms"] = bench::Percentile(wallMs, 0.5);
    state.counters["queue_looks"] = bench::Percentile(looks, 0.5);
}
BENCHMARK(BM_QueuedRequests)->Arg(16000)->Arg(32000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
