// DSP effects, silence detection and ZOR configuration on the client port:
// a client's change reaches the switcher as sent and the changed table is
// asked back; the tables of the state picture go out in the switcher's own
// layouts, to the router-control clients that asked (FX) or to the one
// client that asked (silence detection, ZOR).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_fx.h"
#include "clients/client_silence_zor.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

namespace {

// Feeds client messages to the FX, silence detection and ZOR decoders and compares what they leave
// on the recorded switcher link, in the event lines and in the error lines. In the other direction
// the tests fill the state picture by hand, check the builders' bytes, then let the senders put
// them out to clients whose pending bit is set. The recordings pile up within a test, so steps
// clear them or count on what earlier steps left. Expected follow-up requests come from the Tolvex
// builder, with both parameters at 0x3FFF unless a test gives others.
QByteArray AdvancedRequest(int code, int p1 = 0x3FFF, int p2 = 0x3FFF) {
    AdvancedRequestEntry e;
    e.RequestCode = static_cast<qint16>(code);
    e.Parameter1 = static_cast<qint16>(p1);
    e.Parameter2 = static_cast<qint16>(p2);
    return BuildTolvexAdvancedInfoRequest({e}, 1);
}

}  // namespace

// Gives each test one frame and four inputs and outputs. The counts are set before
// ResizeTolvexTables, which sizes the tables by them; a test that changes a count has to call it
// again before it fills or builds a table.
struct ClientFx : TablesFixture {
    ClientFx() {
        InitTolvexTables(model);
        SizeFrameTable(model, base.io.log, 1);
        model.state.InputCount = model.state.OutputCount = 4;
        ResizeTolvexTables(model);
    }
    // Reads and empties the switcher recording in one step, so each check sees just the bytes
    // written since the last call. Calling it twice for one message gives an empty second result.
    QByteArray switcherGot() {
        QByteArray all = switcherBytes();
        rec.switcher.written.clear();
        return all;
    }
    FrameRecord& frame0() { return model.state.FrameTable[0]; }
};

namespace {

// A fixture of its own for each case of a table.
struct FreshTablesForZor : ClientFx {
    // Test declares TestBody as pure virtual and TEST_F normally supplies it. This empty one lets
    // a test create the fixture as a plain local object.
    void TestBody() override {}
};

}  // namespace

// ---- FX ----------------------------------------------------------------------------------

