// The Brenfo set-up of the state picture and its frame inventory, and the
// decoders that keep the inventory up to date: version info, active devices
// and activity.
#include <gtest/gtest.h>

#include "model/client_table.h"
#include "model/request_masks.h"
#include "support/fake_brenfo_switcher.h"
#include "switchers/brenfo/brenfo_fixture.h"
#include "switchers/brenfo/brenfo_setup.h"

namespace {

// These four helpers return references into the fixture's live state, so a check made after a
// later feed sees the new values without fetching the record again. Each goes one level deeper
// through the one before it: frame 0, then slot, port and device.
const FrameRecord& Frame0(const BrenfoFixture& f) { return f.model.state.FrameTable[0]; }
const SlotRecord& Slot(const BrenfoFixture& f, int s) { return Frame0(f).Slot[static_cast<size_t>(s)]; }
const PortRecord& Port(const BrenfoFixture& f, int s, int p) { return Slot(f, s).Port[static_cast<size_t>(p)]; }
const DeviceRecord& Device(const BrenfoFixture& f, int s, int p, int d) {
    return Port(f, s, p).Device[static_cast<size_t>(d)];
}

// Sixteen names, one per frame, with the number padded to two digits. They are longer than the 16
// characters the decoder keeps: "Studio Frame Nr 10" has 18, so its number is cut off and "Studio
// Frame Nr " with the trailing blank is left.
QStringList FrameNames() {
    QStringList names;
    for (int d = 1; d <= 16; ++d) names << QStringLiteral("Studio Frame Nr %1").arg(d, 2, 10, QLatin1Char('0'));
    names[0] = QStringLiteral("VMQ Main Frame Room1");
    return names;
}

}  // namespace

TEST(BrenfoSetUp, SizesTheStatePictureAfterAnotherFamilysSetUp) {
    BrenfoFixture f;
    // Running another family's set-up first means the checks below can't pass just because the
    // state was fresh: set-up has to replace sizes and values already there. Labels are the
    // exception and must survive it, while LocalFrame must go back to 0.
    InitTolvexTables(f.model);  // as when the operator changes the switcher type
    f.model.state.SalvoLabels = {QStringLiteral("Kept")};
    f.model.state.SourceLabelsByNumber = {QStringLiteral("Kept too")};
    f.model.state.LocalFrame = 3;  // named by the other switcher
    SetupBrenfoState(f.model);

    const StatePicture& s = f.model.state;
    for (int count : {s.InputCount, s.OutputCount, s.OptoCount, s.RelayCount}) EXPECT_EQ(count, 256);
    ASSERT_EQ(s.CrosspointMap.size(), 256u);
    for (const CrosspointRecord& x : s.CrosspointMap) {
        ASSERT_EQ(x.SumCount, 1);
        ASSERT_EQ(x.SourceGain[0], 1024);
        ASSERT_EQ(x.Source[0], 0);
    }
    ASSERT_EQ(s.TemplateNumbers.size(), 256u);
    EXPECT_EQ(s.TemplateNumbers[17], 64);
    ASSERT_EQ(s.ButtonTable.size(), 64u);
    // The upload copy gets the same 64 by 64 default as the live table, so both are checked cell
    // by cell.
    for (const auto* table : {&s.ButtonTable, &s.ButtonTableUpload}) {
        for (const auto& rows : *table) {
            ASSERT_EQ(rows.size(), 64u);
            for (int r = 0; r < 64; ++r) {
                ASSERT_EQ(rows[static_cast<size_t>(r)].RowInputs[0], r) << "row r selects input r";
                ASSERT_EQ(rows[static_cast<size_t>(r)].RowCount, 1);
            }
        }
    }
    EXPECT_EQ(s.InhibitMaps.OutputCount(), 256);
    EXPECT_EQ(s.InhibitMaps.RowLength(3), 0);
    EXPECT_EQ(s.SourceLinks.size(), 256u);
    EXPECT_EQ(s.SalvoLabels, std::vector<QString>{QStringLiteral("Kept")});
    EXPECT_EQ(s.SourceLabelsByNumber, std::vector<QString>{QStringLiteral("Kept too")});
    EXPECT_EQ(s.SalvoCount, 0);
    EXPECT_EQ(s.PollRetryLimit, 40);

    const RequestMasks& m = f.model.requests;
    // The two masks start out equal, with thirteen request bits set, all of them in word 1; words
    // 2 to 5 must be empty.
    EXPECT_EQ(m.InfoRequestMask.word(1), 0x37F9Cu);
    EXPECT_EQ(m.AllRequestMask.word(1), 0x37F9Cu);
    for (int w = 2; w <= 5; ++w) {
        EXPECT_EQ(m.InfoRequestMask.word(w), 0u) << w;
        EXPECT_EQ(m.AllRequestMask.word(w), 0u) << w;
    }

    // The inventory's counts; frame 0 is the local frame, holding every output.
    EXPECT_EQ(s.LocalFrame, 0);
    EXPECT_EQ(Frame0(f).ChannelFirst, 0);
    // With outputs counted from 0, this is one past the highest output, 255.
    EXPECT_EQ(Frame0(f).ChannelLast, 256);
    EXPECT_EQ(Frame0(f).State, 1);
    // Slots 0 to 15 stand for the sixteen frames the switcher reports, and slot 20 for the
    // controller; the decoder tests below rely on this layout.
    EXPECT_EQ(Frame0(f).SlotCount, 21);
    EXPECT_EQ(Slot(f, 20).State, 1);
    EXPECT_EQ(Slot(f, 20).PortCount, 6);
    EXPECT_EQ(Port(f, 20, 5).AddressCount, 4);
    EXPECT_EQ(Slot(f, 15).PortCount, 8);
    EXPECT_EQ(Port(f, 15, 7).AddressCount, 2);
    EXPECT_EQ(Port(f, 15, 7).PortType, 5999);
    // The active-devices and activity decoders write device 1 of these ports, so at least two
    // device records must exist.
    EXPECT_GE(Port(f, 15, 7).Device.size(), 2u);
    EXPECT_EQ(Slot(f, 17).State, 1);
    EXPECT_EQ(Slot(f, 17).CardType, 4999);
}

