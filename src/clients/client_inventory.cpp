/*
 * Builds the switcher's inventory reports for clients and takes in the state, configuration and
 * description messages that clients send. Frames hold slots, slots hold ports and ports hold
 * addresses; WalkInventory visits that tree for the reports, and two hand-written walks read the
 * same nesting back from a message. Each sender builds its report from model.state and passes it
 * to SendToClients inside a trap. The state sender also makes sure that router-control clients
 * have had a description first, tracked by DescriptionSent. Client states are written straight
 * into the FrameTable, whereas a client configuration goes through a scratch record.
 */
#include "clients/client_inventory.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/family/client_frame_route.h"
#include "model/family/family_traits.h"
#include "model/family/table_uploads.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/settings.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgSwitcherState = 0xE1;
constexpr uint8_t msgSwitcherConfig = 0xE2;
constexpr uint8_t msgDescription = 0xE4;
// Shared by two reports that differ in the next byte: 0 from ReportHeader for the switcher status
// and kNetworkStatusReport for the network status.
constexpr uint8_t msgSwitcherStatus = 0xF0;

constexpr int kChannelRanges = 1;  // description sub-type
constexpr int kNetworkStatusReport = 10;
constexpr int kNetworkUnitsSent = 8;
// A text field's length byte is 7-bit.
constexpr int kLongestText = 0x7F;
// Stands in for an empty text, so such a field goes out with length 16 and never with length 0.
const QByteArray kNotDefined = QByteArrayLiteral("Not Defined     ");

const QString kStateMessage = QStringLiteral("State Message");

// A text field: length byte, then the characters. The length byte is 7-bit:
// a longer text does not fit the report (RaiseRuntimeError). A character
// beyond 7-bit ASCII goes as a blank.
void AppendText(FrameBuilder& b, const QString& text) {
    // Checked before any byte is added. 127 characters still fit; 128 raises, and the report being
    // built is abandoned.
    if (text.size() > kLongestText) RaiseRuntimeError(kErrInvalidCall);
    const QByteArray bytes = text.isEmpty() ? kNotDefined : FixedWidthText(text, static_cast<int>(text.size()));
    b.u7(static_cast<int>(bytes.size())).raw(bytes);
}

// The frames a report lists: FrameCount, at most the frame records held.
int ReportedFrames(const Model& model) {
    // A FrameCount of 5 with 3 records gives 3, and a negative count gives 0. Headers and loops
    // both use this function, so the count a report announces is the number of frames it lists.
    return std::clamp<int>(model.state.FrameCount, 0, static_cast<int>(model.state.FrameTable.size()));
}

// Walks the inventory in report order: frame(f), then for each of its
// SlotCount slots slot(f, s), for each of its PortCount ports port(...),
// and for each of its AddressCount addresses address(...). Counts beyond
// the records raise "Subscript out of range".
template <class Frame, class Slot, class Port, class Address>
void WalkInventory(const Model& model, Frame&& frame, Slot&& slot, Port&& port, Address&& address) {
    const LazyTable<FrameRecord, 1>& frames = model.state.FrameTable;
    for (int f = 0; f < ReportedFrames(model); ++f) {
        // Needs no checked access because ReportedFrames never exceeds the table size. The counts
        // below come from the records themselves and have no such bound, hence checkedAt.
        const FrameRecord& fr = frames[static_cast<size_t>(f)];
        // A parent is reported before its children, which lets a reader of the message know each
        // count before the entries it covers. The callbacks append to a builder, so a raise
        // partway discards the unfinished report.
        frame(fr);
        for (int s = 0; s < fr.SlotCount; ++s) {
            const SlotRecord& sr = checkedAt(fr.Slot, s);
            slot(sr);
            for (int p = 0; p < sr.PortCount; ++p) {
                const PortRecord& pr = checkedAt(sr.Port, p);
                port(pr);
                for (int a = 0; a < pr.AddressCount; ++a) address(checkedAt(pr.Device, a));
            }
        }
    }
}

FrameBuilder ReportHeader(uint8_t command, const Model& model) {
    FrameBuilder b(command);
    // The bytes after the command are 0, the frame count and the first frame.
    // DecodeClientSwitcherState reads the last two at offsets 2 and 3.
    b.u7(0).u7(ReportedFrames(model)).u7(0);
    return b;
}

