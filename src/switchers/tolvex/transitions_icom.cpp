// The transition control (0xD2) and intercom channel (0xDE) decoders of the
// Tolvex switcher link (layouts: model/messages/transition_control.h; 0xDE:
// 0xDE, one byte, n, then n 14-bit outputs). Both trap their own failures
// and never turn the event loop.
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/transition_control.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

const QString kTransitionControl = QStringLiteral("Transition Control");
const QString kIcomChannel = QStringLiteral("Icom Channel");

constexpr int kTransitionTypeLimit = 9;

// The table form: decoded whole, stored only when the length is right, and
// then only for the outputs the table holds. Returns whether it was stored.
bool DecodeTransitionTable(Model& model, Ports& io, const QByteArray& m, const FrameReader& r, int n) {
    const int first = r.u14(4);
    const int size = r.byte(6);
    const int stride = std::max(size, kTransitionRecordSize);
    qint64 expected = 9;
    std::vector<TransitionRecord> records;
    for (int k = 0; k < n; ++k) {
        const qint64 at = 7 + static_cast<qint64>(stride) * k;
        if (at + kTransitionRecordSize > r.size()) RaiseRuntimeError(kErrSubscript);
        const int pos = static_cast<int>(at);
        TransitionRecord t;
        t.ControlByte = r.byte(pos);
        int type = r.byte(pos + 1);
        t.FadeInTime = r.byte(pos + 2);
        t.FadeOutTime = r.byte(pos + 3);
        if (type > kTransitionTypeLimit) {
            io.log.WriteErrorLog(QStringLiteral("Invalid Transition - %1 Out - %2").arg(type).arg(k + 1), 0,
                                 kTransitionControl);
            type = 0;
        }
        t.TransitionType = static_cast<quint8>(type);
        records.push_back(t);
        expected += size;
    }
    if (!LengthIs(io, m, expected, kTransitionControl, kBareLengthError)) return false;
    StatePicture& s = model.state;
    for (int k = 0; k < n; ++k)
        if (first + k < s.OutputCount) checkedAt(s.TransitionTable, first + k) = records[static_cast<size_t>(k)];
    return true;
}

}  // namespace

void DecodeTolvexTransitionControl(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Transition Control"), QStringLiteral("Switcher Message Error"), [&] {
        if (!ChecksumPasses(model, io, m, kTransitionControl, kNoRequestCode, ReRequest::None)) return;
        const TolvexMessageEntry& entry = TolvexEntryOf(m);
        io.clients.PassOn(m, ForwardRuleOf(entry));

        const QByteArray data = FrameData(m);  // a walk past it ends in the trap
        const FrameReader r(io.log, data);
        const int form = r.byte(1);
        if (form != kTransitionTableForm && form != kTransitionChangesForm) return;
        const int n = r.u14(2);
        if (form == kTransitionTableForm) {
            if (!DecodeTransitionTable(model, io, m, r, n)) return;
        } else {
            // Applied as read: a wrong length finds the changes made.
            const qint64 expected = ApplyTransitionChanges(model, r, n);
            if (!LengthIs(io, m, expected, kTransitionControl, kBareLengthError)) return;
        }

        io.log.LogSwitcherEvent(QString::number(n) + QStringLiteral(" Transition Controls"));
        ClearRequest(model.requests, reqTransitionControls);
    });
}

// Nothing is kept: the entries are only tested. The walk reads within the
// whole frame, checksum and end byte included; there is no length test.
void DecodeTolvexIcomChannel(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Icom Channel"), QStringLiteral("Switcher Message Error"), [&] {
        if (!ChecksumPasses(model, io, m, kIcomChannel, kNoRequestCode, ReRequest::None)) return;
        io.clients.PassOn(m, ForwardRuleOf(TolvexEntryOf(m)));

        const FrameReader r(io.log, m);
        const int n = r.u14(2);
        for (int k = 0; k < n; ++k) {
            const int output = r.u14(4 + 2 * k);
            if (output > kTolvexChannelCount && output != kReserved14)
                io.log.WriteErrorLog(QStringLiteral("Invalid output - # %1(%2)").arg(k + 1).arg(output), 0,
                                     kIcomChannel);
        }

        io.log.LogSwitcherEvent(QStringLiteral("Received Icom Channel"));
        ClearRequest(model.requests, reqIcomAssoc);
    });
}
