/*
 * Fills the state picture with a built-in one-frame system, along with default labels, console
 * settings and an LVDS map. Each of the two system builders sizes the frame table, places cards in
 * slots, prepares the ports of console cards and then gives their modules types, numbers and a
 * console. The LVDS map is worked out from the first inputs recorded on the cards, so it has to be
 * written after a builder has run. The label and console defaults do not depend on the frame and
 * can be written before or after it.
 */
#include "switchers/tolvex/tolvex_demo.h"

#include "base/runtime_error.h"
#include "model/demo_system.h"
#include "model/model.h"
#include "model/state_picture.h"

namespace {

constexpr int kLabelledLocations = 256;  // location and console labels 0 to 255
constexpr int kBlankShows = 200;         // show labels 0 to 199
constexpr int kConsolesReset = 256;      // console records 0 to 255; 256 is left alone
constexpr int kLvdsTimeSlots = 32;       // inputs carried by one card's LVDS bus

const QString kNotDefined = QStringLiteral("Not Defined");

// A card of a built-in system: on line, present, "Not Defined".
SlotRecord& PlaceCard(FrameRecord& frame, int slot, qint16 cardType, quint8 portCount) {
    SlotRecord& s = checkedAt(frame.Slot, slot);
    s.State = kDemoOnLine;
    s.Status = kDemoPresent;
    s.VersionText = kNotDefined;
    s.CardType = cardType;
    s.PortCount = portCount;
    // A card in slot 0 really does start at channel 0, so a card without channels needs this
    // separate marker. Callers overwrite the ones that apply, and WriteDemoLvdsMap skips a card
    // whose FirstInput still holds it.
    s.FirstInput = s.FirstOutput = s.FirstOpto = s.FirstRelay = kDemoNone;
    return s;
}

// A port that carries console modules: on line, four default addresses.
void PrepareModulePort(PortRecord& port, qint16 portType) {
    port.State = kDemoOnLine;
    port.AddressCount = 4;
    port.PortType = portType;
    // Defaults go in first; the builders set module types and numbers afterwards, so a port must
    // not be prepared again once its modules are placed.
    for (int d = 0; d < 4; ++d) SetDemoDeviceDefaults(checkedAt(port.Device, d));
}

// The frame of a built-in Tolvex-family system: one frame, sized, on line.
FrameRecord& PrepareSingleFrame(Model& model, ErrorSink& log, qint16 frameType) {
    model.state.FrameCount = 1;
    // The table must have room for the frame before entry 0 is looked up below.
    SizeFrameTable(model, log, 1);
    FrameRecord& frame = checkedAt(model.state.FrameTable, 0);
    frame.State = kDemoOnLine;
    frame.Status = kDemoPresent;
    frame.SlotCount = kSlotsPerFrame;
    frame.FrameType = frameType;
    return frame;
}

// The five modules of a console's control section, whose types differ from
// the input modules around them.
void PlaceControlModules(PortRecord& consoleControlPort, PortRecord& controlPort) {
    // The last module of one port and all four of the next make five in a row. Only the type is
    // replaced, so numbers, key counts and consoles given earlier remain.
    checkedAt(consoleControlPort.Device, 3).DeviceType = kModuleConsoleControl;
    checkedAt(controlPort.Device, 0).DeviceType = kModuleRemoteControl;
    checkedAt(controlPort.Device, 1).DeviceType = kModuleReturn;
    checkedAt(controlPort.Device, 2).DeviceType = kModuleStudioMonitor;
    checkedAt(controlPort.Device, 3).DeviceType = kModuleControlRoom;
}

}  // namespace

