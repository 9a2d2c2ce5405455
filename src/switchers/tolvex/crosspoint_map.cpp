// The crosspoint-map decoder: replaces the crosspoint records of the outputs
// a 0xF6 message reports, passes the message on and logs it.
#include <algorithm>
#include <exception>
#include <vector>

#include "base/bytes.h"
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

inline constexpr int kMaxSumCount = 64;
inline constexpr int kMaxDspCount = 32;
inline constexpr int kMaxGain = 2048;
inline constexpr int kGainFlagBit13 = 0x2000;
inline constexpr int kMapFlagKindBytes = 0x40;
inline constexpr int kMapFormatWithExtra = 10;

// Event text: "12 Crosspoint Maps, Starting at Output 0001", and for one
// stored output its state ("1 Crosspoint Map, Starting at Output 0005 Ttl:3 (0012)").
QString mapEventText(int count, int first, const CrosspointRecord* stored) {
    QString text = QString::number(count) +
                   (count == 1 ? QStringLiteral(" Crosspoint Map, Starting at Output ")
                               : QStringLiteral(" Crosspoint Maps, Starting at Output ")) +
                   FourDigits(first + 1);
    if (stored == nullptr) return text;
    if (stored->SumCount == 0) return text + QStringLiteral(" (Off)");
    if (stored->SumCount > 1) text += QStringLiteral(" Ttl:") + QString::number(stored->SumCount);
    if (stored->DspCount < stored->SumCount)
        text += QStringLiteral(" (") + FourDigits(stored->Source[0] + 1) + QLatin1Char(')');
    else if (stored->DspCount >= 1)
        text += QStringLiteral(" (Out-") + FourDigits(stored->DspSource[0] + 1) + QLatin1Char(')');
    return text;
}

int lastClientSlot(const Model& model) {
    return std::min(model.ClientSlotCount, static_cast<int>(model.ClientTable.size()) - 1);
}

void lengthError(Ports& io) { io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, kMapName); }

// The records a map is decoded into before they are stored, kept from one
// map to the next so that a map allocates nothing. A decoder running inside
// another (nothing does today) gets a table of its own.
class DecodeTable {
public:
    explicit DecodeTable(int count) : table_(busy_ ? own_ : kept()) {
        held_ = !busy_;
        busy_ = true;
        table_.assign(static_cast<size_t>(count), CrosspointRecord{});
    }
    ~DecodeTable() {
        if (held_) busy_ = false;
    }
    DecodeTable(const DecodeTable&) = delete;
    DecodeTable& operator=(const DecodeTable&) = delete;
    CrosspointRecord& operator[](size_t i) { return table_[i]; }

private:
    static std::vector<CrosspointRecord>& kept() {
        static std::vector<CrosspointRecord> table;
        return table;
    }
    static inline bool busy_ = false;
    std::vector<CrosspointRecord> own_;
    std::vector<CrosspointRecord>& table_;
    bool held_ = false;
};

