#include "storage/demo_setup_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/runtime_error.h"
#include "model/model.h"
#include "model/demo_system.h"
#include "storage/ini.h"
#include "model/state_picture.h"

namespace {

constexpr int kMaxChannels = 8196;
constexpr int kDefaultChannels = 256;
constexpr int kMaxFrames = 8;
constexpr int kMaxConsoles = 256;
constexpr int kMinModules = 8;
constexpr int kLastConsolePort = 16;  // modules run on ports up to 16
constexpr int kLastFirstPort = 15;    // a console starts on port 1 to 16 (0-based 0 to 15)
constexpr int kModulesPerPort = 4;
constexpr int kCardAddresses = 4;    // default addresses on every port of a described card
constexpr int kPortWithStatus = 16;  // the 17-port console card's port 16 is present

struct NamedCard {
    const char* name;
    DemoCardType type;
};
constexpr NamedCard kCards[] = {
    {"Trevik", {6010, 17}}, {"Corbix", {2020, 16}}, {"Blevan", {2101, 16}}, {"Ansol", {4210, 0}}, {"Ansor", {7210, 0}},
    {"Dimol", {4220, 0}},   {"Dimor", {7220, 0}},   {"Wurlon", {5011, 0}},  {"Nexim", {2301, 0}}, {"Gostra", {2030, 0}},
};

struct NamedModule {
    const char* name;
    DemoModuleType type;
};
constexpr NamedModule kModules[] = {
    {"INPUT", {3601, 12}},         {"CONTROL RM", {3610, 12}}, {"STUDIO MON", {3612, 8}}, {"CONSOLE CTL", {3620, 6}},
    {"REMOTE CTL", {3616, 6}},     {"RETURN", {3605, 12}},     {"SLINPUT", {3631, 8}},    {"SLCONTROL RM", {3635, 11}},
    {"SLCONSOLE CTL", {3640, 12}}, {"TURRET", {3650, 32}},
};

struct Module {
    DemoModuleType type{kDemoNone, 0};
    qint16 id = 0;  // 0: numbered by the module counter
    qint16 templateNumber = 0;
};

struct Console {
    qint16 number = kDemoNone;  // 0-based; none: the console's index in the file
    int frame = 0;
    int slot = 0;
    int firstPort = 0;
    std::vector<Module> modules;
};

// The system as the file describes it, built aside from the state picture.
struct DescribedSystem {
    int inputs = 0;
    int outputs = 0;
    std::vector<FrameRecord> frames;
    std::vector<Console> consoles;
};

class SetupReader {
public:
    explicit SetupReader(const IniFile& ini) : ini_(ini) {}

    QString text(const QString& section, const char* key) const { return ini_.get(section, QString::fromLatin1(key)); }
    int number(const QString& section, const char* key) const { return IniNumber16(text(section, key)); }

