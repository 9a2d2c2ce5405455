// The routing decoders: take, crosspoint map, port map, links, names and
// inhibit map.
#include <vector>

#include "base/line_text.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"
#include "storage/soft_panel_files.h"
#include "switchers/saldin/decoders.h"
#include "switchers/saldin/saldin_setup.h"

using namespace saldin;

namespace {

// Lengths count the whole message: command byte, data, check byte and end byte. A take is 1 + 2
// output bytes + 2 for the input pair + 1 + 1 = 7; a crosspoint map is 1 + 32 pairs + 1 + 1 = 67.
constexpr int kTakeLength = 7;
constexpr int kMapLength = 67;
constexpr int kPortMapLength = 75;
constexpr int kLinksLength = 11;
constexpr int kNamesLength = 259;
constexpr int kInhibitLength = 259;
constexpr int kInhibitBytesPerOutput = 4;

constexpr int kClientTakeOperation = 4;

// A source number the switcher reports: one of its inputs.
int InputNumber(const Model& model, int input) {
    // The error unwinds to the trap of the calling decoder, so a number outside the configured
    // inputs ends that message before its value is stored.
    if (input < 0 || input >= model.state.InputCount) RaiseRuntimeError(kErrSubscript);
    return input;
}

}  // namespace

void DecodeSaldinTake(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Take"), kCommandErrorCategory, [&] {
        if (!LengthIs(io, message, kTakeLength, QStringLiteral("Crosspoint Change"))) return;
        // The output is split by 16 and not by 128 like a pair: output 30 arrives as 1 and 14, and
        // 1 * 16 + 14 = 30.
        const int output = static_cast<quint8>(message[1]) * 16 + static_cast<quint8>(message[2]);
        const int input = PairAt(message, 3);
        // The take is applied whatever its check byte says.
        CheckIs(io, message, input & 0x7F, QStringLiteral("Take Command"));

        // The picture is updated first, so the panel file, the clients and the event handlers that
        // follow work from the new source. An input out of range raises here, and none of them
        // hears of the take.
        checkedAt(model.state.CrosspointMap, output).Source[0] = static_cast<qint16>(InputNumber(model, input));
        SaveSoftPanelTake(model, io.log, io.family().traits(), output, input);
        io.clientSide.SendTake(model, io, output, input, kClientTakeOperation);
        io.events.CrosspointChanged(model, io, output);
        // Channels count from 0 in the picture and from 1 in this line: input 0 on output 30 is
        // written as input 1 on output 31.
        Event(io, QStringLiteral("Take - In:") + ThreeDigits(input + 1) + QStringLiteral("-->Out:") +
                      ThreeDigits(output + 1));
    });
}

void DecodeSaldinCrosspointMap(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Crosspoint Map"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Crosspoint Map");
        if (!LengthIs(io, message, kMapLength, location)) return;
        Check check;
        const std::vector<int> sources = ReadPairs(message, kSaldinChannelCount, check);
        // All sources are checked before the first one is stored, so a single bad number leaves
        // the whole map as it was. The call is made only for the error it can raise.
        for (int v : sources) InputNumber(model, ByteValue(v));
        if (!CheckIs(io, message, check.value, location)) return;
        for (int o = 0; o < kSaldinChannelCount; ++o)
            checkedAt(model.state.CrosspointMap, o).Source[0] = static_cast<qint16>(sources[static_cast<size_t>(o)]);
        if (model.settings.SoftPanelSupport) io.events.CrosspointMapChanged(model, io);
        Event(io, QStringLiteral("32 Crosspoint Maps"));
        // Reached only when the map was accepted and stored. A message with a wrong length or
        // check, or one that raised above, leaves its request outstanding, and the outbox goes on
        // holding commands that wait for quiet.
        ClearRequest(model.requests, reqCrosspointMap);
    });
}

