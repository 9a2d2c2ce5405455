// Frames per second through the switcher frame reader: a buffer of many
// frames decoded one DecodeTolvexMessage call at a time, as the server's
// decode turn takes them (server/decode_timers.cpp, DecodeTimers::serve):
// the calls run inside the event log's decoding scope of the switcher
// (ServerEventLog::BeginHold), one scope for as many frames as fit in
// the turn's slice (kDecodeSliceNs, 2 ms; measured once before the timed
// passes, at most the whole buffer: frames_per_slice). The log lines of a
// scope are written when it ends (one write per run of lines, at most
// 64 KiB each), so the time measured includes those writes, as in the
// server. The server also reads the clock after each decoder call to end
// its slice; that read is not in these figures. Takes (each one a
// one-output map to the clients, none connected here, and an event line)
// and crosspoint maps (the routing of a few outputs), with the event log
// off and on (real files in a scratch folder; with the default size limit
// and without one). No window: nothing shows the activity rows.
//
// Anchors, in the same run and over the same buffer: with the log off, a
// bare cut of the buffer at each end byte; with the log on, the bare cut
// plus one line of the event line's length per frame written to a file kept
// open. ratio = reader time / anchor time. allocs_per_frame counts the heap
// allocations (malloc, calloc, realloc) the reader makes per frame. The goal
// with the log off is at least 5 M frames/s (goal_ratio = frames/s / 5 M);
// with it on, a ratio within 1.5 and no allocation for the line.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "alloc_counter.h"
#include "base/bytes.h"
#include "model/state_picture.h"
#include "server/decode_timers.h"
#include "server/server_context.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// Below the reader's buffer limit for the longest frames here (146 bytes).
constexpr int kFramesPerBuffer = 2048;
constexpr double kGoalFramesPerSecond = 5e6;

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
// The event log: off; on with the settings' defaults (a size limit of
// 1000 KB with archive copies: at these rates the log is archived many
// times a second, each time adding it to the minute's archive); on without
// a size limit (the lines alone, as the anchor writes them).
enum EventLog { LogOff = 0, LogOn = 1, LogOnWithoutLimit = 2 };

QByteArray Frames(Kind kind) {
    QByteArray all;
    for (int i = 0; i < kFramesPerBuffer; ++i) {
        const int output = i % 64;
        const int input = (i * 7) % 64;
        switch (kind) {
        case Takes: all += BuildTolvexTake(input, output, 4, 0x3FFF); break;
        case OneOutputMaps: all += OneOutputMap(output, input); break;
        case EightOutputMaps: all += EightOutputMap(output); break;
        case Mixed:
            all += (i % 2 == 0) ? BuildTolvexTake(input, output, 4, 0x3FFF) : OneOutputMap(output, input);
            break;
        }
    }
    return all;
}

// The anchor: cuts the buffer at every end byte and reads two fields of
// each frame; with a descriptor, writes line for every frame (each take and
// each map writes one event line).
[[gnu::noinline]] int64_t BareCut(const QByteArray& frames, int fd, const QByteArray& line) {
    int64_t sum = 0;
    const char* p = frames.constData();
    const char* end = p + frames.size();
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        if (!stop) break;
        sum += (p[1] & 0x7F) + (p[3] & 0x7F);
        if (fd >= 0 && ::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0) return -1;
        p = stop + 1;
    }
    return sum;
}

// Decodes the switcher buffer in decoding scopes of framesPerSlice decoder
// calls each, until the buffer is empty (or maxCalls are made). Returns the
// decoder calls made. Out of line, so that a profile shows the whole of it
// in one place.
[[gnu::noinline]] int DecodeInSlices(ServerContext& ctx, int framesPerSlice, int maxCalls) {
    int calls = 0;
    QByteArray& buffer = ctx.model.SwitcherRxBuffer;
    while (!buffer.isEmpty() && calls < maxCalls) {
        const int previous = ctx.ports.log.BeginHold(ServerEventLog::kSwitcherSource);
        for (int n = 0; n < framesPerSlice && !buffer.isEmpty() && calls < maxCalls; ++n) {
            DecodeTolvexMessage(ctx.model, ctx.io, ctx.model.SwitcherRxBuffer);
            ++calls;
        }
        ctx.ports.log.EndHold(previous);
    }
    return calls;
}