    // A card's first channel: the 1-based number down to a multiple of 32,
    // 0-based; none when it is below 1 or more than one above bound.
    qint16 channel(const QString& section, const char* key, int bound) const {
        const int v = number(section, key) - 1;
        if (v < 0 || v > bound) return kDemoNone;
        return static_cast<qint16>(v & ~31);
    }

private:
    const IniFile& ini_;
};

QString SlotSection(int frame, int slot) { return QStringLiteral("SLOT %1-%2").arg(frame + 1).arg(slot + 1); }
QString ConsoleSection(int console) { return QStringLiteral("CONSOLE %1").arg(console + 1); }
QString ModuleSection(int console, int module) {
    return QStringLiteral("Module %1-%2").arg(console + 1).arg(module + 1);
}

// The addresses of every port of a described card: the first four with the
// defaults of a simulated system, the rest empty records. Written as one
// value and a length, copied to every port: no storage for the records until
// a module is placed on the port.
LazyTable<DeviceRecord, kAddressesPerPort> CardAddresses() {
    DeviceRecord d;
    SetDemoDeviceDefaults(d);
    LazyTable<DeviceRecord, kAddressesPerPort> addresses(kCardAddresses, d);
    addresses.resize(kAddressesPerPort);
    return addresses;
}

void ReadFrame(const SetupReader& in, const DescribedSystem& sys, int f, FrameRecord& frame) {
    static const LazyTable<DeviceRecord, kAddressesPerPort> kCardDevices = CardAddresses();
    frame.SlotCount = kSlotsPerFrame;
    frame.State = kDemoOnLine;
    frame.FrameType = swTolvex;
    for (int s = 0; s < kSlotsPerFrame; ++s) {
        const QString section = SlotSection(f, s);
        SlotRecord& slot = frame.Slot[static_cast<size_t>(s)];
        const DemoCardType card = DemoCardTypeForName(in.text(section, "Type"));
        slot.CardType = card.cardType;
        slot.State = kDemoOnLine;
        if (card.cardType != kDemoNone) slot.Status = kDemoPresent;
        slot.PortCount = card.portCount;
        if (card.portCount > kPortWithStatus) slot.Port[kPortWithStatus].Status = kDemoPresent;
        for (PortRecord& port : slot.Port) {
            port.State = kDemoOnLine;
            port.PortType = kPortTypeStandard;
            port.AddressCount = kCardAddresses;
            port.Device = kCardDevices;
        }
        // Optos are numbered over the inputs, relays over the outputs.
        slot.FirstInput = in.channel(section, "In Chan", sys.inputs);
        slot.FirstOutput = in.channel(section, "Out Chan", sys.outputs);
        slot.FirstRelay = in.channel(section, "Relay", sys.outputs);
        slot.FirstOpto = in.channel(section, "Opto", sys.inputs);
    }
}

void ReadConsole(const SetupReader& in, int c, Console& console) {
    const QString section = ConsoleSection(c);
    const int size = std::max(in.number(section, "Size"), kMinModules);
    console.frame = std::clamp(in.number(section, "Frame") - 1, 0, kMaxFrames);
    console.slot = std::clamp(in.number(section, "Slot") - 1, 0, kSlotsPerFrame - 1);
    console.firstPort = std::clamp(in.number(section, "Port") - 1, 0, kLastFirstPort);
    const QString numberText = in.text(section, "Console#");
    if (!numberText.isEmpty()) {
        const int v = IniNumber16(numberText) - 1;
        console.number = static_cast<qint16>(v < 0 || v > kMaxConsoles ? 0 : v);
    }
    // Only the modules that fit on the ports from the first one up to port
    // 16 can ever be placed; the rest are not read, so a large Size costs
    // nothing.
    const int placeable = (kLastConsolePort - console.firstPort + 1) * kModulesPerPort;
    const int modules = std::min(size, placeable);
    console.modules.resize(static_cast<size_t>(modules));
    for (int m = 0; m < modules; ++m) {
        const QString moduleSection = ModuleSection(c, m);
        Module& module = console.modules[static_cast<size_t>(m)];
        module.type = DemoModuleTypeForName(in.text(moduleSection, "Type"));
        module.id = static_cast<qint16>(in.number(moduleSection, "ID"));
        module.templateNumber = static_cast<qint16>(in.number(moduleSection, "Template"));
    }
}

// Puts every console's modules on consecutive addresses, four per port,
// from its first port up to port 16. Modules of consoles that share ports
// overwrite each other in console order. A console in a frame the file does
// not describe raises "Subscript out of range".
void PlaceModules(DescribedSystem& sys) {
    int counter = 1;  // module number across the whole file
    for (size_t c = 0; c < sys.consoles.size(); ++c) {
        const Console& console = sys.consoles[c];
        if (console.modules.empty()) continue;
        SlotRecord& slot = checkedAt(checkedAt(sys.frames, console.frame).Slot, console.slot);
        int port = console.firstPort;
        int address = 0;
        for (const Module& module : console.modules) {
            PortRecord& p = checkedAt(slot.Port, port);
            p.PortType = kPortTypeConsole;
            DeviceRecord& device = checkedAt(p.Device, address);
            device.DeviceType = module.type.deviceType;
            device.KeyCount = module.type.keyCount;
            device.Template = module.templateNumber;
            device.DeviceId1 = module.id != 0 ? module.id : static_cast<qint16>(counter);
            device.Console = console.number != kDemoNone ? console.number : static_cast<qint16>(c);
            ++counter;
            if (++address >= kModulesPerPort) {
                address = 0;
                if (++port > kLastConsolePort) break;
            }
        }
    }
}

DescribedSystem ReadDescribedSystem(const IniFile& ini) {
    const SetupReader in(ini);
    const QString system = QStringLiteral("SYSTEM");
    DescribedSystem sys;
    auto channels = [](int v) { return v <= 0 ? kDefaultChannels : std::min(v, kMaxChannels); };
    sys.inputs = channels(in.number(system, "Inputs"));
    sys.outputs = channels(in.number(system, "Outputs"));
    const int frames = std::clamp(in.number(system, "Frame Count"), 1, kMaxFrames);
    const int consoles = std::clamp(in.number(system, "Console Count"), 0, kMaxConsoles);
    sys.frames.resize(static_cast<size_t>(frames));
    sys.consoles.resize(static_cast<size_t>(consoles));
    for (int f = 0; f < frames; ++f) ReadFrame(in, sys, f, sys.frames[static_cast<size_t>(f)]);
    for (int c = 0; c < consoles; ++c) ReadConsole(in, c, sys.consoles[static_cast<size_t>(c)]);
    PlaceModules(sys);
    return sys;
}

void CommitDescribedSystem(Model& model, DescribedSystem& sys) {
    StatePicture& s = model.state;
    const int inputsBefore = s.InputCount;
    const int outputsBefore = s.OutputCount;
    s.InputCount = s.OptoCount = static_cast<qint16>(sys.inputs);
    s.OutputCount = s.RelayCount = static_cast<qint16>(sys.outputs);
    ResizeTolvexTables(model);
    WriteDemoChannelDefaults(s);
    // Channels the resize added would otherwise start at gain 0 with an opto
    // configuration pointing at input 1: give them the starting values the
    // demonstration start gave every channel it sized.
    WriteDemoChannelStartValues(s, inputsBefore, outputsBefore);
    s.FrameCount = static_cast<qint16>(sys.frames.size());
    for (size_t f = 0; f < sys.frames.size(); ++f)
        checkedAt(s.FrameTable, static_cast<long long>(f)) = std::move(sys.frames[f]);
}

}  // namespace

QString DemoSetupPath(const Model& model) { return model.AppFolder + QString::fromLatin1(kDemoSetupFileName); }

DemoCardType DemoCardTypeForName(const QString& name) {
    for (const NamedCard& card : kCards)
        if (name.compare(QLatin1String(card.name), Qt::CaseInsensitive) == 0) return card.type;
    return {kDemoNone, 0};
}

DemoModuleType DemoModuleTypeForName(const QString& name) {
    for (const NamedModule& module : kModules)
        if (name.compare(QLatin1String(module.name), Qt::CaseInsensitive) == 0) return module.type;
    return {kDemoNone, 0};
}

bool LoadDemoSetup(Model& model, ErrorSink& log) {
    bool loaded = false;
    trap(log, QStringLiteral("Error Reading Demo ini"), QStringLiteral("File Error"), [&] {
        IniFile ini;
        if (!ini.load(DemoSetupPath(model))) return;
        DescribedSystem sys = ReadDescribedSystem(ini);
        CommitDescribedSystem(model, sys);
        loaded = true;
    });
    return loaded;
}
