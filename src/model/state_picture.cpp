/*
 * Prepares the switcher state for a Tolvex or Mereth device and keeps its tables in step with the
 * channel counts. Each set-up first writes the counts, then creates the cleared tables, resizes
 * the kept ones and only then writes defaults, because every later step reads the counts or walks
 * tables sized by the step before. The resize can also run alone after a count has changed. The
 * frame functions work on the frame, slot, port and address tree, where the count stored at each
 * level limits how far a walk goes down.
 */
#include "model/state_picture.h"

#include "base/line_text.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/request_masks.h"
#include "model/table_sizing.h"

namespace {

// 0x3FFF is 16383, above the highest channel number of the 8196-channel set-up, so it cannot be
// taken for one of those channels; 0 would not do, since numbering starts there.
constexpr qint16 kNone = 0x3FFF;

// The tables a set-up creates anew with the current counts.
void CreateClearedTables(StatePicture& s, bool silenceDetectToo) {
    CreateAnew(s.SourceLabels, s.InputCount);
    CreateAnew(s.DestinationLabels, s.OutputCount);
    CreateAnew(s.InputChannelTable, s.InputCount);
    CreateAnew(s.OutputChannelTable, s.OutputCount);
    CreateAnew(s.LocationMuteTable, s.OutputCount);
    CreateAnew(s.SourceSortOrder, s.InputCount);
    CreateAnew(s.DestinationSortOrder, s.OutputCount);
    CreateAnew(s.OptoSortOrder, s.OptoCount);
    CreateAnew(s.RelaySortOrder, s.RelayCount);
    CreateAnew(s.TransitionTable, s.OutputCount);
    // Without this step the later resize keeps the silence-detect records that still fit, so their
    // earlier contents survive the set-up.
    if (silenceDetectToo) CreateAnew(s.SilenceDetectTable, s.OutputCount);
    CreateAnew(s.LocationLabels, kLocationTableSize);
    CreateAnew(s.ConsoleLabels, kLocationTableSize);
    CreateAnew(s.LocationSortOrder, kLocationTableSize);
    CreateAnew(s.ConsoleSortOrder, kLocationTableSize);
}

// Crosspoint records off with a unity first gain, unity gain stages, and
// (Tolvex) the mix-minus fields of every output set to none.
void WriteUnityGains(GainRecord& g) {
    g.FirstStageGain = kUnityGain;
    g.SecondStageGain = kUnityGain;
}

// The tables have just been sized to the counts, so every output has its
// records; the lazy tables write their untouched records once.
void WriteChannelDefaults(StatePicture& s, bool tolvex) {
    s.CrosspointMap.forEach([](CrosspointRecord& x) {
        x.SumCount = 0;
        // SourceGain[0] is exempt from the PlainInUse mark, so it is written without raising it. A
        // default for any later entry would need MarkEntryInUse, or emptying the record would miss
        // that entry.
        x.SourceGain[0] = kUnityGain;
    });
    s.OutputGainTable.forEach(WriteUnityGains);
    // The set-up has just created these records with 0 in every field, so none must be written
    // explicitly. Where the flag is false they stay at 0.
    if (tolvex) {
        s.OutputChannelTable.forEach([](OutputChannelRecord& c) {
            c.MixMinusSource = kNone;
            c.MixMinusOut = kNone;
            c.MmSource = kNone;
            c.MmMaster = kNone;
            c.MmExtra = kNone;
            c.MmConsole = kNone;
            c.MmId = kNone;
            c.MmState = 0;
        });
    }
    s.InputGainTable.forEach(WriteUnityGains);
}

// Button templates anew: every row one input, the template's own number.
void CreateButtonTables(StatePicture& s) {
    // The upload and live tables start alike. In template 5, for example, each of the 128 rows has
    // RowCount 1 and RowInputs[0] = 5.
    for (auto* table : {&s.ButtonTableUpload, &s.ButtonTable}) {
        CreateAnew(*table, kButtonTemplateCount);
        for (int t = 0; t < kButtonTemplateCount; ++t) {
            ButtonTemplateRow row;
            row.RowCount = 1;
            row.RowInputs[0] = static_cast<qint16>(t);
            CreateAnew((*table)[static_cast<size_t>(t)], kButtonRowCount, row);
        }
    }
    CreateAnew(s.ButtonEntryTable, kButtonTemplateCount);
    for (auto& entries : s.ButtonEntryTable) CreateAnew(entries, kButtonEntryCount);
    CreateAnew(s.GroupItemTable, kGroupItemCount);
}

// The device-ID table is sized by the constructor and not created anew by a set-up, so fields not
// written here, such as Present, keep their values when the set-up runs again.
void WriteDeviceIdDefaults(StatePicture& s) {
    s.DeviceIdTable.forEach([](DeviceIdRecord& d) {
        d.Source = kNone;
        d.Trim = kUnityGain;
        d.Fader = kUnityGain;
        d.Pan = kUnityGain;
        d.FxLocationValue = 0;
        d.FxLocationA = {127, 127};
        d.FxLocationB = {127, 127};
    });
}

void WriteShowAlphaDefaults(StatePicture& s) {
    for (int k = 0; k < kShowAlphaCount; ++k) {
        ShowAlphaRecord& r = s.ShowAlphaTable[static_cast<size_t>(k)];
        r.ShowLabel = QStringLiteral("Show") + ThreeDigits(k);
        r.ShowValue1 = kNone;
        r.ShowValue2 = 0;
        r.ShowValue3 = 0;
    }
}

// Trims every list of a display-list table to the items the channel count allows.
void LimitDisplayLists(std::vector<DisplayList>& lists, int channelCount) {
    const int limit = DisplayListItemLimit(channelCount);
    for (DisplayList& l : lists) {
        // ItemCount and the stored items are limited separately, as either may exceed the limit
        // alone. With 32 channels the limit is 4, so an ItemCount of 10 becomes 4; a shorter list
        // is not extended.
        if (l.ItemCount > limit) l.ItemCount = static_cast<qint16>(limit);
        if (l.ListItems.size() > static_cast<size_t>(limit)) ResizeKeeping(l.ListItems, limit);
    }
}

}  // namespace

