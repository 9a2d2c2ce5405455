// The LVDS map (0xE6) and the list of system automation events (0xD8).
//
// LVDS map, kind 0 (where n inputs from f travel; 5n + 9 bytes):
//   0xE6, (not read), 0, n (14-bit), f (14-bit), then per input bus, time
//   slot, state, frame, external flag (one byte each), checksum, 0xFF.
// LVDS map, kind 20 (the allocation list of one card slot of frame 0):
//   0xE6, slot, 20, n, then n pairs of bytes, checksum, 0xFF.
// Values out of their ranges are reported and kept as received.
//
// Automation events ((c + 26) n + 7 bytes):
//   0xD8, (not read), c (label length), n (14-bit), then n events of c + 26
//   bytes: number (14-bit), c label bytes, twelve words (14-bit), checksum,
//   0xFF.
#include <QString>
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/automation_events.h"
#include "model/messages/forward_rules.h"  // OwedAs
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

const QString kLVDSMap = QStringLiteral("LVDS Map");

constexpr int kLvdsInputAllocation = 0;
constexpr int kLvdsSlotAllocation = 20;
constexpr int kLvdsNone = 127;
constexpr int kLvdsBusLimit = 31;
constexpr int kLvdsTimeSlotLimit = 31;
constexpr int kLvdsFrameLimit = 11;

// Label bytes taken as they are; any other byte becomes '.'.
constexpr int kFirstLabelByte = 32;
constexpr int kLastLabelByte = 126;

QString Paren(int v) { return QStringLiteral(" (") + QString::number(v) + QLatin1Char(')'); }

// Stores the five bytes of input i, each tested first; a bad byte is
// reported and stored all the same.
void StoreLvdsEntry(Model& model, Ports& io, const FrameReader& r, int pos, int input) {
    const auto report = [&](const QString& text) { io.log.WriteErrorLog(text, 0, kLVDSMap); };
    const QString inputText = QString::number(input + 1);
    LvdsMapRecord& rec = checkedAt(model.state.LvdsMapTable, input);
    const int bus = r.byte(pos);
    if (bus != kLvdsNone && bus > kLvdsBusLimit)
        report(QStringLiteral("Invalid Bus - Input ") + inputText + Paren(bus));
    rec.LvdsBus = static_cast<quint8>(bus);
    const int timeSlot = r.byte(pos + 1);
    if (timeSlot != kLvdsNone && timeSlot > kLvdsTimeSlotLimit)
        report(QStringLiteral("Invalid Time Slot - Input ") + inputText + Paren(timeSlot));
    if (timeSlot == kLvdsNone && rec.LvdsBus <= kLvdsBusLimit)
        report(QStringLiteral("Invalid Time Slot - Input ") + inputText + QStringLiteral(" Bus: ") +
               QString::number(rec.LvdsBus + 1) + Paren(timeSlot));
    rec.LvdsTimeSlot = static_cast<quint8>(timeSlot);
    const int state = r.byte(pos + 2);
    if (state > 1) report(QStringLiteral("Invalid State - Input ") + inputText + Paren(state));
    rec.LvdsState = static_cast<quint8>(state);
    const int frame = r.byte(pos + 3);
    if (frame != kLvdsNone && frame > kLvdsFrameLimit)
        report(QStringLiteral("Invalid Frame - Input ") + inputText + Paren(frame));
    rec.LvdsFrame = static_cast<quint8>(frame);
    const int external = r.byte(pos + 4);
    if (external > 1) report(QStringLiteral("Invalid External Source - Input ") + inputText + Paren(external));
    rec.LvdsExternal = static_cast<quint8>(external);
}

}  // namespace

