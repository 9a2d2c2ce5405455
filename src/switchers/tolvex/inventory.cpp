// The state, status and configuration messages of the frame inventory
// (layouts in inventory.h).
#include "switchers/tolvex/inventory.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/field_walk.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// Frame 0 without slotCount: the state tables are not set up, and the
// inventory decoders leave every message alone.
bool InventorySetUp(const Model& model) { return checkedAt(model.state.FrameTable, 0).SlotCount != 0; }

// These tests check the upper limit only. The indexes passed in count up from 0 or from a byte of
// the message, so none of them starts below zero.
bool StoredFrame(int f) { return f < kFrameTableSize; }
bool StoredSlot(int f, int s) { return StoredFrame(f) && s < kSlotsPerFrame; }
bool StoredPort(int f, int s, int p) { return StoredSlot(f, s) && p < kPortsPerSlot; }
// Each test includes the one for the level above, so a true result here also vouches for the
// frame, slot and port. The walks ask it before touching a record, and skip storing when it is
// false.
bool StoredAddress(int f, int s, int p, int a) { return StoredPort(f, s, p) && a < kAddressesPerPort; }

// Both lookups go through checkedAt, so callers test StoredSlot or StoredPort first. An index
// beyond a table would otherwise end the whole walk instead of passing over one unit.
SlotRecord& SlotOf(Model& model, int f, int s) { return checkedAt(checkedAt(model.state.FrameTable, f).Slot, s); }
PortRecord& PortOf(Model& model, int f, int s, int p) { return checkedAt(SlotOf(model, f, s).Port, p); }
// The address record; a frame that was never sized has none (Subscript
// out of range).
DeviceRecord& AddressOf(Model& model, int f, int s, int p, int a) {
    return checkedAt(PortOf(model, f, s, p).Device, a);
}

// The refused-value lines every inventory message writes, located by
// `name`. A value with bit 7 set, so reported, stands for the frame's own
// line when the frame is not passed on (NoteRefusedValue).
struct CountLines {
    // Held by reference, so a CountLines must not outlive the walk that builds it.
    Model& model;
    Ports& io;
    QString name;
    void refused(const QString& text, int value) const {
        io.log.WriteErrorLog(text + InParentheses(value), 0, name);
        NoteRefusedValue(model, value);
    }
    // The count checks only report. The walks still step through the full count sent, because
    // those entries take up bytes in the message and the units after them could not be found
    // otherwise. A count equal to the limit passes.
    void slotCount(int f, int count) const {
        if (count > kSlotsPerFrame) refused(QStringLiteral("Invalid Slot Count ") + UnitText(f), count);
    }
    void ports(int f, int s, int count) const {
        if (count > kPortsPerSlot) refused(QStringLiteral("Invalid port count ") + UnitText(f, s), count);
    }
    void addresses(int f, int s, int p, int count) const {
        if (count > kAddressesPerPort) refused(QStringLiteral("Invalid address count ") + UnitText(f, s, p), count);
    }
};

QString AddressText(int f, int s, int p, int a) {
    // The address is printed as it is counted in the message, with nothing added.
    return UnitText(f, s, p) + QStringLiteral(" A:") + QString::number(a);
}

// ---- State ---------------------------------------------------------------------