// The frames of the buffer that one slice decodes: the whole buffer is
// decoded once (in slices of at most the frames that the pass before took
// 2 ms for), and its time shared out.
int FramesPerSlice(ServerContext& ctx, const QByteArray& frames) {
    int perSlice = kFramesPerBuffer;
    for (int pass = 0; pass < 2; ++pass) {
        ctx.model.SwitcherRxBuffer = frames;
        QElapsedTimer t;
        t.start();
        DecodeInSlices(ctx, perSlice, 2 * kFramesPerBuffer);
        const qint64 ns = std::max<qint64>(t.nsecsElapsed(), 1);
        perSlice = static_cast<int>(std::clamp<qint64>(kFramesPerBuffer * kDecodeSliceNs / ns, 1, kFramesPerBuffer));
    }
    return perSlice;
}

void BM_DecodeSwitcherFrames(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const auto log = static_cast<EventLog>(state.range(1));
    const bool eventLog = log != LogOff;
    QTemporaryDir folder;
    ServerContext ctx;
    ctx.model.AppFolder = folder.path() + QLatin1Char('/');
    ctx.model.settings.SwitcherType = 1301;
    ctx.BindFamily();
    ctx.model.settings.LogFileEnabled = eventLog;
    if (log == LogOnWithoutLimit) ctx.model.settings.MaxLogFileSize = 0;
    ctx.model.settings.ErrorLogEnabled = true;
    InitTolvexTables(ctx.model);
    const QByteArray frames = Frames(kind);

    // An event line of a take: date, location, "Take - In:0008-->Out:0002".
    const QByteArray anchorLine = QByteArray(70, 'x') + "\r\n";
    const int anchorFd = eventLog ? ::open((folder.path() + QStringLiteral("/anchor.txt")).toLocal8Bit().constData(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644)
                                  : -1;

    const int framesPerSlice = FramesPerSlice(ctx, frames);
    int64_t decoded = 0;
    double readerSeconds = 0;
    double anchorSeconds = 0;
    long allocations = 0;
    for (auto _ : state) {
        ctx.model.SwitcherRxBuffer =
            QByteArray(frames.constData(), frames.size());  // detached: no copy in the timed loop
        QElapsedTimer t;
        t.start();
        bench::StartCountingAllocations();
        DecodeInSlices(ctx, framesPerSlice, 2 * kFramesPerBuffer);
        const long counted = bench::StopCountingAllocations();
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        allocations += counted;
        decoded += kFramesPerBuffer;
        if (!ctx.model.SwitcherRxBuffer.isEmpty()) {
            state.SkipWithError("the reader left frames in the buffer");
            break;
        }
        t.restart();
        benchmark::DoNotOptimize(BareCut(frames, anchorFd, anchorLine));
        anchorSeconds += static_cast<double>(t.nsecsElapsed()) / 1e9;
        readerSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    if (anchorFd >= 0) ::close(anchorFd);
    const double perSecond = readerSeconds > 0 ? static_cast<double>(decoded) / readerSeconds : 0;
    state.SetItemsProcessed(decoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames.size());
    state.counters["frames_per_s"] = perSecond;
    state.counters["anchor_frames_per_s"] = anchorSeconds > 0 ? static_cast<double>(decoded) / anchorSeconds : 0;
    state.counters["ratio"] = anchorSeconds > 0 ? readerSeconds / anchorSeconds : 0;
    state.counters["frames_per_slice"] = framesPerSlice;
    state.counters["allocs_per_frame"] =
        decoded > 0 ? static_cast<double>(allocations) / static_cast<double>(decoded) : 0;
    if (!eventLog) state.counters["goal_ratio"] = perSecond / kGoalFramesPerSecond;
    state.SetLabel(std::string(kind == Takes             ? "takes"
                               : kind == OneOutputMaps   ? "one-output maps"
                               : kind == EightOutputMaps ? "eight-output maps"
                                                         : "takes and maps") +
                   (log == LogOff  ? ", event log off"
                    : log == LogOn ? ", event log on"
                                   : ", event log on, no size limit"));
}
BENCHMARK(BM_DecodeSwitcherFrames)
    ->ArgsProduct({{Takes, OneOutputMaps, EightOutputMaps, Mixed}, {LogOff, LogOn, LogOnWithoutLimit}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
