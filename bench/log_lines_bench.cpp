// Log lines per second through the server's EventLog port: event lines
// (LogIPMessage, no window) and error-log lines (WriteErrorLog, each text
// its own kind so none is held back as a repeat), with the settings'
// default size limit and archive copies, in a scratch folder. Written
// outside any decoding scope (each line one write), and event lines also
// inside one decoding scope per batch, as a decode slice writes them (held,
// and written when the scope ends: ServerEventLog::BeginHold).
//
// Anchor, in the same run: the same number of lines of the same length
// written to a file kept open (one write per line, as each log line goes
// to the system at once). Batches of the two take turns; ratio = log time /
// anchor time. A line outside a decoding scope costs, beside its write, one
// look at the log's name (stat: every line goes to the file that bears the
// name when it is written): about 3 where a system call costs about a
// microsecond (1.3 without the look). Inside a scope the look is one per
// scope: goal within 2. allocs_per_line counts the heap allocations (malloc,
// calloc, realloc) per line.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "alloc_counter.h"
#include "server/server_context.h"

namespace {

constexpr int kLinesPerBatch = 1000;

enum Kind { EventLines = 0, ErrorLines = 1, EventLinesInScope = 2 };

// Distinct lower-case words: error-log kinds differ in their words, not
// only in their numbers.
QString Word(int n) {
    QString w;
    for (int i = 0; i < 4; ++i) {
        w += QLatin1Char(static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return w;
}

void BM_LogLines(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    QTemporaryDir folder;
    ServerContext ctx;
    ctx.model.AppFolder = folder.path() + QLatin1Char('/');
    const QString address = QStringLiteral("192.168.100.200");
    std::vector<QString> texts;
    for (int i = 0; i < kLinesPerBatch; ++i)
        texts.push_back(QStringLiteral("Probe %1 Take - In:0008-->Out:0002").arg(Word(i)));

    // Lines as long as the log's: a date column of 24 or 25, a location to
    // column 44 or 60, the text and CR LF.
    const QByteArray line = QByteArray(kind == ErrorLines ? 60 : 44, 'x') + texts[0].toLatin1() + "\r\n";
    const int anchorFd = ::open((folder.path() + QStringLiteral("/anchor.txt")).toLocal8Bit().constData(),
                                O_WRONLY | O_CREAT | O_APPEND, 0644);

    double logSeconds = 0;
    double anchorSeconds = 0;
    int64_t lines = 0;
    long allocations = 0;
    int batch = 0;
    std::vector<QString> errorTexts(texts.size());
    const QString location = QStringLiteral("Probe Error");
    for (auto _ : state) {
        if (kind == ErrorLines) {
            state.PauseTiming();
            for (size_t i = 0; i < texts.size(); ++i) errorTexts[i] = texts[i] + Word(batch);
            state.ResumeTiming();
        }
        QElapsedTimer t;
        t.start();
        bench::StartCountingAllocations();
        const int previous = kind == EventLinesInScope ? ctx.ports.log.BeginHold(ServerEventLog::kSwitcherSource) : 0;
        for (int i = 0; i < kLinesPerBatch; ++i) {
            if (kind == ErrorLines)
                ctx.io.log.WriteErrorLog(errorTexts[static_cast<size_t>(i)], 0, location);
            else
                ctx.io.log.LogIPMessage(texts[static_cast<size_t>(i)], address);
        }
        if (kind == EventLinesInScope) ctx.ports.log.EndHold(previous);
        const long counted = bench::StopCountingAllocations();
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        allocations += counted;
        t.restart();
        for (int i = 0; i < kLinesPerBatch; ++i)
            if (::write(anchorFd, line.constData(), static_cast<size_t>(line.size())) < 0)
                state.SkipWithError("anchor write");
        anchorSeconds += static_cast<double>(t.nsecsElapsed()) / 1e9;
        logSeconds += seconds;
        lines += kLinesPerBatch;
        ++batch;
        state.SetIterationTime(seconds);
    }
    ::close(anchorFd);
    state.SetItemsProcessed(lines);
    state.counters["lines_per_s"] = logSeconds > 0 ? static_cast<double>(lines) / logSeconds : 0;
    state.counters["anchor_lines_per_s"] = anchorSeconds > 0 ? static_cast<double>(lines) / anchorSeconds : 0;
    state.counters["ratio"] = anchorSeconds > 0 ? logSeconds / anchorSeconds : 0;
    state.counters["allocs_per_line"] = lines > 0 ? static_cast<double>(allocations) / static_cast<double>(lines) : 0;
    state.SetLabel(kind == EventLines   ? "event log"
                   : kind == ErrorLines ? "error log"
                                        : "event log, one decoding scope per batch");
}
BENCHMARK(BM_LogLines)
    ->Arg(EventLines)
    ->Arg(ErrorLines)
    ->Arg(EventLinesInScope)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