// The slot walk of a client's state message: frames, cards, ports and
// addresses of the message, their states stored; returns the length the
// counts give. The checksum and end byte may be read as data (a short
// message is a runtime error only past them).
qint64 StoreClientStates(Model& model, const FrameReader& r, int frames, int firstFrame) {
    // Six fixed bytes, then three per frame, slot and port and one per address. One frame with one
    // slot, one port and two addresses gives 6 + 3 + 3 + 3 + 2 = 17.
    qint64 expected = 3 * static_cast<qint64>(frames) + 6;
    int pos = 4;
    for (int f = firstFrame; f < firstFrame + frames; ++f) {
        FrameRecord& frame = checkedAt(model.state.FrameTable, f);
        // States are stored as they are read. If a later index or read raises, or the length turns
        // out wrong, the ones already written stay in the model.
        frame.State = r.byte(pos);
        const int slotCount = r.byte(pos + 1);
        const int firstSlot = r.byte(pos + 2);
        pos += 3;
        expected += 3 * static_cast<qint64>(slotCount);
        // Slots, ports and addresses are numbered from the first index given in the message, so a
        // client can send part of a list. An index beyond the records raises and ends the walk.
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            SlotRecord& slot = checkedAt(frame.Slot, s);
            slot.State = r.byte(pos);
            const int portCount = r.byte(pos + 1);
            const int firstPort = r.byte(pos + 2);
            pos += 3;
            expected += 3 * static_cast<qint64>(portCount);
            for (int p = firstPort; p < firstPort + portCount; ++p) {
                PortRecord& port = checkedAt(slot.Port, p);
                port.State = r.byte(pos);
                const int addressCount = r.byte(pos + 1);
                const int firstAddress = r.byte(pos + 2);
                pos += 3;
                expected += addressCount;
                for (int a = firstAddress; a < firstAddress + addressCount; ++a)
                    checkedAt(port.Device, a).State = r.byte(pos++);
            }
        }
    }
    return expected;
}

// A client's configuration for a Brenfo or Saldin switcher, decoded into
// the scratch record (every frame of the message into the same record);
// returns the length the counts give. The addresses of each port are
// numbered from the card's first-port number.
qint64 DecodeSlotConfiguration(FrameRecord& scratch, const FrameReader& r) {
    const int frames = r.byte(2);
    // Six fixed bytes, then 2 per frame, 10 per slot, 1 per port and 8 per address. One frame with
    // one slot, one port and two addresses gives 6 + 2 + 10 + 1 + 16 = 35.
    qint64 expected = 2 * static_cast<qint64>(frames) + 6;
    int pos = 4;
    for (int f = 0; f < frames; ++f) {
        const int slotCount = r.byte(pos);
        const int firstSlot = r.byte(pos + 1);
        pos += 2;
        expected += 10 * static_cast<qint64>(slotCount);
        // With several frames, the later ones overwrite this count and any slots they share with
        // earlier frames.
        scratch.SlotCount = static_cast<quint8>(slotCount);
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            // Only the slots named in the message are changed; the others keep what an earlier
            // message left in the scratch record.
            SlotRecord& card = checkedAt(scratch.Slot, s);
            card.FirstInput = static_cast<qint16>(r.u14(pos));
            card.FirstOutput = static_cast<qint16>(r.u14(pos + 2));
            card.FirstOpto = static_cast<qint16>(r.u14(pos + 4));
            card.FirstRelay = static_cast<qint16>(r.u14(pos + 6));
            const int portCount = r.byte(pos + 8);
            const int firstPort = r.byte(pos + 9);
            pos += 10;
            expected += portCount;
            card.PortCount = static_cast<quint8>(portCount);
            for (int p = firstPort; p < firstPort + portCount; ++p) {
                PortRecord& port = checkedAt(card.Port, p);
                const int addressCount = r.byte(pos);
                pos += 1;
                expected += 8 * static_cast<qint64>(addressCount);
                // A count of 0 leaves the old Device entries in place. AddressCount is then 0, and
                // a walk that goes by that count does not reach them.
                if (addressCount != 0) port.Device.resize(static_cast<size_t>(addressCount));
                port.AddressCount = static_cast<quint8>(addressCount);
                for (int a = firstPort; a < firstPort + addressCount; ++a) {
                    DeviceRecord& d = checkedAt(port.Device, a);
                    d.Input = static_cast<qint16>(r.u14(pos));
                    d.Output = static_cast<qint16>(r.u14(pos + 2));
                    d.Opto = static_cast<qint16>(r.u14(pos + 4));
                    d.Relay = static_cast<qint16>(r.u14(pos + 6));
                    pos += 8;
                }
            }
        }
    }
    return expected;
}

}  // namespace