TEST_F(ClientFx, AClientsFxChangeIsRelayedAndItsTableAskedBack) {
    struct Case {
        int subType;
        const char* line;
        int askedBack;  // -1: nothing
    };
    // Sub-types that change a stored table name the request code for it. Adjustments, feedback
    // requests, bundle messages and the unknown sub-type 77 are still passed on, but nothing is
    // asked back.
    const std::vector<Case> cases{
        {0, "Received FX Parameter Initialization", reqEffectParameterData},
        {5, "Received Parameter Adjustment", -1},
        {8, "Received DSP Feedback Request", -1},
        {10, "Received DSP Effect Location", reqDSPEffectLocation},
        {15, "Received DSP Console Assignment", reqDSPConsoleAssignment},
        {20, "Received DSP FX Service Assignment", reqEffectAssignments},
        {50, "Received Plugin Allocation", reqPluginAllocations},
        {90, "Received Plugin Bundle", -1},
        {100, "Received Bundle Compliment", -1},
        {77, "Received Unknown FX message\"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subType);
        events.clear();
        const QByteArray m = framed(bytes({0xC5, c.subType, 1, 0, 3, 4}));
        DecodeClientFXConfig(model, io, m, kvt);
        // The order counts: the client's own bytes come first and the request follows, so the
        // switcher answers with the table as it stands after the change.
        EXPECT_EQ(hex(switcherGot()), hex(c.askedBack >= 0 ? m + AdvancedRequest(c.askedBack) : m));
        EXPECT_EQ(eventTexts(), std::vector<QString>{c.line});
    }
}

// Pins the order of the checks through what is logged. With no slots in the frame even a damaged
// message leaves no trace, while on another family a damaged one still gets its checksum line,
// though a sound one is dropped without a word.
TEST_F(ClientFx, FxChangesBeforeTheTablesAreSetUpOrOnOtherFamiliesAreDropped) {
    const QByteArray m = framed(bytes({0xC5, 50, 0, 0}));
    frame0().SlotCount = 0;
    DecodeClientFXConfig(model, io, withBadChecksum(m), kvt);  // not even the checksum line
    DecodeClientFXConfig(model, io, m, kvt);
    EXPECT_TRUE(errorLogEmpty());

    // With slots present the first check passes, so from here on it is the switcher type that
    // stops the message.
    frame0().SlotCount = 21;
    useSwitcher(1201);
    DecodeClientFXConfig(model, io, m, kvt);
    EXPECT_TRUE(events.empty());
    DecodeClientFXConfig(model, io, withBadChecksum(m), kvt);
    EXPECT_TRUE(errorLogged("FX Config Message", "KVT Check Sum Error"));
    // Nothing has emptied the recording since the start, so this covers all four messages above.
    EXPECT_TRUE(switcherGot().isEmpty());
}

// Fills each table with small distinct values and compares whole messages, so a swapped field or a
// wrong count shows up in the bytes.
TEST_F(ClientFx, FxTablesGoInTheSwitchersLayouts) {
    frame0().SlotCount = 2;
    frame0().Slot[0].PortCount = 0;
    SlotRecord& card1 = frame0().Slot[1];
    card1.FxAllocationCount = 1;
    // For an allocation the third value is the item count: 2 sends 7 and 8. The fourth value, 0
    // here, does not appear in the expected bytes.
    card1.FxAllocations[0] = FxSlotRecord{5, 6, 2, 0, {7, 8, 99}};  // an item beyond its count is not sent
    card1.FxAssignmentCount = 1;
    // An assignment uses the same record differently: the third value goes out as data and the
    // fourth is the item count, so the tail reads 3, 1, 4.
    card1.FxAssignments[0] = FxSlotRecord{1, 2, 3, 1, {4}};
    card1.PortCount = 1;
    card1.Port[0].AddressCount = 2;
    // Only the second of the port's two addresses holds an assignment, so the first adds no words.
    // 300 and 301 are above 127 and need two 7-bit bytes each: 300 goes as 44 then 2, since 2 *
    // 128 + 44 = 300.
    card1.Port[0].Device[1].DspAssignmentCount = 1;
    card1.Port[0].Device[1].DspAssignmentWord1 = {300};
    card1.Port[0].Device[1].DspAssignmentWord2 = {301};
    frame0().BundleCount = 2;
    frame0().BundleList = {{1, 2}, {3, 4}};
    DeviceIdRecord& two = model.state.DeviceIdTable[2];
    two.FxLocationValue = 9;
    // A location with 127 in its A value is left out. Device 2 therefore gives one record (10 with
    // 11) and device 3 gives two (20 with 22, 21 with 23), which makes the leading count 3 and not
    // 4.
    two.FxLocationA = {10, 127};
    two.FxLocationB = {11, 12};
    DeviceIdRecord& three = model.state.DeviceIdTable[3];
    three.FxLocationValue = 1;
    three.FxLocationA = {20, 21};
    three.FxLocationB = {22, 23};
    model.state.DeviceIdTable[4].FxLocationValue = 5;  // beyond InputCount: not walked

    struct Case {
        int code;
        QByteArray body;  // after 0xC5 and the sub-type
    };
    const std::vector<Case> cases{
        {reqPluginAllocations,
         bytes({50, 2, 0}) + pair14(0) + pair14(1) + pair14(5) + pair14(6) + pair14(2) + pair14(7) + pair14(8)},
        {reqEffectAssignments,
         bytes({20, 2, 0}) + pair14(0) + pair14(1) + pair14(1) + pair14(2) + pair14(3) + pair14(1) + pair14(4)},
        {reqDSPConsoleAssignment, bytes({15, 2, 0, 0, 1, 2, 0, 1}) + pair14(300) + pair14(301)},
        {reqBundleInfo, bytes({100}) + pair14(2) + pair14(1) + pair14(2) + pair14(3) + pair14(4)},
        {reqDSPEffectLocation, bytes({10}) + pair14(3) + pair14(0) + pair14(2) + bytes({0, 9, 10, 11}) + pair14(0) +
                                   pair14(3) + bytes({0, 1, 20, 22}) + pair14(0) + pair14(3) + bytes({1, 1, 21, 23})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The case bodies leave out the two closing bytes, which framed adds here, so the
        // comparison covers the complete message.
        EXPECT_EQ(hex(BuildClientFXInfo(model, c.code)), hex(framed(bytes({0xC5}) + c.body)));
    }

    // The parameter table goes whole, 512 effects, in the initialisation's layout.
    model.state.FxParameterTable[1] = FxParameterRecord{70, 2, {5, 6}};
    const QByteArray parameters = BuildClientFXInfo(model, reqEffectParameterData);
    // The 6 are the start byte, the sub-type, the two-byte count and the two closing bytes. Each
    // effect takes three bytes, a 14-bit number and a value count, and effect 1 adds two values of
    // two bytes: 6 + 1536 + 4 = 1546.
    EXPECT_EQ(parameters.size(), 6 + 3 * 512 + 2 * 2);
    // Effect 0 is untouched and goes out as number 0 with no values, so the 70 of effect 1 follows
    // straight after it. Empty effects hold their place, which lets a reader find an effect by
    // counting.
    EXPECT_EQ(hex(parameters.mid(1, 8)), hex(bytes({0}) + pair14(512) + pair14(0) + bytes({0}) + pair14(70)));
}

// Three conditions are checked together: the client type, the pending bit of this very code, and
// the link. The soft panel has the bit but not the type, and kvt has not asked.
TEST_F(ClientFx, FxTablesGoToRouterControlClientsThatAskedWhileTheLinkIsUp) {
    const int asking = addClient(ctKVT, true);
    const int panel = addClient(ctSoftPanel, true);
    SetClientPending(client(asking), reqBundleInfo);
    SetClientPending(client(asking), reqPluginAllocations);
    SetClientPending(client(panel), reqBundleInfo);
    SendClientFXInfo(model, io, reqBundleInfo);
    EXPECT_EQ(sentTo(asking), BuildClientFXInfo(model, reqBundleInfo));
    EXPECT_TRUE(sentTo(panel).isEmpty());
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    // Only the bit of the table that was sent goes; the allocations are still owed, and so is the
    // panel's request.
    EXPECT_FALSE(IsClientPending(client(asking), reqBundleInfo));
    EXPECT_TRUE(IsClientPending(client(asking), reqPluginAllocations));
    EXPECT_TRUE(IsClientPending(client(panel), reqBundleInfo));

    sent.clear();
    model.SwitcherLinkFlags[0] = 0;
    // The link being down leaves the request pending. The check after the oversized card below
    // also proves this, because the bit set at the start is still there.
    SendClientFXInfo(model, io, reqPluginAllocations);
    EXPECT_TRUE(sent.empty());

    // A card with more allocations than it holds: nothing goes out.
    model.SwitcherLinkFlags[0] = 1;
    frame0().Slot[0].FxAllocationCount = 33;
    SendClientFXInfo(model, io, reqPluginAllocations);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(asking), reqPluginAllocations));
    EXPECT_TRUE(errorLogged("Error Sending Switcher Configuration", "KVT Message Error"));
}