TEST(BrenfoSetUp, ABetaBuildWaitsAHundredTimesLonger) {
    BrenfoFixture f;
    // The flag has to be set before the set-up call, which works out the limit: 40 becomes 4000.
    f.model.BetaBuild = true;
    SetupBrenfoState(f.model);
    EXPECT_EQ(f.model.state.PollRetryLimit, 4000);
}

TEST(BrenfoVersionInfo, NamesTheFramesAndTheControllerEvenWithAWrongCheckByte) {
    BrenfoFixture f;
    QByteArray version = BrenfoFrames::versionInfo(FrameNames(), QStringLiteral("XY Controller v2.04b"));
    // The mask keeps the altered check byte below 0x80. Without it 0x7F would become 0x80, a
    // command byte, and the reader would cut the message short instead of reporting a check sum
    // error.
    version[681] = static_cast<char>((version[681] + 1) & 0x7F);
    f.feed(version);
    EXPECT_EQ(f.errorLines(), QStringList{"Version Info | Switcher Check Sum Error"});
    EXPECT_EQ(Frame0(f).FrameType, 1201);
    EXPECT_EQ(Slot(f, 0).VersionText, QStringLiteral("VMQ Main Frame R")) << "16 characters of the name";
    EXPECT_EQ(Slot(f, 0).CardType, 5110);
    EXPECT_EQ(Slot(f, 9).VersionText, QStringLiteral("Studio Frame Nr "));
    EXPECT_EQ(Slot(f, 9).CardType, 5120);
    EXPECT_EQ(Slot(f, 20).VersionText, QStringLiteral("XY Controller v2"));
    EXPECT_EQ(Slot(f, 20).CardType, 2001);
    EXPECT_EQ(Port(f, 20, 5).PortType, 2900);
    EXPECT_EQ(f.rec.log.events, QStringList{"Version Info"});
    EXPECT_FALSE(IsRequestOutstanding(f.model.requests, reqVersion));
}

