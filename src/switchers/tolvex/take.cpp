// The take decoder: applies a take the switcher reports (or, in
// demonstration mode, one the server makes itself) to an output's crosspoint
// record or to a relay or opto, and passes it on. Also the extended-message
// wrapper, which carries takes and gains in demonstration mode.
#include <array>
#include <new>

#include "base/bytes.h"
#include "base/line_text.h"
#include "base/runtime_error.h"
#include "model/messages/client_crosspoint_map.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

const QString kTakeName = QStringLiteral("Take Command");

inline constexpr int kRelayOptoLimit = kRelayOptoTableSize - 1;  // highest relay / opto number

struct Take {
    int operation = 0;
    bool dsp = false;
    int input = 0;
    int output = 0;
    int gain = kUnityGain;
    int extra = kReserved14;
};

bool isRelay(int op) { return op == opReleaseRelay || op == opLatchRelay || op == opMomentaryRelay; }
bool isOpto(int op) { return op == opOptoOff || op == opOptoOn; }

// One set of a record (the main set or the priority set), seen as its plain
// and DSP lists. The priority set has no gains or third values.
struct SetView {
    quint8& sumCount;
    qint16& dspCount;
    std::array<qint16, kSumEntryCount>& plain;
    std::array<qint16, kDspEntryCount>& dsp;
    // The record's marks of the entries in use, raised past every entry
    // written.
    quint8& plainInUse;
    quint8& dspInUse;
    std::array<qint16, kSumEntryCount>* plainGain = nullptr;
    std::array<qint16, kSumEntryCount>* plainExtra = nullptr;
    std::array<qint16, kDspEntryCount>* dspGain = nullptr;
    std::array<qint16, kDspEntryCount>* dspExtra = nullptr;

    // Plain entries; a record whose counts contradict each other is a failure
    // of the call rather than a walk outside its lists.
    int plainCount() const {
        const int n = sumCount - dspCount;
        if (n < 0 || sumCount > kMaxSumCount || dspCount > kMaxDspCount) RaiseRuntimeError(kErrSubscript);
        return n;
    }
};

SetView mainSet(CrosspointRecord& r) {
    return SetView{r.SumCount, r.DspCount,    r.Source,       r.DspSource, r.PlainInUse,
                   r.DspInUse, &r.SourceGain, &r.SourceExtra, &r.DspGain,  &r.DspExtra};
}

SetView prioritySet(CrosspointRecord& r) {
    return SetView{r.PrioritySumCount,  r.PriorityDspCount, r.PrioritySource,
                   r.PriorityDspSource, r.PlainInUse,       r.DspInUse};
}

template <class Array>
void setIf(Array* values, int index, int v) {
    if (values != nullptr) checkedAt(*values, index) = static_cast<qint16>(v);
}

// Removes entry `at` of `count` from a list, moving the later ones down.
template <class Array>
void removeAt(Array* values, int at, int count) {
    if (values == nullptr) return;
    for (int i = at; i + 1 < count; ++i) checkedAt(*values, i) = checkedAt(*values, i + 1);
}

template <class Array>
int indexOf(const Array& values, int count, int v) {
    for (int i = 0; i < count; ++i)
        if (checkedAt(values, i) == v) return i;
    return -1;
}

// Take (4) and Priority Take (5): the set becomes this one entry.
void takeOnly(SetView s, const Take& t) {
    s.sumCount = 1;
    if (t.dsp) {
        s.dspCount = 1;
        s.dsp[0] = static_cast<qint16>(t.input);
        MarkEntryInUse(s.dspInUse, 0);
        setIf(s.dspGain, 0, t.gain);
        setIf(s.dspExtra, 0, t.extra);
    } else {
        s.dspCount = 0;
        s.plain[0] = static_cast<qint16>(t.input);
        MarkEntryInUse(s.plainInUse, 0);
        setIf(s.plainGain, 0, t.gain);
        setIf(s.plainExtra, 0, t.extra);
    }
}

// Sum On (36, 37). Returns whether the take stays allowed: a full set, or a
// DSP list that would need a 33rd entry, refuses it.
bool sumOn(SetView s, const Take& t, bool allowed) {
    const int plain = s.plainCount();
    if (s.sumCount >= kMaxSumCount) return false;
    if (t.dsp) {
        if (indexOf(s.dsp, s.dspCount, t.input) >= 0) return allowed;
        if (s.dspCount >= kMaxDspCount) return false;
        if (!allowed) return false;
        const int at = s.dspCount;
        checkedAt(s.dsp, at) = static_cast<qint16>(t.input);
        MarkEntryInUse(s.dspInUse, at);
        setIf(s.dspGain, at, t.gain);
        setIf(s.dspExtra, at, t.extra);
        ++s.dspCount;
        ++s.sumCount;
        return true;
    }
    if (indexOf(s.plain, plain, t.input) >= 0) return allowed;
    if (!allowed) return false;
    checkedAt(s.plain, plain) = static_cast<qint16>(t.input);
    MarkEntryInUse(s.plainInUse, plain);
    setIf(s.plainGain, plain, t.gain);
    setIf(s.plainExtra, plain, t.extra);
    ++s.sumCount;
    return true;
}