// ---- Silence detection ----------------------------------------------------------------------

TEST_F(ClientFx, SilenceDetectionIsRelayedToATolvexSwitcherAndAskedBack) {
    // The message carries sub-type 11, the status one, yet what is asked back is the
    // configuration.
    const QByteArray m = framed(bytes({0xCB, 11, 1, 0, 0, 0, 1}));
    DecodeClientSilenceDetectConfig(model, io, m, kvt);
    EXPECT_EQ(hex(switcherGot()), hex(m + AdvancedRequest(reqSilenceDetectConfig)));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Received Silence Detect Config"});

    // Both other types drop the message without an event line; the count of one below is the line
    // from the Tolvex round, as events is not cleared in between.
    for (int type : {1351, 1201}) {
        useSwitcher(type);
        DecodeClientSilenceDetectConfig(model, io, m, kvt);
    }
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_EQ(events.size(), 1u);
    // The type is still 1201 here, so a damaged message gets its checksum line even on a switcher
    // that would not be sent a sound one.
    DecodeClientSilenceDetectConfig(model, io, withBadChecksum(m), kvt);
    EXPECT_TRUE(errorLogged("Silence Detect Config Message", "KVT Check Sum Error"));
}

// Sub-type 0 carries the settings and sub-type 11 the status, each with its own pending bit.
// Unlike the FX tables, both are sent to the named slot with the link down.
TEST_F(ClientFx, SilenceDetectionGoesToTheAskingClientWhateverTheLink) {
    model.state.OutputCount = 64;
    ResizeTolvexTables(model);
    SilenceDetectRecord& r = model.state.SilenceDetectTable[1];
    // The record's order is not the order on the wire: the sixth value, 2, goes out second, after
    // the 1. The leading 0x81 is the status and does not appear among the settings.
    r = SilenceDetectRecord{0x81, 1, 3, 4, 5, 2, 6, 7};
    const QByteArray settings = BuildClientSilenceDetectInfo(model, 0);
    // Seven 14-bit settings make 14 bytes for each output. Six leading bytes and two closing ones
    // give the 8, so output 1 starts at 6 + 14 = 20.
    ASSERT_EQ(settings.size(), 14 * 64 + 8);
    EXPECT_EQ(hex(settings.mid(0, 6)), hex(bytes({0xCB, 0}) + pair14(64) + pair14(0)));
    EXPECT_EQ(hex(settings.mid(6 + 14, 14)),
              hex(pair14(1) + pair14(2) + pair14(3) + pair14(4) + pair14(5) + pair14(6) + pair14(7)));
    const QByteArray status = BuildClientSilenceDetectInfo(model, 11);
    ASSERT_EQ(status.size(), 64 + 8);
    // Status takes one byte for each output, so output 1 sits at 6 + 1 = 7. Data bytes hold seven
    // bits, hence 0x81 arrives as 0x01.
    EXPECT_EQ(static_cast<int>(status[7]), 0x01);

    model.SwitcherLinkFlags[0] = 0;
    SetClientPending(client(kvt), reqSilenceDetectConfig);
    SetClientPending(client(kvt), reqSilenceDetectStatus);
    SendClientSilenceDetectInfo(model, io, 11, kvt);
    EXPECT_EQ(sentTo(kvt), status);
    // Answering one sub-type must not clear the other one's request, or the client would never get
    // its settings.
    EXPECT_TRUE(IsClientPending(client(kvt), reqSilenceDetectConfig));
    EXPECT_FALSE(IsClientPending(client(kvt), reqSilenceDetectStatus));

    // A setting that does not fit its field: nothing is sent, the bit stays.
    sent.clear();
    // A 14-bit field holds 0 to 16383, so a negative value makes the build fail before a byte is
    // handed to the client.
    r.Setting3 = -2;
    SendClientSilenceDetectInfo(model, io, 0, kvt);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqSilenceDetectConfig));
    EXPECT_TRUE(errorLogged("Error Sending Silence Detect Info", "KVT Message Error"));
}

