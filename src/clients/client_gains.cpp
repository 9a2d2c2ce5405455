/*
 * Moves gain tables and gain offsets between client messages, the switcher and the state picture.
 * Each decoder hands RunClientDecoder a constant row describing its policy and a lambda with the
 * work that is special to the message. Gains from a client are only relayed or logged here, while
 * offsets are written to model.state when the route runs its action. The senders go the other way:
 * a Build function turns model.state into a frame and SendToClients delivers it, all inside a trap
 * that logs under the sender's own error text.
 */
#include "clients/client_gains.h"

#include <algorithm>
#include <cstdlib>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_senders.h"
#include "model/family/client_frame_route.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgGain = 0xE3;
constexpr uint8_t msgGainOffset = 0xEE;

// Kind byte of a gain message: 1 in the tables the server sends; a client's
// message of kind 4 asks the tables back.
constexpr int kGainKindTable = 1;
constexpr int kGainKindAskBack = 4;
constexpr int kStageInputSensitivity = 1;
constexpr int kStageFinalOutput = 3;
constexpr int kStageDspMix = 10;
constexpr int kStageDspOutput = 15;

constexpr int kOffsetSignBit = 0x2000;
constexpr int kOffsetMagnitude = 0x1FFF;
constexpr int kOffsetMessageLength = 8;

// A signed offset in sign-and-magnitude form.
int OffsetWord(int value) {
    // -5 becomes 0x2005 and 5 stays 0x0005. A magnitude of 8192 would land on the sign bit, so
    // anything above 8191 raises Overflow rather than going out as a different value.
    const int magnitude = std::abs(value);
    if (magnitude > kOffsetMagnitude) RaiseRuntimeError(kErrOverflow);
    return magnitude | (value < 0 ? kOffsetSignBit : 0);
}

qint16 OffsetValue(int word) {
    // Reverses OffsetWord: 0x2005 gives -5. The word 0x2000, a negative zero, gives plain 0, and
    // the largest magnitude, 8191, fits a qint16.
    const int magnitude = word & kOffsetMagnitude;
    return static_cast<qint16>((word & kOffsetSignBit) != 0 ? -magnitude : magnitude);
}

// The trim lines of a client's gain message; entries are read as its count
// says (a stage-10 message four bytes each, and nothing written), up to the
// end of its data: an entry beyond it ends the decoder in its trap.
void WriteTrimLines(Model& model, Ports& io, const QByteArray& m, int slot) {
    const QByteArray data = FrameData(m);
    const FrameReader r(io.log, data);
    const int stage = r.byte(2);
    const int count = r.u14(3);
    if (stage == kStageDspMix) {
        // The slices are discarded; the loop runs only for the bounds check that each read makes.
        for (int k = 0; k < count; ++k) r.mid(7 + 4 * k, 4);
        return;
    }
    const int first = r.u14(5);
    const Settings& s = model.settings;
    for (int k = 0; k < count; ++k) {
        // Entry k sits at bytes 7 + 2k and 8 + 2k. With first 10 and k 2, the gain comes from
        // bytes 11 and 12, belongs to channel 12 and is logged as Ch.(0013).
        const int gain = r.u14(7 + 2 * k);
        const int channel = first + k;
        if (channel > 32767) RaiseRuntimeError(kErrOverflow);
        const char* prefix = nullptr;
        if (stage == kStageInputSensitivity && s.LogInputTrimGains) prefix = "Received input trim: Ch.(";
        if (stage == kStageFinalOutput && s.LogOutputTrimGains) prefix = "Received output trim: Ch.(";
        // The test comes after the read on purpose: a count larger than the data raises even when
        // this stage is not logged.
        if (prefix == nullptr) continue;
        ClientEventLine(model, io, slot,
                        QLatin1String(prefix) + QString::number(channel + 1).rightJustified(4, QLatin1Char('0')) +
                            QStringLiteral(") Gain (") + QString::number(gain) + QLatin1Char(')'));
    }
}

}  // namespace