void WalkStates(Model& model, Ports& io, const FrameReader& r) {
    // Records nest without separators: a frame, slot or port gives its state, the number of
    // children and the first child's index, one byte each, followed by the children, and an
    // address is a single state byte. One frame with one slot, one port and two addresses takes 3
    // + 3 + 3 + 2 = 11 bytes from offset 4.
    StatePicture& st = model.state;
    const CountLines counts{model, io, QStringLiteral("State Message")};
    auto invalid = [&](const QString& unit, int state) {
        // Reporting and storing are separate decisions. A state of 2 is reported here, while
        // whether it is kept depends on FitsSevenBits further down.
        if (state > 1) counts.refused(QStringLiteral("Invalid state ") + unit, state);
    };
    FieldWalk w(r, 4);
    const int frames = r.byte(2);
    // Only a frame's own state is bounded by the frames in use.
    const int framesInUse = std::min<int>(st.FrameCount, kFrameTableSize);
    for (int f = 0; f < frames; ++f) {
        // All three bytes are read before any test. Every level does the same, so a unit that is
        // not stored still moves the cursor on and the next one is read from the right place.
        const int state = w.byte();
        const int slotCount = w.byte();
        const int firstSlot = w.byte();
        invalid(UnitText(f), state);
        counts.slotCount(f, slotCount);
        if (f < framesInUse && FitsSevenBits(state)) {
            FrameRecord& frame = st.FrameTable[static_cast<size_t>(f)];
            // The old state must be compared before it is overwritten on the next line. Only a
            // change from nonzero to 0 marks the units below; a frame that repeats state 0 leaves
            // them alone. The last argument gives the depth: 1 for a frame, 2 for a slot, 3 for a
            // port.
            if (state == 0 && frame.State != 0) MarkSubtreeOffline(model, f, 0, 0, 1);
            frame.State = static_cast<quint8>(state);
        }
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            const int slotState = w.byte();
            const int ports = w.byte();
            const int firstPort = w.byte();
            invalid(UnitText(f, s), slotState);
            counts.ports(f, s, ports);
            if (StoredSlot(f, s) && FitsSevenBits(slotState)) {
                SlotRecord& slot = SlotOf(model, f, s);
                // Going to 0 takes the slot's subtree offline. A change to any other value touches
                // Status only in demo mode, where the slot is put on line at once. Frames and
                // ports have no such demo step.
                if (slotState != slot.State) {
                    if (slotState == 0)
                        MarkSubtreeOffline(model, f, s, 0, 2);
                    else if (model.settings.DemoMode)
                        slot.Status = kUnitOnLine;
                }
                slot.State = static_cast<quint8>(slotState);
            }
            // Children are numbered from the first index sent, so firstPort 2 with 3 ports covers
            // 2, 3 and 4.
            for (int p = firstPort; p < firstPort + ports; ++p) {
                const int portState = w.byte();
                const int addresses = w.byte();
                const int firstAddress = w.byte();
                invalid(UnitText(f, s, p), portState);
                counts.addresses(f, s, p, addresses);
                if (StoredPort(f, s, p) && FitsSevenBits(portState)) {
                    PortRecord& port = PortOf(model, f, s, p);
                    if (portState == 0 && port.State != 0) MarkSubtreeOffline(model, f, s, p, 3);
                    port.State = static_cast<quint8>(portState);
                }
                for (int a = firstAddress; a < firstAddress + addresses; ++a) {
                    const int addressState = w.byte();
                    invalid(AddressText(f, s, p, a), addressState);
                    // An address has nothing beneath it, so its state is simply replaced and no
                    // subtree is marked.
                    if (StoredAddress(f, s, p, a) && FitsSevenBits(addressState))
                        AddressOf(model, f, s, p, a).State = static_cast<quint8>(addressState);
                }
            }
        }
    }
}

// ---- Status ----------------------------------------------------------------------

// Stores one unit's status; with detailed status logs (or in a beta build)
// a change is written as "Status Change S:4 P:3 (0)" first.
void StoreStatus(Model& model, Ports& io, quint8& stored, int status, const QString& unit) {
    // A refused status leaves the previous one in place and writes no change line.
    if (!FitsSevenBits(status)) return;
    // This has to run before the assignment below, which would make the two values equal. The
    // number logged is relative to kUnitOffLine, so an offline unit shows as (0).
    if ((model.settings.DetailedStatusLogs || model.BetaBuild) && status != stored)
        io.log.LogSwitcherEvent(QStringLiteral("Status Change ") + unit + QStringLiteral(" (") +
                                QString::number(status - kUnitOffLine) + QLatin1Char(')'));
    stored = static_cast<quint8>(status);
}

