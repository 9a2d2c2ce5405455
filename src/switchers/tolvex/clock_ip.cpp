// Clock, IP configuration and MCU sync messages of the switcher.
//
// Clock message (0xED), 5 bytes: 0xED, -, clock source (0 to 3), checksum,
// 0xFF. Clock configuration (0xEF), 5 bytes: 0xEF, sub-type (0 clock rate,
// 20 clock source), value, checksum, 0xFF. Both answer the clock request;
// the server keeps ClockSource and ClockRate and serves them to clients (a
// value with bit 7 set is logged and not kept).
//
// IP configuration (0xCE): 0xCE, -, sub-type in the low six bits of byte 2,
// the rest passed on unread; the server keeps nothing of it. MCU sync
// (0xC6): 0xC6, -, type, -, data; passed on and logged.
#include <array>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

constexpr int kClockMessageLength = 5;
constexpr int kHighestClockSource = 3;
constexpr int kHighestClockRate = 20;
constexpr int kClockRateNone = 127;
constexpr int kClockRateReport = 0;
constexpr int kClockSourceReport = 20;

// A refused clock value's line; one with bit 7 set stands for the line of
// the frame, which is not passed on (NoteRefusedValue).
void ReportClockValue(Model& model, Ports& io, const char* prefix, int value, const QString& location) {
    io.log.WriteErrorLog(QLatin1String(prefix) + QString::number(value) + QLatin1Char(')'), 0, location);
    NoteRefusedValue(model, value);
}

void ReportClockSource(Model& model, Ports& io, int source, const QString& location) {
    if (source > kHighestClockSource) ReportClockValue(model, io, "Invalid clock (", source, location);
}

struct IPConfigKind {
    int subType;
    const char* name;
    int code;
};
constexpr auto kIPConfigKinds = std::to_array<IPConfigKind>({
    {0, "IP Address Configuration (Slot)", reqIPAddrConfigSlot},
    {1, "IP Address Configuration (Port)", reqIPAddrConfigPort},
    {2, "IP Server Configuration (Slot)", reqIPServerConfigSlot},
    {3, "IP Server Configuration (Port)", reqIPServerConfigPort},
    {5, "IP MAC Address (Slot)", reqMACAddressSlot},
    {6, "IP MAC Address (Port)", reqMACAddressPort},
    {10, "IP Connection Status (Slot)", reqIPConnectStatusSlot},
    {11, "IP Connection Status (Port)", reqIPConnectStatusPort},
});

const IPConfigKind* FindIPConfigKind(int subType) {
    for (const IPConfigKind& k : kIPConfigKinds)
        if (k.subType == subType) return &k;
    return nullptr;
}

}  // namespace

void DecodeTolvexClockMessage(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    const TolvexDecoderRow decoderRow{"Clock Message",      entry.request,           ReRequest::WhenNotOutstanding,
                                      ForwardRuleOf(entry), "Error Receiving Clock", kSwitcherMessageError};
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const int source = d.reader().byte(2);
        ReportClockSource(model, io, source, d.name());
        // A message of another length is passed on and otherwise ignored.
        if (message.size() != kClockMessageLength) return;
        if (FitsSevenBits(source)) model.state.ClockSource = static_cast<qint16>(source);
        d.event(QStringLiteral("Received Clock Message"));
        ClearRequest(model.requests, decoderRow.requestCode);
    });
}

void DecodeTolvexClockConfig(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Clock Config"), QString::fromLatin1(kSwitcherMessageError), [&] {
        const FrameReader r(io.log, message);
        const int subType = r.byte(1);
        const QString name = subType == kClockRateReport     ? QStringLiteral("Clock Config")
                             : subType == kClockSourceReport ? QStringLiteral("Clock Message")
                                                             : QString();
        if (!ChecksumPasses(model, io, message, name, reqClockInfo, ReRequest::WhenNotOutstanding)) return;
        io.clients.PassOn(message, ForwardRuleOf(TolvexEntryOf(message)));
        if (!LengthIs(io, message, kClockMessageLength, name, QStringLiteral("Length Error"))) return;
        const int value = r.byte(2);
        if (subType == kClockRateReport) {
            if (value > kHighestClockRate && value != kClockRateNone)
                ReportClockValue(model, io, "Invalid clock rate (", value, name);
            if (FitsSevenBits(value)) model.state.ClockRate = static_cast<quint8>(value);  // a rate answers no request
        } else if (subType == kClockSourceReport) {
            ReportClockSource(model, io, value, name);
            if (FitsSevenBits(value)) model.state.ClockSource = static_cast<qint16>(value);
            ClearRequest(model.requests, reqClockInfo);
        }
        io.log.LogSwitcherEvent(QStringLiteral("Received ") + name);
    });
}

void DecodeTolvexIPConfig(Model& model, Ports& io, const QByteArray& message) {
    if (message.isEmpty() || checkedAt(model.state.FrameTable, 0).SlotCount == 0) return;
    trap(io.log, QStringLiteral("Error Receiving IP Config Info"), QString::fromLatin1(kSwitcherMessageError), [&] {
        const QString location = QStringLiteral("IP Configuration");
        if (!ChecksumPasses(model, io, message, location, kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const IPConfigKind* kind = FindIPConfigKind(r.byte(2) & 0x3F);
        io.clients.PassOn(message, kind ? fwd::IPConfig(kind->code) : fwd::kIPConfigUnlisted);
        io.log.LogSwitcherEvent(QStringLiteral("Received ") + (kind ? QLatin1String(kind->name) : QLatin1String()));
        if (kind) ClearRequest(model.requests, kind->code);
    });
}

void DecodeTolvexMCUSync(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    const TolvexDecoderRow decoderRow{
        "MCU Sync",           kNoRequestCode, ReRequest::None, ForwardRuleOf(entry), "Error Receiving MCU Sync",
        kSwitcherMessageError};
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        d.event(QStringLiteral("Received MCU Sync Message - Type: ") + QString::number(r.byte(2)) +
                QStringLiteral(", Data: ") + QString::number(r.byte(4)));
    });
}
