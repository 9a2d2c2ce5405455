// Silence and peak detection on the switcher's outputs (0xCB): the
// detector configuration of a run of outputs (sub-type 0), single changes of
// detector state (10) and the state of a run of outputs (11).
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/console_messages.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"

namespace {

// Byte 1 of the message is matched against these. The value picks the required length, the
// forwarding rule and the layout of the entries.
enum SilenceSubType : int { kSilenceConfiguration = 0, kSilenceStateChanges = 10, kSilenceStates = 11 };

// The two bits of DetectStatus. A single change replaces one and keeps the other, so both
// detectors share one byte.
constexpr uint8_t kSilenceBit = 0x01;
constexpr uint8_t kPeakBit = 0x02;
constexpr int kPeakFlag = 0x40;  // state byte of a change: the peak detector

const QString kConfigText = QStringLiteral("Silence Detect Config");
const QString kSilenceStatusText = QStringLiteral("Silence Detect Status ");
const QString kPeakStatusText = QStringLiteral("Peak Detect Status ");

// The length each sub-type must have; 0 (never met) for any other.
qint64 ExpectedLength(int subType, qint64 n) {
    switch (subType) {
    // Six bytes come before the entries and two after them, so two outputs need 14 * 2 + 8 = 36
    // bytes.
    case kSilenceConfiguration: return 14 * n + 8;
    // There is no first-output word here, so the entries begin at byte 4, and three changes need 3
    // * 3 + 6 = 15 bytes.
    case kSilenceStateChanges: return 3 * n + 6;
    case kSilenceStates: return n + 8;
    default: return 0;
    }
}

const ForwardRule& RuleOf(int subType) {
    // Built on the first call and kept for the life of the program, which is why a reference to
    // either can be returned.
    static const ForwardRule status = fwd::SilenceDetectOther(reqSilenceDetectStatus);
    static const ForwardRule other = fwd::SilenceDetectOther();
    if (subType == kSilenceConfiguration) return fwd::kSilenceDetectConfig;
    return subType == kSilenceStates ? status : other;
}

}  // namespace

void DecodeTolvexSilenceDetect(Model& model, Ports& io, const QByteArray& message) {
    const QString location = QStringLiteral("Silence Detect");
    trap(io.log, QStringLiteral("Error Receiving Silence Detect"), QStringLiteral("Switcher Message Error"), [&] {
        if (!ChecksumPasses(model, io, message, location, kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const int subType = r.byte(1);
        // Forwarding comes before the count and length are examined, so it does not depend on
        // whether the entries can be applied here.
        io.clients.PassOn(message, RuleOf(subType));

        int n = r.u14(2);
        if (n == 0) RaiseRuntimeError(kErrSubscript);  // an empty work list cannot be sized
        // State changes name their output in each entry. Bytes 4 and 5 already belong to the first
        // entry there, so they must not be read as a starting output.
        const int first = subType == kSilenceStateChanges ? 0 : r.u14(4);
        // A message too short for its entries fails like a read past its end;
        // one longer than they need is a length error.
        const qint64 expected = ExpectedLength(subType, n);
        if (message.size() < expected) RaiseRuntimeError(kErrSubscript);
        if (!LengthIs(io, message, expected, location)) return;

        StatePicture& s = model.state;
        // Trimmed only after the length check, which needs the count as sent. With 32 outputs,
        // first 30 and n 8 leave n at 2. A first at or past OutputCount leaves n at 0 or below,
        // and the loops then store nothing.
        if (first + n > s.OutputCount) n = s.OutputCount - first;
        QString kind;
        switch (subType) {
        case kSilenceConfiguration:
            for (int k = 0; k < n; ++k) {
                const int at = 6 + 14 * k;
                SilenceDetectRecord& rec = checkedAt(s.SilenceDetectTable, first + k);
                rec.Setting1 = static_cast<qint16>(r.u14(at));
                // The output number inside the entry is only stored; the table row is chosen by
                // first + k.
                rec.Output = static_cast<qint16>(r.u14(at + 2));
                rec.Setting2 = static_cast<qint16>(r.u14(at + 4));
                rec.Setting3 = static_cast<qint16>(r.u14(at + 6));
                rec.Setting4 = static_cast<qint16>(r.u14(at + 8));
                rec.Setting5 = static_cast<qint16>(r.u14(at + 10));
                rec.Setting6 = static_cast<qint16>(r.u14(at + 12));
            }
            // Reached only once the loop has finished: an entry that raises an error leaves the
            // request outstanding.
            ClearRequest(model.requests, reqSilenceDetectConfig);
            kind = kConfigText;
            break;
        case kSilenceStateChanges:
            for (int k = 0; k < n; ++k) {
                const int output = r.u14(4 + 3 * k);
                const int state = r.byte(6 + 3 * k);
                // Raising here ends the whole message: changes from earlier entries stay in the
                // table, and no event line is written.
                if (output >= s.OutputCount) RaiseRuntimeError(kErrSubscript);
                SilenceDetectRecord& rec = checkedAt(s.SilenceDetectTable, output);
                if (state & kPeakFlag) {
                    // The silence bit is kept and the peak bit rebuilt from bit 0 of the state:
                    // status 1 with state 0x41 gives 1 + 2 = 3.
                    rec.DetectStatus = static_cast<quint8>((rec.DetectStatus & kSilenceBit) + 2 * (state & 1));
                    kind = kPeakStatusText;
                } else {
                    // The mirror case keeps the peak bit: status 3 with state 0 gives 2 + 0 = 2.
                    rec.DetectStatus = static_cast<quint8>((rec.DetectStatus & kPeakBit) + (state & 1));
                    kind = kSilenceStatusText;
                }
            }
            break;
        case kSilenceStates:
            for (int k = 0; k < n; ++k) checkedAt(s.SilenceDetectTable, first + k).DetectStatus = r.byte(6 + k);
            ClearRequest(model.requests, reqSilenceDetectStatus);
            kind = kSilenceStatusText;
            break;
        default: return;
        }

        // Restoring clients are not marked: they received the message above.
        if (n >= 2) {
            // One line stands for the whole run. For state changes, kind is the detector of the
            // last entry handled.
            io.log.LogSwitcherEvent(QString::number(n) + QLatin1Char(' ') + kind);
        } else if (subType == kSilenceConfiguration) {
            io.log.LogSwitcherEvent(kind + QStringLiteral(" for Output ") + OneBased(first, 4));
        } else if (subType == kSilenceStateChanges) {
            // kind is still empty only when the loop made no pass, as with an OutputCount of 0;
            // the first entry's state byte then decides the text.
            if (kind.isEmpty()) kind = (r.byte(6) & kPeakFlag) ? kPeakStatusText : kSilenceStatusText;
            io.log.LogSwitcherEvent(kind + QStringLiteral("for Output ") + OneBased(r.u14(4), 4) +
                                    QStringLiteral(" (") + QString::number(r.byte(6) & 1) + QLatin1Char(')'));
        } else {
            io.log.LogSwitcherEvent(kind);
        }
    });
}