// Sum Off (32, 33): the entry equal to the input leaves its list.
void sumOff(SetView s, const Take& t) {
    const int plain = s.plainCount();
    if (t.dsp) {
        const int at = indexOf(s.dsp, s.dspCount, t.input);
        if (at < 0) return;
        removeAt(&s.dsp, at, s.dspCount);
        removeAt(s.dspGain, at, s.dspCount);
        removeAt(s.dspExtra, at, s.dspCount);
        --s.dspCount;
        --s.sumCount;
        return;
    }
    const int at = indexOf(s.plain, plain, t.input);
    if (at < 0) return;
    removeAt(&s.plain, at, plain);
    removeAt(s.plainGain, at, plain);
    removeAt(s.plainExtra, at, plain);
    --s.sumCount;
}

bool inhibited(const Model& model, int input, int output) { return model.state.InhibitMaps.IsInhibited(output, input); }

// The event text of a take, into text (nothing for an operation without
// one): "Take - In:0008-->Out:0002", "Latch Relay: 0003".
void takeEventText(const Take& t, LineText& text) {
    switch (t.operation) {
    case opTurnOff:
        text << "Turn Off:-->Out:";
        text.fourDigits(t.output + 1);
        return;
    case opReleaseRelay:
        text << "Release Relay: ";
        text.fourDigits(t.output + 1);
        return;
    case opLatchRelay:
        text << "Latch Relay: ";
        text.fourDigits(t.output + 1);
        return;
    case opMomentaryRelay:
        text << "Momentary Relay: ";
        text.fourDigits(t.output + 1);
        return;
    case opOptoOff:
        text << "Opto Off: ";
        text.fourDigits(t.input + 1);
        return;
    case opOptoOn:
        text << "Opto On: ";
        text.fourDigits(t.input + 1);
        return;
    case opTake: text << "Take"; break;
    case opPriorityTake: text << "Priority Take"; break;
    case opSumOff: text << "Sum Off"; break;
    case opPrioritySumOff: text << "Priority Sum Off"; break;
    case opSumOn: text << "Sum On"; break;
    case opPrioritySumOn: text << "Priority Sum On"; break;
    default: return;
    }
    text << " - In:";
    text.fourDigits(t.input + 1) << "-->Out:";
    text.fourDigits(t.output + 1);
}

// The take's change to the record (or to a relay or opto); returns whether
// the take stays allowed. shown becomes what the event line names.
bool changeRecord(StatePicture& s, const Take& t, CrosspointRecord& rec, bool allowed, Take& shown) {
    switch (t.operation) {
    case opTurnOff:
        rec.SumCount = 0;
        rec.DspCount = 0;
        shown.input = 0;
        break;
    case opTake:
        if (allowed) takeOnly(mainSet(rec), t);
        break;
    case opPriorityTake:
        if (allowed) takeOnly(prioritySet(rec), t);
        break;
    case opSumOn: allowed = sumOn(mainSet(rec), t, allowed); break;
    case opPrioritySumOn: allowed = sumOn(prioritySet(rec), t, allowed); break;
    case opSumOff: sumOff(mainSet(rec), t); break;
    case opPrioritySumOff: sumOff(prioritySet(rec), t); break;
    case opReleaseRelay:
    case opMomentaryRelay: checkedAt(s.RelayConfigTable, t.output).State = 0; break;
    case opLatchRelay: checkedAt(s.RelayConfigTable, t.output).State = 1; break;
    case opOptoOff: checkedAt(s.OptoConfigTable, t.input).State = 0; break;
    case opOptoOn: checkedAt(s.OptoConfigTable, t.input).State = 1; break;
    default: break;
    }
    rec.PriorityLevel = rec.PrioritySumCount > 0 ? 1 : 0;
    return allowed;
}

// Who hears of a take once it is applied: the relay/opto followers (client
// and console sides alike, through the one event), or every client and the
// crosspoint followers (with old, the record before the take, those who
// want it); then the restoring clients' marks and the event line.
void reportTake(Model& model, Ports& io, const Take& t, const Take& shown, bool allowed, const CrosspointRecord* old) {
    StatePicture& s = model.state;
    const int op = t.operation;
    if (isRelay(op)) {
        io.events.RelayOptoChanged(model, io, kKindRelay, t.output, checkedAt(s.RelayConfigTable, t.output).State,
                                   RelayOptoCause::Take);
    } else if (isOpto(op)) {
        io.events.RelayOptoChanged(model, io, kKindOpto, t.input, checkedAt(s.OptoConfigTable, t.input).State,
                                   RelayOptoCause::Take);
    } else if (allowed) {
        // Every client hears of the take, whether or not the record changed.
        const QByteArray map = BuildClientCrosspointMap(model, io.log, t.output, 1);
        if (!map.isEmpty()) io.clients.SendToAllClients(map);
        io.events.CrosspointChanged(model, io, t.output);
        if (old != nullptr)
            io.events.CrosspointSumsChanged(model, io, t.output, *old, checkedAt(s.CrosspointMap, t.output));
    }
    if (t.output == s.OutputCount - 1)
        MarkPendingForRestoringClients(model, isRelay(op) ? reqRelayStates : reqCrosspointMap);

    if (io.log.TakesEventLines()) {
        LineText text;
        takeEventText(shown, text);
        io.log.LogSwitcherEvent(text.view());
    }
}

