// The crosspoint-map decoder: replaces the crosspoint records of the outputs
// a 0xF6 message reports, passes the message on and logs it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/bytes.h"
#include "base/lazy_table.h"
#include "base/line_text.h"
#include "model/client_table.h"
#include "base/runtime_error.h"
#include "model/messages/client_crosspoint_map.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

const QString kMapName = QStringLiteral("Crosspoint Map");
inline constexpr uint8_t kMapCommand = 0xF6;

inline constexpr int kMaxGain = 2048;
inline constexpr int kGainFlagBit13 = 0x2000;
inline constexpr int kMapFlagKindBytes = 0x40;
inline constexpr int kMapFormatWithExtra = 10;

// Event text, into text: "12 Crosspoint Maps, Starting at Output 0001", and
// for one stored output its state ("1 Crosspoint Map, Starting at Output
// 0005 Ttl:3 (0012)").
void mapEventText(int count, int first, const CrosspointRecord* stored, LineText& text) {
    text.number(count);
    if (count == 1)
        text << " Crosspoint Map, Starting at Output ";
    else
        text << " Crosspoint Maps, Starting at Output ";
    text.fourDigits(first + 1);
    if (stored == nullptr) return;
    if (stored->SumCount == 0) {
        text << " (Off)";
        return;
    }
    if (stored->SumCount > 1) {
        text << " Ttl:";
        text.number(stored->SumCount);
    }
    if (stored->DspCount < stored->SumCount) {
        text << " (";
        text.fourDigits(stored->Source[0] + 1) << ')';
    } else if (stored->DspCount >= 1) {
        text << " (Out-";
        text.fourDigits(stored->DspSource[0] + 1) << ')';
    }
}

int lastClientSlot(const Model& model) {
    return std::min(model.ClientSlotCount, static_cast<int>(model.ClientTable.size()) - 1);
}

void lengthError(Ports& io) { io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, kMapName); }

// How the entries of a map are laid out, by its format byte.
struct MapLayout {
    bool kindBytes;  // each entry starts with a kind byte (DSP or plain)
    bool withExtra;  // each entry ends with a third value
    int entrySize;
};

// The first output of a map starts after command, format, count and first output.
inline constexpr int kFirstOutputAt = 6;

// Whether the counts of a map (count outputs, in outputs: the map's bytes
// from its first output to its checksum) agree with its length: at most 64
// entries and 32 DSP entries an output, and exactly the span's bytes.
// Writes nothing but the line of a pair that overflows (FrameSpan): these
// are the faults checkOutput reports.
template <class Span>
bool layoutHolds(const Span& outputs, int count, const MapLayout& layout) {
    const int end = outputs.size();
    int at = 0;
    for (int i = 0; i < count; ++i) {
        if (end - at < 3) return false;
        const int n = outputs.u14(at);
        if (n > kMaxSumCount) return false;
        at += 3;
        const int length = n * layout.entrySize;
        if (length > end - at) return false;
        if (layout.kindBytes && n > kMaxDspCount) {
            int dsp = 0;
            for (int e = 0; e < length; e += layout.entrySize) dsp += outputs.byte(at + e) == kMapEntryKindDsp ? 1 : 0;
            if (dsp > kMaxDspCount) return false;
        }
        at += length;
    }
    return at == end;
}

// The lines of an output's priority level and of an entry's values out of
// range (shown: the output, 1-based). The lines are written out of line: the
// usual entry costs two compares.
[[gnu::noinline]] void reportLevel(Ports& io, qint64 shown, int level) {
    ReportInvalidField(io, kMapName, QStringLiteral("Invalid Priority Level - Out "), shown, level);
}
inline void checkLevel(Ports& io, qint64 shown, int level) {
    if (level > 1) [[unlikely]]
        reportLevel(io, shown, level);
}
bool sourceOutOfRange(int source) { return source > kTolvexChannelCount; }
bool gainOutOfRange(int gain) { return gain > kMaxGain && gain != kReserved14 && (gain & kGainFlagBit13) == 0; }
[[gnu::noinline]] void reportEntry(Ports& io, qint64 shown, int source, int gain) {
    if (sourceOutOfRange(source))
        ReportInvalidField(io, kMapName, QStringLiteral("Invalid Source - Out "), shown, source + 1);
    if (gainOutOfRange(gain)) ReportInvalidField(io, kMapName, QStringLiteral("Invalid Gain - Out "), shown, gain);
}
inline void checkEntry(Ports& io, qint64 shown, int source, int gain) {
    if (sourceOutOfRange(source) || gainOutOfRange(gain)) [[unlikely]]
        reportEntry(io, shown, source, gain);
}

