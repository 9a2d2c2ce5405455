#include "model/messages/client_crosspoint_map.h"

#include <utility>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"

namespace {

// The map is built in two walks over the same records: the first checks
// every value against its field, in the order they travel (so a failure is
// the one the first bad value raises), and counts the bytes; the second
// writes them into a frame of that size made at once.

// First walk: checks each value and counts its bytes.
struct MeasuredFields {
    qsizetype size = 0;
    void u7(int v) {
        CheckedField7(v);
        size += 1;
    }
    void u14(int v) {
        CheckedField14(v);
        size += 2;
    }
};

// Second walk: writes each value (checked by the first) at `at`, adding it
// to the running checksum.
struct WrittenFields {
    char* at;
    quint32 sum = 0;
    void u7(int v) {
        *at++ = static_cast<char>(v);
        sum += static_cast<quint32>(v);
    }
    void u14(int v) {
        const int low = v & 0x7F;
        const int high = v >> 7;
        *at++ = static_cast<char>(low);
        *at++ = static_cast<char>(high);
        sum += static_cast<quint32>(low + high);
    }
};

template <class Fields>
void putEntry(Fields& f, int kind, int source, int gain, int extra) {
    f.u7(kind);
    f.u14(source);
    f.u14(gain);
    f.u14(extra);
}

template <class Fields>
void putOutput(Fields& f, const CrosspointRecord& r, bool describePriority) {
    if (describePriority) {
        const int plain = r.PrioritySumCount - r.PriorityDspCount;
        if (plain < 0 || r.PriorityDspCount > kDspEntryCount) RaiseRuntimeError(kErrSubscript);
        f.u14(r.PrioritySumCount);
        f.u7(r.PriorityLevel);
        for (int i = 0; i < plain; ++i)
            putEntry(f, kMapEntryKindPlain, checkedAt(r.PrioritySource, i), checkedAt(r.SourceGain, i),
                     checkedAt(r.SourceExtra, i));
        for (int i = 0; i < r.PriorityDspCount; ++i)
            putEntry(f, kMapEntryKindDsp, checkedAt(r.PriorityDspSource, i), checkedAt(r.DspGain, i),
                     checkedAt(r.DspExtra, i));
        return;
    }
    const int plain = r.SumCount - r.DspCount;
    if (plain < 0 || r.DspCount > kDspEntryCount) RaiseRuntimeError(kErrSubscript);
    f.u14(r.SumCount);
    f.u7(r.PriorityLevel);
    for (int i = 0; i < plain; ++i)
        putEntry(f, kMapEntryKindPlain, checkedAt(r.Source, i), checkedAt(r.SourceGain, i),
                 checkedAt(r.SourceExtra, i));
    for (int i = 0; i < r.DspCount; ++i)
        putEntry(f, kMapEntryKindDsp, checkedAt(r.DspSource, i), checkedAt(r.DspGain, i), checkedAt(r.DspExtra, i));
}

// The fields after the format byte: count, first output, the outputs.
template <class Fields>
void putMap(Fields& f, const Model& model, int first, int count) {
    f.u14(count);
    f.u14(first);
    for (int o = first; o < first + count; ++o) {
        const CrosspointRecord& r = checkedAt(model.state.CrosspointMap, o);
        putOutput(f, r, model.settings.DemoMode && r.PrioritySumCount > 0);
    }
}

}  // namespace

QByteArray BuildClientCrosspointMap(const Model& model, ErrorSink& log, int first, int count) {
    QByteArray frame;
    trap(log, QStringLiteral("Error Sending Crosspoint Map"), QStringLiteral("KVT Message Error"), [&] {
        MeasuredFields measured;
        putMap(measured, model, first, count);
        // Command and format byte, the fields, checksum and end byte.
        QByteArray out(2 + measured.size + 2, Qt::Uninitialized);
        char* d = out.data();
        d[0] = static_cast<char>(0xF6);
        d[1] = static_cast<char>(kClientMapFormat);
        WrittenFields written{d + 2};
        putMap(written, model, first, count);
        d[out.size() - 2] = static_cast<char>((written.sum + kClientMapFormat) & 0x7F);
        d[out.size() - 1] = static_cast<char>(kEndOfMessage);
        frame = std::move(out);
    });
    return frame;
}
