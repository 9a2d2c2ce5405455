#include "demo/demo_mode.h"

#include <QFileInfo>
#include <algorithm>

#include "base/runtime_error.h"
#include "server/server_context.h"
#include "demo/demo_config_file.h"
#include "demo/demo_setup_file.h"
#include "storage/event_lines.h"
#include "model/state_picture.h"

namespace {

constexpr int kLabelledLocations = 256;   // location and console labels 0 to 255
constexpr int kBlankShows = 200;          // show labels 0 to 199
constexpr int kConsolesReset = 256;       // console records 0 to 255; 256 is left alone
constexpr int kLvdsTimeSlots = 32;        // inputs carried by one card's LVDS bus
constexpr int kChannelsPerSlot = 32;      // first channel of a card: 544 x frame + 32 x slot
constexpr int kChannelsPerFrame = 544;
constexpr int kConsoleSlotsPerFrame = 20; // console number of a card: 20 x frame + slot
constexpr qint16 kDisplayListItemNone = 255;

// Starting values of a simulated switcher's clock and gain offsets.
constexpr qint16 kDemoClockSource = 2;
constexpr quint8 kDemoClockRate = 20;
constexpr qint16 kDemoInputGainOffset = 40;
constexpr qint16 kDemoOutputGainOffset = -40;

const QString kNotDefined = QStringLiteral("Not Defined");

bool IsTolvexFamily(int type) { return type == swTolvex || type == swMereth; }

template <class T>
void CreateAnew(std::vector<T>& table, int n) {
    std::vector<T>(static_cast<size_t>(std::max(n, 0))).swap(table);
}

// Location, show and console labels and the console records of a Tolvex or
// Mereth system.
void WriteTolvexFamilyDefaults(StatePicture& s) {
    for (int n = 0; n < kLabelledLocations; ++n) {
        checkedAt(s.LocationLabels, n) = DemoLabel("Location ", n + 1, 3);
        checkedAt(s.LocationSortOrder, n) = static_cast<qint16>(n);
    }
    for (int n = 0; n < kBlankShows; ++n) {
        ShowAlphaRecord& show = checkedAt(s.ShowAlphaTable, n);
        show.ShowLabel = DemoLabel("Blank", n + 1, 3);
        show.ShowValue1 = DemoNone;
    }
    for (int n = 0; n < kConsolesReset; ++n) {
        checkedAt(s.ConsoleLabels, n) = DemoLabel("Console ", n + 1, 3);
        checkedAt(s.ConsoleSortOrder, n) = static_cast<qint16>(n);
        ConsoleConfigRecord& c = checkedAt(s.ConsoleConfigTable, n);
        c.ConsoleWord = 0;
        c.OperationOptions = 0;
        for (qint16* channel : {&c.ConsoleLocation, &c.Mic, &c.Speakers, &c.TBSource, &c.TBBusLocation,
                                &c.CueSource, &c.CueSpeaker, &c.CueBus, &c.HPSource, &c.HPBus, &c.HPOut,
                                &c.TimerStart, &c.TimerStop, &c.TimerHold, &c.TimerReset, &c.TimerExtStart,
                                &c.AuxInt1, &c.AuxInt2, &c.AuxInt3, &c.AuxInt4})
            *channel = DemoNone;
        c.Meters.fill(DemoNone);
        c.DimValue = 0;
        c.SourceOption = 0;
        c.AuxByte2 = c.AuxByte3 = c.AuxByte4 = 255;
    }
}

// Every source and destination display list named and filled with one
// empty item per eight channels.
void WriteDemoDisplayLists(StatePicture& s) {
    auto fill = [](std::vector<DisplayList>& lists, int channelCount) {
        const int items = DisplayListItemLimit(channelCount);
        for (int n = 0; n < DisplayListCount; ++n) {
            DisplayList& list = checkedAt(lists, n);
            list.ListName = DemoLabel("Display List ", n + 1, 3);
            list.ItemCount = static_cast<qint16>(items);
            list.ListItems.assign(static_cast<size_t>(items), kDisplayListItemNone);
        }
    };
    fill(s.SourceDisplayLists, s.InputCount);
    fill(s.DestinationDisplayLists, s.OutputCount);
}

// Each card with inputs carries them on its own LVDS bus (the slot number),
// one time slot per input.
void WriteDemoLvdsMap(StatePicture& s) {
    for (int f = 0; f < s.FrameCount; ++f) {
        const FrameRecord& frame = checkedAt(s.FrameTable, f);
        for (int slot = 0; slot < SlotsPerFrame; ++slot) {
            const int first = frame.Slot[static_cast<size_t>(slot)].FirstInput;
            if (first == DemoNone) continue;
            for (int t = 0; t < kLvdsTimeSlots; ++t) {
                LvdsMapRecord& r = checkedAt(s.LvdsMapTable, first + t);
                r.LvdsBus = static_cast<quint8>(slot);
                r.LvdsTimeSlot = static_cast<quint8>(t);
                r.LvdsState = 1;
                r.LvdsFrame = static_cast<quint8>(f);
                r.LvdsExternal = 0;
            }
        }
    }
}

// A card of a built-in system: on line, present, "Not Defined".
SlotRecord& PlaceCard(FrameRecord& frame, int slot, qint16 cardType, quint8 portCount) {
    SlotRecord& s = checkedAt(frame.Slot, slot);
    s.State = DemoOnLine;
    s.Status = DemoPresent;
    s.VersionText = kNotDefined;
    s.CardType = cardType;
    s.PortCount = portCount;
    s.FirstInput = s.FirstOutput = s.FirstOpto = s.FirstRelay = DemoNone;
    return s;
}

// A port that carries console modules: on line, four default addresses.
void PrepareModulePort(PortRecord& port, qint16 portType) {
    port.State = DemoOnLine;
    port.AddressCount = 4;
    port.PortType = portType;
    for (int d = 0; d < 4; ++d) SetDemoDeviceDefaults(checkedAt(port.Device, d));
}

// The frame of a built-in Tolvex-family system: one frame, sized, on line.
FrameRecord& PrepareSingleFrame(ServerContext& ctx, qint16 frameType) {
    ctx.state.FrameCount = 1;
    SizeFrameTable(ctx, ctx.io.log, 1);
    FrameRecord& frame = checkedAt(ctx.state.FrameTable, 0);
    frame.State = DemoOnLine;
    frame.Status = DemoPresent;
    frame.SlotCount = SlotsPerFrame;
    frame.FrameType = frameType;
    return frame;
}

// The five modules of a console's control section, whose types differ from
// the input modules around them.
void PlaceControlModules(PortRecord& consoleControlPort, PortRecord& controlPort) {
    checkedAt(consoleControlPort.Device, 3).DeviceType = ModuleConsoleControl;
    checkedAt(controlPort.Device, 0).DeviceType = ModuleRemoteControl;
    checkedAt(controlPort.Device, 1).DeviceType = ModuleReturn;
    checkedAt(controlPort.Device, 2).DeviceType = ModuleStudioMonitor;
    checkedAt(controlPort.Device, 3).DeviceType = ModuleControlRoom;
}

}  // namespace

