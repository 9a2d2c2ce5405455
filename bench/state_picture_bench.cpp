// Memory held by the state picture, and the time its set-up takes.
//
// Each benchmark builds a server context, brings its state picture to one
// situation and reports the heap bytes the context holds in that situation
// (counter "heap_bytes", from the allocator's own accounting: small blocks in
// use plus mapped large blocks), the process's resident set then ("rss_MiB";
// run one situation alone to read it, for example
// --benchmark_filter=LargestReported) and the growth of the resident set
// while the picture was built ("rss_growth_MiB", the largest over the
// iterations; free heap memory is handed back to the system before each
// build, so what earlier builds left does not hide it). The goal for the
// largest picture is at most 32 MiB (goal_ratio = rss_growth_MiB / 32).
// Run: build/bench/state_picture_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <memory>

#include "server/server_context.h"
#include "model/state_picture.h"

namespace {

// Resident set of the whole process (program, libraries and heap), bytes.
size_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

size_t HeapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

using Situation = void (*)(ServerContext&);

void Empty(ServerContext&) {}

void TolvexSetUp(ServerContext& ctx) {
    SizeFrameTable(ctx.model, ctx.io.log, 1);
    InitTolvexTables(ctx.model);
}

void MerethSetUp(ServerContext& ctx) {
    SizeFrameTable(ctx.model, ctx.io.log, 1);
    SetupMerethState(ctx.model);
}

// The largest picture a switcher can report: the Tolvex set-up with all 12
// frames sized, every inhibit string a full 8196 inputs long, and every
// display list at its 1024 items.
void LargestReported(ServerContext& ctx) {
    TolvexSetUp(ctx);
    SizeFrameTable(ctx.model, ctx.io.log, kFrameTableSize);
    // Every other crosspoint inhibited: the most runs a row can hold.
    InhibitMap& inhibits = ctx.model.state.InhibitMaps;
    QByteArray alternate(kTolvexChannelCount, '0');
    for (int i = 1; i < kTolvexChannelCount; i += 2) alternate[i] = '1';
    for (int o = 0; o < inhibits.OutputCount(); ++o) inhibits.SetRow(o, alternate);
    for (auto* lists : {&ctx.model.state.SourceDisplayLists, &ctx.model.state.DestinationDisplayLists})
        for (DisplayList& l : *lists) l.ListItems.assign(1024, 0);
}

// A typical system: the set-up, then alpha tables of 256 inputs and outputs.
void Typical256(ServerContext& ctx) {
    TolvexSetUp(ctx);
    StatePicture& s = ctx.model.state;
    s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = 256;
    s.SourceLabels.resize(256);
    s.DestinationLabels.resize(256);
    ResizeTolvexTables(ctx.model);
    for (int o = 0; o < s.InhibitMaps.OutputCount(); ++o) s.InhibitMaps.SetRowRuns(o, {{256, false}});
}

void Footprint(benchmark::State& state, Situation situation) {
    size_t bytes = 0;
    size_t resident = 0;
    size_t growth = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = HeapInUse();
        const size_t rssBefore = ResidentBytes();
        auto ctx = std::make_unique<ServerContext>();
        situation(*ctx);
        bytes = HeapInUse() - before;
        resident = ResidentBytes();
        growth = std::max(growth, resident > rssBefore ? resident - rssBefore : 0);
        benchmark::DoNotOptimize(ctx.get());
    }
    const double mib = 1024.0 * 1024.0;
    state.counters["heap_bytes"] = static_cast<double>(bytes);
    state.counters["heap_MiB"] = static_cast<double>(bytes) / mib;
    // Only meaningful for a situation run alone (--benchmark_filter): the
    // process keeps what earlier situations made resident.
    state.counters["rss_MiB"] = static_cast<double>(resident) / mib;
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / mib;
    state.counters["goal_ratio"] = static_cast<double>(growth) / mib / 32.0;
}

BENCHMARK_CAPTURE(Footprint, ConstructedOnly, &Empty)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Footprint, MerethSetUp, &MerethSetUp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Footprint, TolvexSetUp, &TolvexSetUp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Footprint, Typical256AfterAlphaTables, &Typical256)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Footprint, LargestReported, &LargestReported)->Iterations(2)->Unit(benchmark::kMillisecond);

// The Tolvex set-up on a context that already holds one (a change of type).
void TolvexSetUpAgain(benchmark::State& state) {
    ServerContext ctx;
    TolvexSetUp(ctx);
    for (auto _ : state) InitTolvexTables(ctx.model);
}
BENCHMARK(TolvexSetUpAgain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
