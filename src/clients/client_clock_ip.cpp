/*
 * Serves the switcher's clock source and rate to waiting clients, and passes clients' clock, IP
 * and MCU commands on towards the switcher. The outgoing side builds two frames from model.state
 * and hands them to SendToClients. On the incoming side a constant policy row settles the error
 * texts and the treatment per switcher family, and route() does the relaying and logging. Field
 * values read here choose a row or fill the event text; the frame itself is not rebuilt.
 */
#include "clients/client_clock_ip.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

constexpr uint8_t msgClockMessage = 0xED;
constexpr uint8_t msgClockConfig = 0xEF;
constexpr int kClockMessageLength = 5;
constexpr int kClockRateReport = 0;
constexpr int kClockSourceReport = 20;
constexpr int kHighestByte = 255;
constexpr int kShownOptionBits = 0x1FFF;

// Sub-types without a case, such as 4 or 7, give an empty name. The caller's prefix keeps the
// event text non-empty, so a relayed message is still logged, as "Received " with nothing after
// it.
const char* IPConfigName(int subType) {
    switch (subType) {
    case 0: return "IP Address Configuration (Slot)";
    case 1: return "IP Address Configuration (Port)";
    case 2: return "IP Server Configuration (Slot)";
    case 3: return "IP Server Configuration (Port)";
    case 5: return "IP MAC Address (Slot)";
    case 6: return "IP MAC Address (Port)";
    case 10: return "IP Connection Status (Slot)";
    case 11: return "IP Connection Status (Port)";
    default: return "";
    }
}

}  // namespace

// The source must lie in 0 to 255 or the call raises; it is then cut to 7 bits, so 200 passes the
// test and travels as 72. The rate has no range test and is only masked. Each frame is finished on
// its own before the two are joined.
QByteArray BuildClientClockInfo(const Model& model) {
    const int source = model.state.ClockSource;
    if (source < 0 || source > kHighestByte) RaiseRuntimeError(kErrInvalidCall);
    FrameBuilder clock(msgClockMessage);
    // Both go as the 7 bits their fields carry.
    clock.u7(1).u7(source & 0x7F);
    FrameBuilder rate(msgClockConfig);
    rate.u7(kClockRateReport).u7(model.state.ClockRate & 0x7F);
    return clock.finish() + rate.finish();
}

void SendClientClockInfo(Model& model, Ports& io) {
    // The frames are built as an argument, before SendToClients is entered, so a clock source that
    // raises leaves nothing sent.
    trap(io.log, QStringLiteral("Error Sending Clock Message"), QString::fromLatin1(kKVTMessageError),
         [&] { SendToClients(model, io, BuildClientClockInfo(model), ClientRecipients::Pending(reqClockInfo)); });
}

void DecodeClientClockMessage(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Clock Message", "Error Receiving Clock", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Drop};
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("Received Clock Message"));
}

// The sub-type selects the row, so it must be read before RunClientDecoder can start. That early
// read lies outside the inner trap, which is why there is an outer one with the same texts. The
// checksum has not been tested yet at that point.
void DecodeClientClockConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // The sub-type names the message; a Brenfo or Saldin switcher takes
    // nothing and logs every sub-type as a clock configuration.
    static constexpr ClientDecoderRow rate{"Clock Config", "Error Receiving Clock Config", kKVTMessageError,
                                           TolvexPolicy::Relay, FamilyPolicy::Action};
    static constexpr ClientDecoderRow source{"Clock Message", "Error Receiving Clock Config", kKVTMessageError,
                                             TolvexPolicy::Relay, FamilyPolicy::Action};
    // A sub-type other than 0 or 20 is still relayed; the empty name leaves its event text as
    // "Received " and its protocol errors without a location.
    static constexpr ClientDecoderRow other{"", "Error Receiving Clock Config", kKVTMessageError, TolvexPolicy::Relay,
                                            FamilyPolicy::Action};
    trap(io.log, QString::fromLatin1(rate.trapWhere), QString::fromLatin1(rate.trapCategory), [&] {
        const int subType = FrameReader(io.log, message).byte(1);
        const ClientDecoderRow& decoderRow = subType == kClockRateReport     ? rate
                                             : subType == kClockSourceReport ? source
                                                                             : other;
        RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
            // Must come before route(): a frame of the wrong length is then neither relayed nor
            // logged as received.
            if (!d.lengthIs(kClockMessageLength, QStringLiteral("Length Error"))) return;
            // route() does not use the event text under FamilyPolicy::Action, so the action has to
            // write its own line.
            d.route(QStringLiteral("Received ") + d.name(), [&] { d.event(QStringLiteral("Received Clock Config")); });
        });
    });
}

// The closing true in the row switches on the frame gate. The gate is tested before the checksum,
// so a damaged frame that arrives while it is closed leaves no error line either.
void DecodeClientIPConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"IP Config Message", "Error Receiving IP Config Message", kKVTMessageError,
                                            TolvexPolicy::Relay, FamilyPolicy::Drop, AskBack::Nothing(), true};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(QStringLiteral("Received ") + QLatin1String(IPConfigName(d.reader().byte(2))));
    });
}

void DecodeClientMCUOptions(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"MCU Options", "Error Receiving MCU Options", kKVTMessageError,
                                            TolvexPolicy::Relay, FamilyPolicy::EventLineOnly, AskBack::Nothing(),
                                            false, kTolvexCheckSumError};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const int options = d.reader().u14(6);
        // The mask affects the logged number alone: a word of 0x2005 is shown as 5, while the
        // relayed frame keeps all its bits.
        d.route(QStringLiteral("MCU Options: ") + QString::number(options & kShownOptionBits));
    });
}

void DecodeClientMCUSync(Model& model, Ports& io, const QByteArray& message, int slot) {
    // With RelayTolvexOnly a refused relay also suppresses the event line, so a Mereth switcher
    // leaves no trace of the message in the event log.
    static constexpr ClientDecoderRow decoderRow{"MCU Sync Message", "Error Receiving MCU Sync Message",
                                                 kKVTMessageError, TolvexPolicy::RelayTolvexOnly, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(QStringLiteral("Received MCU Sync, Type: ") + QString::number(d.reader().byte(2)));
    });
}