int DemoChannelCount(int switcherType) {
    switch (switcherType) {
    case swTolvex: return 320;
    case swMereth: return 64;
    case swBrenfo: return 256;
    case swSaldin: return 32;
    default: return -1;
    }
}

QString DemoLabel(const char* prefix, int number, int digits) {
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(number, digits, 10, QLatin1Char('0'));
}

void SetDemoDeviceDefaults(DeviceRecord& d) {
    d.State = DemoOnLine;
    d.Status = DemoPresent;
    d.DeviceType = DeviceTypeNone;
    d.VersionText = kNotDefined;
    for (qint16* field : {&d.Input, &d.Output, &d.Opto, &d.Relay, &d.Console, &d.DeviceId1, &d.DeviceId2,
                          &d.DeviceLocation, &d.SupplementalInput, &d.Aux1, &d.Aux2, &d.Aux3, &d.Aux4, &d.Aux5,
                          &d.Aux6, &d.Aux7, &d.Aux8, &d.MixMinusOnLine, &d.MixMinusOffline})
        *field = DemoNone;
    d.InputDisplayList = 0;
    d.OutputDisplayList = 0;
    d.Template = 0;
    d.SupplementalValue = 0;
    d.ExtraByte1 = 0;
    d.ExtraByte2 = 0;
    d.KeyCount = 0;
}