void WalkStatuses(Model& model, Ports& io, const FrameReader& r) {
    // The nesting is that of WalkStates, except that a slot carries a two-byte status word after
    // its status. A slot record is therefore 5 bytes, while frames and ports keep 3 and addresses
    // 1.
    const CountLines counts{model, io, QStringLiteral("Status Message")};
    auto invalid = [&](const QString& unit, int status) {
        // Just the two known values pass unreported. Another value is logged and can still be
        // stored if it fits seven bits.
        if (status != kUnitOffLine && status != kUnitOnLine)
            counts.refused(QStringLiteral("Invalid status ") + unit, status);
    };
    FieldWalk w(r, 4);
    const int frames = r.byte(2);
    for (int f = 0; f < frames; ++f) {
        const int status = w.byte();
        const int slotCount = w.byte();
        const int firstSlot = w.byte();
        invalid(UnitText(f), status);
        counts.slotCount(f, slotCount);
        // The limit here is the table size, not the number of frames in use as in WalkStates. The
        // frame's status is written directly rather than through StoreStatus, so its changes are
        // not logged.
        if (StoredFrame(f) && FitsSevenBits(status))
            checkedAt(model.state.FrameTable, f).Status = static_cast<quint8>(status);
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            const int slotStatus = w.byte();
            const int statusWord = w.word();
            const int ports = w.byte();
            const int firstPort = w.byte();
            invalid(UnitText(f, s), slotStatus);
            counts.ports(f, s, ports);
            // Slots and ports are shown counting from 1, so index 3 reads "S:4". Addresses are
            // appended below as sent.
            const QString slotUnit = QStringLiteral("S:") + QString::number(s + 1);
            if (StoredSlot(f, s)) {
                SlotRecord& slot = SlotOf(model, f, s);
                StoreStatus(model, io, slot.Status, slotStatus, slotUnit);
                // The status word is kept even when the slot's status was refused.
                slot.StatusWord = static_cast<qint16>(statusWord);
            }
            for (int p = firstPort; p < firstPort + ports; ++p) {
                const int portStatus = w.byte();
                const int addresses = w.byte();
                const int firstAddress = w.byte();
                invalid(UnitText(f, s, p), portStatus);
                counts.addresses(f, s, p, addresses);
                const QString portUnit = slotUnit + QStringLiteral(" P:") + QString::number(p + 1);
                if (StoredPort(f, s, p)) StoreStatus(model, io, PortOf(model, f, s, p).Status, portStatus, portUnit);
                for (int a = firstAddress; a < firstAddress + addresses; ++a) {
                    const int addressStatus = w.byte();
                    invalid(AddressText(f, s, p, a), addressStatus);
                    if (StoredAddress(f, s, p, a))
                        StoreStatus(model, io, AddressOf(model, f, s, p, a).Status, addressStatus,
                                    portUnit + QStringLiteral(" A:") + QString::number(a));
                }
            }
        }
    }
}

void StoreNetworkStatus(Model& model, const FrameReader& r) {
    NetworkStatusRecord& n = model.state.NetworkStatus;
    // Two single values and the unit count come first, then the units from byte 6. A unit is its
    // value, a pair count and 3 bytes per pair, so one with two pairs takes 2 + 2 * 3 = 8 bytes.
    n.FirstValue = static_cast<qint16>(r.byte(3));
    n.SecondValue = static_cast<qint16>(r.byte(4));
    const int units = r.byte(5);
    FieldWalk w(r, 6);
    for (int i = 0; i < units; ++i) {
        // No limit is tested beforehand: a unit or pair beyond its table ends the walk at
        // checkedAt, and what was stored before it stays. Entries past the counts sent keep their
        // earlier values.
        NetworkUnitRecord& unit = checkedAt(n.Units, i);
        unit.UnitValue = static_cast<qint16>(w.byte());
        const int pairs = w.byte();
        for (int j = 0; j < pairs; ++j) {
            checkedAt(unit.PairCode, j) = static_cast<qint16>(w.byte());
            checkedAt(unit.PairValue, j) = static_cast<qint16>(w.word());
        }
    }
}

