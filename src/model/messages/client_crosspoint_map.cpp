#include "model/messages/client_crosspoint_map.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"

namespace {

void appendEntry(FrameBuilder& b, int kind, int source, int gain, int extra) {
    b.u7(kind).u14(CheckedField14(source)).u14(CheckedField14(gain)).u14(CheckedField14(extra));
}

void appendOutput(FrameBuilder& b, const CrosspointRecord& r, bool describePriority) {
    if (describePriority) {
        const int plain = r.PrioritySumCount - r.PriorityDspCount;
        if (plain < 0 || r.PriorityDspCount > kDspEntryCount) RaiseRuntimeError(kErrSubscript);
        b.u14(CheckedField14(r.PrioritySumCount)).u7(CheckedField7(r.PriorityLevel));
        for (int i = 0; i < plain; ++i)
            appendEntry(b, kMapEntryKindPlain, checkedAt(r.PrioritySource, i), checkedAt(r.SourceGain, i),
                        checkedAt(r.SourceExtra, i));
        for (int i = 0; i < r.PriorityDspCount; ++i)
            appendEntry(b, kMapEntryKindDsp, checkedAt(r.PriorityDspSource, i), checkedAt(r.DspGain, i),
                        checkedAt(r.DspExtra, i));
        return;
    }
    const int plain = r.SumCount - r.DspCount;
    if (plain < 0 || r.DspCount > kDspEntryCount) RaiseRuntimeError(kErrSubscript);
    b.u14(CheckedField14(r.SumCount)).u7(CheckedField7(r.PriorityLevel));
    for (int i = 0; i < plain; ++i)
        appendEntry(b, kMapEntryKindPlain, checkedAt(r.Source, i), checkedAt(r.SourceGain, i),
                    checkedAt(r.SourceExtra, i));
    for (int i = 0; i < r.DspCount; ++i)
        appendEntry(b, kMapEntryKindDsp, checkedAt(r.DspSource, i), checkedAt(r.DspGain, i), checkedAt(r.DspExtra, i));
}

}  // namespace

QByteArray BuildClientCrosspointMap(const Model& model, ErrorSink& log, int first, int count) {
    QByteArray frame;
    trap(log, QStringLiteral("Error Sending Crosspoint Map"), QStringLiteral("KVT Message Error"), [&] {
        FrameBuilder b(0xF6);
        b.u7(kClientMapFormat).u14(CheckedField14(count)).u14(CheckedField14(first));
        for (int o = first; o < first + count; ++o) {
            const CrosspointRecord& r = checkedAt(model.state.CrosspointMap, o);
            appendOutput(b, r, model.settings.DemoMode && r.PrioritySumCount > 0);
        }
        frame = b.finish();
    });
    return frame;
}
