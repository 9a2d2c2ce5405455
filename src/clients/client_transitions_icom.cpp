/*
 * Decodes transition control and intercom channel messages from clients and builds the frames that
 * carry both tables to them. Where the switcher family takes the action path, ApplyToOwnTable
 * writes the client's transitions into the same TransitionTable that BuildClientTransitionControl
 * later reads. Intercom channels are not kept as a table of their own: each build derives them by
 * walking frames, slots, ports and devices. Each sender builds its frame inside a trap, before
 * handing it on.
 */
#include "clients/client_transitions_icom.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/messages/transition_control.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

constexpr uint8_t msgIcomChannel = 0xDE;
constexpr int kIntercomPortType = 2920;

// A Brenfo or Saldin switcher keeps no transitions: the message is applied
// to the server's table, then its length judged (a change form has made its
// changes by then; a table of the wrong length stores nothing).
void ApplyToOwnTable(ClientDecoding& d, const FrameReader& r, int form, int n) {
    Model& model = d.model();
    qint64 expected = 0;
    if (form == kTransitionTableForm) {
        const int first = r.u14(4);
        const int size = r.byte(6);
        // Seven bytes precede the records, and the checksum and 0xFF follow: three records of size
        // 4 need 9 + 12 = 21. This is compared with the whole message, although r sees only the
        // data.
        expected = 9 + static_cast<qint64>(n) * size;
        if (d.message().size() == expected) {
            // At most OutputCount records are stored, however many the message announces. The
            // index first + k is checked separately, by checkedAt.
            for (int k = 0; k < n && k < model.state.OutputCount; ++k) {
                // The stride is the size given in the message, so longer records are accepted and
                // their extra bytes skipped: with size 6, record 2 starts at 7 + 12 = 19.
                const int at = 7 + k * size;
                TransitionRecord& t = checkedAt(model.state.TransitionTable, first + k);
                t.ControlByte = r.byte(at);
                t.TransitionType = r.byte(at + 1);
                t.FadeInTime = r.byte(at + 2);
                t.FadeOutTime = r.byte(at + 3);
            }
        }
    } else if (form == kTransitionChangesForm) {
        expected = ApplyTransitionChanges(model, r, n);
    } else {
        return;  // no trace at all
    }
    if (d.message().size() == expected)
        d.event(QString::number(n) + QStringLiteral("Transition Control"));
    else
        d.protocolError(QStringLiteral("Length Error"), QStringLiteral("KVT Transition Control"));
}

}  // namespace

void DecodeClientTransitionControl(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"KVT Transition Control Message", "Error Receiving Transition Control",
                                            kKVTMessageError,                 TolvexPolicy::Relay,
                                            FamilyPolicy::Action,             AskBack::Nothing()};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        // Fields are read within the data: an entry that runs into the
        // checksum ends the decoder in its trap.
        const QByteArray data = FrameData(message);
        const FrameReader r(io.log, data);
        // The form and count are read ahead of the route, so a message too short for them raises
        // before the route is taken.
        const int form = r.byte(1);
        const int n = r.u14(2);
        d.route(QString::number(n) + QStringLiteral(" Transition Controls"), [&] { ApplyToOwnTable(d, r, form, n); });
    });
}

void DecodeClientIcomChannel(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{
        "Icom Channels",     "Error Receiving Icom Channel", kKVTMessageError,
        TolvexPolicy::Relay, FamilyPolicy::EventLineOnly,    AskBack::Nothing()};
    // No field is read here; the simple decoder gets just the row and the event text.
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("Received Icom Channel"));
}

QByteArray BuildClientTransitionControl(const Model& model) {
    const StatePicture& s = model.state;
    FrameBuilder b(msgTransitionControl);
    // The table goes whole from output 0, with the header that ApplyToOwnTable expects: form,
    // count, first output, record size.
    b.u7(kTransitionTableForm).u14(CheckedField14(s.OutputCount)).u14(0).u7(kTransitionRecordSize);
    for (int o = 0; o < s.OutputCount; ++o) {
        const TransitionRecord& t = checkedAt(s.TransitionTable, o);
        // The order of these four bytes must match the order in which ApplyToOwnTable stores them.
        b.u7(CheckedField7(t.ControlByte))
            .u7(CheckedField7(t.TransitionType))
            .u7(CheckedField7(t.FadeInTime))
            .u7(CheckedField7(t.FadeOutTime));
    }
    return b.finish();
}

QByteArray BuildClientIcomChannels(const Model& model) {
    const StatePicture& s = model.state;
    // One entry per input, preset to kReserved14, which is what an input without an intercom
    // station sends. The lower bound of 0 matters because a negative count cast to size_t would
    // ask for an enormous vector.
    std::vector<int> stations(static_cast<size_t>(std::max<int>(s.InputCount, 0)), kReserved14);
    // FrameCount can be larger than the table held, so the smaller of the two bounds the walk.
    const int frames = std::min<int>(s.FrameCount, static_cast<int>(s.FrameTable.size()));
    for (int f = 0; f < frames; ++f) {
        // Every slot of the frame, whatever its slot count says.
        for (const SlotRecord& slot : checkedAt(s.FrameTable, f).Slot) {
            for (int p = 0; p < slot.PortCount; ++p) {
                const PortRecord& port = checkedAt(slot.Port, p);
                if (port.PortType != kIntercomPortType) continue;
                for (int a = 0; a < port.AddressCount; ++a) {
                    const DeviceRecord& station = checkedAt(port.Device, a);
                    // Stations whose input lies beyond InputCount are left out, and if two
                    // stations name the same input the later one in the walk wins. With InputCount
                    // 4 and a single station of input 2 and output 7, entry 2 becomes 7 and the
                    // other three keep kReserved14.
                    if (station.Input < s.InputCount) checkedAt(stations, station.Input) = station.Output;
                }
            }
        }
    }
    FrameBuilder b(msgIcomChannel);
    b.u7(0).u14(CheckedField14(s.InputCount));
    // The position in the list is the input number, so entries without a station have to be sent
    // too.
    for (int output : stations) b.u14(CheckedField14(output));
    return b.finish();
}

void SendClientTransitionControl(Model& model, Ports& io, int slot) {
    // A bare {slot} would pick this overload again and recurse, hence the named vector.
    SendClientTransitionControl(model, io, std::vector<int>{slot});
}

void SendClientTransitionControl(Model& model, Ports& io, const std::vector<int>& clientSlots, SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending Transition Control"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToEachClient(model, io, BuildClientTransitionControl(model), clientSlots, reqTransitionControls, cursor);
    });
}

void SendClientIcomChannels(Model& model, Ports& io) {
    // Takes no slot: the recipients are chosen by their pending reqIcomAssoc request.
    trap(io.log, QStringLiteral("Error Sending Icom Stations"), QStringLiteral("Switcher Message Error"),
         [&] { SendToClients(model, io, BuildClientIcomChannels(model), ClientRecipients::Pending(reqIcomAssoc)); });
}