// Walks one output of a map whose counts do not hold together, at pos,
// writing the line of every value out of range up to the fault. A count the
// frame does not hold ends the walk with its line: the result is then -1,
// else the position of the next output. Changes no record.
int checkOutput(Ports& io, const FrameReader& r, int pos, qint64 shown, const MapLayout& layout) {
    const auto fits = [&](qint64 at, qint64 n) { return at + n + 2 <= r.size(); };
    if (!fits(pos, 3)) {
        lengthError(io);
        return -1;
    }
    const int n = r.u14(pos);
    if (n > kMaxSumCount) {
        ReportInvalidField(io, kMapName, QStringLiteral("Invalid Sum Count - Out "), shown, n);
        return -1;
    }
    checkLevel(io, shown, r.byte(pos + 2));
    pos += 3;
    const int length = n * layout.entrySize;
    if (!fits(pos, length)) {
        lengthError(io);
        return -1;
    }
    const FrameSpan entries = r.span(pos, length);
    int dsp = 0;
    int at = 0;
    for (int e = 0; e < n; ++e) {
        const bool isDsp = layout.kindBytes && entries.byte(at++) == kMapEntryKindDsp;
        if (isDsp && ++dsp > kMaxDspCount) {
            ReportInvalidField(io, kMapName, QStringLiteral("Invalid DSP Sum Count - Out "), shown, dsp);
            return -1;
        }
        // Read in order, as a pair that overflows writes its line.
        const int source = entries.u14(at);
        const int gain = entries.u14(at + 2);
        if (layout.withExtra) entries.u14(at + 4);
        checkEntry(io, shown, source, gain);
        at += layout.withExtra ? 6 : 4;
    }
    return pos + length;
}

// Clears entries from .. to - 1 of a list. Most outputs use a few entries:
// they are cleared one by one (a loop would be made a call of memset), a
// longer run in one call.
template <class Array>
[[gnu::always_inline]] inline void clearEntries(Array& list, int from, int to) {
    const int n = to - from;
    if (n <= 0) return;
    qint16* p = list.data() + from;
    if (n > 2) {
        std::memset(static_cast<void*>(p), 0, sizeof(qint16) * static_cast<size_t>(n));
        return;
    }
    p[0] = 0;
    if (n == 2) p[1] = 0;
}