// The body of the decoder; stage names the step reached for the failure line.
void decodeMap(Model& model, Ports& io, const QByteArray& m, QString& stage) {
    const int code = TolvexEntryOf(m).request;
    stage = QStringLiteral("CSum");
    if (!ChecksumPasses(model, io, m, kMapName, kNoRequestCode, ReRequest::None)) return;

    // Pass on, before anything is decoded: to every client not reloading,
    // and alone to each reloading router-control client.
    stage = QStringLiteral("Socket");
    bool restoringReceived = false;
    if (model.SwitcherDataReady) {
        io.clients.SendToAllClients(m);
        for (int slot = 1; slot <= lastClientSlot(model); ++slot) {
            ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
            if (c.ClientType != ctKVT) continue;
            ClearClientPending(c, code);
            if (c.RestoreMode && c.InUse && c.Admitted) {
                io.clients.SendToClient(m, slot);
                restoringReceived = true;
            }
        }
    }

    stage = QStringLiteral("Decode");
    const FrameReader r(io.log, m);
    const int format = r.byte(1);
    const int count = r.u14(2);
    const int first = r.u14(4);
    const int outputCount = model.state.OutputCount;
    if (first >= outputCount && first != kReserved14) {
        io.log.LogCondition(QStringLiteral("Invalid Output: ") + QString::number(first),
                     QStringLiteral("Crosspoint Map Error"));
        if (first > kTolvexChannelCount) return;
    }
    const bool kindBytes = (format & kMapFlagKindBytes) != 0;
    const int formatNumber = kindBytes ? (format & 0x0F) : format;
    const bool withExtra = formatNumber == kMapFormatWithExtra;
    const int entrySize = 4 + (withExtra ? 2 : 0) + (kindBytes ? 1 : 0);

    // Every output takes at least three bytes: a count the frame cannot hold
    // is refused before the table is made.
    if (!DeclaredCountFits(m, 6, count, 3)) return lengthError(io);
    DecodeTable table(count);
    const auto fits = [&](qint64 pos, qint64 n) { return pos + n + 2 <= m.size(); };
    qint64 expected = 8;
    int pos = 6;
    for (int i = 0; i < count; ++i) {
        const qint64 shown = static_cast<qint64>(first) + i + 1;  // the output, 1-based
        CrosspointRecord& rec = table[static_cast<size_t>(i)];
        if (!fits(pos, 3)) return lengthError(io);
        const int n = r.u14(pos);
        if (n > kMaxSumCount) {
            ReportInvalidField(io, kMapName, QStringLiteral("Invalid Sum Count - Out "), shown, n);
            return;
        }
        rec.SumCount = static_cast<quint8>(n);
        expected += 3 + static_cast<qint64>(n) * entrySize;
        const int level = r.byte(pos + 2);
        if (level > 1) ReportInvalidField(io, kMapName, QStringLiteral("Invalid Priority Level - Out "), shown, level);
        rec.PriorityLevel = static_cast<quint8>(level);
        pos += 3;
        if (!fits(pos, static_cast<qint64>(n) * entrySize)) return lengthError(io);

        int dsp = 0;
        for (int e = 0; e < n; ++e) {
            bool isDsp = false;
            if (kindBytes) isDsp = r.byte(pos++) == kMapEntryKindDsp;
            if (isDsp && ++dsp > kMaxDspCount) {
                ReportInvalidField(io, kMapName, QStringLiteral("Invalid DSP Sum Count - Out "), shown, dsp);
                return;
            }
            const int source = r.u14(pos);
            const int gain = r.u14(pos + 2);
            pos += 4;
            int extra = 0;
            if (withExtra) {
                extra = r.u14(pos);
                pos += 2;
            }
            if (source > kTolvexChannelCount)
                ReportInvalidField(io, kMapName, QStringLiteral("Invalid Source - Out "), shown, source + 1);
            if (gain > kMaxGain && gain != kReserved14 && (gain & kGainFlagBit13) == 0)
                ReportInvalidField(io, kMapName, QStringLiteral("Invalid Gain - Out "), shown, gain);
            if (isDsp) {
                rec.DspSource[static_cast<size_t>(dsp - 1)] = static_cast<qint16>(source);
                rec.DspGain[static_cast<size_t>(dsp - 1)] = static_cast<qint16>(gain);
                if (withExtra) rec.DspExtra[static_cast<size_t>(dsp - 1)] = static_cast<qint16>(extra);
            } else {
                const auto at = static_cast<size_t>(e - dsp);
                rec.Source[at] = static_cast<qint16>(source);
                rec.SourceGain[at] = static_cast<qint16>(gain);
                // A plain entry without a third value holds "none", as a
                // take without one does: clients read it in the maps.
                rec.SourceExtra[at] = static_cast<qint16>(withExtra ? extra : kReserved14);
            }
        }
        rec.DspCount = static_cast<qint16>(dsp);
    }
    if (!LengthIs(io, m, expected, kMapName)) return;

    // Every good page clears the request, stored or not.
    ClearRequest(model.requests, code);
    if (first >= outputCount) return;

    stage = QStringLiteral("Output");
    const int stored = std::min(count, outputCount - first);

    stage = QStringLiteral("Console");
    const bool single = count == 1;
    const bool qlt = model.QLTConnected > 0;
    for (int i = 0; i < stored; ++i) {
        const int o = first + i;
        CrosspointRecord& current = checkedAt(model.state.CrosspointMap, o);
        CrosspointRecord& incoming = table[static_cast<size_t>(i)];
        if (single && model.settings.LogXpointChanges)
            io.log.LogCrosspointChange(o, CrosspointLogFieldsOf(current), CrosspointLogFieldsOf(incoming));
        if (single && model.settings.LogXpointDetails) io.log.LogCrosspointDetails(o, CrosspointLogFieldsOf(incoming));
        if (single && qlt) io.events.CrosspointSumsChanged(model, io, o, current, incoming);
        // The map does not carry the output gain; everything else is replaced.
        incoming.OutputGain = current.OutputGain;
        current = incoming;
    }
    if (single && qlt) io.events.CrosspointChanged(model, io, first);

    stage = QStringLiteral("Log");
    if (io.log.TakesEventLines())
        io.log.LogSwitcherEvent(mapEventText(count, first, single ? &checkedAt(model.state.CrosspointMap, first) : nullptr));

    stage = QStringLiteral("Restore");
    if (restoringReceived) {
        if (static_cast<qint64>(first) + count < outputCount)
            io.log.RestartSwitcherLampTimer();  // more pages to come
        else
            MarkPendingForRestoringClients(model, code);
    }

    stage = QStringLiteral("File");
    if (model.settings.SoftPanelSupport) io.events.CrosspointMapChanged(model, io);
}

}  // namespace

QString FourDigits(qint64 n) {
    if (n < 0) return QLatin1Char('-') + QString::number(-n).rightJustified(4, QLatin1Char('0'));
    return QString::number(n).rightJustified(4, QLatin1Char('0'));
}

void DecodeTolvexCrosspointMap(Model& model, Ports& io, const QByteArray& message) {
    // The failure line names the step reached, so the body runs outside the
    // trap and a failure is handed to it afterwards.
    QString stage;
    std::exception_ptr failure;
    try {
        decodeMap(model, io, message, stage);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        trap(io.log, QStringLiteral("Error Processing Crosspoint Map - ") + stage + QStringLiteral(" Error"),
             QStringLiteral("Switcher Message Error"),
             [&] { std::rethrow_exception(failure); });
}

