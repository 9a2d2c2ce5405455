#include "clients/advanced_request.h"

#include "clients/client_decoder.h"
#include "clients/info_request.h"
#include "base/bytes.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

constexpr int kCodeMask = 0x1FFF;
constexpr int kParametersFollow = 0x2000;

// Protocol error lines and the event line of this decoder.
constexpr ClientDecoderRow kRow{"Info Request", "Error Processing Info Request", kKVTMessageError, TolvexPolicy::Relay,
                                FamilyPolicy::Drop};
const QString kLengthErrorText = QStringLiteral("KVT Length Error");
const QString kLengthErrorLocation = QStringLiteral("Advanced Info Request");
const QString kEventText = QStringLiteral("Advanced Info Request");

void CallEngine(Model& model, Ports& io, int slot, const RequestWords& words) {
    ProcessClientInfoRequest(model, io, QByteArray(), slot, words);
}

}  // namespace

bool IsAdvancedRelayCode(int code) {
    return (code >= reqIPAddrConfigSlot && code <= reqIPConnectStatusPort) || code == reqPluginBundles ||
           code == reqEffectParameterData;
}

void DecodeClientAdvancedInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot) {
    DecodeClientAdvancedInfoRequest(model, io, message, slot, &CallEngine);
}

void DecodeClientAdvancedInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot,
                                     const InfoRequestEngine& engine) {
    RunClientDecoder(model, io, message, slot, kRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int count = r.u14(3);
        if (count == 0) return;

        // Every read is checked: a count larger than the entries present
        // runs past the frame and ends the decoder with its runtime error.
        RequestWords words;
        RequestWords relayWords;  // the bits of the relay codes among them
        int pos = 5;
        for (int i = 0; i < count; ++i) {
            const int entry = r.u14(pos);
            pos += 2;
            if (entry & kParametersFollow) {
                // Parameters reach the switcher only inside a relayed message.
                r.u14(pos);
                r.u14(pos + 2);
                pos += 4;
            }
            const int code = entry & kCodeMask;
            words.set(code);  // 112 to 195 and above 223: no bit
            if (IsAdvancedRelayCode(code)) relayWords.set(code);
        }
        // The entries must end where the checksum stands.
        if (pos != r.size() - 2) {
            d.protocolError(kLengthErrorText, kLengthErrorLocation);
            return;
        }

        const bool relay = relayWords.any();
        if (relay && d.family() == ClientFrames::Relayed) {
            // The switcher answers: each answer reaches the client through
            // the switcher decoders, which pass a table on to the clients
            // whose bit is set and clear the server's bit.
            checkedAt(model.ClientTable, slot).PendingMask |= words;
            model.requests.InfoRequestMask |= words;
            d.route(kEventText);
            return;
        }
        // Without relay codes (or on a switcher that cannot take the frame,
        // with them left out) the engine records and answers the request.
        engine(model, io, slot, words.without(relayWords));
    });
}
