// Benchmarks of the connection layer: cutting messages off a receive buffer
// one at a time, and sending one message to 100 connected loopback clients.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bench_support.h"
#include "base/bytes.h"
#include "server/connections.h"
#include "model/receive_buffers.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "support/parts_in_context.h"

namespace {

QByteArray TakeFrame() { return FrameBuilder(0xFE).u14(5).u14(10).u14(4).finish(); }

// A client buffer holding n take frames is taken apart one frame at a time,
// as the decode tick does (each cut copies the rest of the buffer).
void BM_CutClientMessages(benchmark::State& state) {
    ServerContext ctx;
    ctx.model.ClientTable.resize(2);
    ctx.model.ClientSlotCount = 1;
    const QByteArray frame = TakeFrame();
    const auto n = static_cast<int>(state.range(0));
    const QByteArray full = frame.repeated(n);
    for (auto _ : state) {
        ctx.model.ClientTable[1].RxBuffer = full;
        for (int i = 0; i < n; ++i) {
            const qint32 end = FindEndOfMessage(ctx.model.ClientTable[1].RxBuffer);
            benchmark::DoNotOptimize(TakeClientBytes(ctx.model, ctx.io, end, 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * full.size());
}
BENCHMARK(BM_CutClientMessages)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

int ConnectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    return fd;
}

void Drain(const std::vector<int>& fds) {
    char buf[65536];
    for (int fd : fds)
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
}

// One broadcast to 100 admitted clients on loopback; the clients read
// between broadcasts (outside the timing).
void BM_SendToAllClients100(benchmark::State& state) {
    constexpr int kClients = 100;
    QTemporaryDir dir;
    ServerContext ctx;
    ctx.model.AppFolder = dir.path() + QLatin1Char('/');
    ctx.model.settings.SwitcherType = swPassThru;  // no greeting traffic
    ctx.BindFamily();
    InContext<Connections> conns(ctx);
    conns.listen(Connections::ClientPort, 0);
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) fds.push_back(ConnectLoopback(conns.localPort(Connections::ClientPort)));
    QElapsedTimer waited;
    waited.start();
    while (ctx.model.ClientsConnected < kClients && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (ctx.model.ClientsConnected < kClients) {
        state.SkipWithError("clients did not connect");
        return;
    }
    for (int slot = 1; slot <= kClients; ++slot) ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted = true;

    QByteArray message = TakeFrame();
    if (state.range(0) > message.size()) message = QByteArray(state.range(0), '\x01').prepend('\xF6');
    for (auto _ : state) {
        ctx.sends.SendToAllClients(message);
        state.PauseTiming();
        Drain(fds);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kClients);
    state.SetBytesProcessed(state.iterations() * kClients * message.size());
    for (int fd : fds) ::close(fd);
}
BENCHMARK(BM_SendToAllClients100)->Arg(9)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithEventLoop(argc, argv); }