// ---- Reports ---------------------------------------------------------------------
//
// States, statuses and the network status are bytes of the state picture
// (from the switcher, a client or DemoConfig.sav); each goes out as the 7
// bits its field carries, so no report holds a byte with bit 7 set.

QByteArray BuildClientSwitcherState(const Model& model) {
    // The 0 written after each count is the first-index field that StoreClientStates reads, since
    // a report lists everything from index 0. The two functions describe the same layout, so a
    // change to one must be made in the other.
    FrameBuilder b = ReportHeader(msgSwitcherState, model);
    WalkInventory(
        model, [&](const FrameRecord& f) { b.u7(f.State & 0x7F).u7(f.SlotCount).u7(0); },
        [&](const SlotRecord& s) { b.u7(s.State & 0x7F).u7(s.PortCount).u7(0); },
        [&](const PortRecord& p) { b.u7(p.State & 0x7F).u7(p.AddressCount).u7(0); },
        [&](const DeviceRecord& d) { b.u7(d.State & 0x7F); });
    return b.finish();
}

QByteArray BuildClientSwitcherConfig(const Model& model) {
    // Same nesting as the state report but without state bytes, and a port has only its address
    // count, with no first index. DecodeSlotConfiguration reads this layout.
    FrameBuilder b = ReportHeader(msgSwitcherConfig, model);
    WalkInventory(
        model, [&](const FrameRecord& f) { b.u7(f.SlotCount).u7(0); },
        [&](const SlotRecord& s) {
            // Four 14-bit words, the port count and the first port make the 10 bytes per slot that
            // the decoder counts.
            b.u14(ClientField14(s.FirstInput)).u14(ClientField14(s.FirstOutput)).u14(ClientField14(s.FirstOpto));
            b.u14(ClientField14(s.FirstRelay)).u7(s.PortCount).u7(0);
        },
        [&](const PortRecord& p) { b.u7(p.AddressCount); },
        [&](const DeviceRecord& d) {
            b.u14(ClientField14(d.Input))
                .u14(ClientField14(d.Output))
                .u14(ClientField14(d.Opto))
                .u14(ClientField14(d.Relay));
        });
    return b.finish();
}

QByteArray BuildClientDescription(const Model& model) {
    FrameBuilder b(msgDescription);
    // The order differs from ReportHeader: sub-type, first frame, then frame count. Each frame
    // adds two 14-bit fields, so two frames give 4 + 8 + 2 = 14 bytes.
    b.u7(kChannelRanges).u7(0).u7(ReportedFrames(model));
    for (int f = 0; f < ReportedFrames(model); ++f) {
        const FrameRecord& frame = model.state.FrameTable[static_cast<size_t>(f)];
        b.u14(ClientField14(frame.ChannelFirst)).u14(ClientField14(frame.ChannelLast));
    }
    return b.finish();
}

QByteArray BuildClientVersionInfo(const Model& model) {
    FrameBuilder b = ReportHeader(msgVersion, model);
    WalkInventory(
        model, [&](const FrameRecord& f) { b.u14(ClientField14(f.FrameType)).u7(f.SlotCount).u7(0); },
        [&](const SlotRecord& s) {
            // A slot's size varies here: each text brings its own length byte, and the version
            // entries come between the slot's own text and its port count. A reader has to step
            // through them to find the ports.
            b.u14(ClientField14(s.CardType));
            AppendText(b, s.VersionText);
            b.u7(s.VersionCount).u7(0);
            // VersionCount is not limited to the entries held; a count beyond them raises and no
            // report is built.
            for (int v = 0; v < s.VersionCount; ++v) {
                const VersionEntry& e = checkedAt(s.Version, v);
                b.u14(ClientField14(e.Word));
                AppendText(b, e.Text);
            }
            b.u7(s.PortCount).u7(0);
        },
        [&](const PortRecord& p) { b.u14(ClientField14(p.PortType)).u7(p.AddressCount).u7(0); },
        [&](const DeviceRecord& d) {
            b.u14(ClientField14(d.DeviceType));
            AppendText(b, d.VersionText);
        });
    return b.finish();
}

