/*
 * Relays a client's FX messages to the switcher and builds the FX tables that clients request. For
 * a client's message, the sub type selects a row that gives the event text and the table to ask
 * back. For a request, the code is turned into the sub type, and the builder fills one frame from
 * the model, each list preceded by its count so that a reader can walk it. All fields go through
 * the checked helpers, so a value out of range stops the build before anything is sent.
 */
#include "clients/client_fx.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/client_table.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

constexpr uint8_t msgFXConfig = 0xC5;
constexpr int kNoSecondLocation = 127;  // location byte A of location 1: none

struct ClientFxKind {
    int subType;
    const char* name;
    int askBack;  // the request code asked back after a client's change; -1 none
};

// clang-format off
constexpr ClientFxKind kClientFxKinds[] = {
    {0,   "FX Parameter Initialization", reqEffectParameterData},
    {5,   "Parameter Adjustment",        -1},
    {8,   "DSP Feedback Request",        -1},
    {10,  "DSP Effect Location",         reqDSPEffectLocation},
    {15,  "DSP Console Assignment",      reqDSPConsoleAssignment},
    {20,  "DSP FX Service Assignment",   reqEffectAssignments},
    {50,  "Plugin Allocation",           reqPluginAllocations},
    {90,  "Plugin Bundle",               -1},
    {100, "Bundle Compliment",           -1},
};
// clang-format on
constexpr ClientFxKind kUnknownFxKind{-1, "Unknown FX message\"", -1};

// A sub type without a row gets the unknown row, so its message is still routed and logged, with
// nothing asked back.
const ClientFxKind& ClientFxKindOf(int subType) {
    for (const ClientFxKind& k : kClientFxKinds)
        if (k.subType == subType) return k;
    return kUnknownFxKind;
}

// The way back from request code to sub type. It is kept apart from the table above because
// reqBundleInfo has to give 100, although the row of 100 asks nothing back. A code added to one
// usually needs a look at the other.
int SubTypeOf(int requestCode) {
    switch (requestCode) {
    case reqEffectParameterData: return 0;
    case reqPluginAllocations: return 50;
    case reqEffectAssignments: return 20;
    case reqBundleInfo: return 100;
    case reqDSPConsoleAssignment: return 15;
    case reqDSPEffectLocation: return 10;
    default: RaiseRuntimeError(kErrInvalidCall);
    }
}

void Byte(FrameBuilder& b, qint64 v) { b.u7(ClientField7(v)); }

// The first `count` items of an entry.
void Items(FrameBuilder& b, const FxSlotRecord& e, int count) {
    // The count comes from the entry's own words, so an entry that claims more items than it holds
    // raises an error instead of sending a short list.
    for (int m = 0; m < count; ++m) AppendField14(b, checkedAt(e.Items, m));
}

void SlotTables(FrameBuilder& b, const FrameRecord& frame, int requestCode) {
    // This count tells the reader how many slot blocks follow; a slot without entries still writes
    // its zero count, which keeps later slots in their places.
    Byte(b, frame.SlotCount);
    Byte(b, 0);  // first card
    for (int s = 0; s < frame.SlotCount; ++s) {
        const SlotRecord& slot = checkedAt(frame.Slot, s);
        switch (requestCode) {
        case reqPluginAllocations:
            AppendField14(b, slot.FxAllocationCount);
            for (int k = 0; k < slot.FxAllocationCount; ++k) {
                const FxSlotRecord& e = checkedAt(slot.FxAllocations, k);
                AppendField14(b, e.Word1);
                AppendField14(b, e.Word2);
                AppendField14(b, e.Word3);
                // Word3 goes out as a field and is also the number of items behind it: an
                // allocation with Word3 = 2 takes three words and two items, 10 bytes.
                Items(b, e, e.Word3);
            }
            break;
        case reqEffectAssignments:
            AppendField14(b, slot.FxAssignmentCount);
            for (int k = 0; k < slot.FxAssignmentCount; ++k) {
                const FxSlotRecord& e = checkedAt(slot.FxAssignments, k);
                AppendField14(b, e.Word1);
                AppendField14(b, e.Word2);
                AppendField14(b, e.Word3);
                AppendField14(b, e.Word4);
                // Here the fourth word is the item count, so an assignment with Word4 = 2 takes 12
                // bytes.
                Items(b, e, e.Word4);
            }
            break;
        default:  // console assignments
            // Ports, addresses and assignments nest, each level led by its own count; an address
            // without assignments still takes one byte.
            Byte(b, slot.PortCount);
            for (int p = 0; p < slot.PortCount; ++p) {
                const PortRecord& port = checkedAt(slot.Port, p);
                Byte(b, port.AddressCount);
                for (int a = 0; a < port.AddressCount; ++a) {
                    const DeviceRecord& d = checkedAt(port.Device, a);
                    Byte(b, d.DspAssignmentCount & 0x7F);
                    for (int g = 0; g < d.DspAssignmentCount; ++g) {
                        AppendField14(b, checkedAt(d.DspAssignmentWord1, g));
                        AppendField14(b, checkedAt(d.DspAssignmentWord2, g));
                    }
                }
            }
            break;
        }
    }
}