qint16 PollRetryLimitFor(const Model& model, int limit) {
    // The product must fit qint16: 60 gives 6000 in a beta build, but a limit above 327 would pass
    // 32767.
    return static_cast<qint16>(model.BetaBuild ? limit * kBetaPollRetryFactor : limit);
}

// The parentheses matter for the vectors of numbers: SalvoSortOrder(1) is one element of value 0,
// while braces would make one element of value 1.
StatePicture::StatePicture()
    : SalvoLabels(1),
      SalvoSortOrder(1),
      SalvoEventTable(1),
      SalvoEventUpload(2),
      DeviceIdTable(kDeviceIdCount),
      ShowAlphaTable(kShowAlphaCount),
      FrameTable(kFrameTableSize),
      SourceDisplayLists(kDisplayListCount),
      DestinationDisplayLists(kDisplayListCount),
      RelayConfigTable(kRelayOptoTableSize),
      OptoConfigTable(kRelayOptoTableSize) {}

int DisplayListItemLimit(int channelCount) {
    if (channelCount <= 0) return 0;
    const int whole = channelCount / 8;
    const int rest = channelCount % 8;
    if (rest > 4) return whole + 1;
    // 28 channels give 3 rest 4, and 3 is odd, so the limit is 4; 36 give 4 rest 4 and stay at 4.
    // For 4 channels the result is 0, so a list holds nothing until there are 5.
    if (rest == 4) return whole + (whole % 2);  // a half goes to the even neighbour
    return whole;
}

// The source and destination labels and their sort orders are not resized here. The set-ups create
// them anew beforehand; any other caller that changes a count has to size them itself.
void ResizeTolvexTables(Model& model) {
    StatePicture& s = model.state;
    s.InhibitMaps.Resize(s.OutputCount);
    ResizeKeeping(s.CrosspointMap, s.OutputCount);
    ResizeKeeping(s.InputGainTable, s.InputCount);
    ResizeKeeping(s.OutputGainTable, s.OutputCount);
    ResizeKeeping(s.SourceLinks, s.InputCount);
    ResizeKeeping(s.DestinationLinks, s.OutputCount);
    ResizeKeeping(s.OptoLabels, s.OptoCount);
    ResizeKeeping(s.OptoSortOrder, s.OptoCount);
    ResizeKeeping(s.RelayLabels, s.RelayCount);
    ResizeKeeping(s.RelaySortOrder, s.RelayCount);
    ResizeKeeping(s.TemplateNumbers, s.OutputCount);
    ResizeKeeping(s.TransitionTable, s.OutputCount);
    ResizeKeeping(s.SilenceDetectTable, s.OutputCount);
    ResizeKeeping(s.InputChannelTable, s.InputCount);
    ResizeKeeping(s.OutputChannelTable, s.OutputCount);
    ResizeKeeping(s.ZorOutputAssocTable, s.OutputCount);
    ResizeKeeping(s.LocationMuteTable, s.OutputCount);

    // An inhibit row holds one value per input and a display list one item
    // per eight channels: both are held to the current counts whenever they
    // exceed them (after a shrink, and after a change of switcher type that
    // kept longer ones).
    s.InhibitMaps.LimitRows(s.InputCount);
    LimitDisplayLists(s.SourceDisplayLists, s.InputCount);
    LimitDisplayLists(s.DestinationDisplayLists, s.OutputCount);
}

