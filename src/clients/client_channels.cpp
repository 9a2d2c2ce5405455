/*
 * Handles four client commands: channel on/off, label override, source select and mix-minus
 * control. Each decoder declares a constant row with its log texts and policies and runs through
 * the shared client decoder. Label override needs nothing beyond that. The others read a few bytes
 * to decide what else follows the relay: event lines for channel events, a copy to repeaters or a
 * transition frame for a source selection, or a request for the mix-minus table.
 */
#include "clients/client_channels.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/client_table.h"
#include "model/family/client_frame_route.h"
#include "model/messages/console_messages.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

namespace {

// Values of byte 4 in a source select message. Only kSourceSelect is copied to repeaters, and only
// kModeChange changes the event text.
constexpr int kSourceSelect = 5;
constexpr int kModeChange = 6;
constexpr int kMixMinusFullList = 1;

}  // namespace

void DecodeClientChannelOnOff(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"Channel On Off", "Error Receiving Channel On Off", kKVTMessageError,
                                            TolvexPolicy::Relay, FamilyPolicy::Drop, AskBack{}, false,
                                            kTolvexCheckSumError};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        // Relayed ahead of the origin test so that commands and event reports alike reach the
        // switcher; only the reports are examined further.
        RelayUnchanged(model, io, message);
        const FrameReader r = d.reader();
        if (r.byte(2) != kChannelEventsOrigin) return;  // a command: relayed only
        const int n = TellChannelEvents(model, io, r, [&](const QString& text) { d.event(text); });
        // Five bytes per event plus six fixed, so three events need 21 bytes. The count is known
        // only after the events have been read, which is why the length is tested last.
        d.lengthIs(5 * static_cast<qint64>(n) + 6, QStringLiteral("Message Length Error"));
    });
}

void DecodeClientLabelOverride(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Label Override", "Error Processing Label Override Command",
                                                 kKVTCommandError, TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
    // No field of the message is read here; the row's policies alone decide between relaying and
    // just logging.
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("Label Override"));
}

void DecodeClientSourceSelect(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Source Select Command", "Error Processing Source Select Command",
                                                 kKVTCommandError};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int kind = r.byte(4);
        // A message of seven bytes has its checksum and end byte where the
        // value stands: a pair that is not two data bytes reads as 0x3FFF.
        // (A shorter one ends here, before anything is relayed.)
        const uint8_t low = r.byte(5);
        // For a normal message the low seven bits come first: bytes 10 and 1 give 10 + 128 = 138.
        // In a seven-byte message this byte is the 0xFF end byte, which selects the reserved
        // value.
        const uint8_t high = r.byte(6);
        const int value = IsHighBitSet(low) || IsHighBitSet(high) ? kReserved14 : r.u14(5);
        RelayUnchanged(model, io, message, true);

        if (kind == kSourceSelect) {
            // Repeaters follow every other client's source selections,
            // whatever the link.
            ClientRecipients repeaters = ClientRecipients::OfTypes({ctRepeater});
            // Leaves out the sender, so a repeater does not get its own selection back.
            repeaters.exceptSlot = slot;
            repeaters.linkTest = false;
            SendToClients(model, io, message, repeaters);
        }
        // Any kind other than a mode change is logged as a source select, with the value padded to
        // four digits: 138 appears as "Source Select:0138".
        d.event((kind == kModeChange ? QStringLiteral("Mode Change:") : QStringLiteral("Source Select:")) +
                QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0')));

        // A Mereth device takes the selection as transition control; the
        // checksum does not cover the command byte.
        if (io.family().clientRoute().clientFrames() == ClientFrames::Relayed &&
            !io.family().clientRoute().TakesTolvexOnlyFrames()) {
            // Works on a copy because the message is a const reference and its command byte has to
            // change.
            QByteArray transition = message;
            transition[0] = static_cast<char>(msgTransitionControl);
            io.family().clientRoute().RelayClientFrame(model, io, transition);
        }
    });
}

void DecodeClientMixMinusControl(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Mix Minus Control", "Error Processing Mix Minus Control",
                                                 kKVTCommandError, TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        // Only a full-list message asks for the mix-minus table again. The choice depends on the
        // message, so it is passed to route below rather than fixed in the row.
        const bool fullList = d.reader().byte(2) == kMixMinusFullList;
        d.route(QStringLiteral("Mix Minus Control"),
                fullList ? AskBack::Info(0, RequestWordFor(2, {reqMixMinusInfo})) : AskBack::Nothing());
    });
}
