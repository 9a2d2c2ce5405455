/*
 * Turns the raw bytes of a receive buffer into decoded Saldin messages. DecodeSaldinMessage lets
 * the shared cutter classify what stands at the front, removes it, looks up its first byte in the
 * table and lets Dispatch call the decoder or write a log line. The result tells the caller what
 * kind of message was taken, how many bytes belonged to none, how many are still arriving and
 * which requests the run answered. Decoders report that last part indirectly, by clearing bits in
 * the model's request mask.
 */
#include "switchers/saldin/frame_reader.h"

#include <array>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/receive_buffers.h"
#include "switchers/saldin/decoders.h"
#include "switchers/saldin/link_state.h"

namespace {

const QString kReaderCategory = QStringLiteral("Saldin Switcher Command Error");
const QString kLocation = QStringLiteral("Switcher");

// The table's decoder pointer takes three arguments, so 0xEB and 0xEA reach their common decoder
// through two wrappers that fix its last argument at 0 or 1.
void DecodeFirstSalvoEvents(Model& model, Ports& io, const QByteArray& message) {
    DecodeSaldinSalvoEvents(model, io, message, 0);
}
void DecodeContinuedSalvoEvents(Model& model, Ports& io, const QByteArray& message) {
    DecodeSaldinSalvoEvents(model, io, message, 1);
}

// 0xFC and 0xFB share one decoder, which tells them apart by the command byte, so messages are
// handed over with that byte still in front. Among the decoded rows the take alone leaves answer
// at its default, so it is read as a report and not as the reply to a request.
constexpr auto kTable = std::to_array<SaldinMessageEntry>({
    // What the switcher sends.
    {0xFE, "msgTake", "Error Decoding Take", &DecodeSaldinTake, false},
    {0xF6, "msgCrosspointMap", "Error Crosspoint Map", &DecodeSaldinCrosspointMap, false, true},
    {0xF0, "msgPortMap", "Error Decoding Port Map", &DecodeSaldinPortMap, false, true},
    {0xFA, "msgSourceLinks", "Error Decoding Links", &DecodeSaldinLinks, false, true},
    {0xFC, "msgSourceAlphas", "Error Input Alphas", &DecodeSaldinAlphas, false, true},
    {0xFB, "msgDestinationAlphas", "Error Output Alphas", &DecodeSaldinAlphas, false, true},
    {0xF7, "msgInhibitMap", "Error Decoding Inhibits", &DecodeSaldinInhibitMap, false, true},
    {0xFD, "msgButtonData", "Error Decoding Buttons", &DecodeSaldinButtons, false, true},
    {0xE9, "msgSalvoCount", "Error Decoding Salvo Count", &DecodeSaldinSalvoCount, false, true},
    {0xEC, "msgSalvoAlphas", "Error Decoding Salvo Alphas", &DecodeSaldinSalvoAlphas, false, true},
    {0xEB, "msgSalvoEvents", "Error Decoding Salvos", &DecodeFirstSalvoEvents, false, true},
    {0xEA, "msgSalvoEvents (continuation)", "Error Decoding Salvos", &DecodeContinuedSalvoEvents, false, true},
    {0xE5, "msgLinkPorts", "Error Decoding Link Ports", nullptr, false},
    // What only the server sends.
    {0xEF, "msgInputSortTable", "Error Input Sort Table", nullptr, true},
    {0xEE, "msgOutputSortTable", "Error Output Sort Table", nullptr, true},
    {0xED, "msgSalvoSortTable", "Error Decoding Salvo Sort Table", nullptr, false},
    {0xE8, "msgSalvoKeys", "Error Decoding Salvo Key", nullptr, true},
    {0xE7, "msgSalvoExecute", "Error Decoding Salvo Execute", nullptr, true},
});

// That no decoded row is also marked unexpected is checked by the tests:
// with -fsanitize=undefined GCC no longer treats the address of a function
// as non-null in a constant expression.
constexpr bool TableIsConsistent() {
    for (size_t i = 0; i < kTable.size(); ++i) {
        // A byte below 0x80 is data and the end byte closes a message, so neither can be a row's
        // code.
        if (kTable[i].code < 0x80 || kTable[i].code == kEndOfMessage) return false;
        // FindSaldinMessage stops at the first match, so a second row with the same code would
        // never be used.
        for (size_t j = i + 1; j < kTable.size(); ++j)
            if (kTable[i].code == kTable[j].code) return false;
    }
    return true;
}
static_assert(TableIsConsistent(), "every code once, a command byte");

// Data bytes in front of a message go one a run; the poll answer and the
// negative acknowledge travel alone; a command byte inside a message cuts it
// short.
constexpr CutRules kSaldinCut{{msgAck, msgNack}, FragmentCut::OneByte, true, {}};

// Every negative acknowledge is an error line; the operator is told in a box,
// while it is open the loop turns, and a further negative acknowledge opens
// no second box.
void ShowNack(Ports& io, SaldinLinkState& state) {
    io.log.WriteErrorLog(QStringLiteral("NACK received from Switcher"), 0, kLocation);
    if (state.nackBoxOpen) return;
    state.nackBoxOpen = true;
    // The deleter serves as a scope guard: the flag drops when the box closes and also when
    // ShowMessageBox throws. Without it one failure would suppress the box for good. The guard
    // points into state, which must outlive the open box.
    const std::unique_ptr<bool, void (*)(bool*)> closed(&state.nackBoxOpen, [](bool* open) { *open = false; });
    io.operatorOut.ShowMessageBox(QStringLiteral("NACK received from Switcher"), QStringLiteral("Message Error"));
}

void Dispatch(Model& model, Ports& io, const QByteArray& message, const SaldinMessageEntry* entry, uint8_t code) {
    if (entry == nullptr) {
        io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + HexByte(code), 0, kLocation);
    } else if (entry->decoder != nullptr) {
        entry->decoder(model, io, message);
    } else if (entry->unexpected) {
        io.log.WriteErrorLog(QStringLiteral("Unexpected Command") + HexByte(code), 0, kLocation);
    }
}

}  // namespace

