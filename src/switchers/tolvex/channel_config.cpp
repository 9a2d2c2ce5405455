/*
 * Turns the messages of command byte 0xD0 into state: device records under frame, slot and port,
 * and attributes or sample-rate flags per channel. Control enters at DecodeTolvexChannelConfig,
 * which picks a row of kChannelConfigKinds; the decoder it calls looks the row up again for its
 * request and pass-on rule, then runs its body through RunTolvexDecoder. The channel tables are
 * decoded into a list, tested for length and only then stored, while the supplemental walk writes
 * into the frame table as it goes and tests the length last. In both, a failed length test returns
 * before the event line and ClearRequest.
 */
#include "switchers/tolvex/channel_config.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"

namespace {

// Sub-types that share a decoder still need a row each, because the decoder takes its request and
// pass-on rule from the row of the message it was given, not from constants of its own.
constexpr auto kChannelConfigKinds = std::to_array<ChannelConfigKind>({
    {0, &DecodeTolvexSupplementalConfig, reqSupplementalConfig, &fwd::kSupplementalConfig},
    {1, &DecodeTolvexSupplementalConfig, reqSupplementalConfig, &fwd::kSupplementalConfig},
    {10, &DecodeTolvexInputChannelAttributes, reqInputChannelConfig, &fwd::kInputChannelAttributes},
    {12, &DecodeTolvexSampleRateConversion, reqSampleRateConversion, &fwd::kSampleRateConversion},
    {20, &DecodeTolvexOutputChannelAttributes, reqOutputChannelConfig, &fwd::kOutputChannelAttributes},
    {21, &DecodeTolvexOutputChannelAttributes, reqOutputChannelConfig, &fwd::kOutputChannelAttributes},
});

// The row of the message's own sub-type (its request and pass-on rule);
// null for a message too short to name one, or of a sub-type without a row.
const ChannelConfigKind* ChannelConfigKindOf(const QByteArray& m) {
    // The bytes are read straight from the message, so a short one gives null here without going
    // through the frame reader. Bytes 20 and 0 after the command byte give 0 * 128 + 20 = 20, an
    // output attribute row; 0 and 1 give 128, which has no row.
    if (m.size() < 3) return nullptr;
    const auto low = static_cast<uint8_t>(m[1]);
    const auto high = static_cast<uint8_t>(m[2]);
    return FindChannelConfigKind(high * 128 + low);
}

// ---- Supplemental configuration --------------------------------------------------

const QString kSupplementalConfig = QStringLiteral("Supplemental Config");
const QString kSupplementalConfiguration = QStringLiteral("Supplemental Configuration");
const QString kConfiguration = QStringLiteral("Configuration");

// The slot, port and address limits only decide when a count is logged. The walk goes on with the
// count as received, and checkedAt stops it at an index outside the tables.
constexpr int kFrameSlotLimit = 21;
constexpr int kSlotPortLimit = 32;
constexpr int kPortAddressLimit = 8;
// The fixed part of an address record, offsets 0 to 29. Its last byte is the aux count, and the
// aux words follow from offset 30, two bytes each.
constexpr int kAddressRecordBytes = 30;
constexpr int kAuxFieldCount = 8;

// Where one address record sits, for its lines: " S:" slot " P:" port " A:" address.
struct AddressAt {
    // All four indexes count from zero. Frame, slot and port are logged plus one but the address
    // as it is, so {0, 2, 0, 1} reads F:1 S:3 P:1 A:1.
    int frame;
    int slot;
    int port;
    int address;
};

// A field of an address record out of range: "<prefix>F:1 S:3 P:1 A:1 (300)".
void ReportAddressField(Ports& io, const QString& where, const char* prefix, const AddressAt& at, int value) {
    io.log.WriteErrorLog(QLatin1String(prefix) + QString::number(at.frame + 1) + QStringLiteral(" S:") +
                             QString::number(at.slot + 1) + QStringLiteral(" P:") + QString::number(at.port + 1) +
                             QStringLiteral(" A:") + QString::number(at.address) + QStringLiteral(" (") +
                             QString::number(value) + QLatin1Char(')'),
                         0, where);
}

// A value above limit is replaced; 0x3FFF passes when noneAllowed.
int Checked(Ports& io, int value, int limit, bool noneAllowed, int replacement, const QString& where,
            const char* prefix, const AddressAt& at) {
    // The limit itself is still in range: with a limit of 256, 256 is kept and 257 is logged and
    // replaced. Where noneAllowed is false, as for the display lists and poll pacing, the reserved
    // value is treated like any other value above the limit.
    if (value <= limit || (noneAllowed && value == kReserved14)) return value;
    ReportAddressField(io, where, prefix, at, value);
    return replacement;
}

// Decodes the address record at pos into device; returns its size.
int DecodeAddressRecord(Ports& io, const FrameReader& r, int pos, const AddressAt& at, DeviceRecord& device) {
    // Offsets are relative to the start of the record. The narrowing to qint16 loses nothing, as a
    // 14-bit value is at most 16383.
    const auto checked = [&](int offset, int limit, bool noneAllowed, int replacement, const QString& where,
                             const char* prefix) {
        return static_cast<qint16>(
            Checked(io, r.u14(pos + offset), limit, noneAllowed, replacement, where, prefix, at));
    };
    device.SupplementalType = static_cast<qint16>(r.u14(pos));
    // Two 14-bit halves, low half first, make one 28-bit number: halves 5 and 2 give 5 + 16384 * 2
    // = 32773.
    device.SupplementalValue = r.u14(pos + 2) + 16384 * r.u14(pos + 4);
    device.DeviceLocation = checked(6, 256, true, kReserved14, kSupplementalConfig, "Invalid location - F:");
    device.Console = checked(8, 256, true, kReserved14, kSupplementalConfig, "Invalid Console - F:");
    device.DeviceId1 = checked(10, 8192, true, kReserved14, kSupplementalConfig, "Invalid Device ID 1 - F:");
    device.DeviceId2 = checked(12, 8192, true, kReserved14, kSupplementalConfig, "Invalid Device ID 2 - F:");
    device.InputDisplayList = checked(14, 127, false, 0, kConfiguration, "Invalid input display list - F:");
    device.OutputDisplayList = checked(16, 127, false, 0, kConfiguration, "Invalid output display list - F:");
    device.Template = checked(18, 1024, true, kReserved14, kConfiguration, "Invalid Template - F:");
    device.SupplementalInput = checked(20, 255, true, kReserved14, kSupplementalConfig, "Invalid input - F:");
    device.MixMinusOnLine = checked(22, 8196, true, kReserved14, kSupplementalConfig, "Invalid mix minus on line - F:");
    device.MixMinusOffline =
        checked(24, 8196, true, kReserved14, kSupplementalConfig, "Invalid mix minus offline - F:");
    device.PollPacing = checked(26, 100, false, 0, kSupplementalConfig, "Invalid Poll Pacing - F:");
    device.KeyCount = r.byte(pos + 28);
    const int auxCount = r.byte(pos + 29);
    // This table and kAuxPrefix are read with the same index, so their entries must stay in the
    // same order.
    static constexpr std::array<qint16 DeviceRecord::*, kAuxFieldCount> kAux{
        &DeviceRecord::Aux1, &DeviceRecord::Aux2, &DeviceRecord::Aux3, &DeviceRecord::Aux4,
        &DeviceRecord::Aux5, &DeviceRecord::Aux6, &DeviceRecord::Aux7, &DeviceRecord::Aux8};
    static constexpr std::array<const char*, kAuxFieldCount> kAuxPrefix{
        "Invalid Aux 1 - F:", "Invalid Aux 2 - F:", "Invalid Aux 3 - F:", "Invalid Aux 4 - F:",
        "Invalid Aux 5 - F:", "Invalid Aux 6 - F:", "Invalid Aux 7 - F:", "Invalid Aux 8 - F:"};
    // Only eight aux words have a field to go to. When the record carries fewer, the remaining aux
    // fields keep what they held before, since device is the stored record itself and is not reset
    // first.
    for (int k = 0; k < std::min(auxCount, kAuxFieldCount); ++k)
        device.*kAux[static_cast<size_t>(k)] = checked(kAddressRecordBytes + 2 * k, 8196, true, kReserved14,
                                                       kSupplementalConfig, kAuxPrefix[static_cast<size_t>(k)]);
    // The size counts all the aux words sent, including those without a field, or the next record
    // would be read from the wrong place. With an aux count of 10, eight are stored and the size
    // is 30 + 20 = 50.
    return kAddressRecordBytes + 2 * auxCount;
}

// ---- Channel attribute tables ----------------------------------------------------

// One attribute word: where it goes and its range (limit < 0: not tested).
template <class Record>
struct WordRule {
    // The field is a pointer to member, which lets ReadAttributeRecord serve input and output
    // records with the same loop. A rule with a negative limit may have a null prefix because its
    // value is never reported.
    qint16 Record::*field;
    int limit;
    const char* prefix;
    qint16 replacement;
};

using InputWord = WordRule<InputChannelRecord>;
using OutputWord = WordRule<OutputChannelRecord>;

// The position in this array is the position of the word in the message, so reordering or
// inserting a row shifts what every later field receives. A third word of 200 is above 127, so it
// is logged and ChannelType becomes 0.
constexpr auto kInputWords = std::to_array<InputWord>({
    {&InputChannelRecord::ChannelLocation, 256, "Invalid location - Channel ", kReserved14},
    {&InputChannelRecord::SecondWord, -1, nullptr, 0},
    {&InputChannelRecord::ChannelType, 127, "Invalid type - Channel ", 0},
    {&InputChannelRecord::AssociatedOutput, 8196, "Invalid associated output - Channel ", kReserved14},
    {&InputChannelRecord::OptoOn, 8196, "Invalid opto on - Channel ", kReserved14},
    {&InputChannelRecord::OptoOff, 8196, "Invalid opto off - Channel ", kReserved14},
    {&InputChannelRecord::OptoCough, 8196, "Invalid opto cough - Channel ", kReserved14},
    {&InputChannelRecord::OptoCue, 8196, "Invalid opto cue - Channel ", kReserved14},
    {&InputChannelRecord::OptoOffLed, 8196, "Invalid opto off LED - Channel ", kReserved14},
    {&InputChannelRecord::RelayOn, 8196, "Invalid relay on - Channel ", kReserved14},
    {&InputChannelRecord::RelayOff, 8196, "Invalid relay off - Channel ", kReserved14},
});

// In message order too, like kInputWords, but with its own sequence: the type is the fourth word
// here and the third there. The relay control is not a word and so has no row; it comes from the
// byte part of the record.
constexpr auto kOutputWords = std::to_array<OutputWord>({
    {&OutputChannelRecord::ChannelLocation, 256, "Invalid location - Channel ", kReserved14},
    {&OutputChannelRecord::AuxId, 8196, "Invalid aux ID - Channel ", kReserved14},
    {&OutputChannelRecord::ThirdWord, -1, nullptr, 0},
    {&OutputChannelRecord::ChannelType, 50, "Invalid type - Channel ", 0},
    {&OutputChannelRecord::AssociatedInput, 8196, "Invalid assoc input - Channel ", kReserved14},
    {&OutputChannelRecord::AssociatedOutput, 8196, "Invalid assoc output - Channel ", kReserved14},
    {&OutputChannelRecord::AssociatedRelay, 8196, "Invalid assoc relay - Channel ", kReserved14},
    {&OutputChannelRecord::MixMinusOut, 8196, "Invalid mix minus out - Channel ", kReserved14},
    {&OutputChannelRecord::MixMinusSource, 8196, "Invalid mix minus source - Channel ", kReserved14},
});
// Highest relay control number accepted; DecodeChannelTable tests it, since the word rules do not
// cover the byte part.
constexpr int kRelayControlLimit = 69;

const QString kInputFieldLocation = QStringLiteral("Input Channel Configuration");
const QString kOutputFieldLocation = QStringLiteral("Output Channel Configuration");

// Reads one attribute record at pos (W, W words, a byte count and the bytes)
// into record; returns its size. Words beyond the rules are skipped; the
// byte values go to bytes (each only when it exists).
template <class Record, size_t N>
int ReadAttributeRecord(Ports& io, const FrameReader& r, int pos, int channel,
                        const std::array<WordRule<Record>, N>& rules, const QString& where, Record& record,
                        int& firstByte) {
    // The record states its own word count. If it has fewer words than there are rules, the fields
    // left over keep the values the caller's record came with.
    const int words = r.byte(pos);
    for (int k = 0; k < std::min<int>(words, static_cast<int>(N)); ++k) {
        const WordRule<Record>& rule = rules[static_cast<size_t>(k)];
        int value = r.u14(pos + 1 + 2 * k);
        // The reserved value passes for every tested word, including the types, whose replacement
        // is 0 and not kReserved14.
        if (rule.limit >= 0 && value > rule.limit && value != kReserved14) {
            ReportInvalidField(io, where, QLatin1String(rule.prefix), static_cast<qint64>(channel) + 1, value);
            value = rule.replacement;
        }
        record.*rule.field = static_cast<qint16>(value);
    }
    // Located from the full word count, not from the number of words stored. With 12 words and 11
    // rules the byte count is at pos + 25, past the word that was skipped.
    const int bytesAt = pos + 1 + 2 * words;
    const int byteCount = r.byte(bytesAt);
    // The -1 tells a record without bytes from one whose first byte is 0.
    firstByte = byteCount > 0 ? r.byte(bytesAt + 1) : -1;
    // The 2 stands for the word count and the byte count themselves. Eleven words and no bytes
    // make 2 + 22 + 0 = 24.
    return 2 + 2 * words + byteCount;
}

// Selects both how a record is read and where it is stored, so a new value needs a case in each of
// the two switches of DecodeChannelTable.
enum class ChannelTable : uint8_t { InputAttributes, SampleRates, OutputAttributes };

// What differs between the three channel table messages; the rest of the handling is shared in
// DecodeChannelTable.
struct ChannelTableRow {
    const char* name;  // location of the checksum and length lines
    const char* trapWhere;
    const char* eventText;  // " Input Channel Attributes, Starting with "
    ChannelTable table;
};

// One channel between decoding and storing. Only the member that belongs to the table being
// decoded is filled and later used.
struct DecodedChannel {
    InputChannelRecord input;
    OutputChannelRecord output;
    int sampleRate = 0;
};

// Works in two passes: the first reads every record and adds up the length the message ought to
// have, the second copies the records into the state. A fault or a wrong length in the first pass
// therefore leaves the state untouched.
void DecodeChannelTable(Model& model, Ports& io, const QByteArray& m, const ChannelTableRow& table) {
    const ChannelConfigKind* found = ChannelConfigKindOf(m);
    if (found == nullptr) return;
    const ChannelConfigKind& kind = *found;
    const TolvexDecoderRow decoderRow{table.name,    kind.request,    ReRequest::None,
                                      *kind.forward, table.trapWhere, kSwitcherMessageError};
    RunTolvexDecoder(model, io, m, decoderRow, [&](TolvexDecoding& d) {
        const QByteArray data = FrameData(m);  // a walk past it ends in the trap
        const FrameReader r(io.log, data);
        const int count = r.u14(3);
        const int first = r.u14(5);
        int pos = 7;
        // Seven bytes before the first record plus two after the last. Each record then adds its
        // size to pos and expected alike, so the length test covers exactly what was walked.
        qint64 expected = 9;

        // Decoded into a list first: a message that fails its length test
        // stores nothing.
        std::vector<DecodedChannel> decoded;
        for (int k = 0; k < count; ++k) {
            const int channel = first + k;
            DecodedChannel c;
            // The size of a sample-rate record, a single byte; the attribute cases overwrite it
            // with the size they read.
            int size = 1;
            switch (table.table) {
            case ChannelTable::InputAttributes: {
                // Input records may carry bytes after their words. They count towards the size but
                // are not stored.
                int unused = 0;
                size = ReadAttributeRecord(io, r, pos, channel, kInputWords, kInputFieldLocation, c.input, unused);
                break;
            }
            case ChannelTable::OutputAttributes: {
                int relayControl = -1;
                size = ReadAttributeRecord(io, r, pos, channel, kOutputWords, kOutputFieldLocation, c.output,
                                           relayControl);
                if (relayControl > kRelayControlLimit) {
                    ReportInvalidField(io, kOutputFieldLocation, QStringLiteral("Invalid relay control - Channel "),
                                       static_cast<qint64>(channel) + 1, relayControl);
                    relayControl = 0;
                }
                // A missing relay control arrives as -1 and must become 0 before the cast, which
                // would otherwise make it 255. So -1 gives 0, 69 stays 69, and 70 has been logged
                // and set to 0 above.
                c.output.RelayControl = static_cast<quint8>(std::max(relayControl, 0));
                break;
            }
            case ChannelTable::SampleRates:
                c.sampleRate = r.byte(pos);
                if (c.sampleRate > 1)
                    ReportInvalidField(io, d.name(), QStringLiteral("Invalid Sample Rate Conversion - Input "),
                                       static_cast<qint64>(channel) + 1, c.sampleRate);
                break;
            }
            pos += size;
            expected += size;
            decoded.push_back(std::move(c));
        }
        // Must stay between the two passes: nothing before it writes to the channel tables,
        // nothing after it reads the message.
        if (!d.lengthIs(expected)) return;

        StatePicture& s = model.state;
        const int tableSize = table.table == ChannelTable::OutputAttributes ? s.OutputCount : s.InputCount;
        // Channels past the configured count are decoded, for the length test, but not stored.
        // With a table size of 40, first 32 and count 16, n is 8 and channels 32 to 39 are
        // written. The sum is taken in 64 bits.
        const qint64 n =
            static_cast<qint64>(first) + count > tableSize ? static_cast<qint64>(tableSize) - first : count;
        for (qint64 k = 0; k < n; ++k) {
            const int channel = first + static_cast<int>(k);
            DecodedChannel& c = decoded[static_cast<size_t>(k)];
            switch (table.table) {
            case ChannelTable::InputAttributes: {
                // The whole record is replaced below, so the two fields this message does not
                // carry are copied over first. Without that, each attribute message would wipe the
                // flag set by the sample-rate message and the local label.
                InputChannelRecord& stored = checkedAt(s.InputChannelTable, channel);
                c.input.SampleRateConversion = stored.SampleRateConversion;
                c.input.LocalLabel = stored.LocalLabel;
                stored = std::move(c.input);
                break;
            }
            case ChannelTable::OutputAttributes: {
                // Only the label is carried over. Any other field that the message does not supply
                // returns to the default of a fresh OutputChannelRecord, so a new field that must
                // survive has to be copied here as well.
                OutputChannelRecord& stored = checkedAt(s.OutputChannelTable, channel);
                c.output.LocalLabel = stored.LocalLabel;
                stored = std::move(c.output);
                break;
            }
            case ChannelTable::SampleRates:
                checkedAt(s.InputChannelTable, channel).SampleRateConversion = static_cast<qint16>(c.sampleRate);
                break;
            }
        }

        // Logs the number stored, not the number sent, and the first channel counted from one: the
        // example above reads "8 Input Channel Attributes, Starting with 33".
        d.event(QString::number(n) + QLatin1String(table.eventText) + QString::number(static_cast<qint64>(first) + 1));
        ClearRequest(model.requests, kind.request);
    });
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it and
// pointers to its rows.
std::span<const ChannelConfigKind> ChannelConfigKinds() { return kChannelConfigKinds; }

const ChannelConfigKind* FindChannelConfigKind(int subType) {
    // A linear search that returns the first match, so sub-types must be unique in the table.
    for (const ChannelConfigKind& k : kChannelConfigKinds)
        if (k.subType == subType) return &k;
    return nullptr;
}

// No trap of its own: a failure while the sub-type is read goes to the frame
// reader's.
void DecodeTolvexChannelConfig(Model& model, Ports& io, const QByteArray& message) {
    // The decoder receives the whole message, not just the part after the sub-type, and reads its
    // offsets from the command byte on.
    const ChannelConfigKind* kind = FindChannelConfigKind(FrameReader(io.log, message).u14(1));
    if (kind != nullptr) kind->decoder(model, io, message);
}

// Walks nested counts. A frame header has 4 bytes (location, slot count, first slot), a slot
// header 2 (port count, first port), a port header 3 (type, address count), and then come the
// address records. Counts and sizes must be followed exactly, since there are no markers to find
// the next header by.
void DecodeTolvexSupplementalConfig(Model& model, Ports& io, const QByteArray& m) {
    const ChannelConfigKind* found = ChannelConfigKindOf(m);
    if (found == nullptr) return;  // an empty message among them
    const ChannelConfigKind& kind = *found;
    const TolvexDecoderRow decoderRow{"Supplemental Config",
                                      kind.request,
                                      ReRequest::WhenNotOutstanding,
                                      *kind.forward,
                                      "Error Receiving Supplemental Configuration",
                                      kSwitcherMessageError};
    RunTolvexDecoder(model, io, m, decoderRow, [&](TolvexDecoding& d) {
        const QByteArray data = FrameData(m);  // a walk past it ends in the trap
        const FrameReader r(io.log, data);
        const int subType = r.u14(1);
        const int frameCount = r.byte(3);
        int pos = 5;
        // Five bytes ahead of the first frame and two after the last, plus the frame headers. One
        // frame, slot, port and address with two aux words comes to 7 + 4 + 2 + 3 + 30 + 4 = 50,
        // while pos ends at 48.
        qint64 expected = 7 + 4 * static_cast<qint64>(frameCount);
        // Stays true as long as no count at any level exceeds one; it decides whether the event
        // line can name a single slot and port.
        bool single = frameCount <= 1;
        int lastFirstSlot = 0;
        int lastFirstPort = 0;
        StatePicture& s = model.state;

        // Stored as it is walked: a fault further on keeps what came before.
        for (int f = 0; f < frameCount; ++f) {
            int location = r.u14(pos);
            if (location > 256 && location != kReserved14) {
                io.log.WriteErrorLog(QStringLiteral("Invalid location - F:%1 (%2)").arg(f + 1).arg(location), 0,
                                     kSupplementalConfig);
                location = kReserved14;
            }
            // A frame outside the table is tolerated as long as it has no ports; its first port
            // would fail in checkedAt further down.
            if (f < kFrameTableSize) checkedAt(s.FrameTable, f).Location = static_cast<qint16>(location);
            const int slotCount = r.byte(pos + 2);
            if (slotCount > kFrameSlotLimit)
                io.log.WriteErrorLog(QStringLiteral("Invalid Slot Count F:%1(%2)").arg(f + 1).arg(slotCount), 0,
                                     kSupplementalConfiguration);
            const int firstSlot = r.byte(pos + 3);
            lastFirstSlot = firstSlot;
            single = single && slotCount <= 1;
            pos += 4;
            expected += 2 * static_cast<qint64>(slotCount);

            // Slots and ports are numbered from a first index in the message, so one message can
            // cover just a part of a frame: first slot 20 with a count of 1 touches index 20
            // alone. Addresses have no such index and start at 0.
            for (int sl = firstSlot; sl < firstSlot + slotCount; ++sl) {
                const int portCount = r.byte(pos);
                if (portCount > kSlotPortLimit)
                    io.log.WriteErrorLog(
                        QStringLiteral("Invalid port count F:%1 S:%2(%3)").arg(f + 1).arg(sl + 1).arg(portCount), 0,
                        kSupplementalConfiguration);
                const int firstPort = r.byte(pos + 1);
                lastFirstPort = firstPort;
                single = single && portCount <= 1;
                pos += 2;
                expected += 3 * static_cast<qint64>(portCount);
                // Guarded rather than checked, so a slot outside the table that has no ports does
                // not end the walk.
                if (subType == 1 && f < kFrameTableSize && sl < kSlotsPerFrame)
                    checkedAt(s.FrameTable, f).Slot[static_cast<size_t>(sl)].PortCount = static_cast<quint8>(portCount);

                for (int q = firstPort; q < firstPort + portCount; ++q) {
                    // A port beyond the inventory ends the walk here.
                    PortRecord& port = checkedAt(checkedAt(checkedAt(s.FrameTable, f).Slot, sl).Port, q);
                    port.PortType = static_cast<qint16>(r.u14(pos));
                    const int addressCount = r.byte(pos + 2);
                    if (addressCount > kPortAddressLimit)
                        io.log.WriteErrorLog(QStringLiteral("Invalid address count F:%1 S:%2 P:%3(%4)")
                                                 .arg(f + 1)
                                                 .arg(sl + 1)
                                                 .arg(q + 1)
                                                 .arg(addressCount),
                                             0, kSupplementalConfig);
                    // Sub-type 0 leaves the stored count as it is, even though its address records
                    // are written in the same way.
                    if (subType == 1) port.AddressCount = static_cast<quint8>(addressCount);
                    single = single && addressCount <= 1;
                    pos += 3;
                    expected += kAddressRecordBytes * static_cast<qint64>(addressCount);

                    for (int a = 0; a < addressCount; ++a) {
                        DeviceRecord& device = checkedAt(port.Device, a);
                        const int size = DecodeAddressRecord(io, r, pos, AddressAt{f, sl, q, a}, device);
                        pos += size;
                        // The fixed 30 bytes were already added for every address of the port, so
                        // only the aux words are added here: a record of 34 bytes adds 4.
                        expected += size - kAddressRecordBytes;
                    }
                }
            }
        }

        // The records are already in the state by now. A wrong length holds back what follows: the
        // serving of restoring clients, the event line and the clearing of the request.
        if (!LengthIs(io, m, expected, kSupplementalConfiguration, QStringLiteral("Length Error"))) return;
        // The supplemental configuration of the whole inventory goes to the
        // clients that were skipped while they reload the whole state, once
        // its last part (the one from slot 20) is in.
        if (frameCount > 0 && lastFirstSlot == kSlotsPerFrame - 1 && d.forwarded().restoringSkipped)
            io.clientSide.ServeRestoringClients(model, io, kind.request);
        d.event(
            single
                ? QStringLiteral("Supplemental Configuration(S:%1 P:%2 A:0)").arg(lastFirstSlot + 1).arg(lastFirstPort)
                : kSupplementalConfiguration);
        // Reached only after a complete walk and a matching length, so a partly stored message
        // does not count as the answer to the request.
        ClearRequest(model.requests, kind.request);
    });
}

void DecodeTolvexInputChannelAttributes(Model& model, Ports& io, const QByteArray& message) {
    DecodeChannelTable(model, io, message,
                       {"Input Channel Attributes", "Error Receiving Input Channel Attributes",
                        " Input Channel Attributes, Starting with ", ChannelTable::InputAttributes});
}

// Writes nothing but the flag, and the input attribute decoder preserves the flag, so the two
// messages can arrive in either order.
void DecodeTolvexSampleRateConversion(Model& model, Ports& io, const QByteArray& message) {
    DecodeChannelTable(model, io, message,
                       {"Sample Rate Conversion", "Error Receiving Sample Rate Conversion",
                        " Sample Rate Conversion, Starting with ", ChannelTable::SampleRates});
}

void DecodeTolvexOutputChannelAttributes(Model& model, Ports& io, const QByteArray& message) {
    DecodeChannelTable(model, io, message,
                       {"Output Channel Attributes", "Error Receiving Output Channel Attributes",
                        " Output Channel Attributes, Starting with ", ChannelTable::OutputAttributes});
}