void WriteDemoChannelDefaults(StatePicture& s) {
    CreateAnew(s.SourceLabels, s.InputCount);
    CreateAnew(s.SourceSortOrder, s.InputCount);
    CreateAnew(s.DestinationLabels, s.OutputCount);
    CreateAnew(s.DestinationSortOrder, s.OutputCount);
    for (int i = 0; i < s.InputCount; ++i) {
        const QString label = DemoLabel("Inpt", i + 1, 4);
        s.SourceLabels[static_cast<size_t>(i)] = label;
        s.SourceSortOrder[static_cast<size_t>(i)] = static_cast<qint16>(i);
        checkedAt(s.SourceLinks, i) = 0;
        checkedAt(s.InputChannelTable, i).LocalLabel = label;
        checkedAt(s.OptoLabels, i) = DemoLabel("Opto", i + 1, 4);
        checkedAt(s.OptoSortOrder, i) = static_cast<qint16>(i);
    }
    s.SourceLabelsByNumber = s.SourceLabels;
    const QByteArray nothingInhibited(std::max<int>(s.InputCount, 0), '0');
    for (int o = 0; o < s.OutputCount; ++o) {
        const QString label = DemoLabel("Out", o + 1, 4);
        s.DestinationLabels[static_cast<size_t>(o)] = label;
        s.DestinationSortOrder[static_cast<size_t>(o)] = static_cast<qint16>(o);
        checkedAt(s.DestinationLinks, o) = 0;
        checkedAt(s.OutputChannelTable, o).LocalLabel = label;
        checkedAt(s.RelayLabels, o) = DemoLabel("Rlay", o + 1, 4);
        checkedAt(s.RelaySortOrder, o) = static_cast<qint16>(o);
        checkedAt(s.InhibitMaps, o) = nothingInhibited;
        CrosspointRecord& x = checkedAt(s.CrosspointMap, o);
        x.SumCount = 0;
        x.PriorityLevel = 0;
        x.SourceGain[0] = UnityGain;
    }
    s.DestinationLabelsByNumber = s.DestinationLabels;
}

void WriteDemoChannelStartValues(StatePicture& s, int firstInput, int firstOutput) {
    for (int i = std::max(firstInput, 0); i < s.InputCount; ++i) {
        GainRecord& g = checkedAt(s.InputGainTable, i);
        g.FirstStageGain = g.SecondStageGain = UnityGain;
        // The opto configuration table ends at 8192: optos above it have no
        // configuration to reset.
        if (static_cast<size_t>(i) >= s.OptoConfigTable.size()) continue;
        RelayOptoRecord& opto = s.OptoConfigTable[static_cast<size_t>(i)];
        opto.Input = opto.Output = opto.Associated = DemoNone;
    }
    for (int o = std::max(firstOutput, 0); o < s.OutputCount; ++o) {
        GainRecord& g = checkedAt(s.OutputGainTable, o);
        g.FirstStageGain = g.SecondStageGain = UnityGain;
    }
}

void BuildTolvexDemoSystem(ServerContext& ctx) {
    enum class Ports { Untouched, Modules, NoAddresses };
    struct CardPlan {
        int firstSlot, lastSlot;
        qint16 cardType;
        bool inputs, outputs, optosAndRelays;
        quint8 portCount;
        Ports ports;
    };
    static constexpr CardPlan kPlan[] = {
        {0, 5, 6010, true, true, true, 17, Ports::Modules},
        {6, 8, 7220, true, true, false, 32, Ports::Untouched},
        {9, 11, 7210, true, true, false, 32, Ports::Untouched},
        {12, 13, 4210, true, false, false, 32, Ports::Untouched},
        {14, 15, 4220, true, false, false, 32, Ports::Untouched},
        {16, 16, 2301, false, true, false, 8, Ports::Untouched},
        {17, 17, DemoNone, false, false, false, 16, Ports::Untouched},
        {18, 18, 2101, false, false, false, 16, Ports::Modules},
        {19, 19, 2020, false, false, false, 16, Ports::NoAddresses},
        {20, 20, 2030, false, false, false, 16, Ports::Untouched},
    };
    constexpr int frameIndex = 0;
    FrameRecord& frame = PrepareSingleFrame(ctx, swTolvex);
    int module = 1;
    for (const CardPlan& plan : kPlan) {
        for (int slot = plan.firstSlot; slot <= plan.lastSlot; ++slot) {
            SlotRecord& card = PlaceCard(frame, slot, plan.cardType, plan.portCount);
            const auto first = static_cast<qint16>(kChannelsPerFrame * frameIndex + kChannelsPerSlot * slot);
            if (plan.inputs) card.FirstInput = first;
            if (plan.outputs) card.FirstOutput = first;
            if (plan.optosAndRelays) card.FirstOpto = card.FirstRelay = first;
            if (plan.portCount == 17) checkedAt(card.Port, 16).Status = DemoPresent;
            if (plan.ports == Ports::NoAddresses)
                for (int p = 0; p < plan.portCount; ++p) checkedAt(card.Port, p).AddressCount = 0;
            if (plan.ports != Ports::Modules) continue;

            // One console per card: input modules on ports 0-9, turret modules
            // on ports 13 and up, numbered across the whole system; ports
            // 10-12 keep their default addresses.
            const auto console = static_cast<qint16>(kConsoleSlotsPerFrame * frameIndex + slot);
            for (int p = 0; p < plan.portCount; ++p) {
                PortRecord& port = checkedAt(card.Port, p);
                const bool controlPort = p >= 10 && p <= 12;
                PrepareModulePort(port, controlPort ? PortTypeStandard : PortTypeConsole);
                if (controlPort) continue;
                for (int d = 0; d < 4; ++d) {
                    DeviceRecord& device = checkedAt(port.Device, d);
                    device.DeviceType = p <= 9 ? ModuleInput : ModuleTurret;
                    device.KeyCount = p <= 9 ? 12 : 32;
                    device.DeviceId1 = static_cast<qint16>(module++);
                    device.Console = console;
                    device.DeviceLocation = console;
                }
            }
            PlaceControlModules(checkedAt(card.Port, 8), checkedAt(card.Port, 9));
        }
    }
}