// Reads one output of a map whose counts hold together (layoutHolds), at
// at in outputs, writing the line of every value out of range; the layout
// of its entries (kind bytes, third values) is fixed for the map. With rec,
// the record becomes what the map carries, as a new record would, but keeps
// its output gain: the entries are written and only the entries in use past
// them are cleared (a whole record is large; most outputs use a few
// entries). Returns the position of the next output in outputs.
template <bool KindBytes, bool WithExtra, class Span>
int readOutput(Ports& io, const Span& outputs, int at, qint64 shown, CrosspointRecord* rec) {
    constexpr int kEntrySize = 4 + (WithExtra ? 2 : 0) + (KindBytes ? 1 : 0);
    const int n = outputs.u14(at);
    const int level = outputs.byte(at + 2);
    checkLevel(io, shown, level);
    at += 3;
    const int plainEnd = rec != nullptr ? std::min<int>(rec->PlainInUse, kSumEntryCount) : 0;
    const int dspEnd = rec != nullptr ? std::min<int>(rec->DspInUse, kDspEntryCount) : 0;
    int dsp = 0;
    int plain = 0;
    try {
        for (int e = 0; e < n; ++e, at += kEntrySize) {
            const bool isDsp = KindBytes && outputs.byte(at) == kMapEntryKindDsp;
            const int values = KindBytes ? at + 1 : at;
            const int source = outputs.u14(values);
            const int gain = outputs.u14(values + 2);
            const int extra = WithExtra ? outputs.u14(values + 4) : kReserved14;
            checkEntry(io, shown, source, gain);
            if (rec == nullptr) continue;
            if (isDsp) {
                const auto d = static_cast<size_t>(dsp++);
                rec->DspSource[d] = static_cast<qint16>(source);
                rec->DspGain[d] = static_cast<qint16>(gain);
                if (WithExtra) rec->DspExtra[d] = static_cast<qint16>(extra);
            } else {
                const auto p = static_cast<size_t>(plain++);
                rec->Source[p] = static_cast<qint16>(source);
                rec->SourceGain[p] = static_cast<qint16>(gain);
                // A plain entry without a third value holds "none", as a
                // take without one does: clients read it in the maps.
                rec->SourceExtra[p] = static_cast<qint16>(extra);
            }
        }
    } catch (...) {
        // A line that could not be written stops the walk: the marks still
        // cover the entries it wrote.
        if (rec != nullptr) {
            rec->PlainInUse = static_cast<quint8>(std::max(plainEnd, plain));
            rec->DspInUse = static_cast<quint8>(std::max(dspEnd, dsp));
        }
        throw;
    }
    if (rec == nullptr) return at;
    // The first source and its gain are written by every family and the
    // defaults without a mark.
    const int sourceEnd = std::max(plainEnd, 1);
    if (plain < sourceEnd) {
        clearEntries(rec->Source, plain, sourceEnd);
        clearEntries(rec->SourceGain, plain, sourceEnd);
        clearEntries(rec->SourceExtra, plain, plainEnd);
    }
    clearEntries(rec->PrioritySource, 0, plainEnd);
    if (dsp < dspEnd) {
        clearEntries(rec->DspSource, dsp, dspEnd);
        clearEntries(rec->DspGain, dsp, dspEnd);
    }
    clearEntries(rec->DspExtra, WithExtra ? dsp : 0, dspEnd);
    clearEntries(rec->PriorityDspSource, 0, dspEnd);
    rec->PriorityLevel = static_cast<quint8>(level);
    rec->SumCount = static_cast<quint8>(n);
    rec->PrioritySumCount = 0;
    rec->DspCount = static_cast<qint16>(dsp);
    rec->PriorityDspCount = 0;
    rec->PlainInUse = static_cast<quint8>(plain);
    rec->DspInUse = static_cast<quint8>(dsp);
    return at;
}

// The steps reached, named in the failure line.
struct Stage {
    const char* name = "";
};

// Stage "Socket": passes the map on before anything is decoded, to every
// client not reloading, and alone to each reloading router-control client;
// a map that does not pass on whole to nobody (sevenBit: the frame's check
// found no byte with bit 7 set, so it does). True when such a client
// received it.
bool passOn(Model& model, Ports& io, const QByteArray& m, int code, bool sevenBit) {
    if (!(sevenBit || PassesOnWhole(model, m)) || !GateOpen(model, fwd::kCrosspointMap.gate)) return false;
    io.clients.SendToAllClients(m);  // the rule's broadcast
    // The bit of every router-control slot, whether or not its client gets
    // the map.
    std::vector<int> restoring;
    for (int slot = 1; slot <= lastClientSlot(model); ++slot) {
        ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (c.ClientType != ctKVT) continue;
        ClearClientPending(c, code);
        if (RuleSelects(fwd::kCrosspointMapRestoring, c)) restoring.push_back(slot);
    }
    io.clients.SendToEach(m, restoring);
    return !restoring.empty();
}

// What a map holds and how it is read.
struct MapPlan {
    int count = 0;        // outputs in the map
    int first = 0;        // its first output
    int outputCount = 0;  // the switcher's outputs, as the map was read
    MapLayout layout{};
    int stored = 0;  // outputs read into records (the first ones)
    bool single = false;
    // A one-output map that is logged or whose record before is wanted is
    // read beside the record it replaces.
    bool logChanges = false;
    bool logDetails = false;
    bool wantsBefore = false;
    bool beside = false;
};

