#pragma once
// Test helpers of the crosspoint-map and take decoders: ports that record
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
#include "support/recording_ports.h"

namespace xpt_test {

// Recording ports for these decoders: what went to which client (a message
// for all clients delivered the way the broadcast send delivers it), the
// switcher event lines, and the neighbouring services in one call list.
struct CrosspointDecoderPorts : RecordingPorts {
    explicit CrosspointDecoderPorts(ServerContext& c) : RecordingPorts(c.model, c.io) {}

    std::map<int, std::vector<QByteArray>>& received = clients.received;  // client slot -> messages in order
    QStringList& events = log.events;
    std::vector<std::pair<CrosspointRecord, CrosspointRecord>>& sumChanges = stateEvents.sumChanges;
    int broadcasts() const { return static_cast<int>(clients.sentToAll.size()); }
    std::vector<int> receivers() const { return clients.receivers(); }
};

// "7@1024/16383 #3@900/1 | P5 P#2 | L1": plain entries (source@gain/third
// value), DSP entries (#), the priority set and the priority level.
inline QString describe(const CrosspointRecord& r) {
    QStringList main, prio;
    const int plain = std::clamp(r.SumCount - r.DspCount, 0, kSumEntryCount);
    for (int i = 0; i < plain; ++i)
        main << QStringLiteral("%1@%2/%3").arg(r.Source[i]).arg(r.SourceGain[i]).arg(r.SourceExtra[i]);
    for (int i = 0; i < std::clamp<int>(r.DspCount, 0, kDspEntryCount); ++i)
        main << QStringLiteral("#%1@%2/%3").arg(r.DspSource[i]).arg(r.DspGain[i]).arg(r.DspExtra[i]);
    const int prioPlain = std::clamp(r.PrioritySumCount - r.PriorityDspCount, 0, kSumEntryCount);
    for (int i = 0; i < prioPlain; ++i) prio << QStringLiteral("P%1").arg(r.PrioritySource[i]);
    for (int i = 0; i < std::clamp<int>(r.PriorityDspCount, 0, kDspEntryCount); ++i)
        prio << QStringLiteral("P#%1").arg(r.PriorityDspSource[i]);
    return main.join(QLatin1Char(' ')) + QStringLiteral(" | ") + prio.join(QLatin1Char(' ')) +
           QStringLiteral(" | L%1").arg(r.PriorityLevel);
}

// Builds a record entry by entry, keeping the counts and the marks of the
// entries in use consistent.
struct Rec {
    CrosspointRecord r;
    Rec& plain(int source, int gain = 1024, int extra = 0x3FFF) {
        const size_t i = static_cast<size_t>(r.SumCount - r.DspCount);
        r.Source[i] = static_cast<qint16>(source);
        r.SourceGain[i] = static_cast<qint16>(gain);
        r.SourceExtra[i] = static_cast<qint16>(extra);
        MarkEntryInUse(r.PlainInUse, static_cast<int>(i));
        ++r.SumCount;
        return *this;
    }
    Rec& dsp(int source, int gain = 1024, int extra = 0x3FFF) {
        const size_t i = static_cast<size_t>(r.DspCount);
        r.DspSource[i] = static_cast<qint16>(source);
        r.DspGain[i] = static_cast<qint16>(gain);
        r.DspExtra[i] = static_cast<qint16>(extra);
        MarkEntryInUse(r.DspInUse, static_cast<int>(i));
        ++r.DspCount;
        ++r.SumCount;
        return *this;
    }
    Rec& prio(int source) {
        const int i = r.PrioritySumCount - r.PriorityDspCount;
        r.PrioritySource[static_cast<size_t>(i)] = static_cast<qint16>(source);
        MarkEntryInUse(r.PlainInUse, i);
        ++r.PrioritySumCount;
        r.PriorityLevel = 1;
        return *this;
    }
    Rec& prioDsp(int source) {
        r.PriorityDspSource[static_cast<size_t>(r.PriorityDspCount)] = static_cast<qint16>(source);
        MarkEntryInUse(r.DspInUse, r.PriorityDspCount);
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

// The client population every decoder test runs against. Its slots are kept
// out of the namespace: the folder's other client populations use the same
// names, and its files are compiled together. A test names them with
// `using enum CrosspointClients::Slot;`.
struct CrosspointClients {
    // clang-format off
    enum Slot { kKvt = 1, kKvtRestoring, kPanel, kKvtNotAdmitted, kAutomationRestoring, kSlotCount = kAutomationRestoring };
    // clang-format on
};

inline void addClients(ServerContext& ctx) {
    using enum CrosspointClients::Slot;
    const std::pair<int, int> types[] = {
        {kKvt, 120}, {kKvtRestoring, 120}, {kPanel, 130}, {kKvtNotAdmitted, 120}, {kAutomationRestoring, 125}};
    ctx.model.ClientTable.assign(kSlotCount + 1, ClientInfo{});
    ctx.model.ClientSlotCount = kSlotCount;
    for (auto [slot, type] : types) {
        ClientInfo& c = ctx.model.ClientTable[static_cast<size_t>(slot)];
        c.InUse = true;
        c.Admitted = slot != kKvtNotAdmitted;
        c.ClientType = type;
        c.RestoreMode = slot == kKvtRestoring || slot == kAutomationRestoring;
    }
}

}  // namespace xpt_test
