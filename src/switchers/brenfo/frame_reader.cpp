/*
 * Takes one message at a time off a receive buffer and runs the decoder its command byte selects.
 * NextUnit says what stands at the front of the buffer, and kTable turns a command byte into a
 * decoder and the request bits it answers. Bytes are removed before they are decoded, so a message
 * whose decoder fails is not met again on the next run. The caller gets a SwitcherRead describing
 * what was taken and which outstanding requests were met. The encoders use the same entry point to
 * play a simulated switcher.
 */
#include "switchers/brenfo/frame_reader.h"

#include <QString>
#include <array>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/receive_buffers.h"
#include "model/request_masks.h"
#include "switchers/brenfo/decoders.h"

namespace {

const QString kSwitcher = QStringLiteral("Switcher");
const QString kReaderCategory = QStringLiteral("Brenfo Switcher Command Error");

// Every answer bit lies in request word 1, the one word this family answers; being constexpr, it
// lets the table be built at compile time.
constexpr quint32 Bits(std::initializer_list<int> codes) { return RequestWordFor(1, codes); }

// The table's decoder pointer has no room for a part number, so these two wrappers supply it.
void SalvoEventsFrom0(Model& model, Ports& io, const QByteArray& m) { DecodeBrenfoSalvoEvents(model, io, m, 0); }
void SalvoEventsFrom500(Model& model, Ports& io, const QByteArray& m) { DecodeBrenfoSalvoEvents(model, io, m, 1); }

// clang-format off
constexpr auto kTable = std::to_array<BrenfoMessageEntry>({
    // What the switcher sends.
    {0xFE, "msgTake",              &DecodeBrenfoTake,           0},
    {0xF6, "msgCrosspointMap",     &DecodeBrenfoCrosspointMap,  Bits({reqCrosspointMap})},
    {0xFC, "msgSourceAlphas",      &DecodeBrenfoAlphas,         Bits({reqInputAlphas})},
    {0xFB, "msgDestinationAlphas", &DecodeBrenfoAlphas,         Bits({reqOutputAlphas})},
    {0xFA, "msgSourceLinks",       &DecodeBrenfoLinks,          Bits({reqInputLinks})},
    {0xF9, "msgDestinationLinks",  &DecodeBrenfoLinks,          Bits({reqOutputLinks})},
    {0xF8, "msgInhibitRow",        &DecodeBrenfoInhibitRow,     Bits({reqInhibits})},
    {0xFD, "msgButtonData",        &DecodeBrenfoButtons,        Bits({reqButtons})},
    {0xF0, "msgActiveDevices",     &DecodeBrenfoActiveDevices,  Bits({reqState})},
    {0xE0, "msgVMQActivity",       &DecodeBrenfoVMQActivity,    Bits({reqStatus})},
    {0xE5, "msgVersion",           &DecodeBrenfoVersionInfo,    Bits({reqVersion})},
    {0xE4, "msgRelayOptoState",    &DecodeBrenfoRelayOptoState, Bits({reqRelayStates, reqOptoStates})},
    {0xE9, "msgSalvoCount",        &DecodeBrenfoSalvoCount,     Bits({reqSalvos})},  // a count of 0
    {0xEC, "msgSalvoAlphas",       &DecodeBrenfoSalvoAlphas,    0},
    {0xEB, "msgSalvoEvents",       &SalvoEventsFrom0,           Bits({reqSalvos})},
    {0xEA, "msgSalvoEvents",       &SalvoEventsFrom500,         Bits({reqSalvos})},
    // What only the server sends: received, it is unexpected.
    {0xE8, "msgSalvoKeys",         nullptr,                     0},
    {0xEF, "msgInputSortTable",    nullptr,                     0},
    {0xEE, "msgOutputSortTable",   nullptr,                     0},
    {0xED, "msgSalvoSortTable",    nullptr,                     0},
    {0xE7, "msgSalvoExecute",      nullptr,                     0},
});
// clang-format on

// The poll answer and the negative acknowledge travel alone; a command byte
// inside a message cuts it short.
constexpr CutRules kBrenfoCut{{msgAck, msgNack}, FragmentCut::ToCommandByte, true, {}};

// A row without a decoder and a missing row are logged differently: 0xE7 has a row and is
// unexpected, while the request code 0xDF has none and is unknown.
void dispatch(Model& model, Ports& io, const QByteArray& message, const BrenfoMessageEntry* entry, uint8_t code) {
    if (entry != nullptr && entry->decoder != nullptr)
        entry->decoder(model, io, message);
    else if (entry != nullptr)
        io.log.WriteErrorLog(QStringLiteral("Unexpected Command") + HexByte(code), 0, kSwitcher);
    else
        io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + HexByte(code), 0, kSwitcher);
}

}  // namespace

