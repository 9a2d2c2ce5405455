#include "switchers/brenfo/frame_reader.h"

#include <QString>
#include <array>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/receive_buffers.h"
#include "model/request_masks.h"
#include "switchers/brenfo/decoders.h"

namespace {

const QString kSwitcher = QStringLiteral("Switcher");
const QString kReaderCategory = QStringLiteral("Brenfo Switcher Command Error");

constexpr quint32 Bits(std::initializer_list<int> codes) { return RequestWordFor(1, codes); }

void SalvoEventsFrom0(Model& model, Ports& io, const QByteArray& m) { DecodeBrenfoSalvoEvents(model, io, m, 0); }
void SalvoEventsFrom500(Model& model, Ports& io, const QByteArray& m) { DecodeBrenfoSalvoEvents(model, io, m, 1); }

// clang-format off
constexpr std::array<BrenfoMessageEntry, 21> kTable{{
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
}};
// clang-format on

qsizetype FirstHighBitByte(const QByteArray& buffer, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i)
        if (IsHighBitSet(static_cast<uint8_t>(buffer[i]))) return i;
    return -1;
}

}  // namespace

std::span<const BrenfoMessageEntry> BrenfoMessageTable() { return kTable; }

const BrenfoMessageEntry* FindBrenfoMessage(uint8_t code) {
    for (const BrenfoMessageEntry& e : kTable)
        if (e.code == code) return &e;
    return nullptr;
}

void DecodeBrenfoMessage(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Decoding Message"), kReaderCategory, [&] {
        brenfo::ReportLinkUp(model, io);
        QByteArray& buffer = model.SwitcherRxBuffer;
        if (buffer.size() > kMaxRxBufferBytes) {
            buffer = QByteArray();
            io.log.LogCondition(QStringLiteral("Buffer Overflow"), kReaderCategory);
            return;
        }
        for (;;) {
            const qsizetype start = FirstHighBitByte(buffer, 0, buffer.size());
            if (start < 0) {
                buffer = QByteArray();
                return;
            }
            if (start > 0) {
                TakeSwitcherBytes(model, io, start);
                continue;
            }
            const uint8_t code = static_cast<uint8_t>(buffer[0]);
            if (code == msgAck || code == msgNack) {
                TakeSwitcherBytes(model, io, 1);
                return;
            }
            const qint32 end = FindEndOfMessage(buffer);
            if (end == 0) return;  // the rest of the message is on its way
            const qsizetype cut = FirstHighBitByte(buffer, 1, end - 1);
            if (cut > 0) {
                io.log.WriteErrorLog(QStringLiteral("Incomplete Message ") + HexByte(code), 0, kSwitcher);
                TakeSwitcherBytes(model, io, cut);
                continue;
            }
            const QByteArray message = TakeSwitcherBytes(model, io, end);
            if (message.isEmpty()) return;
            const BrenfoMessageEntry* entry = FindBrenfoMessage(code);
            if (entry != nullptr && entry->decoder != nullptr)
                entry->decoder(model, io, message);
            else if (entry != nullptr)
                io.log.WriteErrorLog(QStringLiteral("Unexpected Command") + HexByte(code), 0, kSwitcher);
            else
                io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + HexByte(code), 0, kSwitcher);
            return;
        }
    });
}
