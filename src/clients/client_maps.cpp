#include "clients/client_maps.h"

#include <vector>

#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgCrosspointMap = 0xF6;
constexpr uint8_t msgTake = 0xFE;

// Format byte bits of a client's map: every entry begins with a kind byte
// (0x40); layout 10 carries a third value.
constexpr int kMapFormatKindBytes = 0x40;
constexpr int kMapLayoutThirdValue = 10;
// Bytes of a map before its first output block, and after its last.
constexpr int kMapHeaderLength = 6;
constexpr int kMapTrailerLength = 2;
// Most entries one output of a client's map may declare.
constexpr int kMapMaxEntriesPerOutput = 255;

// The whole map as several maps, each a run of outputs whose records can be
// described; an output the builder refuses is left out (the builder has
// written its error line). Used only when the map as one message failed.
std::vector<QByteArray> MapsAroundBadOutputs(Model& model, Ports& io, int outputs) {
    std::vector<QByteArray> maps;
    QByteArray blocks;
    int runFirst = 0;
    int runCount = 0;
    const auto endRun = [&] {
        if (runCount > 0) {
            FrameBuilder b(msgCrosspointMap);
            b.u7(kClientMapFormat).u14(runCount).u14(runFirst).raw(blocks);
            maps.push_back(b.finish());
        }
        blocks.clear();
        runCount = 0;
    };
    for (int o = 0; o < outputs; ++o) {
        const QByteArray one = BuildClientCrosspointMap(model, io.log, o, 1);
        if (one.size() < kMapHeaderLength + kMapTrailerLength) {
            endRun();
            continue;
        }
        if (runCount == 0) runFirst = o;
        blocks += one.mid(kMapHeaderLength, one.size() - kMapHeaderLength - kMapTrailerLength);
        if (++runCount == kReserved14) endRun();  // the count field holds 14 bits
    }
    endRun();
    return maps;
}

// Walks the output blocks of a client's map as its format byte lays them out
// and checks that they end where the message does.
void CheckClientMapLayout(ClientDecoding& d) {
    const FrameReader r = d.reader();
    const int format = r.byte(1);
    const bool kindBytes = (format & kMapFormatKindBytes) != 0;
    const int layout = kindBytes ? (format & 0x0F) : format;
    const int entrySize = (layout == kMapLayoutThirdValue ? 6 : 4) + (kindBytes ? 1 : 0);
    const int outputs = r.u14(2);
    qint64 pos = kMapHeaderLength;
    for (int o = 0; o < outputs; ++o) {
        const int entries = r.u14(static_cast<int>(pos));
        r.byte(static_cast<int>(pos) + 2);  // the priority level must be there
        if (entries > kMapMaxEntriesPerOutput) RaiseRuntimeError(kErrSubscript);
        pos += 3;
        // Positions count both kinds of entry: an output holds at most 65
        // sources and 32 DSP outputs.
        for (int e = 0; e < entries; ++e) {
            const bool dsp = kindBytes && r.byte(static_cast<int>(pos)) == kMapEntryKindDsp;
            if (e >= (dsp ? kDspEntryCount : kSumEntryCount)) RaiseRuntimeError(kErrSubscript);
            pos += entrySize;
            if (pos > r.size()) RaiseRuntimeError(kErrSubscript);  // the message ends before its blocks
        }
    }
    d.lengthIs(pos + kMapTrailerLength, QStringLiteral("Message Length Error"));
}

}  // namespace

void SendClientCrosspointMap(Model& model, Ports& io, int slot) {
    SendClientCrosspointMap(model, io, std::vector<int>{slot});
}

void SendClientCrosspointMap(Model& model, Ports& io, const std::vector<int>& clientSlots, SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending Crosspoint"), QStringLiteral("Switcher Command Error"), [&] {
        for (int slot : clientSlots) {
            if (slot < 1) RaiseRuntimeError(kErrSubscript);
            checkedAt(model.ClientTable, slot);
        }
        const int outputs = model.state.OutputCount;
        const QByteArray whole = BuildClientCrosspointMap(model, io.log, 0, outputs);
        if (!whole.isEmpty()) {
            SendToEachClient(model, io, whole, clientSlots, reqCrosspointMap, cursor);
            return;
        }
        // The maps around an output that cannot be described go to every
        // client left in one call.
        const std::vector<int> to = cursor && cursor->more ? RemainingRecipients(model, *cursor) : clientSlots;
        if (cursor) cursor->more = false;
        const std::vector<QByteArray> parts = MapsAroundBadOutputs(model, io, outputs);
        for (int slot : to) {
            for (const QByteArray& part : parts) io.clients.SendToClient(part, slot);
            // Looked up again: a failed send may have released the slot.
            ClearClientPending(checkedAt(model.ClientTable, slot), reqCrosspointMap);
        }
    });
}

void SendClientTake(Model& model, Ports& io, int output, int input, int commandWord) {
    trap(io.log, QStringLiteral("Error Sending Take"), QString::fromLatin1(kKVTMessageError), [&] {
        FrameBuilder b(msgTake);
        b.u14(ClientField14(commandWord)).u14(ClientField14(input)).u14(ClientField14(output));
        SendToClients(model, io, b.finish(), ClientRecipients::EveryConnection());
    });
}

void DecodeClientCrosspointMap(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{
        "Crosspoint Map",     "Error Processing Crosspoint Map",
        kKVTMessageError,     TolvexPolicy::Relay,
        FamilyPolicy::Action, AskBack::Info(RequestWordFor(1, {reqCrosspointMap}))};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(QStringLiteral("Received Crosspoint Map"), [&] { CheckClientMapLayout(d); });
    });
}
