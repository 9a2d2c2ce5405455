// The switcher's DSP effects configuration (0xC5): effect parameters, the
// plugin allocations and effect assignments of the DSP cards, the DSP
// assignments of console modules, effect locations and the bundle list,
// plus reports (adjustments, feedback, plugin bundles) that are only passed
// on. Everything kept lives in frame 0 of the state picture, whatever frame
// a card sits in, and in the device-ID and effect-parameter tables.
#include <algorithm>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/data_walk.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"

namespace {

// Device IDs run from 0 to this value; EffectLocation tests against it so that one bad ID costs a
// log line and its own entry, not the rest of the message.
constexpr int kLastDeviceId = kDeviceIdCount - 1;
constexpr int kAdjustableParameters = 11;  // an adjustment sets parameters 0 to 10 only
// These three limits only decide when an error line is written. They do not shorten the loops,
// whose indexes are bounded by checkedAt on the tables themselves.
constexpr int kMaxSlots = kSlotsPerFrame;
constexpr int kMaxPorts = kPortsPerSlot;
constexpr int kMaxAddresses = kAddressesPerPort;

// Values of the byte after the command byte. It selects the name and request in FxKindOf and the
// walk in DecodeTolvexFXConfig, so a new sub-type needs a case in both.
enum FxSubType : int {
    kFxParameterInit = 0,
    kFxParameterAdjust = 5,
    kFxParameterAdjustStored = 6,
    kFxFeedback = 9,
    kFxEffectLocation = 10,
    kFxConsoleAssignment = 15,
    kFxServiceAssignment = 20,
    kFxPluginAllocation = 50,
    kFxPluginBundle = 90,
    kFxBundleList = 100,
};

// The name completes the "Received ..." line. The request picks the forwarding rule and is the one
// cleared after decoding; kNoRequestCode clears nothing.
struct FxKind {
    const char* name;
    int request;
};

// An unknown sub-type still gets a usable kind, so such a message is passed on and logged like the
// others while no table changes.
FxKind FxKindOf(int subType) {
    switch (subType) {
    case kFxParameterInit: return {"FX Parameter Initialization", reqEffectParameterData};
    case kFxParameterAdjust:
    case kFxParameterAdjustStored: return {"Parameter Adjustment", kNoRequestCode};
    case kFxFeedback: return {"DSP Feedback Message", kNoRequestCode};
    case kFxEffectLocation: return {"DSP Effect Location", reqDSPEffectLocation};
    case kFxConsoleAssignment: return {"DSP Console Assignment", reqDSPConsoleAssignment};
    case kFxServiceAssignment: return {"DSP FX Service Assignment", reqEffectAssignments};
    case kFxPluginAllocation: return {"Plugin Allocation", reqPluginAllocations};
    case kFxPluginBundle: return {"Plugin Bundle", reqPluginBundles};
    case kFxBundleList: return {"Bundle Compliment", reqBundleInfo};
    default: return {"Unknown FX message", kNoRequestCode};
    }
}

FrameRecord& Frame0(Model& model) { return checkedAt(model.state.FrameTable, 0); }

// Entries from position 512 on are read and skipped whole.
void ParameterInitialization(Model& model, DataWalk& w) {
    const int n = w.u14();
    for (int i = 0; i < n; ++i) {
        const int effect = w.u14();
        const int count = w.byte();
        // Tested before the entry touches its record, and also for entries past the end of the
        // table. Entries already stored from the same message stay.
        if (count > kFxParametersPerEffect) RaiseRuntimeError(kErrSubscript);
        w.need(2 * count);
        FxParameterRecord* rec =
            i < kFxParameterCount ? &model.state.FxParameterTable[static_cast<size_t>(i)] : nullptr;
        if (rec) {
            rec->EffectNumber = static_cast<qint16>(effect);
            rec->ParameterCount = static_cast<qint16>(count);
        }
        // The values are read even without a record, because the next entry starts right behind
        // them. Parameters at and above count keep their earlier values: a count of 3 rewrites
        // parameters 0 to 2 only.
        for (int p = 0; p < count; ++p) {
            const int value = w.u14();
            if (rec) rec->Parameters[static_cast<size_t>(p)] = static_cast<qint16>(value);
        }
    }
}

// Unlike the initialization, each entry names its table index and sends parameter and value pairs,
// so single parameters change and ParameterCount stays as it was. Only the stored form (6) comes
// here; form 5 is passed on without being kept.
void ParameterAdjustment(Model& model, DataWalk& w) {
    const int n = w.u14();
    for (int i = 0; i < n; ++i) {
        const int index = w.u14();
        const int effect = w.u14();
        const int pairs = w.byte();
        FxParameterRecord* rec =
            index < kFxParameterCount ? &model.state.FxParameterTable[static_cast<size_t>(index)] : nullptr;
        if (rec) rec->EffectNumber = static_cast<qint16>(effect);
        for (int p = 0; p < pairs; ++p) {
            const int parameter = w.u14();
            const int value = w.u14();
            // The pair has been consumed by now, so a parameter of 11 or more, or an index outside
            // the table, is dropped without shifting the pairs behind it.
            if (rec && parameter < kAdjustableParameters)
                rec->Parameters[static_cast<size_t>(parameter)] = static_cast<qint16>(value);
        }
    }
}

// Walked by its layout; nothing is kept.
void FeedbackWalk(DataWalk& w) {
    const int n = w.u14();
    for (int i = 0; i < n; ++i) {
        // The row count sits in bits 8 to 10 of the word: 0x0300 gives 3 rows.
        const int rows = (w.u14() >> 8) & 0x7;
        const int width = w.byte();
        w.byte();
        w.u14();
        // The low six bits are the column count and bit 6 marks columns packed as bits. A width of
        // 0x4A is 10 columns, rounded up to (10 + 6) / 7 = 2 bytes a row, so 3 rows skip 6 bytes.
        int columns = width & 0x3F;
        if (width & 0x40) columns = (columns + 6) / 7;  // bits, seven to a byte
        w.skip(static_cast<qint64>(rows) * columns);
    }
}

void EffectLocation(Model& model, Ports& io, DataWalk& w) {
    const int n = w.u14();
    for (int i = 0; i < n; ++i) {
        const int mode = w.u14();
        const int id = w.u14();
        const int location = w.byte();
        const int value = w.byte();
        const int a = w.byte();
        const int b = w.byte();
        // Both skips come after all 8 bytes of the entry have been read, which leaves the walk at
        // the start of the next one.
        if (mode != 0) continue;
        if (id > kLastDeviceId) {
            io.log.LogCondition(QStringLiteral("Invalid Device ID (%1), Effected ID Location").arg(id),
                                kSwitcherMessageError);
            continue;
        }
        DeviceIdRecord& rec = checkedAt(model.state.DeviceIdTable, id);
        // There is one value per device but an A and a B per location, so when a device appears
        // several times the last value wins while each location keeps its own pair.
        rec.FxLocationValue = static_cast<qint16>(value);
        checkedAt(rec.FxLocationA, location) = static_cast<quint8>(a);
        checkedAt(rec.FxLocationB, location) = static_cast<quint8>(b);
    }
}

void ReportSlotCount(Ports& io, int slotCount, const QString& location) {
    if (slotCount > kMaxSlots)
        io.log.WriteErrorLog(QStringLiteral("Invalid Slot Count (%1)").arg(slotCount), 0, location);
}

// The message nests slots, ports, addresses and assignments, each level led by its count. Only the
// first slot is sent as a number; ports and addresses are numbered from 0 by their order. Slots,
// ports and devices the message does not reach keep their records.
void ConsoleAssignment(Model& model, Ports& io, DataWalk& w) {
    const QString location = QStringLiteral("DSP Console Assignment Message");
    const int slotCount = w.byte();
    const int firstSlot = w.byte();
    ReportSlotCount(io, slotCount, location);
    FrameRecord& frame = Frame0(model);
    for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
        SlotRecord& slot = checkedAt(frame.Slot, s);
        const int ports = w.byte();
        if (ports > kMaxPorts) io.log.WriteErrorLog(QStringLiteral("Invalid Port Count (%1)").arg(ports), 0, location);
        for (int p = 0; p < ports; ++p) {
            const int addresses = w.byte();
            if (addresses > kMaxAddresses)
                io.log.WriteErrorLog(QStringLiteral("Invalid Address Count (%1)").arg(addresses), 0, location);
            for (int a = 0; a < addresses; ++a) {
                const int count = w.byte();
                DeviceRecord& device = checkedAt(checkedAt(slot.Port, p).Device, a);
                device.DspAssignmentCount = static_cast<qint16>(count);
                // Since a count of 0 leaves old words in the lists, readers must go by
                // DspAssignmentCount and not by the list sizes.
                if (count <= 0) continue;  // the lists keep what they held
                // An assignment is two 14-bit words of two bytes each, so a count of 3 needs 12
                // bytes.
                w.need(4 * static_cast<qint64>(count));
                device.DspAssignmentWord1.assign(static_cast<size_t>(count), 0);
                device.DspAssignmentWord2.assign(static_cast<size_t>(count), 0);
                for (int g = 0; g < count; ++g) {
                    device.DspAssignmentWord1[static_cast<size_t>(g)] = static_cast<qint16>(w.u14());
                    device.DspAssignmentWord2[static_cast<size_t>(g)] = static_cast<qint16>(w.u14());
                }
            }
        }
    }
}

