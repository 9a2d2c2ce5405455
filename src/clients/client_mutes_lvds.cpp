/*
 * Builds two whole-table messages from model.state for clients that asked for them, and hands the
 * clients' own messages of those two kinds to the shared decoder. Both senders go through
 * SendTable and differ in their error text, request code and builder. The decoders here keep
 * nothing in the model: each supplies a policy row and a name, and the relaying happens in
 * RunSimpleClientDecoder.
 */
#include "clients/client_mutes_lvds.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

constexpr uint8_t msgLocationMutes = 0xDD;
constexpr uint8_t msgLVDSMap = 0xE6;
constexpr int kMaxMuteLocations = 8;
constexpr int kLvdsInputAllocation = 0;
constexpr int kLvdsAllInputs = 127;

// The builder comes in as a function pointer and runs inside the trap as an argument of
// SendToClients. A raised error therefore ends the send before the first client is reached.
void SendTable(Model& model, Ports& io, const char* where, int code, QByteArray (*build)(const Model&)) {
    trap(io.log, QString::fromLatin1(where), QString::fromLatin1(kSendCategory),
         [&] { SendToClients(model, io, build(model), ClientRecipients::Pending(code)); });
}

}  // namespace

QByteArray BuildClientLocationMutes(const Model& model) {
    const StatePicture& s = model.state;
    FrameBuilder b(msgLocationMutes);
    b.u7(0).u14(ClientField14(s.OutputCount)).u14(0);
    for (int o = 0; o < s.OutputCount; ++o) {
        const LocationMuteRecord& rec = checkedAt(s.LocationMuteTable, o);
        // The location index below is not range-checked, so the count is bounded first: 8 passes,
        // while 9 or -1 raises.
        if (rec.MuteCount < 0 || rec.MuteCount > kMaxMuteLocations) RaiseRuntimeError(kErrSubscript);
        b.u7(rec.MuteCount & 0x7F);
        for (int t = 0; t < rec.MuteCount; ++t) b.u14(ClientField14(rec.MuteLocations[static_cast<size_t>(t)]));
    }
    return b.finish();
}

QByteArray BuildClientLVDSMap(const Model& model) {
    const StatePicture& s = model.state;
    // Tested before the frame is begun, so a count beyond the table raises at once. With 2 inputs
    // the finished message is 9 + 10 = 19 bytes.
    if (s.InputCount > kLvdsMapCount) RaiseRuntimeError(kErrSubscript);
    FrameBuilder b(msgLVDSMap);
    b.u7(kLvdsAllInputs).u7(kLvdsInputAllocation).u14(s.InputCount).u14(0);
    for (int i = 0; i < s.InputCount; ++i) {
        const LvdsMapRecord& rec = checkedAt(s.LvdsMapTable, i);
        // The mask keeps the low seven bits, so a stored 130 goes out as 2 and no field can look
        // like the closing 0xFF.
        b.u7(rec.LvdsBus & 0x7F)
            .u7(rec.LvdsTimeSlot & 0x7F)
            .u7(rec.LvdsState & 0x7F)
            .u7(rec.LvdsFrame & 0x7F)
            .u7(rec.LvdsExternal & 0x7F);
    }
    return b.finish();
}

void SendClientLocationMutes(Model& model, Ports& io) {
    SendTable(model, io, "Error Sending Location Mutes", reqLocationMutes, &BuildClientLocationMutes);
}

void SendClientLVDSMap(Model& model, Ports& io) {
    SendTable(model, io, "Error Sending LVDS Map", reqLVDSMap, &BuildClientLVDSMap);
}

void DecodeClientLocationMutes(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"KVT Location Mutes", "Error Receiving Location Mutes",
                                                 kKVTMessageError, TolvexPolicy::Relay, FamilyPolicy::Drop};
    // No lambda is passed, so the body is not parsed here; the row alone settles what happens to
    // the message.
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("KVT Location Mutes"));
}

void DecodeClientLVDSMap(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"KVT LVDS Map", "Error Receiving LVDS Map", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Drop};
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("KVT LVDS Map"));
}