QByteArray BuildClientSwitcherStatus(const Model& model) {
    FrameBuilder b = ReportHeader(msgSwitcherStatus, model);
    // Follows the state report, with Status in place of State and an extra 14-bit StatusWord per
    // slot, which makes a slot entry five bytes instead of three.
    WalkInventory(
        model, [&](const FrameRecord& f) { b.u7(f.Status & 0x7F).u7(f.SlotCount).u7(0); },
        [&](const SlotRecord& s) { b.u7(s.Status & 0x7F).u14(ClientField14(s.StatusWord)).u7(s.PortCount).u7(0); },
        [&](const PortRecord& p) { b.u7(p.Status & 0x7F).u7(p.AddressCount).u7(0); },
        [&](const DeviceRecord& d) { b.u7(d.Status & 0x7F); });
    return b.finish();
}

QByteArray BuildClientNetworkStatus(const Model& model) {
    // Has a fixed shape and does not walk the inventory: two values, then a fixed number of units,
    // each with the same number of code and value pairs.
    const NetworkStatusRecord& n = model.state.NetworkStatus;
    FrameBuilder b(msgSwitcherStatus);
    b.u7(kNetworkStatusReport).u7(1).u7(n.FirstValue & 0x7F).u7(n.SecondValue & 0x7F).u7(kNetworkUnitsSent);
    for (int u = 0; u < kNetworkUnitsSent; ++u) {
        // Units is indexed without a check, so it must hold at least kNetworkUnitsSent records;
        // the same goes for the pair arrays and kNetworkPairCount.
        const NetworkUnitRecord& unit = n.Units[static_cast<size_t>(u)];
        b.u7(unit.UnitValue & 0x7F).u7(kNetworkPairCount);
        for (int k = 0; k < kNetworkPairCount; ++k)
            b.u7(unit.PairCode[static_cast<size_t>(k)] & 0x7F)
                .u14(ClientField14(unit.PairValue[static_cast<size_t>(k)]));
    }
    return b.finish();
}

// ---- Senders ----------------------------------------------------------------------

void SendClientDescription(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Description"), QString::fromLatin1(kKVTMessageError), [&] {
        if (io.family().traits().RelaysRawBytes()) return;  // pass-through: the server describes nothing
        const QByteArray message = BuildClientDescription(model);
        SendToClients(model, io, message, ClientRecipients::RouterControl(reqDescription));
        // While the link flag is not 1 no client is marked as described, so
        // SendClientSwitcherState will try again for it on its next call.
        if (model.SwitcherLinkFlags[0] != 1) return;
        // The recipients of the walk: a send never admits a client, and a
        // client released by its send is no longer in use.
        const int bound = std::min<int>(model.ClientSlotCount, static_cast<int>(model.ClientTable.size()) - 1);
        for (int s = 1; s <= bound; ++s) {
            ClientInfo& c = model.ClientTable[static_cast<size_t>(s)];
            if (c.InUse && c.Admitted && c.ClientType == ctKVT) c.DescriptionSent = true;
        }
    });
}

void SendClientSwitcherState(Model& model, Ports& io) {
    const QString category = QString::fromLatin1(kKVTMessageError);
    // Three separate traps, so the log tells a failed description, a failed build and a failed
    // send apart. Each step runs only if the one before it succeeded.
    const bool described = trap(io.log, QStringLiteral("Error Sending State to KVT - Socket Error "), category, [&] {
        const int bound = model.ClientSlotCount;
        for (int s = 1; s <= bound && s < static_cast<int>(model.ClientTable.size()); ++s) {
            const ClientInfo& c = model.ClientTable[static_cast<size_t>(s)];
            // One call can mark several router-control clients, so later turns of the loop often
            // find the flag already set. SendClientDescription has its own trap and logs its own
            // failures.
            if (c.Admitted && c.ClientType == ctKVT && !c.DescriptionSent) SendClientDescription(model, io);
        }
    });
    if (!described) return;
    QByteArray message;
    // The message is complete before any client is sent to, so an inventory whose counts do not
    // match its records sends nothing.
    if (!trap(io.log, QStringLiteral("Error Sending State to KVT - Decode Error "), category,
              [&] { message = BuildClientSwitcherState(model); }))
        return;
    trap(io.log, QStringLiteral("Error Sending State to KVT - Socket Error 2"), category,
         [&] { SendToClients(model, io, message, ClientRecipients::RouterControl(reqState)); });
}

void SendClientSwitcherConfig(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Switcher Configuration"), QString::fromLatin1(kKVTMessageError), [&] {
        // The report is built as an argument, before SendToClients starts. A value that does not
        // fit its field therefore raises with nothing sent.
        SendToClients(model, io, BuildClientSwitcherConfig(model), ClientRecipients::RouterControl(reqConfiguration));
    });
}