// The effect assignments (three words and the item count in Word4) or the
// plugin allocations (two words and the item count in Word3) of each card.
void SlotLists(Model& model, Ports& io, DataWalk& w, bool assignments) {
    const int slotCount = w.byte();
    const int firstSlot = w.byte();
    ReportSlotCount(
        io, slotCount,
        assignments ? QStringLiteral("FX Assignment Message") : QStringLiteral("Plugin Assignment Message"));
    FrameRecord& frame = Frame0(model);
    for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
        const int n = w.u14();
        SlotRecord& slot = checkedAt(frame.Slot, s);
        (assignments ? slot.FxAssignmentCount : slot.FxAllocationCount) = static_cast<qint16>(n);
        // Entries at and beyond n are left as they were, so the slot's count says how many are
        // current.
        for (int k = 0; k < n; ++k) {
            FxSlotRecord& e = checkedAt(assignments ? slot.FxAssignments : slot.FxAllocations, k);
            e.Word1 = static_cast<qint16>(w.u14());
            e.Word2 = static_cast<qint16>(w.u14());
            // An allocation has no third word: its Word3 takes the item count below and its Word4
            // is not written. Before its items an assignment thus takes 8 bytes, an allocation 6.
            if (assignments) e.Word3 = static_cast<qint16>(w.u14());
            // The items must be there before the entry takes their count and
            // the list is sized by it.
            const int items = w.u14();
            w.need(2 * static_cast<qint64>(items));
            (assignments ? e.Word4 : e.Word3) = static_cast<qint16>(items);
            // The list keeps at least one element even for 0 items, and resize does not blank it.
            // The count word, not the size of Items, tells how many are valid.
            e.Items.resize(static_cast<size_t>(std::max(items, 1)));
            for (int m = 0; m < items; ++m) e.Items[static_cast<size_t>(m)] = static_cast<qint16>(w.u14());
        }
    }
}

