// Silence detection and the ZOR configuration from the switcher: who gets
// each sub-type, what is kept, the event lines, and the damaged messages
// that keep nothing.
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

// Outputs run from 0 to 11, so a configuration of four from output 10 runs past the end, and 12 is
// the first number a state change may not name.
constexpr int kOutputs = 12;

}  // namespace

// Each test hands complete messages to the decoders and then reads back the stored records, the
// event and error lines and the slots each message was passed on to.
struct SilenceAndZor : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    // The declaration order matters: ctx refers into t, and out is built from ctx, so t has to be
    // constructed first.
    RecordingDecoderPorts out{ctx};

    SilenceAndZor() {
        StatePicture& s = ctx.model.state;
        s.InputCount = s.OutputCount = kOutputs;
        // The call is given only the model, so the counts have to be in it beforehand.
        ResizeTolvexTables(ctx.model);
        // Leaves the requests outstanding, so a later outstanding() of false shows that a message
        // has answered its request.
        LoadTolvexRequestWords(ctx.model.requests);
        ctx.model.SwitcherDataReady = true;
        ctx.model.SwitcherLinkFlags[0] = 1;
    }
    void silence(const QByteArray& m) { DecodeTolvexSilenceDetect(ctx.model, out.io, m); }
    void zor(const QByteArray& m) { DecodeTolvexZORConfig(ctx.model, out.io, m); }
    // Takes the output number as the message carries it, from 0; the event lines count from 1, so
    // detector 7 appears as Output 0008.
    SilenceDetectRecord& detector(int o) { return ctx.model.state.SilenceDetectTable[static_cast<size_t>(o)]; }
    bool outstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
};

namespace {

// Configuration of n outputs from first: entry k's seven words are
// 100 k + 1 .. 100 k + 7.
Frame SilenceConfig(int first, int n) {
    // Sub-type 0 gives a count and a first output, and the entries carry no position of their own:
    // entry k goes to detector first + k.
    Frame f(0xCB);
    f.u7(0).u14(n).u14(first);
    for (int k = 0; k < n; ++k)
        for (int w = 1; w <= 7; ++w) f.u14(100 * k + w);
    return f;
}
// Sub-type 10 names the output in each entry. In the state byte, 0x40 selects the peak detector
// instead of the silence detector and the lowest bit says on or off.
Frame SilenceChanges(const std::vector<std::pair<int, int>>& outputAndState) {
    Frame f(0xCB);
    f.u7(10).u14(static_cast<int>(outputAndState.size()));
    for (const auto& [o, state] : outputAndState) f.u14(o).u7(state);
    return f;
}
// Sub-type 11 gives a run of outputs from first, each with its complete status, so {2, 1, 3} from
// 3 lands on detectors 3, 4 and 5.
Frame SilenceStates(int first, const std::vector<int>& states) {
    Frame f(0xCB);
    f.u7(11).u14(static_cast<int>(states.size())).u14(first);
    for (int s : states) f.u7(s);
    return f;
}

// A label padded to c characters.
QByteArray Label(const char* text, int c) { return QByteArray(text).leftJustified(c, ' '); }

}  // namespace

// ---- Silence detect ----------------------------------------------------------------

TEST_F(SilenceAndZor, ConfigurationKeepsTheDetectorStatusAndIsClampedToTheOutputs) {
    detector(10).DetectStatus = 3;
    // Only outputs 10 and 11 exist of the four announced, so two entries are stored and the event
    // line counts 2, not 4.
    silence(SilenceConfig(10, 4).done());
    const SilenceDetectRecord& r = detector(10);
    EXPECT_EQ(r.Setting1, 1);
    // The second word goes to Output, so from there on the setting numbers trail the word numbers
    // by one: word 3 is Setting2 and word 7 is Setting6.
    EXPECT_EQ(r.Output, 2);
    EXPECT_EQ(r.Setting2, 3);
    EXPECT_EQ(r.Setting6, 7);
    EXPECT_EQ(r.DetectStatus, 3);
    EXPECT_EQ(detector(11).Setting1, 101);
    EXPECT_EQ(out.events, QStringList{"2 Silence Detect Config"});
    EXPECT_FALSE(outstanding(reqSilenceDetectConfig));

    // A single entry gets a line that names its output instead of a count.
    silence(SilenceConfig(4, 1).done());
    EXPECT_EQ(out.events.last(), "Silence Detect Config for Output 0005");
}