// ---- Configuration -----------------------------------------------------------------

// A channel number of a configuration message: above 8196 and not 0x3FFF it
// is logged and taken as 0x3FFF.
qint16 ConfiguredChannel(Ports& io, int value, const QString& what, const QString& unit) {
    // 8196 is kept and 0x3FFF passes without a log line, while 9000 is logged and becomes 0x3FFF.
    // That value, 16383, still fits the qint16 returned.
    if (value > kHighestChannel && value != kReserved14) {
        io.log.WriteErrorLog(QStringLiteral("Invalid ") + what + QStringLiteral(" - ") + unit + QStringLiteral(" (") +
                                 QString::number(value) + QLatin1Char(')'),
                             0, QStringLiteral("Configuration"));
        return static_cast<qint16>(kReserved14);
    }
    return static_cast<qint16>(value);
}

struct ConfigWalk {
    // Added up from the counts inside the message, so it is complete only when the walk has ended.
    qint64 expectedLength = 0;
    // The slot's index within its frame, without saying which frame. Later frames overwrite it,
    // and it stays -1 when no slot was stored.
    int lastSlotStored = -1;
};

ConfigWalk WalkConfiguration(Model& model, Ports& io, const FrameReader& r) {
    const CountLines counts{model, io, QStringLiteral("Config Message")};
    ConfigWalk result;
    FieldWalk w(r, 4);
    const int frames = r.byte(2);
    // The 6 covers the four bytes before the walk and two after the data. Each frame adds 2, each
    // slot 10 (four words, port count, first port), each port 1 and each address 8. One frame with
    // one slot and two ports of one address each gives 6 + 2 + 10 + 2 + 16 = 36.
    result.expectedLength = 6 + 2 * static_cast<qint64>(frames);
    for (int f = 0; f < frames; ++f) {
        const int slotCount = w.byte();
        const int firstSlot = w.byte();
        counts.slotCount(f, slotCount);
        result.expectedLength += 10 * static_cast<qint64>(slotCount);
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            const bool stored = StoredSlot(f, s);
            if (stored) {
                const QString unit = UnitText(f, s);
                SlotRecord& slot = SlotOf(model, f, s);
                // Each word() call advances the cursor, so the order of these four statements is
                // the order of the fields in the message.
                slot.FirstInput = ConfiguredChannel(io, w.word(), QStringLiteral("first input"), unit);
                slot.FirstOutput = ConfiguredChannel(io, w.word(), QStringLiteral("first output"), unit);
                slot.FirstOpto = ConfiguredChannel(io, w.word(), QStringLiteral("first opto"), unit);
                slot.FirstRelay = ConfiguredChannel(io, w.word(), QStringLiteral("first relay"), unit);
                result.lastSlotStored = s;
            } else {
                // Passes over the four channel words of a slot that is not stored, so that its
                // port count is read from the right place.
                w.skip(8);
            }
            const int ports = w.byte();
            const int firstPort = w.byte();
            counts.ports(f, s, ports);
            if (stored) SlotOf(model, f, s).PortCount = static_cast<quint8>(ports);
            result.expectedLength += ports;
            for (int p = firstPort; p < firstPort + ports; ++p) {
                const int addresses = w.byte();
                counts.addresses(f, s, p, addresses);
                // A count above the limit leaves the earlier AddressCount standing, though its
                // entries are still walked below.
                if (StoredPort(f, s, p) && addresses <= kAddressesPerPort)
                    PortOf(model, f, s, p).AddressCount = static_cast<quint8>(addresses);
                result.expectedLength += 8 * static_cast<qint64>(addresses);
                // Unlike the state and status messages, this one sends no first address: addresses
                // count from 0.
                for (int a = 0; a < addresses; ++a) {
                    if (!StoredAddress(f, s, p, a)) {
                        w.skip(8);
                        continue;
                    }
                    const QString unit = AddressText(f, s, p, a);
                    DeviceRecord& d = AddressOf(model, f, s, p, a);
                    d.Input = ConfiguredChannel(io, w.word(), QStringLiteral("input"), unit);
                    d.Output = ConfiguredChannel(io, w.word(), QStringLiteral("output"), unit);
                    d.Opto = ConfiguredChannel(io, w.word(), QStringLiteral("opto"), unit);
                    d.Relay = ConfiguredChannel(io, w.word(), QStringLiteral("relay"), unit);
                }
            }
        }
    }
    return result;
}

}  // namespace