void DecodeClientGain(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Gain Message",     "Error Receiving Gain",
                                                 kKVTMessageError,   TolvexPolicy::Relay,
                                                 FamilyPolicy::Drop, AskBack::Info(RequestWordFor(1, {reqGains}))};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const Settings& s = model.settings;
        // A relayed message is passed on before its entries are looked at, so an error raised
        // later in WriteTrimLines cannot hold it back.
        if (d.family() == ClientFrames::Relayed) {
            RelayUnchanged(model, io, message);
            if (d.reader().byte(1) == kGainKindAskBack) AskBackTable(model, io, decoderRow.askBack);
            const QString text = QStringLiteral("Received Gain Message");
            if (s.LogGains)
                d.event(text);
            else if (s.DisplayGains)
                io.log.ShowActivity(text, checkedAt(model.ClientTable, slot).PeerAddress);
            // With both trim settings off, a relayed message is done here and its entries are not
            // walked. Other families skip this block and go to WriteTrimLines directly.
            if (!s.LogInputTrimGains && !s.LogOutputTrimGains) return;
        }
        WriteTrimLines(model, io, message, slot);
    });
}

void DecodeClientGainOffset(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Gain Offset",        "Error Receiving Gain Offset",
                                                 kKVTMessageError,     TolvexPolicy::Relay,
                                                 FamilyPolicy::Action, AskBack::Nothing()};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        // Checked ahead of the route, so a message of the wrong length is neither relayed nor
        // stored.
        if (!d.lengthIs(kOffsetMessageLength, QStringLiteral("Length Error"))) return;
        d.route(QStringLiteral("Received Gain Offset Message"), [&] {
            // A switcher without gain offsets: the server keeps them.
            const FrameReader r = d.reader();
            model.state.InputGainOffset = OffsetValue(r.u14(2));
            model.state.OutputGainOffset = OffsetValue(r.u14(4));
        });
    });
}

QByteArray BuildClientGainTable(const Model& model, int stage) {
    const StatePicture& s = model.state;
    // Stages 0 and 1 are sized by the inputs, the rest by the outputs, including stage 15, which
    // reads its gains from CrosspointMap.
    const bool inputs = stage == 0 || stage == kStageInputSensitivity;
    const int count = inputs ? s.InputCount : s.OutputCount;
    FrameBuilder b(msgGain);
    b.u7(kGainKindTable).u7(stage).u14(CheckedField14(count)).u14(0);
    for (int c = 0; c < count; ++c) {
        // The switch sits inside the loop, so an unknown stage raises only when there is at least
        // one channel. A table shorter than the channel count raises through checkedAt.
        int gain = 0;
        switch (stage) {
        case 0: gain = checkedAt(s.InputGainTable, c).FirstStageGain; break;
        case kStageInputSensitivity: gain = checkedAt(s.InputGainTable, c).SecondStageGain; break;
        case 2: gain = checkedAt(s.OutputGainTable, c).FirstStageGain; break;
        case kStageFinalOutput: gain = checkedAt(s.OutputGainTable, c).SecondStageGain; break;
        case kStageDspOutput: gain = checkedAt(s.CrosspointMap, c).OutputGain; break;
        default: RaiseRuntimeError(kErrInvalidCall);
        }
        b.u14(CheckedField14(gain));
    }
    return b.finish();
}

QByteArray BuildClientGainOffset(const Model& model) {
    FrameBuilder b(msgGainOffset);
    b.u7(0).u14(OffsetWord(model.state.InputGainOffset)).u14(OffsetWord(model.state.OutputGainOffset));
    return b.finish();
}

void SendClientGains(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Gain"), QString::fromLatin1(kKVTMessageError), [&] {
        // Returning before any send keeps the requests pending for families that do not relay.
        if (io.family().clientRoute().clientFrames() != ClientFrames::Relayed) return;
        // Each requester receives the five stages in this order; its code
        // clears with the last.
        const ClientRecipients to = ClientRecipients::Pending(reqGains);
        // Each table is built just before its send. If a later one raises, the earlier stages have
        // already gone out and the request code is still set, because only the last send clears
        // it.
        for (int stage : {0, kStageInputSensitivity, 2, kStageFinalOutput})
            SendToClients(model, io, BuildClientGainTable(model, stage), to, false);
        SendToClients(model, io, BuildClientGainTable(model, kStageDspOutput), to, true);
    });
}

void SendClientGainOffset(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Gain Offset"), QString::fromLatin1(kKVTMessageError),
         [&] { SendToClients(model, io, BuildClientGainOffset(model), ClientRecipients::Pending(reqGainOffset)); });
}
