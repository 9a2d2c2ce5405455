/*
 * Builds the Brenfo messages for takes, relay commands, requests and uploaded tables, and hands
 * them to the switcher link. Apart from the single-byte messages, each encoder works inside a
 * trap: it fills a SevenBitFrame, closes it with the check its message type uses, and passes it on
 * complete, so a value that does not fit stops the message before it leaves. Transmit carries the
 * finished bytes and, where an echo is due, plays them into the family's own frame reader, so in
 * demonstration mode the state picture can change before an encoder returns. SendBrenfoTake
 * chooses between link and echo itself, because a relay command is reported in another form than
 * it was sent.
 */
#include "switchers/brenfo/encoders.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/line_text.h"
#include "base/runtime_error.h"
#include "base/seven_bit_frame.h"
#include "model/family/switcher_echo.h"
#include "model/family/table_uploads.h"
#include "model/messages/alpha_tables.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/decoders.h"
#include "switchers/brenfo/frame_reader.h"

using brenfo::kDecoderCategory;
using brenfo::kNameLength;

namespace {

constexpr int kLinkWords = 16;  // 8 channel pairs each: 256 channels
// Each value carries the inhibits of 8 channels as bits, so 32 values cover the 256 channels of a
// row.
constexpr int kInhibitValues = 32;

// Relay states of the server's relay command (bits 4 to 6 of byte 2), and
// the mode of a relay command (bits 4 to 6 of byte 1).
constexpr int kStateRelease = 0;
// A take and a latch share this state; only the mode bits of byte 1 tell them apart.
constexpr int kStateLatchOrTake = 1;
constexpr int kStateMomentary = 2;
constexpr int kModeRelayCommand = 3;
// Marks the switcher's own report of a relay change, as against mode 3, which asks for one.
constexpr int kModeRelayChange = 2;

using Frame = SevenBitFrame;

// The simulated switcher reports a message: the family's reader takes it
// as if it had come over the link, from a buffer of its own.
void PlaySwitcher(Model& model, Ports& io, const QByteArray& report) {
    // The reader removes what it handles from the buffer it is given, so it needs a copy it may
    // change; the report itself stays whole.
    QByteArray echoed = report;
    // One run handles at most one message, so a report must hold exactly one. The SwitcherRead it
    // returns is dropped here.
    DecodeBrenfoMessage(model, io, echoed);
}

// Echo tells whether the switcher would send the same message back (Reported) or only accept it
// (Taken). A played frame is decoded before this returns, so whatever an encoder does next already
// sees the changed state.
void Transmit(Model& model, Ports& io, const QByteArray& frame, Echo echo) {
    if (SendToSwitcherOrEcho(model, io, frame, echo)) PlaySwitcher(model, io, frame);
}

// Asks the switcher for a table back (request word 1 = its code alone).
void AskBack(Model& model, Ports& io, int code) {
    DispatchInfoRequest(model, io, RequestWords::Of({code}), kRequestParameterNone, 0);
}

// A name as the switcher takes it: 8 bytes, printable ASCII (anything else
// a blank), cut or padded with blanks.
QByteArray NameBytes(const QString& text) {
    // Works on UTF-16 units: a character made of two units becomes two blanks. "CAM" gives the
    // three letters and five blanks.
    QByteArray out;
    for (qsizetype i = 0; i < text.size() && out.size() < kNameLength; ++i) {
        const char16_t c = text.at(i).unicode();
        out.append(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ');
    }
    // The loop stops at 8 bytes, so the padding count never falls below 0. Names have no separator
    // on the link, which is why each must fill its 8 bytes exactly.
    out.append(QByteArray(kNameLength - out.size(), ' '));
    return out;
}

// The report of one relay opening (state 0) or closing (state 1). Relay 200 closing gives FE 20 10
// 48 01 48 and the end byte: 200 is 0x48 plus 1 times 128, and the check byte repeats the low 7
// bits.
QByteArray RelayChange(int relay, int state) {
    return Frame(0xFE).byte(kModeRelayChange << 4).byte(state << 4).pair(relay).closeWith(relay & 0x7F);
}

}  // namespace

// ---- Requests and polls ---------------------------------------------------------------

void SendBrenfoInfoRequest(Model& model, Ports& io, quint32 word) {
    trap(io.log, QStringLiteral("Error Sending Info Request"), kDecoderCategory, [&] {
        // Folded before the frame is built, so the family's whole word and a plain 1 take the same
        // path below, on the link and in the mask.
        if (word == kBrenfoRequestWord1) word = 1;  // everything the family answers
        Frame f(0xDF);
        // Four groups of 7 bits, lowest first, each followed by a zero byte so that it reads as a
        // pair. Word 0x4000 (bit 14) puts a 1 in the third group and 0 in the others; bits above
        // 27 are not carried.
        for (int k = 0; k < 4; ++k) f.byte(static_cast<int>((word >> (7 * k)) & 0x7F)).byte(0);
        Transmit(model, io, f.closeRawSum(), Echo::Taken);
        if (word == 1) {
            // Set only after the frame has gone out, so a failed send leaves no request
            // outstanding. The assignment replaces whatever was still waiting in word 1.
            model.requests.InfoRequestMask.word(1) = kBrenfoRequestWord1;
            ReloadRequestCountdown(model);
        } else {
            // Adds to the codes still outstanding; the countdown is left running as it was.
            model.requests.InfoRequestMask.word(1) |= word;
        }
    });
}

// A bare command byte, without data, check or end byte. There is no trap here: a failure reaches
// the caller.
void SendBrenfoFullStateRequest(Model& model, Ports& io) {
    Transmit(model, io, QByteArray(1, static_cast<char>(msgFullStateRequest)), Echo::Taken);
}

void SendBrenfoPoll(Model& model, Ports& io) {
    Transmit(model, io, QByteArray(1, static_cast<char>(msgPoll)), Echo::Taken);
}

// ---- Takes and relays -------------------------------------------------------------------

void SendBrenfoTake(Model& model, Ports& io, int input, int output, int command) {
    trap(io.log, QStringLiteral("Error Sending Take"), kDecoderCategory, [&] {
        // Bit 7 of the command is ignored: 196 counts as 68, a latch.
        const int op = command & 0x7F;
        const bool relay = op == opReleaseRelay || op == opLatchRelay || op == opMomentaryRelay;
        if (op != opTake && !relay) return;  // the family carries no other command
        int number = input;
        if (relay) {
            // From here on number is the value sent as the pair, an input for a take or a relay
            // otherwise. Output 0 leaves the low four bits of both leading bytes clear, and it
            // must still pass the range test below.
            number = output;  // the relay's number comes in the output field
            output = 0;
        }
        const StatePicture& s = model.state;
        // The cap of 256 keeps output / 16 within four bits, so it cannot reach the mode bits
        // above it.
        const int outputs = std::min<int>(s.OutputCount, kBrenfoChannelCount);
        const int numbers = std::min<int>(relay ? s.RelayCount : s.InputCount, kReserved14 + 1);
        if (output < 0 || output >= outputs || number < 0 || number >= numbers) RaiseRuntimeError(kErrSubscript);

        const int state = op == opTake || op == opLatchRelay ? kStateLatchOrTake
                          : op == opMomentaryRelay           ? kStateMomentary
                                                             : kStateRelease;
        const int mode = relay ? kModeRelayCommand : 0;
        // Input 130 to output 200 gives FE 0C 18 02 01 02 and the end byte: 200 splits into 12 and
        // 8, the 8 joins state 1 in byte 2, and 130 is 2 plus 1 times 128.
        const QByteArray frame = Frame(0xFE)
                                     .byte((mode << 4) | (output / 16))
                                     .byte((state << 4) | (output % 16))
                                     .pair(number)
                                     .closeWith(number & 0x7F);
        // Transmit is not used here, since it could only play back the frame as sent, and a relay
        // command must come back as mode 2 changes.
        if (!model.settings.DemoMode) {
            io.switcher.SendToSwitcher(frame);
            return;
        }
        // The simulated switcher reports a take as it was made, and a relay
        // by its changes: a momentary relay closes and opens again.
        if (!relay) {
            PlaySwitcher(model, io, frame);
            return;
        }
        // A latch plays only the closing, a release only the opening, a momentary command both;
        // closing comes first so that the relay ends open.
        if (op != opReleaseRelay) PlaySwitcher(model, io, RelayChange(number, 1));
        if (op != opLatchRelay) PlaySwitcher(model, io, RelayChange(number, 0));
    });
}

// ---- Tables ----------------------------------------------------------------------------------

void SendBrenfoAlphaTable(Model& model, Ports& io, const std::vector<QString>& names, int tableType) {
    trap(io.log, QStringLiteral("Error Sending Alpha Table"), kDecoderCategory, [&] {
        uint8_t code = 0;
        qint64 entries = kBrenfoChannelCount;
        int askBack = kNoRequestCode;
        switch (tableType) {
        case kAlphaSources:
            code = 0xFC;
            askBack = reqInputAlphas;
            break;
        case kAlphaDestinations:
            code = 0xFB;
            askBack = reqOutputAlphas;
            break;
        case kAlphaSalvos:
            // No ask-back is set for salvo names: SendBrenfoSalvoEvents sends them as one of its
            // last steps and then asks for the salvos itself.
            code = 0xEC;
            entries = static_cast<qint64>(names.size());
            break;
        default: return;
        }
        Frame f(code);
        // Sources and destinations always fill 256 entries, 2048 data bytes. With 100 names given,
        // entry 100 goes out as "100" and five blanks.
        for (qint64 i = 0; i < entries; ++i) {
            const QString text = i < static_cast<qint64>(names.size()) ? names[static_cast<size_t>(i)]
                                                                       : ThreeDigits(static_cast<int>(i));
            for (char c : NameBytes(text)) f.byte(static_cast<uint8_t>(c));
        }
        Transmit(model, io, f.closeRawSum(), Echo::Reported);
        // Must follow the table, or the switcher would answer with the names it held before.
        if (askBack != kNoRequestCode) AskBack(model, io, askBack);
    });
}

// Nothing is asked back, and the message is marked Taken, so a demonstration run plays nothing for
// it. A negative entry does not fit a pair and stops the whole message.
void SendBrenfoSortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) {
    trap(io.log, QStringLiteral("Error Sending Alpha Table"), kDecoderCategory, [&] {
        uint8_t code = 0;
        qint64 entries = kBrenfoChannelCount;
        switch (tableType) {
        case kAlphaSources: code = 0xEF; break;
        case kAlphaDestinations: code = 0xEE; break;
        case kAlphaSalvos:
            code = 0xED;
            entries = static_cast<qint64>(order.size());
            break;
        default: return;
        }
        Frame f(code);
        for (qint64 i = 0; i < entries; ++i)
            f.pair(i < static_cast<qint64>(order.size()) ? order[static_cast<size_t>(i)] : 255);
        Transmit(model, io, f.closeValueSum(), Echo::Taken);
    });
}

void SendBrenfoInhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) {
    trap(io.log, QStringLiteral("Error Sending Inhibit Map"), kDecoderCategory, [&] {
        const int rows = static_cast<int>(std::min<size_t>(maps.size(), kBrenfoChannelCount));
        for (int r = 0; r < rows; ++r) {
            const QByteArray& inhibits = maps[static_cast<size_t>(r)];
            Frame f(0xF8);
            // Row 200 goes as the two bytes 12 and 8.
            f.byte((r & 0xF0) / 16).byte(r & 0x0F);  // outside the value sum
            for (int k = 0; k < kInhibitValues; ++k) {
                int value = 0;
                for (int j = 0; j < 8; ++j) {
                    // The lowest bit stands for the lowest channel: a '1' at position 10 falls in
                    // value 1, bit 2, and adds 4. Positions past the end of a short row count as
                    // not inhibited.
                    const qsizetype c = 8 * k + j;
                    if (c < inhibits.size() && inhibits.at(c) == '1') value |= 1 << j;
                }
                f.pair(value);
            }
            Transmit(model, io, f.closeValueSum(), Echo::Reported);
        }
        // Asked once, after the last row, and also when no rows were given.
        AskBack(model, io, reqInhibits);
    });
}

void SendBrenfoLinks(Model& model, Ports& io, const std::vector<qint16>& links, int tableType) {
    trap(io.log, QStringLiteral("Error Sending Links"), kDecoderCategory, [&] {
        Frame f(tableType == kAlphaSources ? 0xFA : 0xF9);
        for (int k = 0; k < kLinkWords; ++k) {
            int word = 0;
            for (int j = 0; j < 8; ++j) {
                // Only the even index of a pair is looked at: channel 18 sets bit 1 of word 1, and
                // the entry for channel 19 has no effect.
                const size_t channel = static_cast<size_t>(16 * k + 2 * j);
                if (channel < links.size() && links[channel] > 0) word |= 1 << j;
            }
            f.pair(word);
        }
        Transmit(model, io, f.closeValueSum(), Echo::Reported);
        if (tableType == kAlphaSources) AskBack(model, io, reqInputLinks);
        if (tableType == kAlphaDestinations) AskBack(model, io, reqOutputLinks);
    });
}