void InitTolvexTables(Model& model) {
    StatePicture& s = model.state;
    s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = kTolvexChannelCount;
    CreateClearedTables(s, true);
    // Crosspoints, gains, links and inhibit rows are not among the tables created anew, so this
    // call is what gives them their size. It must precede the defaults, which reach only records
    // that exist.
    ResizeTolvexTables(model);
    WriteChannelDefaults(s, true);
    CreateButtonTables(s);
    WriteDeviceIdDefaults(s);
    WriteShowAlphaDefaults(s);
    FrameRecord& frame0 = checkedAt(s.FrameTable, 0);
    // A frame 0 with no slots means the state tables are not set up, so the slot count written
    // below also marks the set-up as done. Ports and address records are left to SizeFrameTable.
    frame0.State = 1;
    frame0.SlotCount = kSlotsPerFrame;
    s.PollRetryLimit = PollRetryLimitFor(model, kTolvexPollRetryLimit);
    LoadTolvexRequestWords(model.requests);
    // Only the counts are reset; the salvo tables keep their elements, so readers must go by the
    // counts.
    s.SalvoEventCount = 0;
    s.SalvoCount = 0;
}

void SetupMerethState(Model& model) {
    StatePicture& s = model.state;
    s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = kMerethChannelCount;
    CreateClearedTables(s, false);  // the resize sizes the silence-detect table
    ResizeTolvexTables(model);
    WriteChannelDefaults(s, false);
    CreateButtonTables(s);
    // Device-ID and show records are not written here, so those of an earlier Tolvex set-up
    // remain.
    FrameRecord& frame0 = checkedAt(s.FrameTable, 0);
    frame0.State = 1;
    frame0.SlotCount = 1;
    s.PollRetryLimit = PollRetryLimitFor(model, kMerethPollRetryLimit);
    LoadMerethRequestWords(model.requests);
    s.SalvoEventCount = 0;
    s.SalvoCount = 0;
}

void SizeFrameTable(Model& model, ErrorSink& log, int frameCount) {
    StatePicture& s = model.state;
    trap(log, QStringLiteral("Error Configuring Switcher Array"), QStringLiteral("Switcher Message Error"), [&] {
        // Set before the loop so that it holds even when a frame index fails. A frameCount of 0
        // gives 1 although no frame is sized, and 40000 is held to 32767 to fit qint16.
        s.FrameCount = static_cast<qint16>(frameCount > 1 ? qMin(frameCount, 32767) : 1);
        for (int f = 0; f < frameCount; ++f) {
            // With a frameCount of 14, frames 0 to 11 are sized, then index 12 raises and the trap
            // logs it; the sized frames stay as they are.
            FrameRecord& frame = checkedAt(s.FrameTable, f);
            frame.SlotCount = kSlotsPerFrame;
            for (SlotRecord& slot : frame.Slot) {
                slot.PortCount = kPortsPerSlot;
                for (PortRecord& port : slot.Port) {
                    port.Device.resize(kAddressesPerPort);
                    // Old address records keep their contents but are out of reach of walks that
                    // go by AddressCount, such as MarkSubtreeOffline, until the count is raised
                    // again.
                    port.AddressCount = 0;
                }
            }
        }
    });
}

void MarkSubtreeOffline(Model& model, int frame, int slot, int port, int level) {
    if (level < 1 || level > 3) return;
    FrameRecord& f = checkedAt(model.state.FrameTable, frame);
    // Both ranges exclude their end. Level 1 ignores slot and port and takes all slots in use;
    // level 2 ignores port; level 3 with slot 3 and port 5 visits just that port and leaves the
    // slot's own Status alone.
    int firstSlot = slot;
    int slotEnd = slot + 1;
    if (level == 1) {
        f.Status = kUnitOffLine;
        firstSlot = 0;
        slotEnd = f.SlotCount;
    }
    for (int si = firstSlot; si < slotEnd; ++si) {
        SlotRecord& sr = checkedAt(f.Slot, si);
        if (level != 3) sr.Status = kUnitOffLine;
        const int firstPort = level == 3 ? port : 0;
        const int portEnd = level == 3 ? port + 1 : sr.PortCount;
        for (int pi = firstPort; pi < portEnd; ++pi) {
            // If an index fails here, the exception leaves the units already visited marked off
            // line.
            PortRecord& pr = checkedAt(sr.Port, pi);
            pr.Status = kUnitOffLine;
            for (int a = 0; a < pr.AddressCount; ++a) checkedAt(pr.Device, a).Status = kUnitOffLine;
        }
    }
}

// The number is returned unchecked, so callers must index FrameTable through checkedAt.
int LocalFrame(const Model& model) { return model.state.LocalFrame; }

CrosspointLogFields CrosspointLogFieldsOf(const CrosspointRecord& record) {
    CrosspointLogFields f;
    // The whole tables are copied whatever the counts say, so the result no longer depends on the
    // record. With SumCount 3 and DspCount 1, the valid entries are Source[0], Source[1] and
    // DspSource[0].
    f.Source.assign(record.Source.begin(), record.Source.end());
    f.SumCount = record.SumCount;
    f.DspSource.assign(record.DspSource.begin(), record.DspSource.end());
    f.DspCount = record.DspCount;
    f.PriorityLevel = record.PriorityLevel;
    return f;
}