void WriteTolvexFamilyDefaults(StatePicture& s) {
    for (int n = 0; n < kLabelledLocations; ++n) {
        // Labels count from 1 and table entries from 0, so entry 255 carries number 256.
        checkedAt(s.LocationLabels, n) = DemoLabel("Location ", n + 1, 3);
        // Entry n sorts at place n, which agrees with the labels because their numbers rise with
        // the index.
        checkedAt(s.LocationSortOrder, n) = static_cast<qint16>(n);
    }
    for (int n = 0; n < kBlankShows; ++n) {
        ShowAlphaRecord& show = checkedAt(s.ShowAlphaTable, n);
        show.ShowLabel = DemoLabel("Blank", n + 1, 3);
        show.ShowValue1 = kDemoNone;
    }
    for (int n = 0; n < kConsolesReset; ++n) {
        checkedAt(s.ConsoleLabels, n) = DemoLabel("Console ", n + 1, 3);
        checkedAt(s.ConsoleSortOrder, n) = static_cast<qint16>(n);
        ConsoleConfigRecord& c = checkedAt(s.ConsoleConfigTable, n);
        c.ConsoleWord = 0;
        c.OperationOptions = 0;
        // The fields are reached through their addresses so that one value can go to the whole
        // list. A field added to the record is not reset until it is listed here too.
        for (qint16* channel : {&c.ConsoleLocation, &c.Mic,        &c.Speakers,  &c.TBSource,  &c.TBBusLocation,
                                &c.CueSource,       &c.CueSpeaker, &c.CueBus,    &c.HPSource,  &c.HPBus,
                                &c.HPOut,           &c.TimerStart, &c.TimerStop, &c.TimerHold, &c.TimerReset,
                                &c.TimerExtStart,   &c.AuxInt1,    &c.AuxInt2,   &c.AuxInt3,   &c.AuxInt4})
            *channel = kDemoNone;
        c.Meters.fill(kDemoNone);
        c.DimValue = 0;
        c.SourceOption = 0;
        c.AuxByte2 = c.AuxByte3 = c.AuxByte4 = 255;
    }
}