void SendClientVersionInfo(Model& model, Ports& io) {
    // Version information is addressed with AllClients, where the other inventory reports go to
    // RouterControl recipients only.
    trap(io.log, QStringLiteral("Error Sending Version Info"), QString::fromLatin1(kKVTMessageError),
         [&] { SendToClients(model, io, BuildClientVersionInfo(model), ClientRecipients::AllClients(reqVersion)); });
}

void SendClientSwitcherStatus(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Status"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToClients(model, io, BuildClientSwitcherStatus(model), ClientRecipients::RouterControl(reqStatus));
    });
}

void SendClientNetworkStatus(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Network Status"), QString::fromLatin1(kKVTMessageError), [&] {
        // Has its own request code, although the message shares its command byte with the switcher
        // status.
        SendToClients(model, io, BuildClientNetworkStatus(model), ClientRecipients::RouterControl(reqNetworkStatus));
    });
}

// ---- Decoders ---------------------------------------------------------------------

void DecodeClientSwitcherState(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"State Message",     "Error Receiving State Message", kKVTMessageError,
                                            TolvexPolicy::Relay, FamilyPolicy::Action,            AskBack::Nothing(),
                                            true};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(kStateMessage, [&] {
            const FrameReader r = d.reader();
            const int frames = r.byte(2);
            const int firstFrame = r.byte(3);
            // Tested before anything is stored. With FrameCount 4, first frame 2 and 3 frames, the
            // sum 5 is too large and the message is refused as a whole.
            if (firstFrame + frames > model.state.FrameCount) {
                d.protocolError(QStringLiteral("Frame Size"), kStateMessage);
                return;
            }
            // The length is known only after the walk, when the states are already stored. A
            // mismatch is therefore reported but does not stop the upload or the event line below.
            if (message.size() != StoreClientStates(model, r, frames, firstFrame))
                d.protocolError(QString::fromLatin1(kKVTMessageLengthError), kStateMessage);
            // The upload gets no message, only the model, so it must come after the states have
            // been stored.
            io.family().uploads().SwitcherState(model, io);
            d.event(QStringLiteral("Received State Message"));
        });
    });
}

void DecodeClientSwitcherConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // Does the steps of RunClientDecoder by hand, because here the family decides before the
    // checksum is tested. The order is gate, family, checksum, decode, keep.
    trap(io.log, QStringLiteral("Error Receiving Config Message"), QString::fromLatin1(kKVTMessageError), [&] {
        // While the gate is closed the message is ignored without a log line.
        if (!ClientFrameGateOpen(model)) return;
        const QString eventText = QStringLiteral("Config Message");
        switch (io.family().clientRoute().clientFrames()) {
        case ClientFrames::Relayed:
            // Relayed as it came, checksum and all: the switcher judges it.
            if (RelayUnchanged(model, io, message)) ClientEventLine(model, io, slot, eventText);
            return;
        case ClientFrames::Parsed: break;
        case ClientFrames::None: return;
        }
        if (!ClientChecksumPasses(io, message, slot, eventText)) return;
        StatePicture& s = model.state;
        const FrameReader r(io.log, message);
        // Decoding into the scratch record keeps SaldinSlotConfig untouched if the message raises
        // partway. A wrong length is only logged; the decoded values are still used.
        if (message.size() != DecodeSlotConfiguration(s.SaldinSlotConfigNew, r))
            io.log.WriteErrorLog(QString::fromLatin1(kKVTMessageLengthError), slot,
                                 QStringLiteral("Configuration Message"));
        // Only a family whose port map is built from it keeps a client's slot
        // configuration.
        if (!io.family().clientRoute().KeepsClientSlotConfiguration()) return;
        ClientEventLine(model, io, slot, eventText);
        // Only slot 0 of the scratch record is taken over. If the message did not name slot 0,
        // this copies what the scratch record already held there.
        s.SaldinSlotConfig = s.SaldinSlotConfigNew.Slot[0];
    });
}

// Nothing in the message is read into the model. The row alone settles what happens: relayed for a
// switcher that takes client messages, dropped for the other families.
void DecodeClientDescription(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"Description Message", "Error Receiving Description Message",
                                            kKVTMessageError,      TolvexPolicy::Relay,
                                            FamilyPolicy::Drop,    AskBack::Nothing(),
                                            true};
    // clang-format on
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("Description Message"));
}