void SendBrenfoButtons(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Buttons"), kDecoderCategory, [&] {
        const StatePicture& s = model.state;
        Frame f(0xFD);
        // Follows OutputCount, not the fixed 256, so the message length varies with it; an upload
        // table shorter than that ends the encoder before anything is sent.
        for (int o = 0; o < s.OutputCount; ++o) f.pair(checkedAt(s.TemplateNumbersUpload, o));
        for (int t = 0; t < kBrenfoTemplateCount; ++t)
            for (int r = 0; r < kBrenfoTemplateRowCount; ++r)
                f.pair(checkedAt(checkedAt(s.ButtonTableUpload, t), r).RowInputs[0]);
        Transmit(model, io, f.closeValueSum(), Echo::Reported);
        AskBack(model, io, reqButtons);
    });
}

void SendBrenfoSalvoCount(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Salvo Count"), kDecoderCategory, [&] {
        // The event count is split by 256, not by 128 as inside a pair: 600 events go as the two
        // pairs 2 and 88.
        const qint64 events = model.state.SalvoEventCountUpload;
        const QByteArray frame =
            Frame(0xE9).pair(events / 256).pair(events % 256).pair(model.state.SalvoCountUpload).closeValueSum();
        Transmit(model, io, frame, Echo::Reported);
    });
}