// Relies on FrameCount and the cards' FirstInput being set already. Rows of inputs that no card
// carries are left as they were.
void WriteDemoLvdsMap(StatePicture& s) {
    for (int f = 0; f < s.FrameCount; ++f) {
        const FrameRecord& frame = checkedAt(s.FrameTable, f);
        for (int slot = 0; slot < kSlotsPerFrame; ++slot) {
            const int first = frame.Slot[static_cast<size_t>(slot)].FirstInput;
            if (first == kDemoNone) continue;
            // The range is fixed and does not follow PortCount: a 17-port card also fills 32 rows.
            // The input at first + 5 gets time slot 5 on the bus numbered like the card's slot.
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

void BuildTolvexDemoSystem(Model& model, ErrorSink& log) {
    // Modules prepares each port and its devices, NoAddresses sets the address count of each port
    // to 0, and Untouched leaves the port records alone.
    enum class Ports { Untouched, Modules, NoAddresses };
    struct CardPlan {
        int firstSlot, lastSlot;
        qint16 cardType;
        bool inputs, outputs, optosAndRelays;
        quint8 portCount;
        Ports ports;
    };
    // Slot ranges include both ends and together cover slots 0 to 20 without a gap. Row order
    // matters, because module numbers are handed out while walking the rows.
    static constexpr CardPlan kPlan[] = {
        {0, 5, 6010, true, true, true, 17, Ports::Modules},
        {6, 8, 7220, true, true, false, 32, Ports::Untouched},
        {9, 11, 7210, true, true, false, 32, Ports::Untouched},
        {12, 13, 4210, true, false, false, 32, Ports::Untouched},
        {14, 15, 4220, true, false, false, 32, Ports::Untouched},
        {16, 16, 2301, false, true, false, 8, Ports::Untouched},
        {17, 17, kDemoNone, false, false, false, 16, Ports::Untouched},
        {18, 18, 2101, false, false, false, 16, Ports::Modules},
        {19, 19, 2020, false, false, false, 16, Ports::NoAddresses},
        {20, 20, 2030, false, false, false, 16, Ports::Untouched},
    };
    constexpr int kFrameIndex = 0;
    FrameRecord& frame = PrepareSingleFrame(model, log, swTolvex);
    // Runs on across cards. A 17-port card uses 10 * 4 + 4 * 4 = 56 numbers, so slot 0 holds 1 to
    // 56 and slot 1 starts at 57.
    int module = 1;
    for (const CardPlan& plan : kPlan) {
        for (int slot = plan.firstSlot; slot <= plan.lastSlot; ++slot) {
            SlotRecord& card = PlaceCard(frame, slot, plan.cardType, plan.portCount);
            // Follows from the slot's position alone, so inputs, outputs, optos and relays of one
            // card all start at the same number.
            const auto first = static_cast<qint16>(kChannelsPerFrame * kFrameIndex + kChannelsPerSlot * slot);
            if (plan.inputs) card.FirstInput = first;
            if (plan.outputs) card.FirstOutput = first;
            if (plan.optosAndRelays) card.FirstOpto = card.FirstRelay = first;
            // Port 16 is the last port of a 17-port card. PlaceCard marks only the card itself as
            // present, so this port is marked separately.
            if (plan.portCount == 17) checkedAt(card.Port, 16).Status = kDemoPresent;
            if (plan.ports == Ports::NoAddresses)
                for (int p = 0; p < plan.portCount; ++p) checkedAt(card.Port, p).AddressCount = 0;
            if (plan.ports != Ports::Modules) continue;

            // One console per card: input modules on ports 0-9, turret modules
            // on ports 13 and up, numbered across the whole system; ports
            // 10-12 keep their default addresses.
            const auto console = static_cast<qint16>(kConsoleSlotsPerFrame * kFrameIndex + slot);
            // The frame index is 0, so the console number equals the slot: the cards in slots 0 to
            // 5 and 18 get consoles 0 to 5 and 18.
            for (int p = 0; p < plan.portCount; ++p) {
                PortRecord& port = checkedAt(card.Port, p);
                const bool controlPort = p >= 10 && p <= 12;
                PrepareModulePort(port, controlPort ? kPortTypeStandard : kPortTypeConsole);
                if (controlPort) continue;
                for (int d = 0; d < 4; ++d) {
                    DeviceRecord& device = checkedAt(port.Device, d);
                    device.DeviceType = p <= 9 ? kModuleInput : kModuleTurret;
                    device.KeyCount = p <= 9 ? 12 : 32;
                    device.DeviceId1 = static_cast<qint16>(module++);
                    device.Console = console;
                    device.DeviceLocation = console;
                }
            }
            // Must follow the loop, which gives these ports the input type. On the first card it
            // retypes modules 36 to 40.
            PlaceControlModules(checkedAt(card.Port, 8), checkedAt(card.Port, 9));
        }
    }
}

void BuildMerethDemoSystem(Model& model, ErrorSink& log) {
    FrameRecord& frame = PrepareSingleFrame(model, log, swMereth);
    for (int slot = 0; slot <= 1; ++slot) {
        SlotRecord& card = PlaceCard(frame, slot, 6010, 17);
        card.FirstInput = card.FirstOutput = card.FirstOpto = card.FirstRelay =
            static_cast<qint16>(kChannelsPerSlot * slot);
        checkedAt(card.Port, 16).Status = kDemoPresent;
        // All 17 ports are prepared on both cards, including those that get no console modules
        // below.
        for (int p = 0; p <= 16; ++p)
            PrepareModulePort(checkedAt(card.Port, p), p <= 9 ? kPortTypeConsole : kPortTypeStandard);
    }
    // One console (number 1) of 24 modules on ports 0-5 of the first card.
    SlotRecord& card = checkedAt(frame.Slot, 0);
    for (int p = 0; p <= 5; ++p) {
        for (int d = 0; d < 4; ++d) {
            DeviceRecord& device = checkedAt(checkedAt(card.Port, p).Device, d);
            device.DeviceType = kModuleInput;
            device.KeyCount = 32;
            device.DeviceLocation = 1;
            device.Console = 1;
            device.DeviceId1 = static_cast<qint16>(5 * p + d + 1);
        }
    }
    // Comes after the loop above, which would otherwise turn these five modules back into input
    // modules.
    PlaceControlModules(checkedAt(card.Port, 4), checkedAt(card.Port, 5));
    PortRecord& turretPort = checkedAt(card.Port, 16);
    // The preparation above made port 16 a standard port on both cards. Only the first card's
    // becomes a console port, with a turret as its first module.
    turretPort.PortType = kPortTypeConsole;
    checkedAt(turretPort.Device, 0).DeviceType = kModuleTurret;
}