TEST_F(SilenceAndZor, StateChangesSetTheirOwnDetectorsBit) {
    // In DetectStatus bit 0 stands for silence and bit 1 for peak, so 1 means silence alone.
    detector(7).DetectStatus = 1;
    // 0x41 is peak (0x40) and on (1), which adds bit 1: 1 becomes 3.
    silence(SilenceChanges({{7, 0x41}}).done());
    EXPECT_EQ(detector(7).DetectStatus, 3);  // peak set, silence kept
    EXPECT_EQ(out.events.last(), "Peak Detect Status for Output 0008 (1)");
    // 0x00 is silence and off, which takes away bit 0: 3 becomes 2.
    silence(SilenceChanges({{7, 0x00}}).done());
    EXPECT_EQ(detector(7).DetectStatus, 2);  // silence cleared, peak kept
    EXPECT_EQ(out.events.last(), "Silence Detect Status for Output 0008 (0)");
    silence(SilenceChanges({{1, 0x01}, {2, 0x41}}).done());
    EXPECT_EQ(out.events.last(), "2 Peak Detect Status ");  // the kind of the last entry
    // Changes answer neither request; the status request is cleared only by the run of states
    // below.
    EXPECT_TRUE(outstanding(reqSilenceDetectConfig));
    EXPECT_TRUE(outstanding(reqSilenceDetectStatus));

    silence(SilenceStates(3, {2, 1, 3}).done());
    EXPECT_EQ(detector(3).DetectStatus, 2);
    EXPECT_EQ(detector(5).DetectStatus, 3);
    EXPECT_EQ(out.events.last(), "3 Silence Detect Status ");
    EXPECT_FALSE(outstanding(reqSilenceDetectStatus));
    // One state gives a line with neither a count nor an output number, unlike one configuration
    // entry.
    silence(SilenceStates(0, {1}).done());
    EXPECT_EQ(out.events.last(), "Silence Detect Status ");
}

TEST_F(SilenceAndZor, SilenceMessagesThatKeepNothing) {
    struct Case {
        const char* what;
        QByteArray message;
        const char* location;
        const char* text;
    };
    // Wrong lengths and checksums are logged under "Silence Detect". An unusable count, an output
    // out of range or a message that ends too early gives the "Error # 9" line under "Error
    // Receiving Silence Detect".
    const std::vector<Case> cases{
        {"longer than its entries", SilenceConfig(0, 2).longer(1), "Silence Detect", "Message Length Error"},
        {"a sub-type of no layout", Frame(0xCB).u7(5).u14(1).u14(0).done(), "Silence Detect", "Message Length Error"},
        {"bad checksum", SilenceConfig(0, 2).damaged(), "Silence Detect", "Tolvex Check Sum Error"},
        {"no entries", SilenceConfig(0, 0).done(), "Error Receiving Silence Detect", "Error # 9"},
        {"a change beyond the outputs", SilenceChanges({{kOutputs, 1}}).done(), "Error Receiving Silence Detect",
         "Error # 9"},
        {"shorter than its entries",
         Frame(0xCB).u7(0).u14(2).u14(0).u14(1).u14(2).u14(3).u14(4).u14(5).u14(6).u14(7).done(),
         "Error Receiving Silence Detect", "Error # 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own context, so an error line from an earlier case cannot satisfy a
        // later one.
        TestContext fresh;
        fresh.ctx.model.state.OutputCount = kOutputs;
        ResizeTolvexTables(fresh.ctx.model);
        RecordingDecoderPorts rec{fresh.ctx};
        DecodeTolvexSilenceDetect(fresh.ctx.model, rec.io, c.message);
        // The short message announces two entries and holds the first in full, with a Setting1 of
        // 1; the 0 here shows that not even that entry is kept.
        EXPECT_EQ(fresh.ctx.model.state.SilenceDetectTable[0].Setting1, 0);
        EXPECT_TRUE(rec.events.isEmpty());
        EXPECT_TRUE(HasErrorLine(rec.log, c.location, c.text)) << ErrorLines(rec.log).join('\n').toStdString();
    }
}

TEST_F(SilenceAndZor, SilenceDetectReachesTheClientsThatFollowIt) {
    AddClients(ctx, {reqSilenceDetectConfig});
    // With these two changed, the table holds all four types that follow silence detection:
    // router-control, automation, multi-panel and output-status.
    Client(ctx, kPanel).ClientType = ctAutomation;
    Client(ctx, kOutputLevel).ClientType = ctOutputStatus;
    // The configuration: those that asked, output-status and restoring
    // clients, while the link is up too.
    silence(SilenceConfig(0, 1).done());
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvtAsking, kOutputLevel, kRestoring}));
    // Passing the configuration on settles the client's request, unlike the ZOR tables, where the
    // bit stays.
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqSilenceDetectConfig));
    ctx.model.SwitcherLinkFlags[0] = 0;
    silence(SilenceConfig(0, 1).done());
    EXPECT_TRUE(out.passes.back().empty());
    // Changes and states: every client of the four types while the state is complete.
    silence(SilenceChanges({{0, 1}}).done());
    // The link flag is still 0 here, so changes, unlike the configuration, go out without it.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kPanel, kMultiPanel, kOutputLevel, kRestoring}));
}

