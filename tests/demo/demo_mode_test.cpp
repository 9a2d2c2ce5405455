/*
 * Runs StartDemoMode against fresh DemoContext fixtures and checks the state it leaves: channel
 * counts, labels, gains, cards, console modules, display lists and the LVDS map. A test first
 * prepares the context, by picking the switcher family or writing a saved or set-up file into its
 * folder, then starts the demonstration and reads the StatePicture and the recorded error lines.
 * ExpectReadyForTheFirstTick holds the end conditions shared by the starts that get as far as
 * clearing the outstanding requests. Card, port and module expectations count from zero, while
 * labels and the numbers in a set-up file count from one.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/demo_config_file.h"
#include "demo/demo_fixture.h"
#include "demo/demo_mode.h"
#include "model/demo_system.h"
#include "storage/demo_setup_file.h"
#include "support/write_file.h"

namespace {

// The value a start stores where no channel, card or module is assigned. A table entry beyond the
// range a start writes reads 0 instead, so the tests can tell "set to none" from "not touched".
constexpr qint16 kNone = 0x3FFF;

QString SavName() { return QString::fromLatin1(kDemoConfigFileName); }
QString IniName() { return QString::fromLatin1(kDemoSetupFileName); }

// The state every demonstration start ends in, whatever its inventory.
void ExpectReadyForTheFirstTick(DemoContext& t, const std::string& what) {
    // The text in `what` is appended to each failure, because table-driven tests call this helper
    // once per case and the line number alone would not tell which case failed.
    const StatePicture& s = t.state();
    EXPECT_EQ(s.ClockSource, 2) << what;
    EXPECT_EQ(s.ClockRate, 20) << what;
    EXPECT_EQ(s.InputGainOffset, 40) << what;
    EXPECT_EQ(s.OutputGainOffset, -40) << what;
    // Words 1 and 2 of the request mask must be empty by the end of a start. Word 3 is left out
    // here because the built-in test shows that a start keeps it.
    EXPECT_EQ(t.ctx().model.requests.InfoRequestMask.word(1), 0u) << what;
    EXPECT_EQ(t.ctx().model.requests.InfoRequestMask.word(2), 0u) << what;
    EXPECT_FALSE(t.ctx().model.AwaitingSwitcherData) << what;
}

// The device pointer refers into the frame table of the StatePicture that was scanned, so a Module
// must not outlive its context or a resizing of that table.
struct Module {
    int slot, port, address;
    const DeviceRecord* device;
};

// Every address of frame 0 that carries a numbered module.
std::vector<Module> NumberedModules(StatePicture& s) {
    std::vector<Module> out;
    // The nesting gives the result in the order slot, port, address. The Tolvex module test
    // compares the numbers as a sequence and so depends on this order.
    for (int slot = 0; slot < 21; ++slot)
        for (int p = 0; p < 32; ++p)
            for (int a = 0; a < 8; ++a) {
                // This has to stay a reference: the address of `d` goes into the result, and a
                // local copy would leave a dangling pointer there.
                const DeviceRecord& d = DeviceOf(s, 0, slot, p, a);
                // Zero and kNone both count as no number. The second matters for records such as
                // the 3999 entries on ports 10 to 12, which have a device type but hold kNone as
                // their number.
                if (d.DeviceId1 != kNone && d.DeviceId1 != 0) out.push_back({slot, p, a, &d});
            }
    return out;
}

}  // namespace

TEST(DemoMode, DefaultLabelsPadTheNumberToItsDigits) {
    struct Case {
        const char* prefix;
        int number, digits;
        const char* label;
    };
    // The digit count is a minimum width: 320 with 4 digits gives 0320, 12345 with 4 digits keeps
    // its five figures, and 42 with 0 digits gets no padding. In the Latin-1 row the expected
    // literal is split before 09, since a hex escape would otherwise take those two characters as
    // further hex digits.
    const Case cases[] = {
        // clang-format off
        {"Inpt", 1, 4, "Inpt0001"},       {"Out", 320, 4, "Out0320"},      {"Rlay", 8196, 4, "Rlay8196"},
        {"Opto", 12345, 4, "Opto12345"},  {"Location ", 7, 3, "Location 007"}, {"Blank", 0, 3, "Blank000"},
        {"", 42, 0, "42"},                {"Display List ", 128, 3, "Display List 128"},
        {"\xB5", 9, 2, "\xC2\xB5" "09"},  // a Latin-1 prefix
        // clang-format on
        // Texts longer than the labels of a demonstration start.
        {"A prefix of fifty letters, longer than any label.", 3, 2,
         "A prefix of fifty letters, longer than any label.03"},
        {"Inpt", 5, 50, "Inpt00000000000000000000000000000000000000000000000005"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DemoLabel(c.prefix, c.number, c.digits), QString::fromUtf8(c.label)) << c.label;
        // Starting from unrelated text shows that WriteDemoLabel replaces the string and does not
        // append to it. Both functions must agree on each row.
        QString written = QStringLiteral("old");
        WriteDemoLabel(written, c.prefix, c.number, c.digits);
        EXPECT_EQ(written, QString::fromUtf8(c.label)) << c.label;
    }

    // Written over a label that already reads right, the label keeps its text.
    QString label = DemoLabel("Inpt", 7, 4);
    // Copying a QString shares its buffer until one side is modified. isSharedWith therefore turns
    // false if WriteDemoLabel rewrites the label with equal text, which would cost an allocation
    // for an unchanged label.
    const QString before = label;
    WriteDemoLabel(label, "Inpt", 7, 4);
    EXPECT_TRUE(label.isSharedWith(before));
    // A different number has to change the label alone: the copy in `before` must still read
    // Inpt0007 afterwards.
    WriteDemoLabel(label, "Inpt", 8, 4);
    EXPECT_EQ(label, QStringLiteral("Inpt0008"));
    EXPECT_EQ(before, QStringLiteral("Inpt0007"));
    // No particular text is fixed for a negative number, just that the in-place writer and
    // DemoLabel produce the same one.
    WriteDemoLabel(label, "Out", -3, 4);
    EXPECT_EQ(label, DemoLabel("Out", -3, 4));
}

TEST(DemoMode, TolvexWithoutFilesBuildsTheBuiltInSystem) {
    DemoContext t;
    StatePicture& s = t.state();
    // Two markers set before the start show where it stops writing: console entry 256 lies just
    // past the 256 consoles, and request word 3 lies past the two words that get cleared. Both are
    // checked for their old values below.
    s.ConsoleConfigTable[256].Mic = 1234;
    t.ctx().model.requests.InfoRequestMask.word(3) = 0x10;
    StartDemoMode(t.ctx().model, t.ctx().io);

    ASSERT_EQ(t.history.rows.size(), 1u);
    EXPECT_EQ(t.history.rows[0], (RecordingHistory::Row{QStringLiteral("Switcher COM1"), QStringLiteral("Demo Mode")}));
    EXPECT_FALSE(QFileInfo::exists(t.path(QStringLiteral("Eventlog.txt"))));
    EXPECT_TRUE(t.errorLog().isEmpty()) << t.errorLog().toStdString();
    ExpectReadyForTheFirstTick(t, "built-in");
    EXPECT_EQ(t.ctx().model.requests.InfoRequestMask.word(3), 0x10u);

    // Channels, labels and starting values.
    EXPECT_EQ(s.InputCount, 320);
    EXPECT_EQ(s.OutputCount, 320);
    EXPECT_EQ(s.OptoCount, 320);
    EXPECT_EQ(s.RelayCount, 320);
    // The sizes are asserted rather than expected, because the element checks that follow index up
    // to 319 and must not run on a shorter list.
    ASSERT_EQ(s.SourceLabels.size(), 320u);
    ASSERT_EQ(s.DestinationSortOrder.size(), 320u);
    EXPECT_EQ(s.SourceLabels[0], QStringLiteral("Inpt0001"));
    EXPECT_EQ(s.SourceLabels[319], QStringLiteral("Inpt0320"));
    EXPECT_EQ(s.SourceLabelsByNumber, s.SourceLabels);
    EXPECT_EQ(s.SourceSortOrder[319], 319);
    EXPECT_EQ(s.OptoLabels[319], QStringLiteral("Opto0320"));
    EXPECT_EQ(s.DestinationLabels[0], QStringLiteral("Out0001"));
    EXPECT_EQ(s.DestinationLabelsByNumber, s.DestinationLabels);
    EXPECT_EQ(s.RelayLabels[319], QStringLiteral("Rlay0320"));
    EXPECT_EQ(s.RelaySortOrder[5], 5);
    EXPECT_EQ(s.InputChannelTable[319].LocalLabel, QStringLiteral("Inpt0320"));
    EXPECT_EQ(s.OutputChannelTable[0].LocalLabel, QStringLiteral("Out0001"));
    ASSERT_EQ(s.InhibitMaps.OutputCount(), 320);
    // The inhibit map has one row per output and one character per input, with '0' at each
    // position after a start.
    EXPECT_EQ(s.InhibitMaps.Row(319), QByteArray(320, '0'));
    EXPECT_EQ(s.CrosspointMap[319].SumCount, 0);
    // 1024 is unity gain. The crosspoint has this gain ready although its SumCount is 0.
    EXPECT_EQ(s.CrosspointMap[319].SourceGain[0], 1024);
    EXPECT_EQ(s.InputGainTable[319].FirstStageGain, 1024);
    EXPECT_EQ(s.InputGainTable[319].SecondStageGain, 1024);
    EXPECT_EQ(s.OutputGainTable[0].SecondStageGain, 1024);
    EXPECT_EQ(s.OptoConfigTable[319].Input, kNone);
    EXPECT_EQ(s.OptoConfigTable[319].Associated, kNone);
    // Entry 320 is the first past the 320 optos, so it still reads 0 and not kNone.
    EXPECT_EQ(s.OptoConfigTable[320].Input, 0);

    // Locations, shows and consoles.
    EXPECT_EQ(s.LocationLabels[0], QStringLiteral("Location 001"));
    EXPECT_EQ(s.LocationLabels[255], QStringLiteral("Location 256"));
    EXPECT_EQ(s.LocationSortOrder[255], 255);
    EXPECT_EQ(s.ShowAlphaTable[0].ShowLabel, QStringLiteral("Blank001"));
    EXPECT_EQ(s.ShowAlphaTable[199].ShowLabel, QStringLiteral("Blank200"));
    EXPECT_EQ(s.ShowAlphaTable[199].ShowValue1, kNone);
    // The start relabels 200 shows, Blank001 to Blank200 at indexes 0 to 199. Index 200 lies
    // outside that range and has a label numbered from its index, not from index plus one.
    EXPECT_EQ(s.ShowAlphaTable[200].ShowLabel, QStringLiteral("Show200"));
    EXPECT_EQ(s.ConsoleLabels[255], QStringLiteral("Console 256"));
    EXPECT_EQ(s.ConsoleSortOrder[7], 7);
    const ConsoleConfigRecord& console = s.ConsoleConfigTable[255];
    EXPECT_EQ(console.ConsoleWord, 0);
    EXPECT_EQ(console.OperationOptions, 0);
    EXPECT_EQ(console.ConsoleLocation, kNone);
    EXPECT_EQ(console.HPOut, kNone);
    EXPECT_EQ(console.Meters[7], kNone);
    EXPECT_EQ(console.AuxInt4, kNone);
    EXPECT_EQ(console.DimValue, 0);
    EXPECT_EQ(console.SourceOption, 0);
    EXPECT_EQ(console.AuxByte2, 255);
    EXPECT_EQ(console.AuxByte4, 255);
    EXPECT_EQ(s.ConsoleConfigTable[256].Mic, 1234);

    // Display lists: one item per eight channels.
    for (const auto* lists : {&s.SourceDisplayLists, &s.DestinationDisplayLists}) {
        EXPECT_EQ((*lists)[0].ListName, QStringLiteral("Display List 001"));
        EXPECT_EQ((*lists)[127].ListName, QStringLiteral("Display List 128"));
        // 320 channels divided by 8 give 40 items, each holding 255.
        EXPECT_EQ((*lists)[127].ItemCount, 40);
        EXPECT_EQ((*lists)[127].ListItems, std::vector<qint16>(40, 255));
    }

    // LVDS map: the 16 cards with inputs, 32 inputs each.
    const LvdsMapRecord& first = s.LvdsMapTable[0];
    EXPECT_EQ(
        std::vector<int>({first.LvdsBus, first.LvdsTimeSlot, first.LvdsState, first.LvdsFrame, first.LvdsExternal}),
        std::vector<int>({0, 0, 1, 0, 0}));
    const LvdsMapRecord& last = s.LvdsMapTable[511];
    EXPECT_EQ(std::vector<int>({last.LvdsBus, last.LvdsTimeSlot, last.LvdsState}), std::vector<int>({15, 31, 1}));
    EXPECT_EQ(s.LvdsMapTable[512].LvdsState, 0);
}

TEST(DemoMode, TheBuiltInTolvexFrameHasItsCards) {
    DemoContext t;
    StartDemoMode(t.ctx().model, t.ctx().io);
    StatePicture& s = t.state();
    EXPECT_EQ(s.FrameCount, 1);
    const FrameRecord& frame = s.FrameTable[0];
    EXPECT_EQ(std::vector<int>({frame.State, frame.Status, frame.SlotCount, frame.FrameType}),
              std::vector<int>({1, 21, 21, 1301}));

    // The rows take the ends of each run of equal cards, so slots 1 to 4, 7 and 10 are not listed.
    // For slots 0 to 15 the first input is 32 times the slot, for example 5 * 32 = 160. Slot 17
    // has no card type, yet its state, status and port count are set like those of its neighbours.
    struct Card {
        int slot;
        qint16 type, in, out, opto, relay;
        int ports;
    } cards[] = {
        // clang-format off
        {0, 6010, 0, 0, 0, 0, 17},           {5, 6010, 160, 160, 160, 160, 17},
        {6, 7220, 192, 192, kNone, kNone, 32}, {8, 7220, 256, 256, kNone, kNone, 32},
        {9, 7210, 288, 288, kNone, kNone, 32}, {11, 7210, 352, 352, kNone, kNone, 32},
        {12, 4210, 384, kNone, kNone, kNone, 32}, {13, 4210, 416, kNone, kNone, kNone, 32},
        {14, 4220, 448, kNone, kNone, kNone, 32}, {15, 4220, 480, kNone, kNone, kNone, 32},
        {16, 2301, kNone, 512, kNone, kNone, 8},  {17, kNone, kNone, kNone, kNone, kNone, 16},
        {18, 2101, kNone, kNone, kNone, kNone, 16}, {19, 2020, kNone, kNone, kNone, kNone, 16},
        // clang-format on
        {20, 2030, kNone, kNone, kNone, kNone, 16},
    };
    for (const Card& c : cards) {
        const SlotRecord& card = SlotOf(s, 0, c.slot);
        EXPECT_EQ(card.CardType, c.type) << c.slot;
        EXPECT_EQ(std::vector<int>({card.FirstInput, card.FirstOutput, card.FirstOpto, card.FirstRelay}),
                  std::vector<int>({c.in, c.out, c.opto, c.relay}))
            << c.slot;
        EXPECT_EQ(card.PortCount, c.ports) << c.slot;
        EXPECT_EQ(card.State, 1) << c.slot;
        EXPECT_EQ(card.Status, 21) << c.slot;
        EXPECT_EQ(card.VersionText, QStringLiteral("Not Defined")) << c.slot;
    }
    // The six 6010 cards have a seventeenth port, index 16, in use. On slot 6 the port with the
    // same index keeps status 0.
    for (int slot = 0; slot <= 5; ++slot) EXPECT_EQ(PortOf(s, 0, slot, 16).Status, 21) << slot;
    EXPECT_EQ(PortOf(s, 0, 6, 16).Status, 0);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(PortOf(s, 0, 19, p).AddressCount, 0) << p;
}

TEST(DemoMode, TheBuiltInTolvexSystemHasSevenConsolesOf388Modules) {
    DemoContext t;
    StartDemoMode(t.ctx().model, t.ctx().io);
    StatePicture& s = t.state();

    std::vector<int> numbers;
    std::map<int, std::map<qint16, int>> typesByConsole;
    for (const Module& m : NumberedModules(s)) {
        numbers.push_back(m.device->DeviceId1);
        // In the Tolvex system the console number and the location both equal the zero-based slot
        // of the card. The Mereth system differs: its modules sit in slot 0 and belong to console
        // 1.
        EXPECT_EQ(m.device->Console, m.slot) << m.slot << "/" << m.port << "/" << m.address;
        EXPECT_EQ(m.device->DeviceLocation, m.slot);
        EXPECT_EQ(m.device->KeyCount, m.port <= 9 ? 12 : 32);
        EXPECT_EQ(m.device->Status, 21);
        ++typesByConsole[m.device->Console][m.device->DeviceType];
    }
    std::vector<int> expected(388);
    for (int n = 0; n < 388; ++n) expected[static_cast<size_t>(n)] = n + 1;
    // Comparing the whole sequence with 1 to 388 rules out gaps, repeats and a changed numbering
    // order in one step.
    EXPECT_EQ(numbers, expected);  // in the order slot, port, address

    // A full console has 35 + 5 + 16 = 56 modules. The one on slot 18, whose card has 16 ports
    // instead of 17, has four fewer of type 3650 and so 52. Together that is 6 * 56 + 52 = 388.
    const std::map<qint16, int> full = {{3601, 35}, {3605, 1}, {3610, 1}, {3612, 1}, {3616, 1}, {3620, 1}, {3650, 16}};
    std::map<qint16, int> smaller = full;
    smaller[3650] = 12;
    // The size has to be checked before the lookups below, because operator[] on a map inserts a
    // missing console and would hide that it was absent.
    EXPECT_EQ(typesByConsole.size(), 7u);
    for (int console : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(typesByConsole[console], full) << console;
    EXPECT_EQ(typesByConsole[18], smaller);

    EXPECT_EQ(DeviceOf(s, 0, 3, 8, 3).DeviceType, 3620);
    EXPECT_EQ(DeviceOf(s, 0, 3, 9, 2).DeviceType, 3612);
    EXPECT_EQ(DeviceOf(s, 0, 18, 9, 3).DeviceType, 3610);
    EXPECT_EQ(DeviceOf(s, 0, 18, 15, 3).DeviceId1, 388);
    for (int p : {0, 9, 13, 16}) EXPECT_EQ(PortOf(s, 0, 0, p).PortType, 2960) << p;
    // These ports carry device records without a number, so NumberedModules skips them and they
    // take nothing from the sequence up to 388.
    for (int p : {10, 11, 12}) {
        const PortRecord& port = PortOf(s, 0, 0, p);
        EXPECT_EQ(port.PortType, 2910) << p;
        EXPECT_EQ(port.AddressCount, 4) << p;
        EXPECT_EQ(port.Device[0].DeviceType, 3999) << p;
        EXPECT_EQ(port.Device[0].DeviceId1, kNone) << p;
    }
}

TEST(DemoMode, MerethBuildsTwoCardsAndOneConsole) {
    DemoContext t(swMereth);
    StartDemoMode(t.ctx().model, t.ctx().io);
    StatePicture& s = t.state();
    EXPECT_TRUE(t.errorLog().isEmpty()) << t.errorLog().toStdString();
    ExpectReadyForTheFirstTick(t, "Mereth");
    EXPECT_EQ(s.InputCount, 64);
    EXPECT_EQ(s.RelayCount, 64);
    EXPECT_EQ(s.FrameTable[0].FrameType, 1351);
    EXPECT_EQ(s.FrameTable[0].SlotCount, 21);
    for (int slot : {0, 1}) {
        const SlotRecord& card = SlotOf(s, 0, slot);
        EXPECT_EQ(card.CardType, 6010);
        EXPECT_EQ(card.FirstInput, 32 * slot);
        EXPECT_EQ(card.FirstRelay, 32 * slot);
        EXPECT_EQ(card.PortCount, 17);
        EXPECT_EQ(PortOf(s, 0, slot, 16).Status, 21);
        EXPECT_EQ(PortOf(s, 0, slot, 9).PortType, 2960);
    }
    // Slot 2 is the first slot without a card, and its type stays 0 rather than kNone.
    EXPECT_EQ(SlotOf(s, 0, 2).CardType, 0);
    EXPECT_EQ(PortOf(s, 0, 1, 16).PortType, 2910);

    std::set<int> numbers;
    for (const Module& m : NumberedModules(s)) {
        EXPECT_EQ(m.slot, 0);
        EXPECT_EQ(m.device->Console, 1);
        EXPECT_EQ(m.device->DeviceLocation, 1);
        EXPECT_EQ(m.device->KeyCount, 32);
        numbers.insert(m.device->DeviceId1);
    }
    // Numbers advance by 5 per port but just four addresses are used, so multiples of 5 are left
    // out: port 0 gives 1 to 4, port 1 gives 6 to 9, and port 5 ends at 29. The sets compare which
    // numbers occur, not their order or how often.
    std::set<int> expected;
    for (int p = 0; p <= 5; ++p)
        for (int d = 0; d < 4; ++d) expected.insert(5 * p + d + 1);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(DeviceOf(s, 0, 0, 0, 0).DeviceType, 3601);
    EXPECT_EQ(DeviceOf(s, 0, 0, 4, 3).DeviceType, 3620);
    EXPECT_EQ(DeviceOf(s, 0, 0, 5, 0).DeviceType, 3616);
    EXPECT_EQ(DeviceOf(s, 0, 0, 5, 3).DeviceType, 3610);
    EXPECT_EQ(PortOf(s, 0, 0, 16).PortType, 2960);
    EXPECT_EQ(DeviceOf(s, 0, 0, 16, 0).DeviceType, 3650);
    EXPECT_EQ(DeviceOf(s, 0, 1, 0, 0).DeviceType, 3999);

    EXPECT_EQ(s.LocationLabels[0], QStringLiteral("Location 001"));
    EXPECT_EQ(s.SourceDisplayLists[0].ItemCount, 8);
    EXPECT_EQ(s.LvdsMapTable[0].LvdsState, 0);  // no LVDS map for the Mereth device
}

TEST(DemoMode, OtherFamiliesGetTheirSizesListsAndCrosspoints) {
    // Item counts are the channels divided by 8, rounded to the nearest whole number: in the
    // pass-through row 10 / 8 = 1.25 gives 1 and 12 / 8 = 1.5 gives 2.
    struct Case {
        const char* what;
        int type;
        int inputs, outputs;  // after the start
        int sourceItems, destinationItems;
        quint8 sumCount;
    } cases[] = {
        {"Brenfo", swBrenfo, 256, 256, 32, 32, 1},
        {"Saldin", swSaldin, 32, 32, 4, 4, 1},
        {"pass-through keeps its counts", swPassThru, 10, 12, 1, 2, 0},
    };
    for (const Case& c : cases) {
        DemoContext t(c.type);
        // Unequal counts set beforehand show which families replace them and which keep them. They
        // also show that optos follow the inputs and relays follow the outputs.
        t.state().InputCount = 10;
        t.state().OutputCount = 12;
        StartDemoMode(t.ctx().model, t.ctx().io);
        StatePicture& s = t.state();
        EXPECT_TRUE(t.errorLog().isEmpty()) << c.what << t.errorLog().toStdString();
        ExpectReadyForTheFirstTick(t, c.what);
        EXPECT_EQ(s.InputCount, c.inputs) << c.what;
        EXPECT_EQ(s.OptoCount, c.inputs) << c.what;
        EXPECT_EQ(s.OutputCount, c.outputs) << c.what;
        EXPECT_EQ(s.RelayCount, c.outputs) << c.what;
        ASSERT_EQ(s.CrosspointMap.size(), static_cast<size_t>(c.outputs)) << c.what;
        for (const CrosspointRecord& x : s.CrosspointMap) {
            // Brenfo and Saldin start with input 0 summed into each output at unity. Pass-through
            // stores the same source and gain but leaves the sum count at 0.
            EXPECT_EQ(x.SumCount, c.sumCount) << c.what;
            EXPECT_EQ(x.Source[0], 0) << c.what;
            EXPECT_EQ(x.SourceGain[0], 1024) << c.what;
        }
        EXPECT_EQ(s.SourceDisplayLists[127].ItemCount, c.sourceItems) << c.what;
        EXPECT_EQ(s.DestinationDisplayLists[0].ListItems.size(), static_cast<size_t>(c.destinationItems)) << c.what;
        EXPECT_EQ(s.SourceLabels.back(), DemoLabel("Inpt", c.inputs, 4)) << c.what;
        EXPECT_TRUE(s.LocationLabels.empty()) << c.what;  // locations belong to the Tolvex family
        EXPECT_EQ(s.LvdsMapTable[0].LvdsState, 0) << c.what;
    }
}

TEST(DemoMode, TolvexInventoryComesFromTheSavedFileThenTheSetUpFileThenTheBuiltInSystem) {
    // The saved system: the built-in one with a changed first card.
    QByteArray savedFile;
    {
        DemoContext saver;
        StartDemoMode(saver.ctx().model, saver.ctx().io);
        // Neither value occurs on the built-in first card. Type 1234 identifies a start that used
        // the saved file, and first input 1000 moves the card's LVDS entries to a range the
        // built-in system does not reach.
        SlotOf(saver.state(), 0, 0).CardType = 1234;
        SlotOf(saver.state(), 0, 0).FirstInput = 1000;
        SaveDemoConfig(saver.ctx().model, saver.ctx().io.log);
        savedFile = readFile(saver.path(SavName()));
        // The exact size guards the layout of the saved file, since the byte patches below rely on
        // fixed offsets.
        ASSERT_EQ(savedFile.size(), 48608);
    }
    QByteArray foreignFile = savedFile;
    // The first two bytes are a little-endian number: 0x04B1 is 1201. A file with this number is
    // passed over without an error line, and the start goes on to the set-up file.
    foreignFile[0] = static_cast<char>(0xB1);  // 1201
    foreignFile[1] = static_cast<char>(0x04);
    QByteArray damagedFile = savedFile;
    // Bytes 6 and 7 become 0x012C, which is 300, far above the 21 slots of a frame. Unlike the
    // foreign file, this one is reported as an error before the next source is tried.
    damagedFile[6] = static_cast<char>(0x2C);  // 300 slots
    damagedFile[7] = static_cast<char>(0x01);
    const QByteArray setupFile = "[SYSTEM]\r\nInputs=64\r\nOutputs=64\r\n[SLOT 1-1]\r\nType=Trevik\r\nIn Chan=1\r\n";
    const QByteArray failingSetupFile = "[SYSTEM]\r\nConsole Count=1\r\n[CONSOLE 1]\r\nFrame=3\r\n";

    enum Source { Saved, SetUp, BuiltIn };
    struct Case {
        const char* what;
        const QByteArray* sav;
        const QByteArray* ini;
        Source expected;
        bool savLine, iniLine;
    } cases[] = {
        {"neither file", nullptr, nullptr, BuiltIn, false, false},
        {"both files", &savedFile, &setupFile, Saved, false, false},
        {"saved file and a failing set-up file", &savedFile, &failingSetupFile, Saved, false, false},
        {"set-up file only", nullptr, &setupFile, SetUp, false, false},
        {"a Brenfo file", &foreignFile, &setupFile, SetUp, false, false},
        {"a damaged saved file", &damagedFile, &setupFile, SetUp, true, false},
        {"a damaged saved file alone", &damagedFile, nullptr, BuiltIn, true, false},
        {"a failing set-up file", nullptr, &failingSetupFile, BuiltIn, false, true},
        {"both failing", &damagedFile, &failingSetupFile, BuiltIn, true, true},
    };
    // In the row with a good saved file and a failing set-up file no ini error is expected, which
    // shows that the set-up file is not read once the saved one has loaded.
    for (const Case& c : cases) {
        DemoContext t;
        if (c.sav) t.writeFile(SavName(), *c.sav);
        if (c.ini) t.writeFile(IniName(), *c.ini);
        StartDemoMode(t.ctx().model, t.ctx().io);
        StatePicture& s = t.state();
        ExpectReadyForTheFirstTick(t, c.what);
        const QByteArray log = t.errorLog();
        EXPECT_EQ(log.contains("Error Saving Demo Configuration"), c.savLine) << c.what;
        EXPECT_EQ(log.contains("Error Reading Demo ini"), c.iniLine) << c.what;
        EXPECT_FALSE(log.contains("Error Starting Demo Mode")) << c.what;

        // Display lists are filled by the built-in system alone, so they separate it from a set-up
        // file that also puts a 6010 card in slot 0.
        const bool listsFilled = s.SourceDisplayLists[0].ItemCount != 0;
        switch (c.expected) {
        case Saved:
            EXPECT_EQ(SlotOf(s, 0, 0).CardType, 1234) << c.what;
            EXPECT_EQ(s.InputCount, 320) << c.what;
            EXPECT_FALSE(listsFilled) << c.what;
            // The saved card begins at input 1000, so its last time slot, 31, is at entry 1031.
            EXPECT_EQ(s.LvdsMapTable[1031].LvdsTimeSlot, 31) << c.what;  // from the saved first input
            EXPECT_EQ(s.LvdsMapTable[1031].LvdsState, 1) << c.what;
            break;
        case SetUp:
            EXPECT_EQ(SlotOf(s, 0, 0).CardType, 6010) << c.what;
            EXPECT_EQ(s.InputCount, 64) << c.what;
            EXPECT_EQ(s.SourceLabels.size(), 64u) << c.what;
            EXPECT_FALSE(listsFilled) << c.what;
            EXPECT_EQ(s.LvdsMapTable[31].LvdsState, 1) << c.what;
            // The set-up file defines one card, on inputs 0 to 31. With the built-in cards, slot 1
            // would have filled entry 32 as well.
            EXPECT_EQ(s.LvdsMapTable[32].LvdsState, 0) << c.what;
            break;
        case BuiltIn:
            // Type 6010 instead of 1234 also shows that a damaged saved file leaves no part of its
            // first card behind.
            EXPECT_EQ(SlotOf(s, 0, 0).CardType, 6010) << c.what;
            EXPECT_EQ(s.InputCount, 320) << c.what;
            EXPECT_EQ(DeviceOf(s, 0, 18, 15, 3).DeviceId1, 388) << c.what;
            EXPECT_TRUE(listsFilled) << c.what;
            break;
        }
    }
}

TEST(DemoMode, ChannelsASetUpFileAddsStartAtUnityWithoutOptoConfiguration) {
    DemoContext t;
    t.writeFile(IniName(), "[SYSTEM]\r\nInputs=512\r\nOutputs=400\r\n");
    StartDemoMode(t.ctx().model, t.ctx().io);
    StatePicture& s = t.state();
    ASSERT_EQ(s.InputCount, 512);
    ASSERT_EQ(s.OutputCount, 400);
    // Indexes 319 and 320 straddle the built-in count of 320. Channels added by the file must get
    // the same defaults as those the start had already prepared.
    for (int i : {0, 319, 320, 511}) {
        EXPECT_EQ(s.InputGainTable[static_cast<size_t>(i)].FirstStageGain, 1024) << i;
        EXPECT_EQ(s.InputGainTable[static_cast<size_t>(i)].SecondStageGain, 1024) << i;
        EXPECT_EQ(s.OptoConfigTable[static_cast<size_t>(i)].Input, kNone) << i;
        EXPECT_EQ(s.OptoConfigTable[static_cast<size_t>(i)].Output, kNone) << i;
    }
    EXPECT_EQ(s.OptoConfigTable[512].Input, 0);
    EXPECT_EQ(s.OutputGainTable[399].FirstStageGain, 1024);
    EXPECT_EQ(s.InhibitMaps.Row(399), QByteArray(512, '0'));
    EXPECT_EQ(s.DestinationLabels[399], QStringLiteral("Out0400"));
}

TEST(DemoMode, AFailureEndsTheStartAndKeepsWhatEarlierStepsStored) {
    // Without the Tolvex tables there are no location labels to write: the
    // start ends before it clears the outstanding requests.
    {
        // Passing false leaves out InitTolvexTables, so the location label table has not been set
        // up when the start reaches it.
        DemoContext t(swTolvex, false);
        t.ctx().model.requests.InfoRequestMask.word(1) = 5;
        StartDemoMode(t.ctx().model, t.ctx().io);
        const QByteArray log = t.errorLog();
        EXPECT_TRUE(log.contains("Error Starting Demo Mode: Error # 9 - Subscript out of range")) << log.toStdString();
        EXPECT_TRUE(log.contains("File Error"));
        // Counts and channel labels are stored before the failing step and are kept. The request
        // word, the waiting flag and the clock source belong to later steps, so they still have
        // their earlier values.
        EXPECT_EQ(t.state().InputCount, 320);
        EXPECT_EQ(t.state().SourceLabels[0], QStringLiteral("Inpt0001"));
        EXPECT_EQ(t.ctx().model.requests.InfoRequestMask.word(1), 5u);
        EXPECT_TRUE(t.ctx().model.AwaitingSwitcherData);
        EXPECT_EQ(t.state().ClockSource, 0);
    }
    // A card whose inputs run past the LVDS map fails the last step only.
    {
        DemoContext t;
        // In Chan=8193 is first input 8192 counted from zero, and 32 inputs would run to entry
        // 8223.
        t.writeFile(IniName(), "[SYSTEM]\r\nInputs=8196\r\n[SLOT 1-1]\r\nIn Chan=8193\r\n");
        StartDemoMode(t.ctx().model, t.ctx().io);
        EXPECT_TRUE(t.errorLog().contains("Error Starting Demo Mode: Error # 9")) << t.errorLog().toStdString();
        EXPECT_EQ(t.state().InputCount, 8196);
        ExpectReadyForTheFirstTick(t, "LVDS");
        // Entries written before the failure remain: 8192 + 4 = 8196 holds time slot 4.
        EXPECT_EQ(t.state().LvdsMapTable[8196].LvdsTimeSlot, 4);
    }
}

TEST(DemoMode, ASavedSystemSurvivesARestartWithItsFirstFrameAndConsoles) {
    DemoContext first;
    first.writeFile(IniName(), "[SYSTEM]\r\nFrame Count=3\r\n[SLOT 1-1]\r\nType=Blevan\r\n");
    StartDemoMode(first.ctx().model, first.ctx().io);
    ASSERT_EQ(first.state().FrameCount, 3);
    // This value and the key count below are changed after the start, so they can reach the second
    // context just through the saved file.
    first.state().ConsoleConfigTable[3].Mic = 42;  // as a client's console configuration would
    DeviceOf(first.state(), 0, 0, 0, 1).KeyCount = 9;
    SaveDemoConfig(first.ctx().model, first.ctx().io.log);

    DemoContext restarted;
    // The second context stands for the restarted server. It gets the set-up file too, so that a
    // frame count of 1 instead of 3 proves the saved file took precedence.
    restarted.writeFile(SavName(), readFile(first.path(SavName())));
    restarted.writeFile(IniName(), readFile(first.path(IniName())));
    StartDemoMode(restarted.ctx().model, restarted.ctx().io);
    StatePicture& s = restarted.state();
    EXPECT_TRUE(restarted.errorLog().isEmpty()) << restarted.errorLog().toStdString();
    EXPECT_EQ(s.FrameCount, 1);
    // 2101 is the card type that Type=Blevan produced in the first run, now read back from the
    // saved file.
    EXPECT_EQ(SlotOf(s, 0, 0).CardType, 2101);
    EXPECT_EQ(DeviceOf(s, 0, 0, 0, 1).KeyCount, 9);
    EXPECT_EQ(s.ConsoleConfigTable[3].Mic, 42);
    // The neighbouring console was not edited, so its Mic still has the none value that a start
    // writes.
    EXPECT_EQ(s.ConsoleConfigTable[4].Mic, kNone);
    EXPECT_EQ(s.InputCount, 320);  // counts and labels come from the start itself
    EXPECT_EQ(s.SourceLabels[0], QStringLiteral("Inpt0001"));
}