// One pass of a take over the state picture. Returns false when the take
// lies outside the switcher (dropped without a line).
bool applyTake(Model& model, Ports& io, const Take& t) {
    StatePicture& s = model.state;
    const int op = t.operation;
    if (t.output < 0 || t.output >= s.OutputCount) return false;
    if ((t.input < 0 || t.input >= s.InputCount) && op != opTurnOff && op != 1) return false;
    if (isRelay(op) && t.output > kRelayOptoLimit) return false;
    if (isOpto(op) && t.input > kRelayOptoLimit) return false;

    const bool allowed = !(model.settings.DemoMode && !t.dsp && inhibited(model, t.input, t.output));
    CrosspointRecord& rec = checkedAt(s.CrosspointMap, t.output);
    Take shown = t;
    // The record as it was goes to whoever wants it; it is copied only then
    // (a whole record is a large copy on the take path).
    CrosspointRoom room;
    const CrosspointRecord* old = nullptr;
    if (!isRelay(op) && !isOpto(op) && io.events.WantsCrosspointBefore(model))
        old = new (&room.rec) CrosspointRecord(rec);
    const bool applied = changeRecord(s, t, rec, allowed, shown);
    reportTake(model, io, t, shown, applied, old);
    return true;
}

int linkValue(const std::vector<qint16>& links, int channel) {
    if (channel < 0 || channel >= static_cast<int>(links.size())) return 0;
    return links[static_cast<size_t>(channel)];
}

// Channels pair as 0-1, 2-3, ...
int pairOf(int n) { return n % 2 == 0 ? n + 1 : n - 1; }

// Demonstration mode: the take a stereo link adds to t, if any (t becomes it).
bool linkedTake(const Model& model, Take& t) {
    const bool sourceLinked = linkValue(model.state.SourceLinks, t.input) == 1;
    switch (linkValue(model.state.DestinationLinks, t.output)) {
    case 1:
        t.output = pairOf(t.output);
        if (sourceLinked) t.input = pairOf(t.input);
        return true;
    case 2:
        if (!sourceLinked) return false;
        t.output = pairOf(t.output);
        t.input = pairOf(t.input);
        return true;
    case 3:
        if (!sourceLinked) return false;
        t.input = pairOf(t.input);
        if (t.operation == opTake) t.operation = opSumOn;
        if (t.operation == opPriorityTake) t.operation = opPrioritySumOn;
        return true;
    default: return false;
    }
}

}  // namespace

void DecodeTolvexTake(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Processing Take Command"), QStringLiteral("Tolvex Command Error"), [&] {
        if (!ChecksumPasses(model, io, message, kTakeName, kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const int k = r.byte(0) == 0x82 ? 2 : 0;  // a take wrapped in an extended message
        const int word = r.u14(k + 1);
        const int expected = k + ((word & kTakeFlagGain) ? 11 : (word & kTakeFlagExtra) ? 33 : 9);
        if (!LengthIs(io, message, expected, kTakeName, QStringLiteral("Tolvex Message Length Error"))) return;

        // Input, output and the word after them (the 9-byte form's checksum
        // and end byte, read only for the longer forms).
        const FrameSpan fields = r.span(k + 3, 6);
        Take t;
        t.input = fields.u14(0);
        t.output = fields.u14(2);
        if (word & kTakeFlagGain) t.gain = fields.u14(4);
        if (word & kTakeFlagExtra) t.extra = fields.u14(4);
        t.dsp = (word & kTakeFlagDsp) != 0;
        t.operation = word & ~(kTakeFlagGain | kTakeFlagTolvexOnly | kTakeFlagExtra | kTakeFlagDsp);

        if (!applyTake(model, io, t)) return;
        if (!model.settings.DemoMode || isRelay(t.operation) || isOpto(t.operation)) return;
        // Playing the switcher's part: a stereo link makes one more take (never more).
        if (linkedTake(model, t)) applyTake(model, io, t);
    });
}

void DecodeTolvexExtendedMessage(Model& model, Ports& io, const QByteArray& message) {
    if (!model.settings.DemoMode) return;
    // No trap of its own: a frame too short for its sub-code fails in the
    // frame reader's trap.
    switch (FrameReader(io.log, message).u14(1)) {
    case kExtendedTake: DecodeTolvexTake(model, io, message); return;
    case kExtendedGain: DecodeTolvexGain(model, io, message); return;
    case kExtendedAdvancedGain: DecodeTolvexAdvancedGain(model, io, message); return;
    case kExtendedRelayOptoConfig: DecodeTolvexRelayOptoConfig(model, io, message); return;
    default: return;
    }
}