TEST(BrenfoActiveDevices, EachBitMarksAFrameWithItsPortsAndDevices) {
    BrenfoFixture f;
    // Bits count up from the lowest. 0x05 gives frames 0 and 2, 0x80 in the second word gives
    // frame 8 + 7 = 15, and 0x21 in the third gives ports 0 and 5 of the controller's slot 20.
    f.feed(FakeFrames::values(0xF0, {0x05, 0x80, 0x21}));
    for (int frame = 0; frame < 16; ++frame) {
        const int active = frame == 0 || frame == 2 || frame == 15 ? 1 : 0;
        SCOPED_TRACE(frame);
        EXPECT_EQ(Slot(f, frame).State, active);
        EXPECT_EQ(Port(f, frame, 7).State, active);
        EXPECT_EQ(Device(f, frame, 3, 1).State, active);
    }
    EXPECT_EQ(Port(f, 20, 0).State, 1);
    EXPECT_EQ(Device(f, 20, 0, 3).State, 1);
    EXPECT_EQ(Port(f, 20, 1).State, 0);
    EXPECT_EQ(Port(f, 20, 5).State, 1);
    EXPECT_EQ(f.rec.log.events, QStringList{"Active Devices"});
    EXPECT_FALSE(IsRequestOutstanding(f.model.requests, reqState));

    // A word above 255 stops where it is read; frames before it stay.
    f.feed(FakeFrames::values(0xF0, {0x00, 0x100, 0x00}));
    EXPECT_EQ(f.errorLines(),
              QStringList{"Switcher Command Error | Error Receiving Active Device: Error # 6 - Overflow"});
    // Nothing is rolled back: the first word, 0x00, was already stored and switched frame 0 off.
    // Frame 15 belongs to the refused second word, so it keeps the 1 from the earlier message.
    EXPECT_EQ(Slot(f, 0).State, 0);
    EXPECT_EQ(Slot(f, 15).State, 1);
}

TEST(BrenfoVMQActivity, StatusCodesOfDevicesFramesAndControllerPorts) {
    // Each frame has two words, four ports to a word and two bits to a port, so word 3 bit 7 is
    // frame 1, port 4 + 3 = 7, device 1. The frames' own bits follow, eight to a word, making word
    // 33 bit 1 frame 8 + 1 = 9. The last words each hold one controller port's value.
    std::vector<int> words(40, 0);
    words[0] = 0x03;   // devices 0 and 1 of port 0 of frame 0
    words[3] = 0x80;   // frame 1, port 7, device 1
    words[33] = 0x02;  // frame 9
    words[39] = 7;     // controller port 5
    BrenfoFixture f;
    f.feed(FakeFrames::values(0xE0, words));
    // A status is 20 plus the reported value, so a single bit gives 20 when clear and 21 when set.
    EXPECT_EQ(Device(f, 0, 0, 0).Status, 21);
    EXPECT_EQ(Device(f, 0, 0, 1).Status, 21);
    EXPECT_EQ(Device(f, 0, 1, 0).Status, 20);
    EXPECT_EQ(Device(f, 0, 3, 1).Status, 20);
    EXPECT_EQ(Device(f, 1, 7, 1).Status, 21);
    EXPECT_EQ(Slot(f, 9).Status, 21);
    EXPECT_EQ(Slot(f, 8).Status, 20);
    // A controller port takes its whole word as the value, not one bit: 20 + 7 = 27. The largest
    // word that still fits is therefore 235.
    EXPECT_EQ(Port(f, 20, 5).Status, 27);
    EXPECT_EQ(f.rec.log.events, QStringList{"VMQ Activity"});

    words[38] = 236;  // 20 + 236 does not fit a byte
    f.feed(FakeFrames::values(0xE0, words));
    EXPECT_EQ(f.errorLines(),
              QStringList{"Switcher Command Error | Error Receiving VMQ Activity: Error # 6 - Overflow"});
}

// The reports to router-control clients go out only while one is connected
// and the state picture is complete.
TEST(BrenfoInventory, ReportsGoToRouterControlClientsOnceTheStateIsComplete) {
    const QList<QByteArray> messages = {
        BrenfoFrames::versionInfo(FrameNames(), QStringLiteral("v1")),
        FakeFrames::values(0xF0, {1, 0, 0}),
        FakeFrames::values(0xE0, std::vector<int>(40, 0)),
    };
    // All four combinations run, each on a new fixture, so neither condition can pass for the
    // other. The soft panel is connected in each of them and must not count as a router-control
    // client.
    for (const bool client : {false, true}) {
        for (const bool ready : {false, true}) {
            SCOPED_TRACE(std::string(client ? "client" : "no client") + (ready ? ", ready" : ", not ready"));
            BrenfoFixture f;
            f.addClient(ctSoftPanel);
            if (client) f.addClient(ctKVT);
            // Set by hand before the feeds, in place of a full download from the switcher.
            f.model.SwitcherDataReady = ready;
            for (const QByteArray& m : messages) f.feed(m);
            // The table numbers follow the order of the messages fed: version info sends 2, active
            // devices 4 and activity 3.
            const QStringList expected =
                client && ready ? QStringList{"client table 2", "client table 4", "client table 3"} : QStringList{};
            EXPECT_EQ(f.calls(QStringLiteral("client")), expected);
        }
    }
}
