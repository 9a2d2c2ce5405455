/*
 * Loads demo set-up ini texts into a fresh context and checks the state they leave behind. Most
 * cases write the text as the set-up file, call LoadDemoSetup once and read counts, slots, ports,
 * devices and labels back from the state. The ini numbers frames, slots, ports and channels from 1
 * while the state tables count from 0, so a place in the text is one higher than its index here.
 * Card and module names are also looked up directly, without a file. The last test covers loads
 * that fail, where the state must stay as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/demo_system.h"
#include "demo/demo_fixture.h"
#include "storage/demo_setup_file.h"
#include "support/error_lines.h"
#include "support/write_file.h"

namespace {

// Expected wherever a record has no card type, no first channel or no ID. Zero can't play that
// part, because 0 is a real first channel and a real console number.
constexpr qint16 kNone = 0x3FFF;

// A Tolvex context (counts 8196 after the family set-up) reading the given
// DemoSetup.ini text.
struct SetupCase {
    // Held by value, so each case of a loop gets a context of its own and nothing carries over
    // from the case before.
    DemoContext t;
    bool loaded = false;

    // The loader is handed only the model and the log, not the text, so the file must be in place
    // under its fixed name before the call. The result is kept for the test to assert, since a
    // fatal gtest assertion can't be used in a constructor.
    explicit SetupCase(const std::string& ini) {
        t.writeFile(QString::fromLatin1(kDemoSetupFileName), QByteArray::fromStdString(ini));
        loaded = LoadDemoSetup(t.ctx().model, t.log);
    }
    StatePicture& s() { return t.state(); }
};

// The keys must end with a line break when more text follows; otherwise the next section header
// would run on in the line of the last key.
std::string SystemWith(const std::string& keys) { return "[SYSTEM]\r\n" + keys; }

}  // namespace

TEST(DemoSetupFile, ASystemSectionAloneGivesOneEmptyFrameOf256Channels) {
    SetupCase c("[SYSTEM]\r\n");
    ASSERT_TRUE(c.loaded);
    StatePicture& s = c.s();
    // With no keys, inputs and outputs fall back to 256 and frames to 1. Optos take their count
    // from the inputs and relays from the outputs.
    EXPECT_EQ(s.InputCount, 256);
    EXPECT_EQ(s.OutputCount, 256);
    EXPECT_EQ(s.OptoCount, 256);
    EXPECT_EQ(s.RelayCount, 256);
    EXPECT_EQ(s.FrameCount, 1);

    const FrameRecord& frame = s.FrameTable[0];
    EXPECT_EQ(frame.SlotCount, 21);
    EXPECT_EQ(frame.State, 1);
    EXPECT_EQ(frame.FrameType, 1301);
    // A slot without a section still gets a complete record: State is 1, while card type and first
    // channels say there is none.
    for (int slot = 0; slot < 21; ++slot) {
        const SlotRecord& card = SlotOf(s, 0, slot);
        EXPECT_EQ(card.CardType, kNone) << slot;
        EXPECT_EQ(card.State, 1) << slot;
        EXPECT_EQ(card.Status, 0) << slot;
        EXPECT_EQ(card.PortCount, 0) << slot;
        for (qint16 first : {card.FirstInput, card.FirstOutput, card.FirstOpto, card.FirstRelay})
            EXPECT_EQ(first, kNone) << slot;
        // All 32 port records are filled in although the card's PortCount is 0, so code that walks
        // the ports finds valid records on an empty slot too.
        for (int p = 0; p < 32; ++p) {
            const PortRecord& port = PortOf(s, 0, slot, p);
            // Fatal, because the lines below index Device up to 4 and would read outside a shorter
            // table.
            ASSERT_EQ(port.Device.size(), 8u);
            EXPECT_EQ(port.State, 1);
            EXPECT_EQ(port.PortType, 2910);
            EXPECT_EQ(port.AddressCount, 4);
            for (int a = 0; a < 4; ++a) {
                const DeviceRecord& d = port.Device[static_cast<size_t>(a)];
                EXPECT_EQ(d.State, 1);
                EXPECT_EQ(d.Status, 21);
                EXPECT_EQ(d.DeviceType, 3999);
                EXPECT_EQ(d.VersionText, QStringLiteral("Not Defined"));
                EXPECT_EQ(d.DeviceId1, kNone);
                EXPECT_EQ(d.MixMinusOffline, kNone);
                EXPECT_EQ(d.KeyCount, 0);
            }
            // Only the first four of the eight addresses, as many as AddressCount says, become
            // "Not Defined" records; from address 4 on the type stays 0.
            EXPECT_EQ(port.Device[4].DeviceType, 0);
        }
    }

    // The size is asserted first because entry 255 is read below. Labels carry the 1-based channel
    // in four digits, so index 9 gives Inpt0010 and index 255 gives Inpt0256.
    ASSERT_EQ(s.SourceLabels.size(), 256u);
    EXPECT_EQ(s.SourceLabels[0], QStringLiteral("Inpt0001"));
    EXPECT_EQ(s.SourceLabels[255], QStringLiteral("Inpt0256"));
    EXPECT_EQ(s.SourceLabelsByNumber, s.SourceLabels);
    EXPECT_EQ(s.DestinationLabels[255], QStringLiteral("Out0256"));
    EXPECT_EQ(s.DestinationLabelsByNumber, s.DestinationLabels);
    EXPECT_EQ(s.OptoLabels[0], QStringLiteral("Opto0001"));
    EXPECT_EQ(s.RelayLabels[255], QStringLiteral("Rlay0256"));
    EXPECT_EQ(s.InputChannelTable[9].LocalLabel, QStringLiteral("Inpt0010"));
    EXPECT_EQ(s.OutputChannelTable[9].LocalLabel, QStringLiteral("Out0010"));
    // The sort order starts as the identity: place 200 holds output 200.
    EXPECT_EQ(s.DestinationSortOrder[200], 200);
    ASSERT_EQ(s.InhibitMaps.OutputCount(), 256);
    // One '0' character for each of the 256 inputs, looked up on the last output's row.
    EXPECT_EQ(s.InhibitMaps.Row(255), QByteArray(256, '0'));
    ASSERT_EQ(s.CrosspointMap.size(), 256u);
    EXPECT_EQ(s.CrosspointMap[0].SumCount, 0);
    // The gain is 1024 even though no source is summed, so an unused entry doesn't start at gain
    // 0.
    EXPECT_EQ(s.CrosspointMap[0].SourceGain[0], 1024);
    EXPECT_TRUE(ErrorLines(c.t.log).isEmpty()) << ErrorLog(c.t.log).toStdString();
}

TEST(DemoSetupFile, SystemKeysFollowTheirRules) {
    // Missing, zero, negative or unreadable counts give the defaults 256, 256 and 1, and large
    // ones are held to 8196 channels and 8 frames. Key names ignore letter case. A number is read
    // as far as it goes, so "12abc" gives 12. Halves go to the even neighbour: 64.5 becomes 64,
    // 65.5 becomes 66 and 2.5 becomes 2.
    struct Case {
        std::string keys;
        int inputs, outputs, frames;
    } cases[] = {
        {"", 256, 256, 1},
        {"Inputs=0\r\nOutputs=-3\r\nFrame Count=0\r\n", 256, 256, 1},
        {"Inputs=64\r\nOutputs=8196\r\nFrame Count=3\r\n", 64, 8196, 3},
        {"Inputs=9000\r\nOutputs=20000\r\nFrame Count=9\r\n", 8196, 8196, 8},
        {"inputs=64.5\r\nOUTPUTS=65.5\r\nframe count=2.5\r\n", 64, 66, 2},  // halves to even
        {"Inputs=12abc\r\nOutputs= 40 \r\nFrame Count=x\r\n", 12, 40, 1},
    };
    for (const Case& k : cases) {
        SetupCase c(SystemWith(k.keys));
        ASSERT_TRUE(c.loaded) << k.keys;
        EXPECT_EQ(c.s().InputCount, k.inputs) << k.keys;
        EXPECT_EQ(c.s().OptoCount, k.inputs) << k.keys;
        EXPECT_EQ(c.s().OutputCount, k.outputs) << k.keys;
        EXPECT_EQ(c.s().RelayCount, k.outputs) << k.keys;
        EXPECT_EQ(c.s().FrameCount, k.frames) << k.keys;
        // The last slot of the first and of the last counted frame are looked at, so a load that
        // stopped short of slot 21 or of the frame count would show.
        EXPECT_EQ(SlotOf(c.s(), 0, 20).State, 1) << k.keys;
        EXPECT_EQ(SlotOf(c.s(), k.frames - 1, 20).State, 1) << k.keys;
    }
}

TEST(DemoSetupFile, ConsoleCountIsHeldTo256) {
    // Consoles without sections all start on port 1 of slot 1 of frame 1, so
    // the last console read owns its first address.
    struct Case {
        const char* count;
        qint16 lastConsole;
    } cases[] = {{"1", 0}, {"3", 2}, {"256", 255}, {"300", 255}};
    // With a count of 3, consoles 1, 2 and 3 write the same address in turn and the third leaves
    // its 0-based number 2. A count of 300 ends like 256, at 255.
    for (const Case& k : cases) {
        SetupCase c(SystemWith(std::string("Console Count=") + k.count + "\r\n"));
        ASSERT_TRUE(c.loaded) << k.count;
        EXPECT_EQ(DeviceOf(c.s(), 0, 0, 0, 0).Console, k.lastConsole) << k.count;
    }
    // A negative count places no console at all: the first port keeps the empty port type and its
    // device has no ID.
    SetupCase none(SystemWith("Console Count=-1\r\n"));
    EXPECT_EQ(PortOf(none.s(), 0, 0, 0).PortType, 2910);
    EXPECT_EQ(DeviceOf(none.s(), 0, 0, 0, 0).DeviceId1, kNone);
}

TEST(DemoSetupFile, FirstChannelsAreRoundedDownToTheirCardAndBounded) {
    // A channel n becomes the 0-based start of its block of 32, (n - 1) / 32 * 32 in whole
    // numbers: 40 gives 39 / 32 = 1 and so 32, while 65 gives 64. Numbers up to one past the
    // channel count are taken, here 65 for 64 inputs, and 66 gives kNone, as do zero, negative and
    // empty values.
    struct Case {
        const char* key;
        const char* value;
        qint16 expected;
    } cases[] = {
        // clang-format off
        {"In Chan", "1", 0},      {"In Chan", "32", 0},     {"In Chan", "33", 32},   {"In Chan", "40", 32},
        {"In Chan", "64", 32},    {"In Chan", "65", 64},    {"In Chan", "66", kNone}, {"In Chan", "0", kNone},
        {"In Chan", "", kNone},   {"In Chan", "-4", kNone}, {"In Chan", "33.5", 32},
        // clang-format on
        // Optos are numbered over the 64 inputs, relays over the 512 outputs.
        // clang-format off
        {"Opto", "65", 64},       {"Opto", "200", kNone},   {"Relay", "200", 192},   {"Relay", "513", 512},
        {"Relay", "514", kNone},  {"Out Chan", "512", 480}, {"Out Chan", "513", 512}, {"Out Chan", "514", kNone},
        // clang-format on
    };
    for (const Case& k : cases) {
        SetupCase c(SystemWith("Inputs=64\r\nOutputs=512\r\n") + "[SLOT 1-1]\r\n" + k.key + "=" + k.value + "\r\n");
        ASSERT_TRUE(c.loaded) << k.key << "=" << k.value;
        const SlotRecord& card = SlotOf(c.s(), 0, 0);
        const std::string key = k.key;
        // The last branch takes any key that isn't one of the three named before it, so a row with
        // a new key would be compared with FirstOpto until it gets a branch here.
        const qint16 got = key == "In Chan"    ? card.FirstInput
                           : key == "Out Chan" ? card.FirstOutput
                           : key == "Relay"    ? card.FirstRelay
                                               : card.FirstOpto;
        EXPECT_EQ(got, k.expected) << k.key << "=" << k.value;
    }
}

TEST(DemoSetupFile, CardAndModuleNamesIgnoreLetterCase) {
    // The whole name has to match apart from letter case: "Trevik2" and the empty name give no
    // type and no ports. Some known cards have a type but no ports, so a port count of 0 doesn't
    // mean an unknown card.
    struct Card {
        const char* name;
        qint16 type;
        int ports;
    } cards[] = {
        {"Trevik", 6010, 17}, {"tReViK", 6010, 17},  {"CORBIX", 2020, 16}, {"blevan", 2101, 16}, {"Ansol", 4210, 0},
        {"Ansor", 7210, 0},   {"Dimol", 4220, 0},    {"Dimor", 7220, 0},   {"Wurlon", 5011, 0},  {"Nexim", 2301, 0},
        {"Gostra", 2030, 0},  {"Trevik2", kNone, 0}, {"", kNone, 0},
    };
    for (const Card& k : cards) {
        const DemoCardType t = DemoCardTypeForName(QString::fromLatin1(k.name));
        EXPECT_EQ(t.cardType, k.type) << k.name;
        EXPECT_EQ(t.portCount, k.ports) << k.name;
    }
    // Blanks inside a name count, so "CONTROLRM" is not "Control Rm" and gives no type and no
    // keys.
    struct Module {
        const char* name;
        qint16 type;
        int keys;
    } modules[] = {
        {"INPUT", 3601, 12},         {"Control Rm", 3610, 12}, {"studio mon", 3612, 8}, {"CONSOLE CTL", 3620, 6},
        {"REMOTE CTL", 3616, 6},     {"Return", 3605, 12},     {"SLINPUT", 3631, 8},    {"SLCONTROL RM", 3635, 11},
        {"SLCONSOLE CTL", 3640, 12}, {"turret", 3650, 32},     {"CONTROLRM", kNone, 0}, {"", kNone, 0},
    };
    for (const Module& k : modules) {
        const DemoModuleType t = DemoModuleTypeForName(QString::fromLatin1(k.name));
        EXPECT_EQ(t.deviceType, k.type) << k.name;
        EXPECT_EQ(t.keyCount, k.keys) << k.name;
    }
}

TEST(DemoSetupFile, ACardsTypeGivesItsPortsAndPresence) {
    // Three cards side by side: one with ports, one known but without ports, and one with an
    // unknown name. The first header is in lower case, as section names ignore case too.
    SetupCase c(SystemWith("") +
                "[slot 1-1]\r\nType=tReViK\r\n"
                "[SLOT 1-2]\r\nType=Nexim\r\n"
                "[SLOT 1-3]\r\nType=Zorb\r\n");
    ASSERT_TRUE(c.loaded);
    const SlotRecord& console = SlotOf(c.s(), 0, 0);
    EXPECT_EQ(console.CardType, 6010);
    EXPECT_EQ(console.PortCount, 17);
    EXPECT_EQ(console.Status, 21);
    // On this card the 17th port, index 16, has Status 21 while the port before it stays at 0. The
    // card without ports, checked below, leaves index 16 at 0 as well.
    EXPECT_EQ(PortOf(c.s(), 0, 0, 16).Status, 21);
    EXPECT_EQ(PortOf(c.s(), 0, 0, 15).Status, 0);
    const SlotRecord& output = SlotOf(c.s(), 0, 1);
    EXPECT_EQ(output.CardType, 2301);
    EXPECT_EQ(output.PortCount, 0);
    EXPECT_EQ(output.Status, 21);
    EXPECT_EQ(PortOf(c.s(), 0, 1, 16).Status, 0);
    const SlotRecord& unknown = SlotOf(c.s(), 0, 2);
    // An unknown type name doesn't fail the load; the slot looks like an empty one, with Status 0
    // and State 1.
    EXPECT_EQ(unknown.CardType, kNone);
    EXPECT_EQ(unknown.Status, 0);
    EXPECT_EQ(unknown.State, 1);
}

TEST(DemoSetupFile, ModulesAreNumberedAndPlacedFourToAPort) {
    // Size 3 still places eight modules: sections 3 to 8 are missing and give
    // modules without a type, numbered by the module counter.
    SetupCase c(SystemWith("Console Count=1\r\n") +
                "[CONSOLE 1]\r\nSize=3\r\nFrame=1\r\nSlot=2\r\nPort=3\r\n"
                "[Module 1-1]\r\nType=input\r\nID=0\r\nTemplate=5\r\n"
                "[Module 1-2]\r\nType=TURRET\r\nID=900\r\n");
    ASSERT_TRUE(c.loaded);
    StatePicture& s = c.s();
    // Frame=1, Slot=2 and Port=3 in the text are indexes 0, 1 and 2 here.
    const DeviceRecord& first = DeviceOf(s, 0, 1, 2, 0);
    EXPECT_EQ(first.DeviceType, 3601);
    EXPECT_EQ(first.KeyCount, 12);
    EXPECT_EQ(first.Template, 5);
    // ID=0 counts as no ID, so the module gets its counter number, 1.
    EXPECT_EQ(first.DeviceId1, 1);
    EXPECT_EQ(first.Console, 0);
    const DeviceRecord& second = DeviceOf(s, 0, 1, 2, 1);
    EXPECT_EQ(second.DeviceType, 3650);
    EXPECT_EQ(second.KeyCount, 32);
    EXPECT_EQ(second.DeviceId1, 900);
    const DeviceRecord& third = DeviceOf(s, 0, 1, 2, 2);
    EXPECT_EQ(third.DeviceType, kNone);
    EXPECT_EQ(third.KeyCount, 0);
    EXPECT_EQ(third.DeviceId1, 3);  // the counter went on past the module with its own ID
    // The eighth module is m = 7 counted from 0: 7 / 4 = 1 port further on, index 3, at address 7
    // % 4 = 3.
    EXPECT_EQ(DeviceOf(s, 0, 1, 3, 3).DeviceId1, 8);
    // A port that receives modules changes its type from 2910 to 2960; the next port received none
    // and keeps 2910.
    EXPECT_EQ(PortOf(s, 0, 1, 2).PortType, 2960);
    EXPECT_EQ(PortOf(s, 0, 1, 3).PortType, 2960);
    EXPECT_EQ(PortOf(s, 0, 1, 4).PortType, 2910);
    EXPECT_EQ(DeviceOf(s, 0, 1, 4, 0).DeviceId1, kNone);
}

TEST(DemoSetupFile, PlacedModulesLeaveThePortsOtherAddressesEmpty) {
    // Modules take addresses 0 to 3 of their ports; addresses 4 to 7 of the
    // same ports stay empty records, as on every other port of the card.
    SetupCase c(SystemWith("Console Count=1\r\n") + "[CONSOLE 1]\r\nSlot=3\r\n[Module 1-5]\r\nType=RETURN\r\n");
    ASSERT_TRUE(c.loaded);
    StatePicture& s = c.s();
    // Module 5 is the first on the console's second port, since 4 / 4 = 1 and 4 % 4 = 0. Without
    // Frame and Port keys the console starts at frame 1, port 1.
    EXPECT_EQ(DeviceOf(s, 0, 2, 1, 0).DeviceType, 3605);
    EXPECT_EQ(DeviceOf(s, 0, 2, 1, 0).State, 1);
    EXPECT_EQ(DeviceOf(s, 0, 2, 1, 0).VersionText, QStringLiteral("Not Defined"));
    for (int port : {0, 1, 2}) {
        for (int a = 4; a < 8; ++a) {
            const DeviceRecord& d = DeviceOf(s, 0, 2, port, a);
            EXPECT_EQ(d.DeviceType, 0) << port << " " << a;
            EXPECT_EQ(d.State, 0) << port << " " << a;
            EXPECT_EQ(d.DeviceId1, 0) << port << " " << a;
            EXPECT_TRUE(d.VersionText.isEmpty()) << port << " " << a;
        }
    }
    // The console's eight modules end on port index 1, so index 2 still has its "Not Defined"
    // devices at addresses 0 to 3.
    EXPECT_EQ(DeviceOf(s, 0, 2, 2, 0).DeviceType, 3999);
    EXPECT_EQ(DeviceOf(s, 0, 2, 2, 3).DeviceId1, kNone);
}

TEST(DemoSetupFile, AConsoleEndsAtPort17) {
    SetupCase c(SystemWith("Console Count=1\r\n") + "[CONSOLE 1]\r\nSize=20\r\nPort=16\r\n");
    ASSERT_TRUE(c.loaded);
    // From port 16 only indexes 15 and 16 are left, room for 2 * 4 = 8 of the 20 modules. The
    // eighth, m = 7, lands on 15 + 7 / 4 = 16 at address 3.
    for (int m = 0; m < 8; ++m) EXPECT_EQ(DeviceOf(c.s(), 0, 0, 15 + m / 4, m % 4).DeviceId1, m + 1) << m;
    EXPECT_EQ(PortOf(c.s(), 0, 0, 17).PortType, 2910);
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 17, 0).DeviceId1, kNone);

    // The port number is held to 16 (0-based 15), so a console always has room for eight.
    SetupCase far(SystemWith("Console Count=1\r\n") + "[CONSOLE 1]\r\nPort=40\r\n");
    ASSERT_TRUE(far.loaded);
    EXPECT_EQ(DeviceOf(far.s(), 0, 0, 16, 3).DeviceId1, 8);
}

TEST(DemoSetupFile, ConsoleNumbersComeFromTheFileOrTheConsolesOrder) {
    // A given number is stored less one, so "5" gives 4. A missing or empty value takes the
    // console's place in the file, 1 for the second console. Numbers below 1 give 0, and 258 also
    // gives 0 instead of being held to the highest value.
    struct Case {
        const char* number;  // nullptr: no key
        qint16 expected;
    } cases[] = {{nullptr, 1}, {"", 1}, {"5", 4}, {"1", 0}, {"0", 0}, {"-7", 0}, {"257", 256}, {"258", 0}};
    for (const Case& k : cases) {
        const std::string key = k.number ? std::string("Console#=") + k.number + "\r\n" : "";
        // The second console goes to slot 2; on the default slot 1 it would overwrite the first
        // one and its number couldn't be checked.
        SetupCase c(SystemWith("Console Count=2\r\n") + "[CONSOLE 1]\r\n[CONSOLE 2]\r\nSlot=2\r\n" + key);
        ASSERT_TRUE(c.loaded);
        const std::string what = k.number ? k.number : "(none)";
        EXPECT_EQ(DeviceOf(c.s(), 0, 0, 0, 0).Console, 0) << what;
        EXPECT_EQ(DeviceOf(c.s(), 0, 1, 1, 3).Console, k.expected) << what;
        // Numbered across the file: the second console's modules are 9 to 16.
        EXPECT_EQ(DeviceOf(c.s(), 0, 0, 1, 3).DeviceId1, 8) << what;
        EXPECT_EQ(DeviceOf(c.s(), 0, 1, 0, 0).DeviceId1, 9) << what;
        EXPECT_EQ(DeviceOf(c.s(), 0, 1, 1, 3).DeviceId1, 16) << what;
    }
}

TEST(DemoSetupFile, ConsolesSharingPortsOverwriteInOrder) {
    // The first console puts modules 1 to 12 on ports 1 to 3. The second starts at port 2 with the
    // counter at 13 and, having no Size, places eight modules, 13 to 20, over the first one's last
    // eight.
    SetupCase c(SystemWith("Console Count=2\r\n") +
                "[CONSOLE 1]\r\nSize=12\r\n"
                "[CONSOLE 2]\r\nPort=2\r\nConsole#=9\r\n");
    ASSERT_TRUE(c.loaded);
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 0, 0).Console, 0);  // only the first console reaches port 1
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 0, 0).DeviceId1, 1);
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 1, 0).Console, 8);  // ports 2 and 3: the second console
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 1, 0).DeviceId1, 13);
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 2, 3).DeviceId1, 20);
}

TEST(DemoSetupFile, OnlyModulesThatFitArePlacedOrRead) {
    // A huge size costs nothing: modules beyond port 17 are never placed, so
    // their sections are not read (this one would not fit 16 bits).
    std::string ini = SystemWith("Console Count=256\r\n");
    for (int c = 1; c <= 256; ++c) ini += "[CONSOLE " + std::to_string(c) + "]\r\nSize=32767\r\n";
    ini += "[Module 1-69]\r\nID=99999\r\n";
    SetupCase c(ini);
    ASSERT_TRUE(c.loaded);
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 16, 3).Console, 255);
    // Each console fills 17 ports of 4 addresses, 68 modules, and the counter runs on through all
    // 256 consoles, so the last module is number 256 * 68 = 17408. Module 69 would be the first
    // one without a place.
    EXPECT_EQ(DeviceOf(c.s(), 0, 0, 16, 3).DeviceId1, 256 * 68);
    EXPECT_EQ(PortOf(c.s(), 0, 0, 17).PortType, 2910);
}

TEST(DemoSetupFile, FramesBeyondTheFilesCountKeepWhatTheyHeld) {
    DemoContext t;
    // Marks set before the load tell replaced frames from kept ones. With a frame count of 2,
    // indexes 0 and 1 are replaced and index 2 has to keep its 77.
    t.state().FrameTable[0].VersionText = QStringLiteral("02.04.0001");
    t.state().FrameTable[2].FrameType = 77;
    t.writeFile(QString::fromLatin1(kDemoSetupFileName), "[SYSTEM]\r\nFrame Count=2\r\n[SLOT 2-21]\r\nType=Corbix\r\n");
    ASSERT_TRUE(LoadDemoSetup(t.ctx().model, t.log));
    EXPECT_EQ(t.state().FrameCount, 2);
    EXPECT_EQ(SlotOf(t.state(), 1, 20).CardType, 2020);
    EXPECT_EQ(t.state().FrameTable[1].FrameType, 1301);
    EXPECT_TRUE(t.state().FrameTable[0].VersionText.isEmpty());  // frames are replaced whole
    EXPECT_EQ(t.state().FrameTable[2].FrameType, 77);
}

TEST(DemoSetupFile, AFailingFileChangesNothing) {
    // Error 9 stands for a frame outside the file's own count, and error 6 for a number that
    // doesn't fit 16 bits. The size check comes before the bounds: 9000 inputs are held to 8196,
    // but 1e10 fails the load, and a Console# of -7 gives 0 where -40000 fails.
    struct Case {
        const char* what;
        std::string ini;
        int error;
    } cases[] = {
        {"console in a frame the file lacks", SystemWith("Console Count=1\r\n") + "[CONSOLE 1]\r\nFrame=3\r\n", 9},
        {"channel beyond 16 bits", SystemWith("") + "[SLOT 1-4]\r\nIn Chan=40000\r\n", 6},
        {"count beyond 16 bits", SystemWith("Inputs=1e10\r\n"), 6},
        {"module ID beyond 16 bits", SystemWith("Console Count=1\r\n") + "[Module 1-8]\r\nID=70000\r\n", 6},
        {"console number beyond 16 bits", SystemWith("Console Count=1\r\n") + "[CONSOLE 1]\r\nConsole#=-40000\r\n", 6},
    };
    for (const Case& k : cases) {
        // SetupCase would load at once; here the state has to be marked first, so the context is
        // built by hand.
        DemoContext t;
        StatePicture& s = t.state();
        s.FrameTable[0].Slot[0].CardType = 4242;
        t.writeFile(QString::fromLatin1(kDemoSetupFileName), QByteArray::fromStdString(k.ini));
        EXPECT_FALSE(LoadDemoSetup(t.ctx().model, t.log)) << k.what;
        // These are the context's own counts. The console case has a readable [SYSTEM] section and
        // fails only later, so counts already read must not have reached the state.
        EXPECT_EQ(s.InputCount, 8196) << k.what;
        EXPECT_EQ(s.OutputCount, 8196) << k.what;
        EXPECT_EQ(s.FrameCount, 1) << k.what;
        EXPECT_EQ(s.FrameTable[0].Slot[0].CardType, 4242) << k.what;
        EXPECT_EQ(s.SourceLabels.size(), 8196u) << k.what;
        EXPECT_TRUE(s.SourceLabels[0].isEmpty()) << k.what;
        const QString log = ErrorLog(t.log);
        const QString line = QStringLiteral("Error Reading Demo ini: Error # %1 - ").arg(k.error);
        // The failure must be reported exactly once, with its number.
        EXPECT_EQ(log.count(line), 1) << k.what << "\n" << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("File Error"))) << k.what;
    }

    // A missing file also returns false but logs no error, which sets it apart from a file that
    // can't be read properly.
    DemoContext missing;
    EXPECT_FALSE(LoadDemoSetup(missing.ctx().model, missing.log));
    EXPECT_TRUE(ErrorLines(missing.log).isEmpty()) << ErrorLog(missing.log).toStdString();
}
