/*
 * Gives the state picture the fixed shape of a Saldin system. SetupSaldinState writes the channel
 * counts, sizes and recreates the tables, then fills in crosspoints, button templates and frame 0.
 * BuildSaldinDemoInventory is a later step: it only completes the card that WriteSaldinFrame laid
 * out, so it depends on set-up having run.
 */
#include "switchers/saldin/saldin_setup.h"

#include "base/runtime_error.h"
#include "model/model.h"
#include "model/state_picture.h"
#include "model/table_sizing.h"

namespace {

// Both button tables: 32 templates of 32 rows, row r one input (r).
void CreateSaldinButtonTables(StatePicture& s) {
    // Each table is built complete in a local vector and then swapped in, so the old contents go
    // away with the local and no earlier rows survive.
    for (auto* table : {&s.ButtonTable, &s.ButtonTableUpload}) {
        std::vector<LazyTable<ButtonTemplateRow>> templates(kSaldinTemplateCount);
        for (LazyTable<ButtonTemplateRow>& rows : templates) {
            rows.resize(kSaldinRowCount);
            for (int r = 0; r < kSaldinRowCount; ++r) {
                ButtonTemplateRow& row = rows[static_cast<size_t>(r)];
                row.RowWord = 0;
                row.RowCount = 1;
                row.RowInputs[0] = static_cast<qint16>(r);
            }
        }
        table->swap(templates);
    }
}

// Frame 0: one frame of 32 outputs with one controller card of 16 ports,
// two empty addresses on each, their type not defined yet.
void WriteSaldinFrame(StatePicture& s) {
    // FrameTable must already have an entry 0; this function does not size it, and checkedAt fails
    // otherwise.
    FrameRecord& f = checkedAt(s.FrameTable, 0);
    f.State = 1;
    f.SlotCount = 1;
    f.FrameType = kSaldinFrameType;
    // The switcher reports no frame description: its outputs are the local
    // frame's, first 0 and end 32, so the inhibit pages cover all of them.
    f.ChannelFirst = 0;
    f.ChannelLast = kSaldinChannelCount;
    SlotRecord& card = f.Slot[0];
    card.State = 1;
    card.PortCount = kSaldinPortCount;
    card.VersionCount = 0;
    for (int p = 0; p < kSaldinPortCount; ++p) {
        PortRecord& port = card.Port[static_cast<size_t>(p)];
        port.AddressCount = kSaldinAddressesPerPort;
        port.PortType = kSaldinPortTypeNone;
        // Replaces the device list with exactly two blank records. The demo inventory indexes
        // devices 0 and 1 and relies on this size.
        port.Device.assign(kSaldinAddressesPerPort, DeviceRecord{});
    }
}

}  // namespace

void SetupSaldinState(Model& model) {
    StatePicture& s = model.state;
    // The counts must be in place before ResizeTolvexTables, which receives only the model and
    // sizes the per-channel tables from it.
    s.InputCount = s.OutputCount = kSaldinChannelCount;
    s.OptoCount = s.InputCount;
    s.RelayCount = s.OutputCount;
    ResizeTolvexTables(model);
    for (auto* labels : {&s.SourceLabels, &s.DestinationLabels, &s.RelayLabels, &s.OptoLabels})
        CreateAnew(*labels, kSaldinChannelCount);
    for (auto* numbers : {&s.SourceSortOrder, &s.DestinationSortOrder, &s.RelaySortOrder, &s.OptoSortOrder,
                          &s.SourceLinks, &s.DestinationLinks, &s.TemplateNumbers, &s.TemplateNumbersUpload})
        CreateAnew(*numbers, kSaldinChannelCount);
    // A fresh map is assigned before sizing, so no inhibit from an earlier set-up can remain.
    s.InhibitMaps = InhibitMap();
    s.InhibitMaps.Resize(kSaldinChannelCount);
    CreateAnew(s.CrosspointMap, kSaldinChannelCount);

    s.PollRetryLimit = PollRetryLimitFor(model, kSaldinPollRetryLimit);
    RequestMasks& m = model.requests;
    m.InfoRequestMask = m.AllRequestMask = RequestWords(kSaldinRequestWord1, 0, 0, 0, 0);

    for (int o = 0; o < kSaldinChannelCount; ++o) {
        CrosspointRecord& x = s.CrosspointMap[static_cast<size_t>(o)];
        // Only the entry count and the gain are written; the source of entry 0 stays as the newly
        // created record has it, which is what feeds the output from input 1. Template 64 lies
        // outside the 0 to 31 range of the button tables.
        x.SumCount = 1;
        x.SourceGain[0] = kUnityGain;
        s.TemplateNumbers[static_cast<size_t>(o)] = kSaldinDefaultTemplate;
    }
    CreateSaldinButtonTables(s);
    WriteSaldinFrame(s);
    s.SalvoEventCount = 0;
    s.SalvoCount = 0;
}

void BuildSaldinDemoInventory(Model& model) {
    SlotRecord& card = checkedAt(model.state.FrameTable, 0).Slot[0];
    for (int p = 0; p < kSaldinPortCount; ++p) {
        PortRecord& port = card.Port[static_cast<size_t>(p)];
        // Port 5 gets outputs 10 and 11, and port 15 gets 30 and 31, so the 16 ports cover outputs
        // 0 to 31 once each.
        checkedAt(port.Device, 0).Output = static_cast<qint16>(2 * p);
        checkedAt(port.Device, 1).Output = static_cast<qint16>(2 * p + 1);
        port.State = 1;
        port.PortType = p >= kSaldinPortCount - 2 ? kSaldinPortTypeXY : kSaldinPortTypeSingle;
    }
}