// ---- ZOR configuration ------------------------------------------------------------------

TEST_F(SilenceAndZor, RemoteTablesReplaceTheirTableWhole) {
    Frame assoc(0xCA);
    assoc.u7(10).u14(3);
    for (int k = 0; k < 3; ++k) assoc.u14(k).u14(10 + k).u14(20 + k);
    zor(assoc.done());
    // An ASSERT, because the next line indexes the table; the size comes from the count in the
    // message.
    ASSERT_EQ(ctx.model.state.ZorOutputAssocTable.size(), 3u);
    EXPECT_EQ(ctx.model.state.ZorOutputAssocTable[2].Word3, 22);
    EXPECT_EQ(out.events.last(), "Received Remote Output Association");
    EXPECT_FALSE(outstanding(reqRemoteOutputAssoc));

    Frame definitions(0xCA);
    // Label length 8 and two records follow the sub-type. Each record is a word, the label, two
    // more words and three addresses of five bytes.
    definitions.u7(20).u7(8).u14(2);
    definitions.u14(1)
        .text(Label("Studio", 8))
        .u14(2)
        .u14(3)
        .text(bytes({64, 40, 0, 10, 0x03}))
        .text(bytes({0, 0, 0, 0, 0}))
        .text(bytes({127, 127, 127, 127, 0x0F}));
    definitions.u14(4)
        .text(bytes({'A', 'B', 7, 'C', ' ', ' ', ' ', ' '}))
        .u14(5)
        .u14(6)
        .text(bytes({10, 0, 0, 1, 0}))
        .text(bytes({10, 0, 0, 2, 0}))
        .text(bytes({10, 0, 0, 3, 0}));
    zor(definitions.done());
    const auto& defs = ctx.model.state.ZorRemoteDefinitions;
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].Label, "Studio  ");
    // Message bytes hold seven bits, so the fifth byte carries the top bit of each of the four
    // parts, lowest bit first. With 0x03, 64 + 128 gives 192 and 40 + 128 gives 168, while 0 and
    // 10 stay; 0x0F turns four times 127 into 255.
    EXPECT_EQ(defs[0].IpAddress1, "192.168.0.10");
    EXPECT_EQ(defs[0].IpAddress2, "0.0.0.0");
    EXPECT_EQ(defs[0].IpAddress3, "255.255.255.255");
    // The character 7 is stored as a dot and reported, and the rest of the record is still kept.
    EXPECT_EQ(defs[1].Label, "AB.C    ");
    EXPECT_EQ(defs[1].Word3, 6);
    EXPECT_TRUE(
        HasErrorLine(out.log, "Received Remote ZOR Definitions", "Invalid Character in Alpha Label - Chr(7) Label #2"));

    Frame alphas(0xCA);
    // Here the label comes before its word, the reverse of the definitions.
    alphas.u7(30).u7(4).u14(2).text("One ").u14(1).text("Two ").u14(2);
    zor(alphas.done());
    ASSERT_EQ(ctx.model.state.ZorSystemAlphas.size(), 2u);
    EXPECT_EQ(ctx.model.state.ZorSystemAlphas[1].Label, "Two ");
    EXPECT_EQ(ctx.model.state.ZorSystemAlphas[1].Word1, 2);
    EXPECT_EQ(out.events.last(), "Received System Alphas");
    EXPECT_FALSE(outstanding(reqSystemAlphas));
}

