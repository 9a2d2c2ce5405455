// The switcher's DSP effects configuration: each sub-type kept where it
// belongs (frame 0's cards and devices, the device-ID table, the effect
// parameters), the reports only passed on, and a message that runs out of
// bytes or tables ending with what it had stored.
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

struct FxConfig : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    FxConfig() {
        InitTolvexTables(ctx.model);
        SizeFrameTable(ctx.model, out.io.log, 1);
        ctx.model.SwitcherDataReady = true;
        ctx.model.SwitcherLinkFlags[0] = 1;
    }
    void decode(const QByteArray& m) { DecodeTolvexFXConfig(ctx.model, out.io, m); }
    SlotRecord& slot(int s) { return ctx.model.state.FrameTable[0].Slot[static_cast<size_t>(s)]; }
    DeviceRecord& device(int s, int p, int a) {
        return slot(s).Port[static_cast<size_t>(p)].Device[static_cast<size_t>(a)];
    }
    bool outstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
};

namespace {

// Card lists of sub-type 20 (assignments: three words) or 50 (allocations:
// two words); per card its entries, each with its words and items.
struct FxEntry {
    std::vector<int> words;
    std::vector<int> items;
};
Frame SlotListFrame(int subType, int firstSlot, const std::vector<std::vector<FxEntry>>& cards, int cardCount = -1) {
    Frame f(0xC5);
    f.u7(subType).u7(cardCount >= 0 ? cardCount : static_cast<int>(cards.size())).u7(firstSlot);
    for (const auto& entries : cards) {
        f.u14(static_cast<int>(entries.size()));
        for (const FxEntry& e : entries) {
            for (int w : e.words) f.u14(w);
            f.u14(static_cast<int>(e.items.size()));
            for (int i : e.items) f.u14(i);
        }
    }
    return f;
}

}  // namespace