void BuildMerethDemoSystem(ServerContext& ctx) {
    FrameRecord& frame = PrepareSingleFrame(ctx, swMereth);
    for (int slot = 0; slot <= 1; ++slot) {
        SlotRecord& card = PlaceCard(frame, slot, 6010, 17);
        card.FirstInput = card.FirstOutput = card.FirstOpto = card.FirstRelay =
            static_cast<qint16>(kChannelsPerSlot * slot);
        checkedAt(card.Port, 16).Status = DemoPresent;
        for (int p = 0; p <= 16; ++p)
            PrepareModulePort(checkedAt(card.Port, p), p <= 9 ? PortTypeConsole : PortTypeStandard);
    }
    // One console (number 1) of 24 modules on ports 0-5 of the first card.
    SlotRecord& card = checkedAt(frame.Slot, 0);
    for (int p = 0; p <= 5; ++p) {
        for (int d = 0; d < 4; ++d) {
            DeviceRecord& device = checkedAt(checkedAt(card.Port, p).Device, d);
            device.DeviceType = ModuleInput;
            device.KeyCount = 32;
            device.DeviceLocation = 1;
            device.Console = 1;
            device.DeviceId1 = static_cast<qint16>(5 * p + d + 1);
        }
    }
    PlaceControlModules(checkedAt(card.Port, 4), checkedAt(card.Port, 5));
    PortRecord& turretPort = checkedAt(card.Port, 16);
    turretPort.PortType = PortTypeConsole;
    checkedAt(turretPort.Device, 0).DeviceType = ModuleTurret;
}

void BuildBrenfoDemoSystem(ServerContext&) {
    // The Brenfo family brings its simulated inventory with its own set-up.
}

void BuildSaldinDemoSystem(ServerContext&) {
    // The Saldin family brings its simulated inventory with its own set-up.
}

void StartDemoMode(ServerContext& ctx) {
    trap(ctx, QStringLiteral("Error Starting Demo Mode"), QStringLiteral("File Error"), [&] {
        StatePicture& s = ctx.state;
        const int type = ctx.settings.SwitcherType;
        // The event log is off in demonstration mode: the line shows in the
        // activity list only.
        LogSerialMessage(ctx, QStringLiteral("Demo Mode"), ctx.settings.SerialPortNumber);

        const int channels = DemoChannelCount(type);
        if (channels >= 0) s.InputCount = s.OutputCount = static_cast<qint16>(channels);
        s.OptoCount = s.InputCount;  // optos are numbered over the inputs,
        s.RelayCount = s.OutputCount;  // relays over the outputs
        ResizeTolvexTables(ctx);
        WriteDemoChannelDefaults(s);
        WriteDemoChannelStartValues(s, 0, 0);
        if (IsTolvexFamily(type)) WriteTolvexFamilyDefaults(s);

        bool builtIn = true;
        switch (type) {
        case swTolvex:
            if (QFileInfo::exists(DemoConfigPath(ctx)) && LoadDemoConfig(ctx))
                builtIn = false;
            else if (QFileInfo::exists(DemoSetupPath(ctx)) && LoadDemoSetup(ctx))
                builtIn = false;
            else
                BuildTolvexDemoSystem(ctx);
            break;
        case swMereth: BuildMerethDemoSystem(ctx); break;
        case swBrenfo: BuildBrenfoDemoSystem(ctx); break;
        case swSaldin: BuildSaldinDemoSystem(ctx); break;
        default: break;
        }
        if (builtIn) {
            WriteDemoDisplayLists(s);
            if (type == swBrenfo || type == swSaldin) {
                for (CrosspointRecord& x : s.CrosspointMap) {  // every output fed from input 1
                    x.Source[0] = 0;
                    x.SumCount = 1;
                }
            }
        }

        s.ClockSource = kDemoClockSource;
        s.ClockRate = kDemoClockRate;
        s.InputGainOffset = kDemoInputGainOffset;
        s.OutputGainOffset = kDemoOutputGainOffset;
        // Nothing outstanding: the first switcher tick counts the picture complete.
        ctx.requests.InfoRequestMask1 = 0;
        ctx.requests.InfoRequestMask2 = 0;
        ctx.AwaitingSwitcherData = false;

        if (type == swTolvex) WriteDemoLvdsMap(s);
    });
}