// ---- ZOR configuration -----------------------------------------------------------------------

TEST_F(ClientFx, AClientsZorTableIsRelayedAndAskedBackWithItsParameters) {
    struct Case {
        int subType;
        const char* line;
        int askedBack;
    };
    // The four known sub-types each ask back their own table; 77 is passed on and logged under a
    // general line with nothing asked.
    for (const Case& c : {Case{0, "Received Local ZOR Configuration", reqLocalZORConfig},
                          Case{10, "Received Remote Output Association", reqRemoteOutputAssoc},
                          Case{20, "Received Remote ZOR Definitions", reqRemoteZORDefine},
                          Case{30, "Received System Alphas", reqSystemAlphas}, Case{77, "Received ZOR Config", -1}}) {
        SCOPED_TRACE(c.subType);
        events.clear();
        const QByteArray m = framed(bytes({0xCA, c.subType, 0, 0}));
        DecodeClientZORConfig(model, io, m, kvt);
        // Here both parameters are 0, not the 0x3FFF used for the FX and silence requests, so the
        // defaults of AdvancedRequest would not match.
        EXPECT_EQ(hex(switcherGot()), hex(c.askedBack >= 0 ? m + AdvancedRequest(c.askedBack, 0, 0) : m));
        EXPECT_EQ(eventTexts(), std::vector<QString>{c.line});
    }
    // The code travels with the parameter flag and both parameters.
    EXPECT_EQ(hex(AdvancedRequest(reqSystemAlphas, 0, 0).mid(5, 6)), hex(pair14(210 + 0x2000) + pair14(0) + pair14(0)));

    useSwitcher(1351);
    events.clear();
    DecodeClientZORConfig(model, io, framed(bytes({0xCA, 10, 0, 0})), kvt);
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_TRUE(events.empty());
}