void DecodeTolvexSwitcherState(Model& model, Ports& io, const QByteArray& message) {
    // The empty test comes first, before anything looks into the message to find its entry.
    if (message.isEmpty() || !InventorySetUp(model)) return;
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // clang-format off
    const TolvexDecoderRow decoderRow{"Switcher State",  entry.request,  ReRequest::WhenNotOutstanding,
                                 ForwardRuleOf(entry), "Error Receiving State Message", "Tolvex Message Error"};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        WalkStates(model, io, d.reader());
        // Cleared after the walk, so a walk that fails part way leaves the request as it was.
        ClearRequest(model.requests, decoderRow.requestCode);
        d.event(QStringLiteral("Received State Message"));
    });
}

void DecodeTolvexSwitcherStatus(Model& model, Ports& io, const QByteArray& message) {
    if (message.isEmpty() || !InventorySetUp(model)) return;
    // Every sub-type re-requests and is passed on as the status.
    // clang-format off
    const TolvexDecoderRow decoderRow{"Switcher Status",        reqStatus, ReRequest::WhenNotOutstanding,
                                 ForwardRuleOf(TolvexEntryOf(message)), "Error Receiving Switcher Status Info",
                                 kSwitcherMessageError};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        // The second byte selects the layout. All sub-types share the row's reqStatus, but only
        // sub-type 0 clears it; sub-type 10 clears reqNetworkStatus instead.
        switch (r.byte(1)) {
        case 0:
            WalkStatuses(model, io, r);
            d.event(QStringLiteral("Received Status Message"));
            ClearRequest(model.requests, reqStatus);
            return;
        case 10:
            StoreNetworkStatus(model, r);
            d.event(QStringLiteral("Received Network Status Message"));
            ClearRequest(model.requests, reqNetworkStatus);
            return;
        default: return;  // passed on only
        }
    });
}

void DecodeTolvexSwitcherConfig(Model& model, Ports& io, const QByteArray& message) {
    if (message.isEmpty() || !InventorySetUp(model)) return;
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // clang-format off
    const TolvexDecoderRow decoderRow{"Switcher Config",    entry.request,  ReRequest::WhenNotOutstanding,
                                 ForwardRuleOf(entry), "Error Receiving Config Info", kSwitcherMessageError};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const ConfigWalk walk = WalkConfiguration(model, io, d.reader());
        // The length can be judged only after the walk has added up the counts. A mismatch is
        // logged and nothing more: the values stay stored and the request is still cleared below.
        if (message.size() != walk.expectedLength)
            d.io().log.WriteErrorLog(QStringLiteral("Config Length Error"), 0, d.name());
        // A restoring client skipped by the pass-on is served from the state
        // picture once a message has reached the last slot of a frame.
        if (walk.lastSlotStored == kSlotsPerFrame - 1 && d.forwarded().restoringSkipped)
            io.clientSide.ServeRestoringClients(model, io, decoderRow.requestCode);
        d.event(QStringLiteral("Received Config Message"));
        ClearRequest(model.requests, decoderRow.requestCode);
    });
}