// Stage "Decode", its header: the outputs and the layout. False when the map
// is refused (with its line).
bool readHead(Model& model, Ports& io, const FrameReader& r, const QByteArray& m, MapPlan& plan) {
    const int format = r.byte(1);
    plan.count = r.u14(2);
    plan.first = r.u14(4);
    plan.outputCount = model.state.OutputCount;
    if (plan.first >= plan.outputCount && plan.first != kReserved14) {
        io.log.LogCondition(
            QStringLiteral("Invalid Output: ") + QString::number(plan.first), QStringLiteral("Crosspoint Map Error"),
            QStringLiteral("the switcher has ") + QString::number(plan.outputCount) + QStringLiteral(" outputs"));
        if (plan.first > kTolvexChannelCount) return false;
    }
    MapLayout& layout = plan.layout;
    layout.kindBytes = (format & kMapFlagKindBytes) != 0;
    const int formatNumber = layout.kindBytes ? (format & 0x0F) : format;
    layout.withExtra = formatNumber == kMapFormatWithExtra;
    layout.entrySize = 4 + (layout.withExtra ? 2 : 0) + (layout.kindBytes ? 1 : 0);

    // Every output takes at least three bytes: a count the frame cannot hold
    // is refused before anything is walked.
    if (!DeclaredCountFits(m, kFirstOutputAt, plan.count, 3)) {
        lengthError(io);
        return false;
    }
    return true;
}

// Reads the outputs of a map whose counts hold together, in outputs, into
// their records (the first plan.stored of them; a one-output map read beside
// its record into beside). One walk for each layout of entries.
template <bool KindBytes, bool WithExtra, class Span>
[[gnu::noinline]] void readRun(Ports& io, const Span& outputs, const MapPlan& plan, CrosspointRecord* beside,
                               LazyTable<CrosspointRecord>& map) {
    const auto held = static_cast<qint64>(map.size());
    int at = 0;
    for (int i = 0; i < plan.count; ++i) {
        const qint64 o = static_cast<qint64>(plan.first) + i;
        CrosspointRecord* rec = nullptr;
        if (i < plan.stored) rec = beside != nullptr ? beside : o < held ? &map[static_cast<size_t>(o)] : nullptr;
        at = readOutput<KindBytes, WithExtra>(io, outputs, at, o + 1, rec);
    }
}

// Stage "Decode", its outputs, in outputs (the map's bytes from its first
// output to its checksum). A map whose counts do not hold together is
// walked for its lines (up to the fault) and changes nothing. Else it is
// read once, its values checked as the outputs this switcher has are read
// into their records in place; a one-output map read beside its record is
// read into room. False when the map is refused.
template <class Span>
bool readOutputsOf(Model& model, Ports& io, const FrameReader& r, const Span& outputs, MapPlan& plan,
                   CrosspointRoom& room) {
    const int count = plan.count;
    const int first = plan.first;
    if (!layoutHolds(outputs, count, plan.layout)) {
        int pos = kFirstOutputAt;
        for (int i = 0; i < count && pos >= 0; ++i)
            pos = checkOutput(io, r, pos, static_cast<qint64>(first) + i + 1, plan.layout);
        if (pos < 0) return false;
        // The counts agree with the length only when the walk ends at the
        // checksum: here it cannot.
        return LengthIs(io, r.bytes(), pos + 2, kMapName);
    }
    plan.stored = first < plan.outputCount ? std::min(count, plan.outputCount - first) : 0;
    plan.single = count == 1;
    plan.logChanges = plan.single && model.settings.LogXpointChanges;
    plan.logDetails = plan.single && model.settings.LogXpointDetails;
    plan.wantsBefore = plan.single && io.events.WantsCrosspointBefore(model);
    plan.beside = plan.single && (plan.logChanges || plan.logDetails || plan.wantsBefore);
    CrosspointRecord* beside = plan.beside ? new (&room.rec) CrosspointRecord() : nullptr;
    auto& map = model.state.CrosspointMap;
    const MapLayout& layout = plan.layout;
    if (layout.kindBytes)
        layout.withExtra ? readRun<true, true>(io, outputs, plan, beside, map)
                         : readRun<true, false>(io, outputs, plan, beside, map);
    else
        layout.withExtra ? readRun<false, true>(io, outputs, plan, beside, map)
                         : readRun<false, false>(io, outputs, plan, beside, map);
    return true;
}

// The outputs are read from one span checked once against the frame;
// sevenBit: every byte of the frame after its command byte has bit 7 clear
// (its pairs need no overflow test).
bool readOutputs(Model& model, Ports& io, const FrameReader& r, MapPlan& plan, CrosspointRoom& room, bool sevenBit) {
    const int length = r.size() - 2 - kFirstOutputAt;  // up to the checksum
    if (sevenBit) return readOutputsOf(model, io, r, r.sevenBitSpan(kFirstOutputAt, length), plan, room);
    return readOutputsOf(model, io, r, r.span(kFirstOutputAt, length), plan, room);
}