void BundleList(Model& model, DataWalk& w) {
    const int n = w.u14();
    // Checked before anything is replaced, so a message too short for its count leaves the
    // previous bundle count and list together. Five bundles need 20 bytes.
    w.need(4 * static_cast<qint64>(n));
    FrameRecord& frame = Frame0(model);
    frame.BundleCount = static_cast<qint16>(n);
    // The old list is replaced whole; with n = 0 it holds one blank entry while BundleCount is 0.
    frame.BundleList.assign(static_cast<size_t>(std::max(n, 1)), BundleEntry{});
    for (int i = 0; i < n; ++i) {
        BundleEntry& e = frame.BundleList[static_cast<size_t>(i)];
        e.Word1 = static_cast<qint16>(w.u14());
        e.Word2 = static_cast<qint16>(w.u14());
    }
}

}  // namespace

// The order matters: checksum, pass-on, walk, log line, request. Clients get the message even if
// the walk then fails; a failure ends in the trap, keeps what was stored up to there and skips the
// log line and the clearing of the request. While frame 0 has no slots the message is not passed
// on either.
void DecodeTolvexFXConfig(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving FX Config Info"), kSwitcherMessageError, [&] {
        // Until the state tables are set up there is nowhere to keep it.
        if (message.isEmpty() || Frame0(model).SlotCount == 0) return;
        if (!ChecksumPasses(model, io, message, QStringLiteral("FX Configuration"), kNoRequestCode, ReRequest::None))
            return;
        const FrameReader r(io.log, message);
        const int subType = r.byte(1);
        const FxKind kind = FxKindOf(subType);
        io.clients.PassOn(message, fwd::FXConfig(kind.request));

        // Data starts behind the command byte and the sub-type.
        DataWalk w(r, 2);
        switch (subType) {
        case kFxParameterInit: ParameterInitialization(model, w); break;
        case kFxParameterAdjustStored: ParameterAdjustment(model, w); break;
        case kFxFeedback: FeedbackWalk(w); break;
        case kFxEffectLocation: EffectLocation(model, io, w); break;
        case kFxConsoleAssignment: ConsoleAssignment(model, io, w); break;
        case kFxServiceAssignment: SlotLists(model, io, w, true); break;
        case kFxPluginAllocation: SlotLists(model, io, w, false); break;
        case kFxBundleList: BundleList(model, w); break;
        default: break;  // passed on, not kept
        }

        const QString text = QStringLiteral("Received ") + QLatin1String(kind.name);
        // Feedback is shown as activity instead of being written as a switcher event.
        if (subType == kFxFeedback)
            io.log.ShowActivity(text,
                                QStringLiteral("Switcher COM") + QString::number(model.settings.SerialPortNumber));
        else
            io.log.LogSwitcherEvent(text);
        // Restoring clients are not marked: the engine serves them from the
        // tables once their reload runs.
        if (kind.request != kNoRequestCode) ClearRequest(model.requests, kind.request);
    });
}
