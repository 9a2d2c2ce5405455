/*
 * Builds one message per CData slot, feeds them to waiting router-control clients as paced
 * transfers, and passes a client's own CData on to the switcher. SendClientCData fills one list of
 * finished messages and starts a transfer for each waiting client; all transfers share that list.
 * CDataTransferStep then sends one message per call and returns how long to wait before the next.
 * WaitsForCData is asked when a transfer starts and again before every message, so a client whose
 * state changes midway drops out. The pending bit is cleared only after the last message.
 */
#include "clients/client_cdata.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "model/family/family_traits.h"
#include "model/model.h"
#include "model/paced_transfers.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgCData = 0xDC;
// A client's CData message that reaches this slot asks the table back.
constexpr int kCDataAskBackSlot = 20;

// Whether the client of slot is to receive CData now.
bool WaitsForCData(const Model& model, const ClientInfo& c) {
    // A reloading client qualifies without the pending bit, but the type, admission and data-ready
    // tests still apply to it.
    return c.InUse && c.Admitted && c.ClientType == ctKVT && model.SwitcherDataReady &&
           (c.RestoreMode || IsClientPending(c, reqCData));
}

// Progress of one client's transfer. The client is held as a table index, not a pointer, because a
// send can release its slot; the messages are const because other transfers read the same list.
struct CDataTransfer {
    std::shared_ptr<const std::vector<QByteArray>> slotMessages;
    size_t next = 0;
    int client = 0;
};

int CDataTransferStep(Model& model, Ports& io, CDataTransfer& t) {
    // Starting from kTransferDone means that an early return, or an error that ends the trapped
    // block, also ends the transfer.
    int wait = kTransferDone;
    trap(io.log, QStringLiteral("Error Sending CData"), QStringLiteral("KVT Message Error"), [&] {
        if (!WaitsForCData(model, checkedAt(model.ClientTable, t.client))) return;
        io.clients.SendToClient(checkedAt(*t.slotMessages, static_cast<qint64>(t.next)), t.client);
        // Advanced only after the send. With 21 messages, the 20th send leaves next at 20 and asks
        // for another pause; the 21st makes it 21 and falls through to clearing the bit. A
        // one-message list gets there on its first call.
        ++t.next;
        if (t.next < t.slotMessages->size()) {
            wait = kCDataSlotPauseMs;
            return;
        }
        // The record is looked up again: the send may have released the slot.
        if (t.client < static_cast<int>(model.ClientTable.size()))
            ClearClientPending(model.ClientTable[static_cast<size_t>(t.client)], reqCData);
    });
    return wait;
}

}  // namespace

QByteArray BuildClientCDataSlot(const CDataSlot& record, int slot) {
    FrameBuilder b(msgCData);
    // A count above the limit is cut, so 200 becomes 128, but a count above the feeds actually
    // stored raises instead of being shortened.
    const int feeds = std::clamp<int>(record.FeedCount, 0, kCDataFeedLimit);
    if (feeds > static_cast<int>(record.Feeds.size())) RaiseRuntimeError(kErrSubscript);
    b.u7(0).u7(1).u7(0).u7(1).u7(slot & 0x7F).u14(feeds);
    for (int k = 0; k < feeds; ++k) {
        const CDataFeed& f = record.Feeds[static_cast<size_t>(k)];
        const int gains = std::min<int>(f.GainCount, kCDataGainLimit);
        b.u14(ClientField14(f.FeedWord)).u14(ClientField14(f.FeedSource)).u7(f.FeedByte & 0x7F).u7(gains);
        // Gathers the three separate fields so the loop can index them; a gain count of 2 writes
        // Gain1 and Gain2 only.
        const qint16 gain[kCDataGainLimit] = {f.Gain1, f.Gain2, f.Gain3};
        for (int g = 0; g < gains; ++g) b.u14(ClientField14(gain[g]));
        // The capped count is the one written, so the count byte agrees with the number of outputs
        // that follow.
        const int outputs = std::min<int>(f.FeedOutputCount, kCDataOutputLimit);
        b.u7(outputs);
        for (int m = 0; m < outputs; ++m) {
            const CDataOutput& o = f.FeedOutputs[static_cast<size_t>(m)];
            b.u7(o.AuxByte & 0x7F).u14(ClientField14(o.AuxId)).u14(ClientField14(o.AuxGain));
            b.mask28(static_cast<quint32>(o.AuxValue));
        }
    }
    return b.finish();
}

void SendClientCData(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending CData"), QStringLiteral("KVT Message Error"), [&] {
        const int lastSlot = io.family().traits().SingleSlotCData() ? 0 : kCDataSlotCount - 1;
        // All slots are built before the client loop, so a record that raises does so before any
        // transfer has started.
        auto slotMessages = std::make_shared<std::vector<QByteArray>>();
        for (int s = 0; s <= lastSlot; ++s)
            slotMessages->push_back(BuildClientCDataSlot(checkedAt(model.cdata.CDataTable, s), s));

        const int bound = model.ClientSlotCount;
        // Client slots count from 1. The second bound protects the unchecked index below should
        // ClientSlotCount exceed the table.
        for (int client = 1; client <= bound && client < static_cast<int>(model.ClientTable.size()); ++client) {
            if (!WaitsForCData(model, model.ClientTable[static_cast<size_t>(client)])) continue;
            auto transfer = std::make_shared<CDataTransfer>();
            transfer->slotMessages = slotMessages;
            transfer->client = client;
            PacedTransfer paced;
            // The step owns its transfer through the captured shared pointer, but holds model and
            // io by reference, so both must outlive the transfer.
            paced.step = [&model, &io, transfer] { return CDataTransferStep(model, io, *transfer); };
            paced.receiverThere = ClientConnectionTest(model, client);
            model.transfers.Start(io.pacer, ClientTransferLane(client), std::move(paced));
        }
    });
}

void DecodeClientCData(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"CData", "Error Receiving CData", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        if (!RelayUnchanged(model, io, message)) return;  // another family: dropped without a line
        const FrameReader r = d.reader();
        const int count = r.byte(4);
        const int first = r.byte(5);
        d.event(QStringLiteral("Received Cdata - ") + QString::number(count) + QStringLiteral(" slots starting with ") +
                QString::number(first + 1));
        // A message with first 20 and count 1 gives 21 and qualifies; first 0 and count 10 does
        // not. The ask-back comes after the relay, and only for a reloading client.
        if (first + count >= kCDataAskBackSlot && checkedAt(model.ClientTable, slot).RestoreMode)
            AskBackTable(model, io, AskBack::Info(0, RequestWordFor(2, {reqCData})));
    });
}