void DecodeSaldinPortMap(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Port Map"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Port Map");
        if (!LengthIs(io, message, kPortMapLength, location)) return;
        // The message length leaves room for 36 words, which means 16 ports: words 0 to 15 are
        // each port's first address, 16 to 31 the second, 32 and 33 the X-Y bits, 34 and 35 the
        // activity bits.
        constexpr int kWords = 2 * kSaldinPortCount + 4;  // two address words per port, then the bit words
        Check check;
        const std::vector<int> words = ReadPairs(message, kWords, check);
        if (!CheckIs(io, message, check.value, location)) return;

        SlotRecord& card = checkedAt(model.state.FrameTable, 0).Slot[0];
        const int typeWords = 2 * kSaldinPortCount;
        const int activeWords = typeWords + 2;
        for (int p = 0; p < kSaldinPortCount; ++p) {
            PortRecord& port = card.Port[static_cast<size_t>(p)];
            checkedAt(port.Device, 0).Output = static_cast<qint16>(words[static_cast<size_t>(p)]);
            checkedAt(port.Device, 1).Output = static_cast<qint16>(words[static_cast<size_t>(kSaldinPortCount + p)]);
            // Each bit word covers eight ports, lowest bit first. Port 10 is bit 2 (value 4) of
            // the second word of its group, so its type comes from word 33 and its state from word
            // 35.
            const int bit = 1 << (p % 8);
            const bool xy = (words[static_cast<size_t>(typeWords + p / 8)] & bit) != 0;
            port.PortType = xy ? kSaldinPortTypeXY : kSaldinPortTypeSingle;
            port.State = (words[static_cast<size_t>(activeWords + p / 8)] & bit) != 0 ? 1 : 0;
        }
        // Sent after the loop so that clients get the finished card. Until SwitcherDataReady is
        // set the table is only stored.
        if (model.SwitcherDataReady && RouterControlClientPresent(model)) {
            io.clientSide.SendRequestedTable(model, io, reqState);
            io.clientSide.SendRequestedTable(model, io, reqConfiguration);
        }
        Event(io, QStringLiteral("Port Map"));
        ClearRequest(model.requests, reqConfiguration);
    });
}

void DecodeSaldinLinks(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Links"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Source Links");
        if (!LengthIs(io, message, kLinksLength, location)) return;
        // Destination words 0 and 1, then source words 0 and 1.
        Check check;
        const std::vector<int> words = ReadPairs(message, 4, check);
        if (!CheckIs(io, message, check.value, location)) return;
        StatePicture& s = model.state;
        for (int w = 0; w < 2; ++w) {
            for (int b = 0; b < kPairsPerLinkWord; ++b) {
                // One bit stands for a pair of neighbouring channels, and both get its value. With
                // 8 pairs to a word, bit 3 of word 1 gives 16 + 6 = 22, so channels 22 and 23 are
                // set together.
                const int first = 2 * kPairsPerLinkWord * w + 2 * b;
                const qint16 destination = (words[static_cast<size_t>(w)] >> b) & 1;
                const qint16 source = (words[static_cast<size_t>(w + 2)] >> b) & 1;
                checkedAt(s.DestinationLinks, first) = checkedAt(s.DestinationLinks, first + 1) = destination;
                checkedAt(s.SourceLinks, first) = checkedAt(s.SourceLinks, first + 1) = source;
            }
        }
        Event(io, QStringLiteral("32 Stereo Links"));
        // The one message carries both halves, so it settles the input and the output request
        // alike.
        ClearRequest(model.requests, reqInputLinks);
        ClearRequest(model.requests, reqOutputLinks);
        if (model.ClientRefreshRequested) {
            io.clientSide.SendRequestedTable(model, io, reqInputLinks);
            io.clientSide.SendRequestedTable(model, io, reqOutputLinks);
        }
    });
}

