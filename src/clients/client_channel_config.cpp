/*
 * Translates channel configuration between the client link and the state picture. Incoming
 * messages are matched by sub-type in kKinds and run through the shared client decoder with that
 * entry's policy row; they never write the state picture here. Outgoing tables go the other way: a
 * Build function serialises model.state into one message, and the matching Send function builds it
 * inside its trap and hands it to SendToClients. The builders only read the model, so they can be
 * called on their own, but they raise on bad counts or values and leave the trapping to the
 * caller.
 */
#include "clients/client_channel_config.h"

#include <array>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

constexpr uint8_t msgChannelConfig = 0xD0;
// These sub-type constants serve the outgoing messages only. kKinds spells out the incoming
// numbers itself, so a change here does not alter what is accepted from clients.
constexpr int kSupplementalSubType = 1;
constexpr int kInputAttributesSubType = 10;
constexpr int kSampleRateSubType = 12;
constexpr int kOutputAttributesSubType = 20;
// This count and the next are written ahead of the attribute words and must equal the length of
// the word lists in the two attribute builders, or a receiver would misplace every following
// field.
constexpr int kInputWordCount = 11;
constexpr int kOutputWordCount = 9;
constexpr int kAuxValueCount = 8;

// Nothing is asked back for the supplemental configuration: the switcher
// reports the new configuration.
constexpr ClientDecoderRow kSupplementalRow{"KVT Supplemental Configuration Message",
                                            "Error Receiving Supplemental Configuration",
                                            kKVTMessageError,
                                            TolvexPolicy::Relay,
                                            FamilyPolicy::Drop,
                                            AskBack::Nothing()};
constexpr ClientDecoderRow kInputAttributesRow{
    "Input Channel Attributes", "Error Receiving Input Channel Attributes",
    kKVTMessageError,           TolvexPolicy::Relay,
    FamilyPolicy::Drop,         AskBack::Info(0, RequestWordFor(2, {reqInputChannelConfig}))};
// Asks back through AskBack::Dispatched, whereas the input and output attribute rows use
// AskBack::Info.
constexpr ClientDecoderRow kSampleRateRow{
    "Sample Rate Conversion", "Error Receiving Sample Rate Conversion",
    kKVTMessageError,         TolvexPolicy::Relay,
    FamilyPolicy::Drop,       AskBack::Dispatched(0, RequestWordFor(2, {reqSampleRateConversion}), 0, 0)};
constexpr ClientDecoderRow kOutputAttributesRow{"Output Channel Attributes",
                                                "Error Receiving Output Channel Attributes",
                                                kKVTMessageError,
                                                TolvexPolicy::Relay,
                                                FamilyPolicy::Drop,
                                                AskBack::Info(0, RequestWordFor(2, {reqOutputChannelConfig}))};

// One sub-type of 0xD0 on the client side: its policy and event text.
struct ChannelConfigKind {
    int subType;
    // Points at one of the constant rows above, which two sub-types may share.
    const ClientDecoderRow* decoderRow;
    const char* eventText;
};

// Clients may use either number of the pairs 0 and 1 or 20 and 21, with the same handling; the
// server itself sends only 1 and 20. Accepting a further sub-type takes an entry here.
constexpr auto kKinds = std::to_array<ChannelConfigKind>({
    {0, &kSupplementalRow, "Supplemental Configuration"},
    {1, &kSupplementalRow, "Supplemental Configuration"},
    {10, &kInputAttributesRow, "Input Channel Attributes"},
    {12, &kSampleRateRow, "Sample Rate Conversion"},
    {20, &kOutputAttributesRow, "Output Channel Attributes"},
    {21, &kOutputAttributesRow, "Output Channel Attributes"},
});

// A 28-bit value as four 7-bit bytes: one that does not fit raises, like
// the 14-bit fields (CheckedField14).
quint32 Field28(qint64 v) {
    // The 64-bit parameter lets this test see a negative or oversized value before it is narrowed:
    // 268435455 passes, 268435456 and -1 raise.
    if (v < 0 || v > 0x0FFFFFFF) RaiseRuntimeError(kErrOverflow);
    return static_cast<quint32>(v);
}

// The table header every attribute message shares: from channel 0.
FrameBuilder TableHeader(int subType, int count) {
    // Command byte, sub-type, count and first channel take seven bytes; with the checksum and end
    // byte they make the fixed 9 in each attribute table's length.
    FrameBuilder b(msgChannelConfig);
    b.u14(subType).u14(CheckedField14(count)).u14(0);
    return b;
}

void AppendAddress(FrameBuilder& b, const DeviceRecord& d) {
    // The entry has a fixed size: 2 bytes of type, 4 of value, 22 for the eleven words, 2 for the
    // key count and auxiliary count, and 16 for the auxiliary values, 46 in all. Adding or
    // reordering a field shifts everything after it for the receiver.
    b.u14(CheckedField14(d.SupplementalType)).mask28(Field28(d.SupplementalValue));
    for (qint16 v : {d.DeviceLocation, d.Console, d.DeviceId1, d.DeviceId2, d.InputDisplayList, d.OutputDisplayList,
                     d.Template, d.SupplementalInput, d.MixMinusOnLine, d.MixMinusOffline, d.PollPacing})
        b.u14(CheckedField14(v));
    // The key count is masked to seven bits rather than checked, so 130 would go out as 2, while
    // the words around it raise when they do not fit.
    b.u7(d.KeyCount & 0x7F).u7(kAuxValueCount);
    for (qint16 v : {d.Aux1, d.Aux2, d.Aux3, d.Aux4, d.Aux5, d.Aux6, d.Aux7, d.Aux8}) b.u14(CheckedField14(v));
}

}  // namespace

void DecodeClientChannelConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // The low seven bits come first, so bytes 21 and 0 read as sub-type 21 and select the output
    // attributes row. Sub-type 11 matches no entry and the loop simply ends.
    const int subType = FrameReader(io.log, message).u14(1);
    for (const ChannelConfigKind& k : kKinds) {
        if (k.subType != subType) continue;
        RunSimpleClientDecoder(model, io, message, slot, *k.decoderRow, QString::fromLatin1(k.eventText));
        return;
    }
}

QByteArray BuildClientSupplementalConfig(const Model& model) {
    const StatePicture& s = model.state;
    // Checked before anything is written, since a negative count would otherwise skip the loop and
    // still yield a finished message.
    if (s.FrameCount < 0 || s.FrameCount > kFrameTableSize) RaiseRuntimeError(kErrSubscript);
    FrameBuilder b(msgChannelConfig);
    b.u14(kSupplementalSubType).u7(s.FrameCount).u7(0);
    for (int f = 0; f < s.FrameCount; ++f) {
        const FrameRecord& frame = checkedAt(s.FrameTable, f);
        // Each count goes out before the records it covers, so a receiver can walk the nesting
        // without any lengths. A count larger than its table raises in checkedAt further down, and
        // the half-built message is discarded.
        b.u14(CheckedField14(frame.Location)).u7(frame.SlotCount).u7(0);
        for (int sl = 0; sl < frame.SlotCount; ++sl) {
            const SlotRecord& slot = checkedAt(frame.Slot, sl);
            b.u7(slot.PortCount).u7(0);
            for (int p = 0; p < slot.PortCount; ++p) {
                const PortRecord& port = checkedAt(slot.Port, p);
                b.u14(CheckedField14(port.PortType)).u7(port.AddressCount);
                for (int a = 0; a < port.AddressCount; ++a) AppendAddress(b, checkedAt(port.Device, a));
            }
        }
    }
    return b.finish();
}

// Each input takes 24 bytes: the word count, eleven 14-bit words and a closing zero. Two inputs
// therefore give 57 bytes, and no inputs give just the 9 fixed bytes.
QByteArray BuildClientInputChannelAttributes(const Model& model) {
    const StatePicture& s = model.state;
    FrameBuilder b = TableHeader(kInputAttributesSubType, s.InputCount);
    for (int c = 0; c < s.InputCount; ++c) {
        const InputChannelRecord& r = checkedAt(s.InputChannelTable, c);
        b.u7(kInputWordCount);
        for (qint16 v : {r.ChannelLocation, r.SecondWord, r.ChannelType, r.AssociatedOutput, r.OptoOn, r.OptoOff,
                         r.OptoCough, r.OptoCue, r.OptoOffLed, r.RelayOn, r.RelayOff})
            b.u14(CheckedField14(v));
        b.u7(0);
    }
    return b.finish();
}

QByteArray BuildClientSampleRateConversion(const Model& model) {
    const StatePicture& s = model.state;
    FrameBuilder b = TableHeader(kSampleRateSubType, s.InputCount);
    // One byte per input with no count in front, so the receiver relies on position alone. Only
    // the low seven bits are sent; 96 inputs make 105 bytes.
    for (int c = 0; c < s.InputCount; ++c) b.u7(checkedAt(s.InputChannelTable, c).SampleRateConversion & 0x7F);
    return b.finish();
}

QByteArray BuildClientOutputChannelAttributes(const Model& model) {
    const StatePicture& s = model.state;
    FrameBuilder b = TableHeader(kOutputAttributesSubType, s.OutputCount);
    for (int c = 0; c < s.OutputCount; ++c) {
        const OutputChannelRecord& r = checkedAt(s.OutputChannelTable, c);
        b.u7(kOutputWordCount);
        for (qint16 v : {r.ChannelLocation, r.AuxId, r.ThirdWord, r.ChannelType, r.AssociatedInput, r.AssociatedOutput,
                         r.AssociatedRelay, r.MixMinusOut, r.MixMinusSource})
            b.u14(CheckedField14(v));
        // These two bytes close the 21-byte output entry, after one count byte and nine words.
        b.u7(1).u7(r.RelayControl & 0x7F);
    }
    return b.finish();
}

void SendClientSupplementalConfig(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Supplemental Configuration"), QString::fromLatin1(kKVTMessageError),
         [&] {
             // The recipients are chosen by client type here, not by pending code as in the three
             // senders below.
             SendToClients(model, io, BuildClientSupplementalConfig(model),
                           ClientRecipients::RouterControl(reqSupplementalConfig));
         });
}

void SendClientInputChannelAttributes(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Input Attributes"), QString::fromLatin1(kKVTMessageError), [&] {
        // The message is complete before SendToClients is entered, so a value that raises leaves
        // every client's pending code as it was.
        SendToClients(model, io, BuildClientInputChannelAttributes(model),
                      ClientRecipients::Pending(reqInputChannelConfig));
    });
}

void SendClientSampleRateConversion(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Sample Rate Conversion"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToClients(model, io, BuildClientSampleRateConversion(model),
                      ClientRecipients::Pending(reqSampleRateConversion));
    });
}

void SendClientOutputChannelAttributes(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Output Attributes"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToClients(model, io, BuildClientOutputChannelAttributes(model),
                      ClientRecipients::Pending(reqOutputChannelConfig));
    });
}