// Checks sizes and offsets as well as contents. Sub-type 0 has no body, so its message is just the
// start byte, the sub-type and the two closing bytes.
TEST_F(ClientFx, ZorTablesGoInTheirFixedShapes) {
    EXPECT_EQ(hex(BuildClientZORConfig(model, 0)), hex(bytes({0xCA, 0x00, 0x00, 0xFF})));

    model.state.OutputCount = 32;
    ResizeTolvexTables(model);
    // The last output is filled because its place depends on every entry before it having the
    // right width: three 14-bit values, 6 bytes, put it at 4 + 6 * 31 = 190.
    model.state.ZorOutputAssocTable[31] = {1, 2, 3};
    const QByteArray assoc = BuildClientZORConfig(model, 10);
    ASSERT_EQ(assoc.size(), 6 * 32 + 6);
    EXPECT_EQ(hex(assoc.mid(4 + 6 * 31, 6)), hex(pair14(1) + pair14(2) + pair14(3)));

    // Each part keeps its low seven bits and a fifth byte gathers the top bits, the first part in
    // bit 0. 130 becomes 2 and sets 1, 255 becomes 0x7F and sets 4, so the fifth byte is 5.
    EXPECT_EQ(hex(EncodeDottedAddress("130.7.255.0")), hex(bytes({0x02, 0x07, 0x7F, 0x00, 0x05})));
    for (int k = 0; k < 32; ++k) {
        model.state.ZorRemoteDefinitions.push_back(
            {static_cast<qint16>(k), k == 1 ? "Remote" : "", 7, 8, "130.7.255.0", "0.0.0.0", "10.0.0.1"});
        model.state.ZorSystemAlphas.push_back({k == 2 ? "Sixteen chars ok" : "Ab", static_cast<qint16>(k)});
    }
    const QByteArray definitions = BuildClientZORConfig(model, 20);
    // An entry is a number (2), a label (16), two values (4) and three addresses of five bytes
    // (15), 37 in all. With five leading and two closing bytes: 5 + 37 * 32 + 2 = 1191.
    ASSERT_EQ(definitions.size(), 1191);
    EXPECT_EQ(hex(definitions.left(5)), hex(bytes({0xCA, 20, 16, 32, 0})));
    EXPECT_EQ(hex(definitions.mid(5 + 37, 37)), hex(pair14(1) + QByteArray("Remote          ") + pair14(7) + pair14(8) +
                                                    bytes({2, 7, 0x7F, 0, 5, 0, 0, 0, 0, 0, 10, 0, 0, 1, 0})));
    const QByteArray alphas = BuildClientZORConfig(model, 30);
    // An entry is a 16-character label and a 14-bit number, 18 bytes: 5 + 18 * 32 + 2 = 583.
    ASSERT_EQ(alphas.size(), 583);
    EXPECT_EQ(hex(alphas.mid(5 + 18, 18)), hex(QByteArray("Ab              ") + pair14(1)));
    // A label of exactly 16 characters fills its field with no padding, the longest that fits;
    // shorter ones are filled up with spaces.
    EXPECT_EQ(hex(alphas.mid(5 + 36, 18)), hex(QByteArray("Sixteen chars ok") + pair14(2)));

    // To the one client that asked, link or not; its other bits stay.
    model.SwitcherLinkFlags[0] = 0;
    SetClientPending(client(kvt), reqRemoteOutputAssoc);
    SetClientPending(client(kvt), reqSystemAlphas);
    SendClientZORConfig(model, io, 10, kvt);
    SendClientZORConfig(model, io, 30, kvt);
    EXPECT_EQ(sentTo(kvt), assoc + alphas);
    // Both requests have their bits in word 5, so zero means each send cleared its own.
    EXPECT_EQ(client(kvt).PendingMask.word(5), 0u);
}