// Stage "Console": a one-output map read beside its record replaces it, with
// the logs told of the change and those who want it given the record before;
// then the crosspoint followers hear of any one-output map.
void storeBeside(Model& model, Ports& io, const MapPlan& plan, CrosspointRecord& incoming) {
    const int first = plan.first;
    auto& map = model.state.CrosspointMap;
    if (plan.beside) {
        CrosspointRecord& current = checkedAt(map, first);
        if (plan.logChanges)
            io.log.LogCrosspointChange(first, CrosspointLogFieldsOf(current), CrosspointLogFieldsOf(incoming));
        if (plan.logDetails) io.log.LogCrosspointDetails(first, CrosspointLogFieldsOf(incoming));
        if (plan.wantsBefore) io.events.CrosspointSumsChanged(model, io, first, current, incoming);
        // The map does not carry the output gain; everything else is replaced.
        incoming.OutputGain = current.OutputGain;
        current = incoming;
    } else if (static_cast<qint64>(first) + plan.stored > static_cast<qint64>(map.size())) {
        // A state picture shorter than the output count: the outputs it
        // holds were stored, the first one it lacks fails here.
        RaiseRuntimeError(kErrSubscript);
    }
    if (plan.single) io.events.CrosspointChanged(model, io, first);
}

// Stage "Log": the map's event line.
void logMap(Model& model, Ports& io, const MapPlan& plan) {
    if (!io.log.TakesEventLines()) return;
    LineText text;
    mapEventText(plan.count, plan.first, plan.single ? &checkedAt(model.state.CrosspointMap, plan.first) : nullptr,
                 text);
    io.log.LogSwitcherEvent(text.view());
}

// The request a map answers, by its row of the message table (looked up
// once for the maps of the switcher's command byte).
int mapRequest(const QByteArray& m) {
    static const int kMapRequest = FindTolvexMessage(kMapCommand)->request;
    return !m.isEmpty() && static_cast<uint8_t>(m[0]) == kMapCommand ? kMapRequest : TolvexEntryOf(m).request;
}

// The body of the decoder, stage by stage.
void decodeMap(Model& model, Ports& io, const QByteArray& m, Stage& stage) {
    const int code = mapRequest(m);
    stage.name = "CSum";
    // One read of the frame tests its checksum and finds whether it may be
    // passed on whole.
    const FrameCheck check = CheckFrame(m);
    if (!check.checksumOk && !ChecksumPasses(model, io, m, kMapName, kNoRequestCode, ReRequest::None)) return;
    const bool sevenBit = check.firstHighByte < 0;

    stage.name = "Socket";
    const bool restoringReceived = passOn(model, io, m, code, sevenBit);

    stage.name = "Decode";
    const FrameReader r(io.log, m);
    MapPlan plan;
    if (!readHead(model, io, r, m, plan)) return;
    CrosspointRoom room;
    if (!readOutputs(model, io, r, plan, room, sevenBit)) return;
    // The map asked for counts as received once every output has come in a
    // good page.
    if (TablePartCame(model, code, plan.first, plan.count)) ClearRequest(model.requests, code);
    if (plan.first >= plan.outputCount) return;

    stage.name = "Console";
    storeBeside(model, io, plan, room.rec);

    stage.name = "Log";
    logMap(model, io, plan);

    stage.name = "Restore";
    if (restoringReceived) {
        if (static_cast<qint64>(plan.first) + plan.count < plan.outputCount)
            io.operatorOut.RestartSwitcherLampTimer();  // more pages to come
        else
            MarkPendingForRestoringClients(model, code);
    }

    stage.name = "File";
    if (model.settings.SoftPanelSupport) io.events.CrosspointMapChanged(model, io);
}

}  // namespace

QString FourDigits(qint64 n) {
    LineText text;
    text.fourDigits(n);
    return text.toString();
}

void DecodeTolvexCrosspointMap(Model& model, Ports& io, const QByteArray& message) {
    // The failure line names the step reached, so the body runs outside the
    // trap and a failure is handed to it afterwards.
    Stage stage;
    std::exception_ptr failure;
    try {
        decodeMap(model, io, message, stage);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        trap(
            io.log,
            QStringLiteral("Error Processing Crosspoint Map - ") + QLatin1String(stage.name) + QStringLiteral(" Error"),
            QStringLiteral("Switcher Message Error"), [&] { std::rethrow_exception(failure); });
}
