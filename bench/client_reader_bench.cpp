// Cost of one client reader call against the amount of data waiting behind
// the message it takes (a decode turn calls it once per client): constant
// when the reader consumes its buffer by moving the buffer's start.
#include <benchmark/benchmark.h>

#include "clients/client_reader.h"
#include "base/bytes.h"
#include "model/family/family_traits.h"
#include "model/switcher_family.h"
#include "server/server_context.h"

namespace {

// A switcher that decodes nothing.
struct IdleFamily : SwitcherFamily, FamilyTraits {
    IdleFamily() : SwitcherFamily(this) {}
    QString TypeName() const override { return QStringLiteral("Idle"); }
    QString ReaderCategory() const override { return QStringLiteral("Idle"); }
    qsizetype BufferLimit() const override { return 0; }
};

void BM_DecodeOneOfManyWaiting(benchmark::State& state) {
    ServerContext ctx;
    ctx.model.settings.ErrorLogEnabled = false;
    ctx.model.settings.DemoMode = true;  // every take goes to the (idle) switcher decoder
    IdleFamily idle;
    Ports io = ctx.io;
    io.configuredFamily = io.simulatorFamily = &idle;
    ClientInfo c;
    c.InUse = true;
    c.Admitted = true;
    c.ClientType = 120;
    ctx.model.ClientTable.push_back(c);
    ctx.model.ClientSlotCount = 1;

    const QByteArray take = FrameBuilder(0xFE).u14(4).u14(5).u14(10).finish();
    QByteArray waiting;
    for (int64_t i = 0; i < state.range(0); ++i) waiting += take;

    for (auto _ : state) {
        state.PauseTiming();
        // A buffer of its own, as a receive buffer is (a shared one would be
        // copied by the first cut).
        ctx.model.ClientTable[1].RxBuffer = QByteArray(waiting.constData(), waiting.size());
        state.ResumeTiming();
        DecodeClientMessage(ctx.model, io, 1);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeOneOfManyWaiting)->RangeMultiplier(16)->Range(1, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