void DecodeSaldinAlphas(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Alphas"), kCommandErrorCategory, [&] {
        const bool sources = static_cast<quint8>(message[0]) == 0xFC;
        const int type = sources ? kSoftPanelSourceLabels : kSoftPanelDestinationLabels;
        const QString location =
            sources ? QStringLiteral("Source Alpha Labels") : QStringLiteral("Destination Alpha Labels");
        if (!LengthIs(io, message, kNamesLength, location)) return;
        std::vector<QString> names(kSaldinChannelCount);
        Check check;
        for (int n = 0; n < kSaldinChannelCount; ++n) {
            // Names are plain bytes, not pairs, at 8 bytes each after the command byte: name 3
            // starts at byte 25. The check is therefore summed here byte by byte instead of by
            // ReadPairs.
            const QByteArray bytes = message.mid(1 + kNameBytes * n, kNameBytes);
            names[static_cast<size_t>(n)] = QString::fromLatin1(bytes);
            for (char c : bytes) check.add(static_cast<quint8>(c));
        }
        if (!CheckIs(io, message, check.value, location)) return;
        Event(io, QStringLiteral("32 ") + location);

        // The table by number has to be filled before SortAndSaveLabels runs, because that call
        // puts names itself into display order and the sorted list is what the second table
        // receives.
        StatePicture& s = model.state;
        (sources ? s.SourceLabelsByNumber : s.DestinationLabelsByNumber) = names;
        // Sorted into display order: the label and sort-order tables of the
        // type, and the soft-panel name files.
        SortAndSaveLabels(model, io.log, io.family().traits(), names, type);
        (sources ? s.SourceLabels : s.DestinationLabels) = names;
        if (model.ClientRefreshRequested) io.clientSide.SendLabelTable(model, io, type);
        if (PanelClientPresent(model)) {
            // Set before the call so that this send runs with the panel flag up. When a client
            // refresh is also wanted, the table goes out twice, once for each purpose.
            model.PanelAlphaBroadcast = true;
            io.clientSide.SendLabelTable(model, io, type);
        }
        // Must come before the test below: while this table's own bit is still set, word 1 is not
        // 0, and names arriving as the last outstanding table would raise no event.
        ClearRequest(model.requests, sources ? reqInputAlphas : reqOutputAlphas);
        // Names that change once the whole state is in are news to the consoles.
        if (model.requests.InfoRequestMask.word(1) == 0) io.events.LabelsChanged(model, io, type);
    });
}

void DecodeSaldinInhibitMap(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Inhibits"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Inhibit Map");
        if (!LengthIs(io, message, kInhibitLength, location)) {
            // A wrong length marks the request as outstanding even if it was not before; a wrong
            // check byte further down returns with the mask unchanged.
            MarkRequestOutstanding(model.requests, reqInhibits);
            return;
        }
        constexpr int kValues = kInhibitBytesPerOutput * kSaldinChannelCount;
        Check check;
        const std::vector<int> values = ReadPairs(message, kValues, check);
        // Called for its range check alone. A pair can carry more than 255, but each value here
        // stands for eight inhibit bits, so a larger one ends the message before any row is
        // replaced.
        for (int v : values) ByteValue(v);
        if (!CheckIs(io, message, check.value, location)) return;
        Event(io, QStringLiteral("32 Inhibits Maps"));
        ClearRequest(model.requests, reqInhibits);

        for (int o = 0; o < kSaldinChannelCount; ++o) {
            // Builds 32 characters per output, where character 8k + m is bit m of byte k. If byte
            // 2 of a row is 5, bits 0 and 2 are set and characters 16 and 18 become '1'. The
            // encoder reads rows in this same layout.
            QByteArray row;
            for (int k = 0; k < kInhibitBytesPerOutput; ++k)
                for (int m = 0; m < 8; ++m)
                    row.append(((values[static_cast<size_t>(kInhibitBytesPerOutput * o + k)] >> m) & 1) != 0 ? '1'
                                                                                                             : '0');
            model.state.InhibitMaps.SetRow(o, row);
        }
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqInhibits);
        if (PanelClientPresent(model)) {
            // Raised ahead of the send, as with the names, so the panel broadcast is a separate
            // call from the client refresh above.
            model.PanelInhibitBroadcast = true;
            io.clientSide.SendRequestedTable(model, io, reqInhibits);
        }
        if (model.settings.SoftPanelSupport) io.events.InhibitsChanged(model, io, 0, kSaldinChannelCount);
    });
}
