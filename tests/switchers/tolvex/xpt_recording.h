#pragma once
// Test helpers of the crosspoint-map and take decoders: outlets that record
// what a decoder sent and to whom, a compact text form of a crosspoint record,
// a record builder and a small client population.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "model/client_table.h"
#include "server/server_context.h"
#include "switchers/tolvex/xpt_seams.h"

namespace xpt_test {

// Records every call. A message for all clients is delivered here the way
// the broadcast send delivers it: to each client in use, admitted, not
// reloading the whole state and not locked.
struct RecordingOutlets : CrosspointOutlets {
    explicit RecordingOutlets(ServerContext& c) : ctx(c) {}

    ServerContext& ctx;
    std::map<int, std::vector<QByteArray>> received;  // client slot -> messages in order
    int broadcasts = 0;
    QStringList events;
    QStringList calls;  // the neighbouring services, in call order
    std::vector<std::pair<CrosspointRecord, CrosspointRecord>> sumChanges;

    void sendToAllClients(ServerContext&, const QByteArray& message) override {
        ++broadcasts;
        const int last = std::min(ctx.ClientSlotCount, static_cast<int>(ctx.ClientTable.size()) - 1);
        for (int slot = 1; slot <= last; ++slot) {
            const ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
            if (c.InUse && c.Admitted && !c.RestoreMode && !c.Locked) received[slot].push_back(message);
        }
    }
    void sendToClient(ServerContext&, const QByteArray& message, int slot) override {
        received[slot].push_back(message);
    }
    void eventLine(ServerContext&, const QString& text) override { events << text; }
    void logCrosspointChange(ServerContext&, int output, const CrosspointLogFields& o,
                             const CrosspointLogFields& n) override {
        calls << QStringLiteral("change %1: %2->%3").arg(output).arg(o.SumCount).arg(n.SumCount);
    }
    void logCrosspointDetails(ServerContext&, int output, const CrosspointLogFields& r) override {
        calls << QStringLiteral("details %1: %2").arg(output).arg(r.SumCount);
    }
    void clientRelayOptoTally(ServerContext&, int kind, int number) override {
        calls << QStringLiteral("client tally %1 %2").arg(kind).arg(number);
    }
    void qltCrosspointTally(ServerContext& c, int output) override {
        // The tally reads the stored record: show what it holds by then.
        calls << QStringLiteral("qlt tally %1: %2").arg(output).arg(c.state.CrosspointMap[static_cast<size_t>(output)].SumCount);
    }
    void qltSumChanges(ServerContext&, int output, const CrosspointRecord& o, const CrosspointRecord& n) override {
        calls << QStringLiteral("qlt sums %1").arg(output);
        sumChanges.emplace_back(o, n);
    }
    void qltOptoRelayState(ServerContext&, int kind, int number, int state) override {
        calls << QStringLiteral("qlt state %1 %2 %3").arg(kind).arg(number).arg(state);
    }
    void saveCrosspointMapFiles(ServerContext&) override { calls << QStringLiteral("files"); }
    void restartSwitcherLampTimer(ServerContext&) override { calls << QStringLiteral("lamp"); }

    // Slots that received anything, in slot order.
    std::vector<int> receivers() const {
        std::vector<int> who;
        for (const auto& [slot, messages] : received)
            if (!messages.empty()) who.push_back(slot);
        return who;
    }
};

// "7@1024/16383 #3@900/1 | P5 P#2 | L1": plain entries (source@gain/third
// value), DSP entries (#), the priority set and the priority level.
inline QString describe(const CrosspointRecord& r) {
    QStringList main, prio;
    const int plain = std::clamp(r.SumCount - r.DspCount, 0, SumEntryCount);
    for (int i = 0; i < plain; ++i)
        main << QStringLiteral("%1@%2/%3").arg(r.Source[i]).arg(r.SourceGain[i]).arg(r.SourceExtra[i]);
    for (int i = 0; i < std::clamp<int>(r.DspCount, 0, DspEntryCount); ++i)
        main << QStringLiteral("#%1@%2/%3").arg(r.DspSource[i]).arg(r.DspGain[i]).arg(r.DspExtra[i]);
    const int prioPlain = std::clamp(r.PrioritySumCount - r.PriorityDspCount, 0, SumEntryCount);
    for (int i = 0; i < prioPlain; ++i) prio << QStringLiteral("P%1").arg(r.PrioritySource[i]);
    for (int i = 0; i < std::clamp<int>(r.PriorityDspCount, 0, DspEntryCount); ++i)
        prio << QStringLiteral("P#%1").arg(r.PriorityDspSource[i]);
    return main.join(QLatin1Char(' ')) + QStringLiteral(" | ") + prio.join(QLatin1Char(' ')) +
           QStringLiteral(" | L%1").arg(r.PriorityLevel);
}

// Builds a record entry by entry, keeping the counts consistent.
struct Rec {
    CrosspointRecord r;
    Rec& plain(int source, int gain = 1024, int extra = 0x3FFF) {
        const size_t i = static_cast<size_t>(r.SumCount - r.DspCount);
        r.Source[i] = static_cast<qint16>(source);
        r.SourceGain[i] = static_cast<qint16>(gain);
        r.SourceExtra[i] = static_cast<qint16>(extra);
        ++r.SumCount;
        return *this;
    }
    Rec& dsp(int source, int gain = 1024, int extra = 0x3FFF) {
        const size_t i = static_cast<size_t>(r.DspCount);
        r.DspSource[i] = static_cast<qint16>(source);
        r.DspGain[i] = static_cast<qint16>(gain);
        r.DspExtra[i] = static_cast<qint16>(extra);
        ++r.DspCount;
        ++r.SumCount;
        return *this;
    }
    Rec& prio(int source) {
        r.PrioritySource[static_cast<size_t>(r.PrioritySumCount - r.PriorityDspCount)] = static_cast<qint16>(source);
        ++r.PrioritySumCount;
        r.PriorityLevel = 1;
        return *this;
    }
    Rec& prioDsp(int source) {
        r.PriorityDspSource[static_cast<size_t>(r.PriorityDspCount)] = static_cast<qint16>(source);
        ++r.PriorityDspCount;
        ++r.PrioritySumCount;
        r.PriorityLevel = 1;
        return *this;
    }
    Rec& outputGain(int gain) {
        r.OutputGain = static_cast<qint16>(gain);
        return *this;
    }
    operator CrosspointRecord() const { return r; }
};

// Client slots of the population every decoder test runs against.
enum Slot { kKvt = 1, kKvtRestoring, kPanel, kKvtNotAdmitted, kAutomationRestoring, kSlotCount = kAutomationRestoring };

inline void addClients(ServerContext& ctx) {
    const std::pair<int, int> types[] = {
        {kKvt, 120}, {kKvtRestoring, 120}, {kPanel, 130}, {kKvtNotAdmitted, 120}, {kAutomationRestoring, 125}};
    ctx.ClientTable.assign(kSlotCount + 1, ClientInfo{});
    ctx.ClientSlotCount = kSlotCount;
    for (auto [slot, type] : types) {
        ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
        c.InUse = true;
        c.Admitted = slot != kKvtNotAdmitted;
        c.ClientType = type;
        c.RestoreMode = slot == kKvtRestoring || slot == kAutomationRestoring;
    }
}

}  // namespace xpt_test
