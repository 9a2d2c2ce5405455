/*
 * Builds the device-ID table frame, sends it to clients and passes a client's own device-ID
 * commands on to the switcher. The single-slot sender only wraps its slot in a list, so both
 * senders run through the same trapped body. The decoder relays first and then asks the table
 * back, depending on the mode the command carries.
 */
#include "clients/client_device_ids.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

constexpr uint8_t msgDeviceIDInfo = 0xD9;
constexpr int kTableMode = 0;
constexpr int kWordsPerEntry = 4;
constexpr int kBytesPerEntry = 2;

}  // namespace

QByteArray BuildClientDeviceIDInfo(const Model& model, int first, int count) {
    FrameBuilder b(msgDeviceIDInfo);
    // Both numbers pass the 14-bit check here, so a negative one raises Overflow before an entry
    // is written; a count of 0 gives a frame without entries.
    b.u7(127).u7(kTableMode).u14(ClientField14(count)).u14(ClientField14(first)).u7(kWordsPerEntry).u7(kBytesPerEntry);
    for (int id = first; id < first + count; ++id) {
        const DeviceIdRecord& d = checkedAt(model.state.DeviceIdTable, id);
        b.u14(ClientField14(d.Source)).u14(ClientField14(d.Trim)).u14(ClientField14(d.Fader)).u14(ClientField14(d.Pan));
        // Stored as the switcher sent them; the fields carry 7 bits.
        b.u7(d.DeviceByte1 & 0x7F).u7(d.DeviceByte2 & 0x7F);
    }
    return b.finish();
}

void SendClientDeviceIDInfo(Model& model, Ports& io, int first, int count, int slot) {
    SendClientDeviceIDInfo(model, io, first, count, std::vector<int>{slot});
}

void SendClientDeviceIDInfo(Model& model, Ports& io, int first, int count, const std::vector<int>& clientSlots,
                            SendCursor* cursor) {
    // The frame is complete before SendToEachClient is entered, so an ID outside the table or a
    // word above 16383 ends in the log and no client gets part of a table.
    trap(io.log, QStringLiteral("Error Sending Device ID Info"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToEachClient(model, io, BuildClientDeviceIDInfo(model, first, count), clientSlots, reqDeviceIDInfo, cursor);
    });
}

void DecodeClientDeviceIDInfo(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Device ID Command", "Error Processing Device ID Command",
                                                 kKVTCommandError, TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const int mode = d.reader().byte(2);
        // The relay stands first because it must happen for every mode; with the operands swapped,
        // commands of other modes would not be relayed.
        if (RelayUnchanged(model, io, message) && mode == kTableMode)
            AskBackTable(model, io, AskBack::Info(0, RequestWordFor(2, {reqDeviceIDInfo})));
        d.event(QStringLiteral("Received Device ID Message"));
    });
}
