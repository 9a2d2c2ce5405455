/*
 * Gives the state picture the fixed shape of a Brenfo system: channel tables, request masks,
 * button templates and the hardware inventory, all of it held in frame 0. SetupBrenfoState sets
 * the channel counts first, has the shared tables sized, then fills in the Brenfo values.
 * BuildBrenfoDemoInventory only marks slots, ports and devices of that same frame as there, so it
 * relies on set-up having created them.
 */
#include "switchers/brenfo/brenfo_setup.h"

#include <vector>

#include "base/runtime_error.h"
#include "model/demo_system.h"
#include "model/model.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/table_sizing.h"

namespace {

// A port with n devices: its address records exist (at least the eight every
// sized port has), its address count is n.
void SizePort(PortRecord& port, int n) {
    // The list only grows and n does not size it: a longer list keeps its length, and existing
    // records keep their contents.
    if (port.Device.size() < static_cast<size_t>(kAddressesPerPort)) port.Device.resize(kAddressesPerPort);
    // The count is kept in one byte, so n must stay within 0 to 255; 256 would be stored as 0.
    port.AddressCount = static_cast<quint8>(n);
}

void CreateButtonTables(StatePicture& s) {
    ButtonTemplateRow row;
    row.RowWord = 0;
    row.RowCount = 1;
    for (auto* table : {&s.ButtonTable, &s.ButtonTableUpload}) {
        CreateAnew(*table, kBrenfoTemplateCount);
        for (auto& rows : *table) {
            CreateAnew(rows, kBrenfoTemplateRowCount, row);
            // Row r starts out selecting input r, counted from 0, so the rows of each template run
            // through the first inputs in order.
            for (int r = 0; r < kBrenfoTemplateRowCount; ++r)
                rows[static_cast<size_t>(r)].RowInputs[0] = static_cast<qint16>(r);
        }
    }
}

void SetUpInventory(StatePicture& s) {
    // The whole system is frame 0, the frame the server is attached to; its
    // outputs are every output of the switcher, so the inhibit map is served
    // to clients for all of them.
    s.LocalFrame = 0;
    FrameRecord& frame = checkedAt(s.FrameTable, 0);
    frame.State = 1;
    frame.SlotCount = kSlotsPerFrame;
    frame.ChannelFirst = 0;
    frame.ChannelLast = static_cast<qint16>(kBrenfoChannelCount);

    SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
    controller.State = 1;
    controller.PortCount = kBrenfoControllerPorts;
    for (int p = 0; p < kBrenfoControllerPorts; ++p)
        SizePort(checkedAt(controller.Port, p), kBrenfoControllerPortDevices);

    // Each Brenfo frame is kept as one slot of frame 0, slot f for frame f. State is not set in
    // this loop; the demonstration sets it for these slots.
    for (int f = 0; f < kBrenfoFrames; ++f) {
        SlotRecord& slot = checkedAt(frame.Slot, f);
        slot.PortCount = kBrenfoFramePorts;
        for (int p = 0; p < kBrenfoFramePorts; ++p) {
            PortRecord& port = checkedAt(slot.Port, p);
            SizePort(port, kBrenfoFramePortDevices);
            port.PortType = kBrenfoFramePortType;
        }
    }
    for (int slot = kBrenfoFirstInputSlot; slot <= kBrenfoLastInputSlot; ++slot) {
        checkedAt(frame.Slot, slot).State = 1;
        checkedAt(frame.Slot, slot).CardType = kBrenfoInputModuleCard;
    }
    for (SlotRecord& slot : frame.Slot) slot.VersionCount = 0;
}

}  // namespace

void SetupBrenfoState(Model& model) {
    StatePicture& s = model.state;
    // ResizeTolvexTables is given nothing but the model, so the counts have to be in place before
    // it runs.
    s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = kBrenfoChannelCount;
    ResizeTolvexTables(model);
    const int n = kBrenfoChannelCount;
    CreateAnew(s.SourceLabels, n);
    CreateAnew(s.DestinationLabels, n);
    CreateAnew(s.SourceSortOrder, n);
    CreateAnew(s.DestinationSortOrder, n);
    CreateAnew(s.OptoLabels, n);
    CreateAnew(s.RelayLabels, n);
    CreateAnew(s.OptoSortOrder, n);
    CreateAnew(s.RelaySortOrder, n);
    CreateAnew(s.SourceLinks, n);
    CreateAnew(s.DestinationLinks, n);
    // Assigning a new map before sizing it keeps inhibits of an earlier set-up from surviving.
    s.InhibitMaps = InhibitMap();
    s.InhibitMaps.Resize(n);
    CreateAnew(s.TemplateNumbers, n, kBrenfoTemplateNumber);
    CreateAnew(s.CrosspointMap, n);

    s.PollRetryLimit = PollRetryLimitFor(model, kBrenfoPollRetryLimit);
    RequestMasks& m = model.requests;
    // Both masks start equal, but ApplyRequestGiveUps clears only InfoRequestMask, so
    // AllRequestMask keeps the full set.
    m.InfoRequestMask = m.AllRequestMask = RequestWords(kBrenfoRequestWord1, 0, 0, 0, 0);

    // One source per output gives each output 4 bytes in lxptmap.ndf, a count and a source, after
    // 3 leading bytes. SaveSoftPanelTake relies on this: the source of output 2 is at 5 + 4 x 2 =
    // 13.
    s.CrosspointMap.forEach([](CrosspointRecord& x) {
        x.SumCount = 1;
        x.SourceGain[0] = kUnityGain;
    });
    CreateButtonTables(s);
    SetUpInventory(s);
    s.SalvoCount = 0;
    s.SalvoEventCount = 0;
}

void BuildBrenfoDemoInventory(Model& model) {
    FrameRecord& frame = checkedAt(model.state.FrameTable, 0);
    for (int f = 0; f < kBrenfoFrames; ++f) {
        checkedAt(frame.Slot, f).State = kDemoOnLine;
        checkedAt(frame.Slot, f).Status = kDemoPresent;
    }
    // SetUpInventory has already set the controller slot's own State, so only its ports are marked
    // here.
    SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
    for (int p = 0; p < kBrenfoControllerPorts; ++p) checkedAt(controller.Port, p).State = kDemoOnLine;
    for (int f = 0; f < kBrenfoFrames; ++f)
        for (int p = 0; p < kBrenfoFramePorts; ++p)
            for (int d = 0; d < kBrenfoFramePortDevices; ++d)
                checkedAt(checkedAt(checkedAt(frame.Slot, f).Port, p).Device, d).Status = kDemoPresent;
}
