/*
 * Walks the change records in one pass, with a read position and a running length that grow by the
 * same step, and writes through a member pointer chosen by the record's kind.
 */
#include "model/messages/transition_control.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"

namespace {

constexpr int kChangesHeader = 4;
constexpr int kChangeRecord = 6;
constexpr int kWordBytes = 2;

}  // namespace

qint64 ApplyTransitionChanges(Model& model, const FrameReader& data, int n) {
    // The 2 stands for the checksum and end byte, which data lacks: one plain record and one of
    // kind 255 give 6 + 6 + 8 = 20.
    qint64 expected = kChangesHeader + 2;
    qint64 pos = kChangesHeader;
    for (int k = 0; k < n; ++k) {
        if (pos > data.size()) RaiseRuntimeError(kErrSubscript);
        const int at = static_cast<int>(pos);
        const int kind = data.byte(at);
        const int output = data.u14(at + 1);
        const int valueAt = kind == tkWithWord ? at + 3 + kWordBytes : at + 3;
        const auto value = static_cast<quint8>(data.byte(valueAt));
        const int size = kind == tkWithWord ? kChangeRecord + kWordBytes : kChangeRecord;
        // Both sums advance before the switch, so a kind that leaves through continue still counts
        // and the next record is found.
        pos += size;
        expected += size;
        quint8 TransitionRecord::*field = nullptr;
        switch (kind) {
        case tkControlByte: field = &TransitionRecord::ControlByte; break;
        case tkTransitionType: field = &TransitionRecord::TransitionType; break;
        case tkFadeInTime: field = &TransitionRecord::FadeInTime; break;
        case tkFadeOutTime: field = &TransitionRecord::FadeOutTime; break;
        default: continue;
        }
        // Only kinds that name a field get here, so other kinds never have their output checked
        // against the table.
        checkedAt(model.state.TransitionTable, output).*field = value;
    }
    return expected;
}
