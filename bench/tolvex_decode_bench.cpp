// Frames per second through the switcher frame reader: a buffer of many
// frames decoded one DecodeTolvexMessage call at a time, as the switcher
// decode tick takes them. Takes (each one a one-output map to the clients,
// none connected here, and an event line) and crosspoint maps (the routing
// of a few outputs), with the event log on (real files in a scratch folder)
// and off.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "base/bytes.h"
#include "server/server_context.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/state_picture.h"

namespace {

// Below the reader's buffer limit for the longest frames here (146 bytes).
constexpr int kFramesPerBuffer = 2048;

// One output per frame of a "J" crosspoint map with a single source entry.
QByteArray OneOutputMap(int output, int source) {
    return FrameBuilder(0xF6).u7(0x4A).u14(1).u14(output).u14(1).u7(0).u7(0).u14(source).u14(1024).u14(0).finish();
}

// Eight outputs of two summed sources each.
QByteArray EightOutputMap(int first) {
    FrameBuilder b(0xF6);
    b.u7(0x4A).u14(8).u14(first);
    for (int k = 0; k < 8; ++k) {
        b.u14(2).u7(0);
        for (int e = 0; e < 2; ++e) b.u7(0).u14((first + k + e) % 64).u14(1024).u14(0);
    }
    return b.finish();
}

enum Kind { Takes = 0, OneOutputMaps = 1, EightOutputMaps = 2, Mixed = 3 };

QByteArray Frames(Kind kind) {
    QByteArray all;
    for (int i = 0; i < kFramesPerBuffer; ++i) {
        const int output = i % 64;
        const int input = (i * 7) % 64;
        switch (kind) {
        case Takes: all += BuildTolvexTake(input, output, 4, 0x3FFF); break;
        case OneOutputMaps: all += OneOutputMap(output, input); break;
        case EightOutputMaps: all += EightOutputMap(output); break;
        case Mixed: all += (i % 2 == 0) ? BuildTolvexTake(input, output, 4, 0x3FFF) : OneOutputMap(output, input); break;
        }
    }
    return all;
}

void BM_DecodeSwitcherFrames(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const bool eventLog = state.range(1) != 0;
    QTemporaryDir folder;
    ServerContext ctx;
    ctx.model.AppFolder = folder.path() + QLatin1Char('/');
    ctx.model.settings.SwitcherType = 1301;
    ctx.model.settings.LogFileEnabled = eventLog;
    ctx.model.settings.ErrorLogEnabled = true;
    InitTolvexTables(ctx.model);
    const QByteArray frames = Frames(kind);

    int64_t decoded = 0;
    for (auto _ : state) {
        ctx.model.SwitcherRxBuffer = frames;
        int calls = 0;
        while (!ctx.model.SwitcherRxBuffer.isEmpty() && calls < 2 * kFramesPerBuffer) {
            DecodeTolvexMessage(ctx.model, ctx.io);
            ++calls;
        }
        decoded += kFramesPerBuffer;
        if (!ctx.model.SwitcherRxBuffer.isEmpty()) {
            state.SkipWithError("the reader left frames in the buffer");
            break;
        }
    }
    state.SetItemsProcessed(decoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames.size());
    state.SetLabel(std::string(kind == Takes             ? "takes"
                               : kind == OneOutputMaps   ? "one-output maps"
                               : kind == EightOutputMaps ? "eight-output maps"
                                                         : "takes and maps") +
                   (eventLog ? ", event log on" : ", event log off"));
}
BENCHMARK(BM_DecodeSwitcherFrames)
    ->ArgsProduct({{Takes, OneOutputMaps, EightOutputMaps, Mixed}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