// Both this view and the row pointers from FindBrenfoMessage refer to a constant table that lasts
// as long as the program, so callers may keep them.
std::span<const BrenfoMessageEntry> BrenfoMessageTable() { return kTable; }

const BrenfoMessageEntry* FindBrenfoMessage(uint8_t code) {
    for (const BrenfoMessageEntry& e : kTable)
        if (e.code == code) return &e;
    return nullptr;
}

SwitcherRead DecodeBrenfoMessage(Model& model, Ports& io, QByteArray& rx) {
    // Lives outside the trap, so whatever was counted before a failure still reaches the caller.
    SwitcherRead read;
    // A copy taken before any decoder runs; decoders clear their own request bits, and the
    // difference is worked out at the end.
    const RequestWords outstanding = model.requests.InfoRequestMask;
    trap(io.log, QStringLiteral("Error Decoding Message"), kReaderCategory, [&] {
        // Foreign bytes and cut-short messages go round again; a whole message, a single byte, or
        // an empty or incomplete buffer ends the run.
        for (;;) {
            const Unit unit = NextUnit(rx, kBrenfoCut);
            switch (unit.kind) {
            case UnitKind::Empty: return;
            // Stray bytes in front were already removed by an earlier pass, so the count covers
            // just the unfinished message.
            case UnitKind::Incomplete: read.arriving = rx.size(); return;  // the rest of it is on its way
            case UnitKind::Fragment:
                read.foreign += unit.length;
                TakeSwitcherBytes(io, rx, unit.length);
                continue;
            case UnitKind::Single:
                read.message = static_cast<uint8_t>(rx[0]) == msgAck ? SwitcherRead::Message::PollAnswer
                                                                     : SwitcherRead::Message::Report;
                TakeSwitcherBytes(io, rx, 1);
                return;
            case UnitKind::CutShort:
                read.foreign += unit.length;
                if (!model.HoldCutMessageLines)
                    io.log.WriteErrorLog(QStringLiteral("Incomplete Message ") + HexByte(static_cast<uint8_t>(rx[0])),
                                         0, kSwitcher);
                // Taken only after the log line has read the command byte from the front. The byte
                // that cut the message now leads the buffer, and the next pass starts from it.
                TakeSwitcherBytes(io, rx, unit.length);
                continue;
            case UnitKind::Frame: {
                // Read first, because the next statement removes it from the buffer.
                const auto code = static_cast<uint8_t>(rx[0]);
                const QByteArray message = TakeSwitcherBytes(io, rx, unit.length);
                // When no bytes come back there is nothing to decode or count, and the run ends.
                if (message.isEmpty()) return;
                const BrenfoMessageEntry* entry = FindBrenfoMessage(code);
                if (entry != nullptr && entry->decoder != nullptr) {
                    // Recorded before the decoder runs, so it holds even if the decoder raises an
                    // error. A take answers no request and counts as a report; a crosspoint map
                    // counts as an answer.
                    read.message = entry->answers != 0 ? SwitcherRead::Message::Answer : SwitcherRead::Message::Report;
                } else {
                    read.foreign += message.size();  // unknown, or only the server sends it
                }
                dispatch(model, io, message, entry, code);
                return;
            }
            }
            // Every case above returns or continues; this stops the loop for any other kind, which
            // would otherwise repeat without taking a byte.
            return;
        }
    });
    // Requests that were waiting before the run and no longer are: with names and links both
    // outstanding, a names message that clears its bit leaves just the names here. It is worked
    // out after a trapped failure too.
    read.completed = outstanding.without(model.requests.InfoRequestMask);
    return read;
}