void DecodeTolvexLVDSMap(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // A map of inputs is the LVDS map a client asks for: one that is owed it
    // in its own answer gets it there. An allocation list is in no answer.
    const ForwardRule forward = OwedAs(ForwardRuleOf(entry), AnsweredRequest(entry, FrameReader(io.log, message)));
    const TolvexDecoderRow decoderRow{
        "LVDS Map", kNoRequestCode, ReRequest::None, forward, "Error Receiving LVDS Map", kSwitcherMessageError};
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        QString text;
        switch (r.byte(2)) {
        case kLvdsInputAllocation: {
            const int n = r.u14(3);
            const int first = r.u14(5);
            if (!d.lengthIs(5 * static_cast<qint64>(n) + 9)) return;
            // An input beyond the table ends the call; the inputs before it stay.
            for (int k = 0; k < n; ++k) StoreLvdsEntry(model, io, r, 7 + 5 * k, first + k);
            ClearRequest(model.requests, reqLVDSMap);
            text = QStringLiteral("LVDS Map");
            if (n == 1) {
                const LvdsMapRecord& rec = checkedAt(model.state.LvdsMapTable, first);
                const int bus = rec.LvdsBus <= kLvdsBusLimit ? rec.LvdsBus + 1 : rec.LvdsBus;
                text += QStringLiteral(" - [") + QStringLiteral("%1").arg(first + 1, 4, 10, QLatin1Char('0')) +
                        QStringLiteral("]") + QStringLiteral(" B:") + QString::number(bus) + QStringLiteral(" T:") +
                        QString::number(rec.LvdsTimeSlot);
            }
            break;
        }
        case kLvdsSlotAllocation: {
            const int slotNumber = r.byte(1);
            const int n = r.byte(3);
            SlotRecord& slot = checkedAt(checkedAt(model.state.FrameTable, 0).Slot, slotNumber);
            // No entries: the count goes to 0 and the lists keep what they held.
            if (n > 0) {
                slot.LvdsAllocationA.assign(static_cast<size_t>(n), 0);
                slot.LvdsAllocationB.assign(static_cast<size_t>(n), 0);
            }
            slot.LvdsAllocationCount = static_cast<qint16>(n);
            for (int k = 0; k < n; ++k) {
                slot.LvdsAllocationA[static_cast<size_t>(k)] = r.byte(4 + 2 * k);
                slot.LvdsAllocationB[static_cast<size_t>(k)] = r.byte(5 + 2 * k);
            }
            text = QStringLiteral("Received LVDS Allocation Slot ") + QString::number(slotNumber + 1);
            break;
        }
        default: return;  // another kind: nothing stored, no line
        }
        d.event(text);
    });
}

void DecodeTolvexAutomationEvents(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // clang-format off
    const TolvexDecoderRow decoderRow{"Automation Events Info", entry.request, ReRequest::None, ForwardRuleOf(entry),
                                 "Error Receiving Automation Events Info", kSwitcherMessageError};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        const int labelLength = r.byte(2);
        const int n = r.u14(3);
        const int eventBytes = labelLength + 26;
        if (!d.lengthIs(static_cast<qint64>(eventBytes) * n + 7)) return;

        std::vector<AutomationEventRecord> work(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const int pos = 5 + eventBytes * k;
            AutomationEventRecord& e = work[static_cast<size_t>(k)];
            e.EventNumber = static_cast<qint16>(r.u14(pos));
            for (int c = 0; c < labelLength; ++c) {
                const int b = r.byte(pos + 2 + c);
                if (b >= kFirstLabelByte && b <= kLastLabelByte) {
                    e.EventLabel += QLatin1Char(static_cast<char>(b));
                } else {
                    e.EventLabel += QLatin1Char('.');
                    io.log.WriteErrorLog(QStringLiteral("Invalid Character in Alpha Label - Chr(") +
                                             QString::number(b) + QStringLiteral(") Label #") + QString::number(k + 1),
                                         0, QStringLiteral("System Automation Events"));
                }
            }
            for (int w = 0; w < kAutomationEventWords; ++w)
                e.EventWords[static_cast<size_t>(w)] = static_cast<qint16>(r.u14(pos + 2 + labelLength + 2 * w));
        }

        AutomationEvents& events = model.automation;
        events.AutomationEventCount = static_cast<qint16>(n);
        ClearRequest(model.requests, reqAutomationEvents);
        // A list longer than the table keeps the table's events and ends in
        // the trap instead of the event line.
        for (int k = 0; k < n; ++k) checkedAt(events.AutomationEventTable, k) = std::move(work[static_cast<size_t>(k)]);
        d.event(QString::number(n) + QStringLiteral(" Automation Events"));
    });
}