std::span<const SaldinMessageEntry> SaldinMessageTable() { return kTable; }

const SaldinMessageEntry* FindSaldinMessage(uint8_t code) {
    for (const SaldinMessageEntry& e : kTable)
        if (e.code == code) return &e;
    return nullptr;
}

SwitcherRead DecodeSaldinMessage(Model& model, Ports& io, SaldinLinkState& state, QByteArray& rx) {
    SwitcherRead read;
    // A copy taken before anything is decoded. At return, done compares it with the mask as it
    // then stands, so completed holds the requests that were outstanding at the start and no
    // longer are.
    const RequestWords outstanding = model.requests.InfoRequestMask;
    const auto done = [&] {
        read.completed = outstanding.without(model.requests.InfoRequestMask);
        return read;
    };
    const char* step = "Error Displaying Connection";
    qint32 end = 0;
    uint8_t code = 0;
    try {
        for (;;) {
            step = "Error Determining Command";
            const Unit unit = NextUnit(rx, kSaldinCut);
            if (unit.kind == UnitKind::Empty) return done();
            // Read before the unit is taken, since taking it removes the byte from rx. The return
            // on Empty above ensures there is a byte to read.
            code = static_cast<uint8_t>(rx[0]);
            switch (unit.kind) {
            case UnitKind::Empty: return done();
            case UnitKind::Fragment:
                read.foreign += 1;
                TakeSwitcherBytes(io, rx, 1);
                return done();
            case UnitKind::Single:
                step = "Error Displaying Connection";
                read.message = code == msgAck ? SwitcherRead::Message::PollAnswer : SwitcherRead::Message::Report;
                if (code == msgAck) {
                    step = "Error Decoding Ack";
                    TakeSwitcherBytes(io, rx, 1);
                    return done();
                }
                step = "Error Decoding Nack";
                TakeSwitcherBytes(io, rx, 1);
                ShowNack(io, state);
                return done();
            case UnitKind::Incomplete:
                step = "Error Finding FF";
                end = 0;
                read.arriving = rx.size();
                return done();  // the rest is on its way
            case UnitKind::CutShort:
                // The message before the command byte was cut short and is
                // dropped; the new one is looked at instead.
                step = "Error Checking Incomplete Message";
                // Looked up again for the failure line, before the bytes go. With FE 01 FC at the
                // front, FE and 01 are dropped and counted as foreign, and the next turn of the
                // loop starts at FC.
                end = FindEndOfMessage(rx);
                read.foreign += unit.length;
                TakeSwitcherBytes(io, rx, unit.length);
                continue;
            case UnitKind::Frame: {
                end = static_cast<qint32>(unit.length);
                const SaldinMessageEntry* entry = FindSaldinMessage(code);
                step = entry != nullptr ? entry->failure : "Error Decoding Unknown Command";
                // Removed from rx before decoding, so a message whose decoder fails is not met
                // again on the next run, and a decoder never sees its own message still in the
                // buffer.
                const QByteArray message = TakeSwitcherBytes(io, rx, end);
                if (message.size() != end) return done();  // the cut failed and said so
                if (entry != nullptr && entry->decoder != nullptr) {
                    read.message = entry->answer ? SwitcherRead::Message::Answer : SwitcherRead::Message::Report;
                } else {
                    read.foreign += message.size();
                }
                Dispatch(model, io, message, entry, code);
                return done();
            }
            }
            return done();
        }
    } catch (...) {
        const QString where = QLatin1String(step) + QStringLiteral("Len : ") + QString::number(end) +
                              QStringLiteral(", ") + HexByte(code);
        // The bare throw raises the exception being handled once more, inside trap, so trap can
        // log it like a failure of its own body. This works only while the catch block is active.
        trap(io.log, where, kReaderCategory, [] { throw; });
    }
    return done();
}