// A client reads the remote definitions and the system alphas in their
// fixed layout of 32 entries, whatever the switcher has sent: the entries it
// has not sent go blank.
TEST_F(ClientFx, ZorTablesAlwaysGoAs32EntriesWithTheUnsentOnesBlank) {
    struct Case {
        const char* what;
        int held;
    } cases[] = {
        {"before the switcher sent them", 0},
        {"a short table", 3},
        {"a long table: its first 32", 40},
    };
    // A blank entry still has its full width of 2 + 16 + 2 + 2 + 15 = 37 bytes: spaces in the
    // label, zeros in the numbers and addresses.
    const QByteArray blankDefinition = pair14(0) + QByteArray(16, ' ') + pair14(0) + pair14(0) + QByteArray(15, '\0');
    const QByteArray blankAlpha = QByteArray(16, ' ') + pair14(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, because the loop below appends to the tables and entries of
        // an earlier case would otherwise stay in them.
        FreshTablesForZor f;
        StatePicture& s = f.model.state;
        // Numbers start at 1, so a held first entry cannot be taken for a blank one, whose number
        // is 0. With 40 held, the entries numbered 33 to 40 must not go out.
        for (int k = 0; k < c.held; ++k) {
            s.ZorRemoteDefinitions.push_back(
                {static_cast<qint16>(k + 1), "Remote", 7, 8, "10.0.0.1", "0.0.0.0", "1.2.3.4"});
            s.ZorSystemAlphas.push_back({QStringLiteral("System"), static_cast<qint16>(k + 1)});
        }
        SetClientPending(f.client(f.kvt), reqRemoteZORDefine);
        SetClientPending(f.client(f.kvt), reqSystemAlphas);
        SendClientZORConfig(f.model, f.io, 20, f.kvt);
        SendClientZORConfig(f.model, f.io, 30, f.kvt);
        ASSERT_EQ(f.sent.size(), 2u);
        const QByteArray& definitions = f.sent[0].bytes;
        ASSERT_EQ(definitions.size(), 1191);
        EXPECT_EQ(hex(definitions.left(5)), hex(bytes({0xCA, 20, 16, 32, 0})));
        const QByteArray& alphas = f.sent[1].bytes;
        ASSERT_EQ(alphas.size(), 583);
        EXPECT_EQ(hex(alphas.left(5)), hex(bytes({0xCA, 30, 16, 32, 0})));
        for (int k = 0; k < 32; ++k) {
            SCOPED_TRACE(k);
            const QByteArray definition = definitions.mid(5 + 37 * k, 37);
            const QByteArray alpha = alphas.mid(5 + 18 * k, 18);
            if (k < c.held) {
                EXPECT_EQ(hex(definition), hex(pair14(k + 1) + QByteArray("Remote          ") + pair14(7) + pair14(8) +
                                               bytes({10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0})));
                EXPECT_EQ(hex(alpha), hex(QByteArray("System          ") + pair14(k + 1)));
            } else {
                EXPECT_EQ(hex(definition), hex(blankDefinition));
                EXPECT_EQ(hex(alpha), hex(blankAlpha));
            }
        }
        // Frames the message again without its last two bytes and compares the new ending, so the
        // closing bytes must cover the blank entries too.
        EXPECT_EQ(hex(definitions.right(2)), hex(framed(definitions.left(definitions.size() - 2)).right(2)));
        EXPECT_EQ(f.client(f.kvt).PendingMask.word(5), 0u);
    }
}

// Each case spoils one table so that its message cannot be built. The whole message is then held
// back, the request stays pending and the error line is written.
TEST_F(ClientFx, ZorTablesThatCannotBeSentWhole) {
    struct Case {
        const char* what;
        int subType;
        std::function<void(StatePicture&)> damage;
    };
    const std::vector<Case> cases{
        {"an address part beyond 255", 20,
         [](StatePicture& s) {
             s.ZorRemoteDefinitions.assign(32, {0, "", 0, 0, "1.2.3.256", "1.2.3.4", "1.2.3.4"});
         }},
        {"an address of three parts", 20,
         [](StatePicture& s) {
             s.ZorRemoteDefinitions.assign(32, {0, "", 0, 0, "1.2.3", "1.2.3.4", "1.2.3.4"});
         }},
        {"a label of 17 characters", 30,
         [](StatePicture& s) {
             s.ZorSystemAlphas.assign(32, {"Seventeen chars!!", 0});
         }},
        {"an association table shorter than the outputs", 10,
         [](StatePicture& s) { s.ZorOutputAssocTable.resize(static_cast<size_t>(s.OutputCount - 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshTablesForZor f;
        c.damage(f.model.state);
        // The pending bit goes by request code, not by sub-type, so the sub-type is translated
        // before the bit is set and checked.
        const int code = c.subType == 10   ? reqRemoteOutputAssoc
                         : c.subType == 20 ? reqRemoteZORDefine
                                           : reqSystemAlphas;
        SetClientPending(f.client(f.kvt), code);
        SendClientZORConfig(f.model, f.io, c.subType, f.kvt);
        EXPECT_TRUE(f.sent.empty());
        EXPECT_TRUE(IsClientPending(f.client(f.kvt), code));
        EXPECT_TRUE(f.errorLogged("Error Sending ZOR Configuration", "KVT Message Error"));
    }
}