TEST_F(FxConfig, EachSubTypeIsLoggedAndClearsTheCodeItAnswers) {
    struct Case {
        int subType;
        const char* line;
        int code;  // -1: none
    };
    const std::vector<Case> cases{
        {0, "Received FX Parameter Initialization", reqEffectParameterData},
        {5, "Received Parameter Adjustment", -1},
        {6, "Received Parameter Adjustment", -1},
        {10, "Received DSP Effect Location", reqDSPEffectLocation},
        {15, "Received DSP Console Assignment", reqDSPConsoleAssignment},
        {20, "Received DSP FX Service Assignment", reqEffectAssignments},
        {50, "Received Plugin Allocation", reqPluginAllocations},
        {90, "Received Plugin Bundle", reqPluginBundles},
        {100, "Received Bundle Compliment", reqBundleInfo},
        {77, "Received Unknown FX message", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subType);
        TestContext fresh;
        InitTolvexTables(fresh.ctx.model);
        fresh.ctx.model.requests.InfoRequestMask.word(4) = 0x0FFFFFFF;
        fresh.ctx.model.SwitcherDataReady = true;
        AddClients(fresh.ctx, {reqPluginAllocations, reqBundleInfo});
        RecordingDecoderPorts rec{fresh.ctx};
        Frame f(0xC5);
        f.u7(c.subType).u7(0).u7(0);  // empty: no entries or cards
        DecodeTolvexFXConfig(fresh.ctx.model, rec.io, f.done());

        EXPECT_EQ(rec.events, QStringList{c.line});
        for (int code : {reqEffectParameterData, reqDSPEffectLocation, reqDSPConsoleAssignment, reqEffectAssignments,
                         reqPluginAllocations, reqPluginBundles, reqBundleInfo})
            EXPECT_EQ(IsRequestOutstanding(fresh.ctx.model.requests, code), code != c.code) << code;
        // Every router-control client; only the asking one's bit of this code goes.
        EXPECT_EQ(rec.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
        EXPECT_EQ(IsClientPending(Client(fresh.ctx, kKvtAsking), reqPluginAllocations), c.code != reqPluginAllocations);
        EXPECT_EQ(IsClientPending(Client(fresh.ctx, kKvtAsking), reqBundleInfo), c.code != reqBundleInfo);
        EXPECT_FALSE(IsClientPending(Client(fresh.ctx, kRestoring), reqPluginAllocations));
    }
}

TEST_F(FxConfig, FeedbackIsWalkedAndShownInTheActivityListOnly) {
    ctx.model.settings.SerialPortNumber = 3;
    Frame f(0xC5);
    // Two entries: 2 rows of 3 bytes; 1 row of 10 bits (two bytes) with bit 6.
    f.u7(9).u14(2).u14(2 << 8).u7(3).u7(0).u14(0).u7(1).u7(2).u7(3).u7(4).u7(5).u7(6);
    f.u14(1 << 8).u7(0x40 | 10).u7(0).u14(0).u7(1).u7(2);
    decode(f.done());
    EXPECT_TRUE(out.events.isEmpty());
    ASSERT_EQ(out.log.activity.size(), 1u);
    EXPECT_EQ(out.log.activity[0].text, "Received DSP Feedback Message");
    EXPECT_EQ(out.log.activity[0].address, "Switcher COM3");
    EXPECT_TRUE(ErrorLines(out.log).isEmpty()) << ErrorLines(out.log).join('\n').toStdString();

    // Rows that run past the message: the runtime-error line, no activity.
    Frame cut(0xC5);
    cut.u7(9).u14(1).u14(3 << 8).u7(4).u7(0).u14(0).u7(1);
    decode(cut.done());
    EXPECT_EQ(out.log.activity.size(), 1u);
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving FX Config Info", "Error # 9"));
}

TEST_F(FxConfig, ParameterInitialisationFillsRecordsInMessageOrder) {
    Frame f(0xC5);
    f.u7(0).u14(513);
    for (int i = 0; i < 513; ++i) {
        f.u14(1000 + i).u7(i == 1 ? 12 : 2);
        for (int p = 0; p < (i == 1 ? 12 : 2); ++p) f.u14(i * 10 + p);
    }
    decode(f.done());
    const auto& table = ctx.model.state.FxParameterTable;
    EXPECT_EQ(table[0].EffectNumber, 1000);
    EXPECT_EQ(table[0].ParameterCount, 2);
    EXPECT_EQ(table[0].Parameters[1], 1);
    EXPECT_EQ(table[1].ParameterCount, 12);
    EXPECT_EQ(table[1].Parameters[11], 21);
    EXPECT_EQ(table[511].EffectNumber, 1511);
    EXPECT_FALSE(outstanding(reqEffectParameterData));  // the 513th entry is read and skipped

    // Adjustments set parameters 0 to 10 of a record; index 11 and records
    // beyond the table are skipped.
    Frame adjust(0xC5);
    adjust.u7(6).u14(2);
    adjust.u14(1).u14(77).u7(2).u14(10).u14(555).u14(11).u14(666);
    adjust.u14(600).u14(88).u7(1).u14(0).u14(1);
    decode(adjust.done());
    EXPECT_EQ(table[1].EffectNumber, 77);
    EXPECT_EQ(table[1].Parameters[10], 555);
    EXPECT_EQ(table[1].Parameters[11], 21);
    EXPECT_EQ(table[1].ParameterCount, 12);

    // More than 12 parameters in an entry ends the decoding; the entries
    // before it stay stored and the code stays outstanding.
    ctx.model.requests.InfoRequestMask.word(4) = kTolvexRequestWord4;
    Frame tooMany(0xC5);
    tooMany.u7(0).u14(2).u14(5).u7(0).u14(6).u7(13);
    for (int p = 0; p < 13; ++p) tooMany.u14(p);
    decode(tooMany.done());
    EXPECT_EQ(table[0].EffectNumber, 5);
    EXPECT_EQ(table[1].EffectNumber, 77);
    EXPECT_TRUE(outstanding(reqEffectParameterData));
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving FX Config Info", "Error # 9"));
}

TEST_F(FxConfig, EffectLocationsOfModeZeroAreKeptPerDeviceId) {
    Frame f(0xC5);
    f.u7(10).u14(4);
    f.u14(0).u14(40).u7(0).u7(3).u7(11).u7(12);    // location 0 of device ID 40
    f.u14(1).u14(41).u7(0).u7(3).u7(11).u7(12);    // mode 1: skipped
    f.u14(0).u14(9000).u7(0).u7(3).u7(11).u7(12);  // beyond the table: logged, skipped
    f.u14(0).u14(40).u7(1).u7(4).u7(21).u7(22);    // location 1 of the same ID
    decode(f.done());
    const DeviceIdRecord& d = ctx.model.state.DeviceIdTable[40];
    EXPECT_EQ(d.FxLocationValue, 4);
    EXPECT_EQ(d.FxLocationA, (std::array<quint8, 2>{11, 21}));
    EXPECT_EQ(d.FxLocationB, (std::array<quint8, 2>{12, 22}));
    EXPECT_EQ(ctx.model.state.DeviceIdTable[41].FxLocationValue, 0);
    EXPECT_TRUE(out.log.errors.contains(
        QStringLiteral("Switcher Message Error | Invalid Device ID (9000), Effected ID Location")))
        << ErrorLog(out.log).toStdString();
    EXPECT_FALSE(outstanding(reqDSPEffectLocation));
}

TEST_F(FxConfig, CardListsFillFrameZero) {
    decode(SlotListFrame(20, 2, {{{{1, 2, 3}, {7, 8}}, {{4, 5, 6}, {}}}, {{{9, 9, 9}, {1}}}}).done());
    EXPECT_EQ(slot(2).FxAssignmentCount, 2);
    EXPECT_EQ(slot(2).FxAssignments[0].Word3, 3);
    EXPECT_EQ(slot(2).FxAssignments[0].Word4, 2);
    EXPECT_EQ(slot(2).FxAssignments[0].Items, (std::vector<qint16>{7, 8}));
    EXPECT_EQ(slot(3).FxAssignments[0].Items, (std::vector<qint16>{1}));

    // An entry without items keeps one element with its earlier first item.
    decode(SlotListFrame(20, 2, {{{{1, 2, 3}, {}}}}).done());
    EXPECT_EQ(slot(2).FxAssignmentCount, 1);
    EXPECT_EQ(slot(2).FxAssignments[0].Word4, 0);
    EXPECT_EQ(slot(2).FxAssignments[0].Items, (std::vector<qint16>{7}));

    // Allocations carry two words and the item count in Word3.
    decode(SlotListFrame(50, 0, {{{{5, 6}, {1, 2, 3}}}}).done());
    EXPECT_EQ(slot(0).FxAllocationCount, 1);
    EXPECT_EQ(slot(0).FxAllocations[0].Word2, 6);
    EXPECT_EQ(slot(0).FxAllocations[0].Word3, 3);
    EXPECT_EQ(slot(0).FxAllocations[0].Items, (std::vector<qint16>{1, 2, 3}));
    EXPECT_FALSE(outstanding(reqEffectAssignments));
    EXPECT_FALSE(outstanding(reqPluginAllocations));
}

TEST_F(FxConfig, TwentyTwoCardsStoreTwentyOneAndEndWithTheRuntimeError) {
    ctx.model.requests.InfoRequestMask.word(4) = kTolvexRequestWord4;
    std::vector<std::vector<FxEntry>> cards(22, std::vector<FxEntry>{{{1, 2, 3}, {4}}});
    decode(SlotListFrame(20, 0, cards).done());
    EXPECT_TRUE(HasErrorLine(out.log, "FX Assignment Message", "Invalid Slot Count (22)"));
    EXPECT_EQ(slot(20).FxAssignmentCount, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving FX Config Info", "Error # 9"));
    EXPECT_TRUE(outstanding(reqEffectAssignments));
    EXPECT_TRUE(out.events.isEmpty());

    // 33 entries in one card: beyond the card's 32.
    std::vector<std::vector<FxEntry>> crowded{std::vector<FxEntry>(33, FxEntry{{1, 2}, {}})};
    decode(SlotListFrame(50, 0, crowded).done());
    EXPECT_EQ(slot(0).FxAllocations[31].Word2, 2);
    EXPECT_TRUE(outstanding(reqPluginAllocations));

    // An item count beyond the message is refused before the list is sized.
    Frame liar(0xC5);
    liar.u7(50).u7(1).u7(4).u14(1).u14(1).u14(2).u14(16000).u14(5);
    decode(liar.done());
    EXPECT_EQ(slot(4).FxAllocations[0].Word3, 0);
    EXPECT_TRUE(slot(4).FxAllocations[0].Items.empty());
}

TEST_F(FxConfig, ConsoleAssignmentsGoToTheDevicesOfFrameZero) {
    Frame f(0xC5);
    // Card 1: two ports; port 0 with one address (two pairs), port 1 with
    // two addresses (no pairs, one pair).
    f.u7(15).u7(1).u7(1);
    f.u7(2);
    f.u7(1).u7(2).u14(10).u14(11).u14(12).u14(13);
    f.u7(2).u7(0).u7(1).u14(20).u14(21);
    device(1, 1, 0).DspAssignmentWord1 = {99};
    decode(f.done());
    EXPECT_EQ(device(1, 0, 0).DspAssignmentCount, 2);
    EXPECT_EQ(device(1, 0, 0).DspAssignmentWord1, (std::vector<qint16>{10, 12}));
    EXPECT_EQ(device(1, 0, 0).DspAssignmentWord2, (std::vector<qint16>{11, 13}));
    EXPECT_EQ(device(1, 1, 0).DspAssignmentCount, 0);
    EXPECT_EQ(device(1, 1, 0).DspAssignmentWord1, std::vector<qint16>{99});  // kept
    EXPECT_EQ(device(1, 1, 1).DspAssignmentWord2, std::vector<qint16>{21});
    EXPECT_FALSE(outstanding(reqDSPConsoleAssignment));

    // Nine addresses on a port: reported, and the ninth is beyond the port.
    Frame nine(0xC5);
    nine.u7(15).u7(1).u7(0).u7(1).u7(9);
    for (int a = 0; a < 9; ++a) nine.u7(0);
    decode(nine.done());
    EXPECT_TRUE(HasErrorLine(out.log, "DSP Console Assignment Message", "Invalid Address Count (9)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving FX Config Info", "Error # 9"));
}

TEST_F(FxConfig, TheBundleListIsReplaced) {
    Frame f(0xC5);
    f.u7(100).u14(2).u14(1).u14(2).u14(3).u14(4);
    decode(f.done());
    const FrameRecord& frame = ctx.model.state.FrameTable[0];
    EXPECT_EQ(frame.BundleCount, 2);
    ASSERT_EQ(frame.BundleList.size(), 2u);
    EXPECT_EQ(frame.BundleList[1].Word2, 4);
}

TEST_F(FxConfig, NothingHappensBeforeTheTablesAreSetUpOrWithABadChecksum) {
    ctx.model.state.FrameTable[0].SlotCount = 0;
    AddClients(ctx);
    Frame f(0xC5);
    f.u7(100).u14(1).u14(1).u14(2);
    decode(f.done());
    EXPECT_TRUE(out.passes.empty());
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());

    ctx.model.state.FrameTable[0].SlotCount = 21;
    decode(f.damaged());
    EXPECT_TRUE(out.passes.empty());
    EXPECT_TRUE(HasErrorLine(out.log, "FX Configuration", "Tolvex Check Sum Error"));

    // While the state is incomplete it is kept, logged and clears the
    // server's bit, but reaches no client.
    ctx.model.SwitcherDataReady = false;
    ctx.model.requests.InfoRequestMask.word(4) = kTolvexRequestWord4;
    decode(f.done());
    EXPECT_TRUE(out.passes.back().empty());
    EXPECT_EQ(ctx.model.state.FrameTable[0].BundleCount, 1);
    EXPECT_FALSE(outstanding(reqBundleInfo));
}