void SendBrenfoSalvoEvents(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Salvo Events"), kDecoderCategory, [&] {
        io.family().uploads().SalvoCount(model, io);

        StatePicture& s = model.state;
        std::vector<SalvoEvent>& upload = s.SalvoEventUpload;
        const qint64 count = s.SalvoEventCountUpload;
        // The loops below index the upload table without a check of their own and rely on this
        // test.
        if (count < 0 || count > static_cast<qint64>(upload.size())) RaiseRuntimeError(kErrSubscript);
        Frame events(0xEB);
        for (qint64 e = 0; e < count; ++e) {
            const SalvoEvent& ev = upload[static_cast<size_t>(e)];
            events.pair(ev.SalvoIndex).pair(ev.SalvoKey).pair(ev.EventWord1).pair(ev.EventWord2).pair(ev.EventWord3);
            // Two fields share one pair: EventByte2 3 and EventByte1 5 give 53. They stay
            // separable only while EventByte1 is below 16.
            events.pair(ev.EventByte2 * 16 + ev.EventByte1);
        }
        // Sent before the sort below, so the events travel in the order they were uploaded.
        Transmit(model, io, events.closeValueSum(), Echo::Reported);

        // The uploaded events in salvo-name order (by character codes).
        for (qint64 i = 0; i < count; ++i)
            for (qint64 d = i; d < count; ++d)
                if (QString::compare(upload[static_cast<size_t>(d)].SalvoName, upload[static_cast<size_t>(i)].SalvoName,
                                     Qt::CaseSensitive) < 0)
                    std::swap(upload[static_cast<size_t>(i)], upload[static_cast<size_t>(d)]);

        // One key per salvo: the key of its first event in that order.
        Frame keys(0xE8);
        // An empty upload table raises here: the count and the event message are already out,
        // while keys, order, names and ask-back do not follow.
        keys.pair(checkedAt(upload, 0).SalvoKey);
        // A change of SalvoIndex between neighbours starts the next key: indexes 3, 3, 1 give the
        // keys of the first and third events.
        for (qint64 e = 1; e < count; ++e)
            if (upload[static_cast<size_t>(e)].SalvoIndex != upload[static_cast<size_t>(e - 1)].SalvoIndex)
                keys.pair(upload[static_cast<size_t>(e)].SalvoKey);
        Transmit(model, io, keys.closeValueSum(), Echo::Taken);

        io.family().uploads().SortTable(model, io, s.SalvoSortOrder, kAlphaSalvos);
        io.family().uploads().AlphaTable(model, io, s.SalvoLabels, kAlphaSalvos);
        // Comes last so that the answer reflects the whole upload, names included.
        AskBack(model, io, reqSalvos);
    });
}

// Salvo 130 goes as the pair 02 01 with check byte 02.
void SendBrenfoSalvoExecute(Model& model, Ports& io, int salvo) {
    trap(io.log, QStringLiteral("Error Sending Salvo Execute"), kDecoderCategory,
         [&] { Transmit(model, io, Frame(0xE7).pair(salvo).closeWith(salvo & 0x7F), Echo::Taken); });
}

void SendBrenfoState(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending State"), kDecoderCategory, [&] {
        const FrameRecord& frame = checkedAt(model.state.FrameTable, 0);
        // One bit per device: slots 0 to 7, slots 8 to 15, then the controller's ports. Slots 0
        // and 3 active make the first word 9. The States are added, so the words are proper bit
        // masks only while each State is 0 or 1.
        qint64 words[3] = {0, 0, 0};
        for (int i = 0; i < 8; ++i) {
            words[0] += qint64{checkedAt(frame.Slot, i).State} << i;
            words[1] += qint64{checkedAt(frame.Slot, 8 + i).State} << i;
        }
        const SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
        for (int p = 0; p < kBrenfoControllerPorts; ++p) words[2] += qint64{checkedAt(controller.Port, p).State} << p;
        Transmit(model, io, Frame(0xF0).pair(words[0]).pair(words[1]).pair(words[2]).closeValueSum(), Echo::Reported);
    });
}