TEST_F(SilenceAndZor, LocalBlocksAreKeptBlockByBlock) {
    Frame f(0xCA);
    f.u7(0).u7(2).u7(0);
    // Block 0: one entry with two items, one triple; block 1: nothing.
    f.u14(1).u14(2).u7(1).u14(3).u14(4).u14(5).u7(2);
    // Two items of four words each. They are stored by word and then by item, so the second item's
    // 21 is found in ItemWord1[1] and its 24 in ItemWord4[1].
    f.u14(11).u14(12).u14(13).u14(14).u14(21).u14(22).u14(23).u14(24);
    f.u7(1).u14(7).u14(8).u14(9);
    // Two words, then a count of 0 entries and a count of 0 triples.
    f.u14(100).u14(200).u7(0).u7(0);
    zor(f.done());
    const auto& blocks = ctx.model.state.ZorConfigBlocks;
    EXPECT_EQ(blocks[0].Word2, 2);
    EXPECT_EQ(blocks[0].ZorEntries[0].ItemCount, 2);
    EXPECT_EQ(blocks[0].ZorEntries[0].ItemWord1[1], 21);
    EXPECT_EQ(blocks[0].ZorEntries[0].ItemWord4[1], 24);
    EXPECT_EQ(blocks[0].ZorTriples[0].Word3, 9);
    EXPECT_EQ(blocks[1].Word1, 100);
    EXPECT_EQ(out.events, QStringList{"Received Local ZOR Configuration"});
    EXPECT_FALSE(outstanding(reqLocalZORConfig));

    // No blocks: nothing stored, still logged and answered.
    LoadTolvexRequestWords(ctx.model.requests);
    zor(Frame(0xCA).u7(0).u7(0).u7(0).done());
    // The 100 is from the message before: blocks a message does not bring keep their contents,
    // whereas the remote tables are replaced whole.
    EXPECT_EQ(blocks[1].Word1, 100);
    EXPECT_FALSE(outstanding(reqLocalZORConfig));

    // 33 entries in a block ends with the runtime-error line, nothing stored.
    Frame crowded(0xCA);
    crowded.u7(0).u7(1).u7(0).u14(5).u14(5).u7(33);
    LoadTolvexRequestWords(ctx.model.requests);
    zor(crowded.done());
    // The refused block began with the words 5 and 5 ahead of its entry count, yet Word1 is still
    // the 1 of the first message, so nothing is stored until the block has been read.
    EXPECT_EQ(blocks[0].Word1, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving ZOR Config", "Error # 9"));
    EXPECT_TRUE(outstanding(reqLocalZORConfig));
}

TEST_F(SilenceAndZor, ZorTablesGoToTheRouterControlClientsThatAskedAndToRestoringOnesLater) {
    AddClients(ctx, {reqSystemAlphas});
    Frame alphas(0xCA);
    alphas.u7(30).u7(2).u14(1).text("Ab").u14(1);
    zor(alphas.done());
    EXPECT_EQ(out.passes.back(), std::vector<int>{kKvtAsking});
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqSystemAlphas));  // the bit stays
    // A router-control client reloads the whole state: every restoring client
    // gets the table's bit for the replay.
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqSystemAlphas));

    zor(Frame(0xCA).u7(0).u7(0).u7(0).done());
    // The local configuration also reaches kKvt, which the alphas passed by, and goes to the
    // restoring client directly.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));

    const int before = static_cast<int>(out.events.size());
    // A sub-type without a table is passed on to nobody and leaves just one general line.
    zor(Frame(0xCA).u7(77).u7(0).done());
    EXPECT_TRUE(out.passes.back().empty());
    EXPECT_EQ(out.events.last(), "Received ZOR Config");
    EXPECT_EQ(static_cast<int>(out.events.size()), before + 1);
}

TEST_F(SilenceAndZor, DamagedZorTablesKeepTheOldOnes) {
    Frame assoc(0xCA);
    assoc.u7(10).u14(1).u14(1).u14(2).u14(3);
    zor(assoc.done());
    // The good association above has answered its request; loading the words again makes it
    // outstanding, so the checks at the end can show that damaged messages answer nothing.
    LoadTolvexRequestWords(ctx.model.requests);
    struct Case {
        const char* what;
        QByteArray message;
        const char* location;
        const char* text;
    };
    const std::vector<Case> cases{
        {"output association one byte long", assoc.longer(1), "Remote Output Assoc.", "Message Length Error"},
        {"definitions too short", Frame(0xCA).u7(20).u7(0).u14(1).u14(1).done(), "Remote ZOR Config",
         "Message Length Error"},
        {"system alphas too short", Frame(0xCA).u7(30).u7(4).u14(1).done(), "System Alphas", "Message Length Error"},
        {"bad checksum", assoc.damaged(), "ZOR Config", "Tolvex Check Sum Error"},
    };
    // The cases share one context, because each must find the one-record table from the good
    // message still in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zor(c.message);
        ASSERT_EQ(ctx.model.state.ZorOutputAssocTable.size(), 1u);
        EXPECT_EQ(ctx.model.state.ZorOutputAssocTable[0].Word2, 2);
        EXPECT_TRUE(HasErrorLine(out.log, c.location, c.text)) << ErrorLines(out.log).join('\n').toStdString();
    }
    EXPECT_TRUE(outstanding(reqRemoteOutputAssoc));
    EXPECT_TRUE(outstanding(reqRemoteZORDefine));
    EXPECT_TRUE(outstanding(reqSystemAlphas));
}