// Every effect location in use: location 0 of each effect number with a
// location, then its location 1 unless it has none.
template <class Visit>
void ForEachEffectLocation(const Model& model, Visit&& visit) {
    for (int u = 0; u < model.state.InputCount; ++u) {
        const DeviceIdRecord& d = checkedAt(model.state.DeviceIdTable, u);
        // A value of 0 leaves out both locations of the effect number, whatever their A and B
        // bytes hold.
        if (d.FxLocationValue == 0) continue;
        visit(u, d, 0);
        if (d.FxLocationA[1] != kNoSecondLocation) visit(u, d, 1);
    }
}

void EffectLocations(FrameBuilder& b, const Model& model) {
    int count = 0;
    // The count goes out ahead of the entries, so the table is walked twice. Using the same
    // visitor for both walks keeps the count equal to the entries written. With one effect number
    // unused, one with location 0 only and one with both, the count is 3, followed by 3 entries of
    // 8 bytes.
    ForEachEffectLocation(model, [&](int, const DeviceIdRecord&, int) { ++count; });
    AppendField14(b, count);
    ForEachEffectLocation(model, [&](int u, const DeviceIdRecord& d, int location) {
        AppendField14(b, 0);
        AppendField14(b, u);
        Byte(b, location);
        Byte(b, d.FxLocationValue);
        Byte(b, d.FxLocationA[static_cast<size_t>(location)]);
        Byte(b, d.FxLocationB[static_cast<size_t>(location)]);
    });
}

void Parameters(FrameBuilder& b, const Model& model) {
    // The count written is the constant while the loop takes the whole table, so FxParameterTable
    // must hold exactly kFxParameterCount records.
    AppendField14(b, kFxParameterCount);
    for (const FxParameterRecord& rec : model.state.FxParameterTable) {
        AppendField14(b, rec.EffectNumber);
        Byte(b, rec.ParameterCount);
        for (int p = 0; p < rec.ParameterCount; ++p) AppendField14(b, checkedAt(rec.Parameters, p));
    }
}

}  // namespace

void DecodeClientFXConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"FX Config Message", "Error Receiving DSP FX Config Message",
                                            kKVTMessageError, TolvexPolicy::Relay, FamilyPolicy::Drop, AskBack{},
                                            true};
    // clang-format on
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const ClientFxKind& kind = ClientFxKindOf(d.reader().byte(1));
        // Sub type 10 is logged as "Received DSP Effect Location" and asks that table back; sub
        // type 5 is logged and routed with no ask-back.
        d.route(QStringLiteral("Received ") + QString::fromLatin1(kind.name),
                kind.askBack >= 0 ? AskBack::Advanced(kind.askBack) : AskBack::Nothing());
    });
}

QByteArray BuildClientFXInfo(const Model& model, int requestCode) {
    FrameBuilder b(msgFXConfig);
    // Refuses an unknown request code at once, so the default case below is reached only for
    // plugin allocations, effect assignments and console assignments.
    b.u7(SubTypeOf(requestCode));
    // Looked up for every code, so an empty FrameTable also fails the effect locations and
    // parameters, which do not read the frame.
    const FrameRecord& frame = checkedAt(model.state.FrameTable, 0);
    switch (requestCode) {
    case reqBundleInfo:
        AppendField14(b, frame.BundleCount);
        // Each bundle entry is two words, so three bundles make a count and 12 bytes.
        for (int i = 0; i < frame.BundleCount; ++i) {
            const BundleEntry& e = checkedAt(frame.BundleList, i);
            AppendField14(b, e.Word1);
            AppendField14(b, e.Word2);
        }
        break;
    case reqDSPEffectLocation: EffectLocations(b, model); break;
    case reqEffectParameterData: Parameters(b, model); break;
    default: SlotTables(b, frame, requestCode); break;
    }
    return b.finish();
}

void SendClientFXInfo(Model& model, Ports& io, int requestCode) {
    trap(io.log, QStringLiteral("Error Sending Switcher Configuration"), QString::fromLatin1(kKVTMessageError), [&] {
        ClientRecipients to = ClientRecipients::Pending(requestCode);
        to.types = {ctKVT};  // FX tables go to router-control clients only
        // The table is built once, before the send begins, and all recipients get the same bytes;
        // a failed build is logged by the trap and reaches no client.
        SendToClients(model, io, BuildClientFXInfo(model, requestCode), to);
    });
}
