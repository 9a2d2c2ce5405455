/*
 * Feeds hand-built frames to DecodeTolvexInhibitMap and DecodeTolvexLinks and checks what reaches
 * the model's tables, the request bits, the log and the clients. InhibitFrame and LinksFrame write
 * the body; done(), damaged() and longer() end it well, with a spoiled checksum or with extra
 * bytes. Both decoders work on a context's model and on the RecordingDecoderPorts tied to it,
 * whose events, log, calls and passes are read back. The counts have to be set before
 * ResizeTolvexTables sizes the tables. An inhibit map comes in pages and stays requested until all
 * outputs have come, while a partial links message already clears its request.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "label_recording.h"
#include "switchers/tolvex/decoders.h"
#include "support/test_support.h"
#include "switchers/tolvex/inhibits_links.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

using namespace label_test;

namespace {

// A stretch of neighbouring inputs with the same setting. The runs of an output follow one another
// from input 0, so {5, false}, {3, true} reads 00000111.
struct Run {
    int length;
    bool inhibited;
};
using Runs = std::vector<Run>;

// An inhibit frame for outputs first .. first + n - 1, one run list each.
// A run is written as its low byte and a high byte with the flag in bit 6.
Frame InhibitFrame(int first, const std::vector<Runs>& outputs) {
    // The count is taken from the run lists, so this helper cannot write a count that disagrees
    // with the contents; the damaged pages that need one are built by hand.
    Frame f(0xF8);
    f.u7(0).u14(static_cast<int>(outputs.size())).u14(first);
    for (const Runs& runs : outputs) {
        f.u14(static_cast<int>(runs.size()));
        // The length is split into 7 low and 6 high bits, so 8191 is the longest run that fits.
        // 130 inhibited becomes 2 and 0x41, 170 clear becomes 42 and 0x01.
        for (const Run& r : runs) f.u7(r.length & 0x7F).u7(((r.length >> 7) & 0x3F) | (r.inhibited ? 0x40 : 0));
    }
    return f;
}

// Type 10 carries source links and type 20 destination links; first counts channels from 0. Values
// take one byte and are not limited here, so a test can send one that is out of range.
Frame LinksFrame(int type, int first, const std::vector<int>& values) {
    Frame f(0xFA);
    f.u7(type).u14(static_cast<int>(values.size())).u14(first);
    for (int v : values) f.u7(v);
    return f;
}

using Maps = std::vector<QByteArray>;
using Values = std::vector<qint16>;

}  // namespace

struct InhibitsAndLinks : ::testing::Test {
    // ctx and out refer to what t owns, so t has to stay the first member: members are constructed
    // in the order they are declared.
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    // The counts come first because the tables are sized from them. Loading the request words
    // leaves the inhibit and link requests outstanding, so a test can see a message clear one.
    void SetUp() override {
        StatePicture& s = ctx.model.state;
        s.InputCount = 8;
        s.OutputCount = 4;
        ResizeTolvexTables(ctx.model);
        LoadTolvexRequestWords(ctx.model.requests);
    }
    void inhibits(const QByteArray& m) { DecodeTolvexInhibitMap(ctx.model, out.io, m); }
    void links(const QByteArray& m) { DecodeTolvexLinks(ctx.model, out.io, m); }
    std::vector<QByteArray> maps() const { return InhibitRows(ctx.model.state.InhibitMaps); }
};

// ---- Inhibit map ---------------------------------------------------------------

TEST_F(InhibitsAndLinks, InhibitRunsBecomeOneCharacterPerInput) {
    struct Case {
        const char* what;
        int inputs;
        int first;
        std::vector<Runs> outputs;
        Maps stored;
        int frameLength;  // 0: not checked
    };
    // With 6 inputs, 5 clear and 3 inhibited make eight characters, of which 000001 is stored; a
    // run list of 2 for 8 inputs stays at 11 without padding. The 18 bytes of the first case are 6
    // up to the first output, 6 and 4 for the two run lists, and 2 that done() adds.
    const std::vector<Case> cases{
        // clang-format off
        {"two outputs", 8, 0, {{{5, false}, {3, true}}, {{8, false}}}, {"00000111", "00000000", "", ""}, 18},
        {"a page further on", 8, 2, {{{1, true}, {7, false}}}, {"", "", "10000000", ""}, 0},
        {"runs past the inputs stop at the input count", 6, 0, {{{5, false}, {3, true}}},
         {"000001", "", "", ""}, 0},
        {"runs short of the inputs are kept as reported", 8, 3, {{{2, true}}}, {"", "", "", "11"}, 0},
        {"a run above 128 uses the high bits", 300, 0, {{{130, true}, {170, false}}},
         {QByteArray(130, '1') + QByteArray(170, '0'), "", "", ""}, 0},
        {"outputs beyond the table are read, not stored", 8, 3, {{{8, true}}, {{8, true}}},
         {"", "", "", "11111111"}, 0},
        // clang-format on
        {"no runs: an empty string", 8, 1, {{}}, {"", "", "", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = static_cast<qint16>(c.inputs);
        x.model.state.OutputCount = 4;
        ResizeTolvexTables(x.model);
        RecordingDecoderPorts rec{x};
        const QByteArray m = InhibitFrame(c.first, c.outputs).done();
        if (c.frameLength != 0) {
            EXPECT_EQ(m.size(), c.frameLength);
        }

        DecodeTolvexInhibitMap(x.model, rec.io, m);

        EXPECT_EQ(InhibitRows(x.model.state.InhibitMaps), c.stored);
        // The event counts the outputs in the message, not the rows stored: the page of two from
        // output 3 is logged as 2 maps starting at output 4, although the second has no row.
        EXPECT_EQ(rec.events,
                  QStringList{
                      QStringLiteral("%1 Inhibit Maps, Starting at Output %2").arg(c.outputs.size()).arg(c.first + 1)});
        EXPECT_TRUE(ErrorLines(rec.log).isEmpty());
    }
}

TEST_F(InhibitsAndLinks, OverlongRunIsLoggedAndTakenAsClear) {
    // 9000 inputs are more than the 8264 the run claims, so the input count is not what shortens
    // the row. It ends at kInhibitRunLimit characters, all clear although the flag was set.
    ctx.model.state.InputCount = 9000;
    ResizeTolvexTables(ctx.model);
    // Low byte 200 (it is not masked), flag set, upper bits 63: 200 + 63 * 128 = 8264.
    Frame f(0xF8);
    f.u7(0).u14(1).u14(1).u14(1).u7(200).u7(0x40 | 0x3F);
    inhibits(f.done());
    EXPECT_TRUE(HasErrorLine(out.log, "Inhibit Map", "Invalid inhibit data - # 2(8264)"));
    EXPECT_EQ(ctx.model.state.InhibitMaps.Row(1), QByteArray(kInhibitRunLimit, '0'));
}

TEST_F(InhibitsAndLinks, BetaBuildLogsEveryInhibitedRun) {
    ctx.model.BetaBuild = true;
    // The 5 clear inputs log nothing. The inhibited run gives the one line, with the output
    // counted from 1 and the run's length in brackets.
    inhibits(InhibitFrame(0, {{{5, false}, {3, true}}}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Inhibit Map", "Inhibit set - # 1(3)"));
    EXPECT_EQ(ErrorLines(out.log).size(), 1);
}

// The map counts as received once every output has come in a good page,
// whatever order the pages came in; a page alone does not clear it.
TEST_F(InhibitsAndLinks, InhibitMapClearsItsRequestOnceEveryPageCameAndWritesThePanelFiles) {
    ASSERT_TRUE(IsRequestOutstanding(ctx.model.requests, reqInhibits));
    ASSERT_EQ(ctx.model.state.OutputCount, 4);
    // This page reaches the last output while the first two are missing, so the end of the map
    // cannot be judged by the highest output alone.
    inhibits(InhibitFrame(2, {{{8, false}}, {{8, false}}}).done());
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqInhibits)) << "outputs 1 and 2 have not come";
    EXPECT_TRUE(out.calls.filter("inhibits").isEmpty());

    // Panel files are switched on after the first page, so the one recorded call belongs to the
    // second: 0 is its first output and 2 its output count.
    ctx.model.settings.SoftPanelSupport = true;
    inhibits(InhibitFrame(0, {{{8, true}}, {{8, false}}}).done());
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqInhibits));
    EXPECT_EQ(out.calls.filter("inhibits"), QStringList{"inhibits 0 2"});
}

TEST_F(InhibitsAndLinks, OnlyThePageThatEndsTheMapClearsTheReceiversBits) {
    AddClients(ctx, {reqInhibits});
    ctx.model.SwitcherLinkFlags[0] = 1;
    // Both pages go to the same clients. If the first page cleared the asking client's bit, that
    // client would no longer count as waiting for the second.
    const std::vector<int> receivers{kKvtAsking, kPanel, kMultiPanel, kOutputLevel};

    inhibits(InhibitFrame(0, {{{8, false}}, {{8, false}}}).done());
    EXPECT_EQ(out.reached(), receivers);
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqInhibits));

    inhibits(InhibitFrame(2, {{{8, false}}, {{8, false}}}).done());
    ASSERT_EQ(out.passes.size(), 2u);
    EXPECT_EQ(out.passes[1], receivers);
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqInhibits));
    EXPECT_TRUE(IsClientPending(Client(ctx, kNotLoggedIn), reqInhibits));

    // Link down: nobody.
    ctx.model.SwitcherLinkFlags[0] = 0;
    inhibits(InhibitFrame(0, {{{8, false}}}).done());
    EXPECT_TRUE(out.passes[2].empty());
}

TEST_F(InhibitsAndLinks, WhileAClientReloadsTheMapCountsAsReceivedOnlyWithTheLocalFramesLastOutput) {
    AddClients(ctx);  // kRestoring reloads the whole state
    ctx.model.SwitcherLinkFlags[0] = 1;
    FrameRecord& local = ctx.model.state.FrameTable[0];
    local.ChannelFirst = 0;
    local.ChannelLast = 3;  // the local frame's outputs end before output 3
    struct Step {
        int first;
        int count;
        bool stillOutstanding;
        bool replayed;  // reloading client has the map pending
    };
    const std::vector<Step> steps{
        {0, 2, true, false},
        {2, 1, true, false},  // reaches the local frame's end, output 4 still to come
        {3, 1, false, true},  // reaches the output count: every output has come
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.first);
        // Both bits are put back before each page, so what is read afterwards is that page's
        // doing. Pages already received still count: the third message carries output 3 alone and
        // completes the map.
        MarkRequestOutstanding(ctx.model.requests, reqInhibits);
        ClearClientPending(Client(ctx, kRestoring), reqInhibits);
        inhibits(InhibitFrame(s.first, std::vector<Runs>(static_cast<size_t>(s.count), Runs{{8, false}})).done());
        EXPECT_EQ(IsRequestOutstanding(ctx.model.requests, reqInhibits), s.stillOutstanding);
        EXPECT_EQ(IsClientPending(Client(ctx, kRestoring), reqInhibits), s.replayed);
    }
    // The reloading client receives the pages like any other when it asked.
    SetClientPending(Client(ctx, kRestoring), reqInhibits);
    inhibits(InhibitFrame(0, {{{8, false}}}).done());
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kPanel, kMultiPanel, kOutputLevel, kRestoring}));
}

TEST_F(InhibitsAndLinks, DamagedInhibitPagesStoreNothingAndLeaveTheMapOutstanding) {
    // passedOn tells whether clients still get the frame. A wrong length with a good checksum is
    // forwarded though nothing is stored; a bad checksum stops the frame altogether.
    struct Case {
        const char* what;
        QByteArray frame;
        const char* line;
        bool passedOn;
    };
    const Frame good = InhibitFrame(0, {{{5, false}, {3, true}}, {{8, true}}});
    const std::vector<Case> cases{
        {"bad checksum", good.damaged(), "Tolvex Check Sum Error", false},
        {"one byte too many", good.longer(1), "Tolvex Message Length Error", true},
        {"runs beyond the frame",
         [] {
             // Fifty runs are announced and one is present, so reading by the count would run off
             // the end of the frame.
             Frame f(0xF8);
             f.u7(0).u14(1).u14(0).u14(50).u7(8).u7(0);
             return f.done();
         }(),
         "Tolvex Message Length Error", true},
        {"outputs beyond the frame",
         [] {
             Frame f(0xF8);
             f.u7(0).u14(16000).u14(0).u14(1).u7(8).u7(0);
             return f.done();
         }(),
         "Tolvex Message Length Error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = 8;
        x.model.state.OutputCount = 2;
        ResizeTolvexTables(x.model);
        // The row starts as all ones, unlike the 00000111 that the good frame would store, so a
        // partial write would show.
        x.model.state.InhibitMaps.SetRow(0, "11111111");
        AddClients(x, {reqInhibits});
        x.model.SwitcherLinkFlags[0] = 1;
        x.model.settings.SoftPanelSupport = true;
        RecordingDecoderPorts rec{x};

        DecodeTolvexInhibitMap(x.model, rec.io, c.frame);

        EXPECT_TRUE(HasErrorLine(rec.log, "Inhibit Map", c.line));
        EXPECT_TRUE(IsRequestOutstanding(x.model.requests, reqInhibits));
        EXPECT_EQ(InhibitRows(x.model.state.InhibitMaps), (Maps{"11111111", ""}));
        // No pass at all and a first pass without receivers both count as not passed on.
        EXPECT_EQ(!rec.passes.empty() && !rec.passes[0].empty(), c.passedOn);
        EXPECT_TRUE(rec.events.isEmpty());
        EXPECT_TRUE(rec.calls.isEmpty());
    }
}

// ---- Links -------------------------------------------------------------------------

TEST_F(InhibitsAndLinks, LinksAreStoredByType) {
    struct Case {
        const char* what;
        int type;
        int first;
        std::vector<int> values;
        Values source;       // SourceLinks after (8 inputs)
        Values destination;  // DestinationLinks after (4 outputs)
        const char* event;
        bool clearsSource;
        bool clearsDestination;
    };
    const Values noInputs(8, 0), noOutputs(4, 0);
    // Four destination values match the output count, so they replace the table from 0 even though
    // first is 3; the event still says 4. Ten source values for 8 inputs leave a table of ten.
    // Three of 8 source links are enough to clear the source request.
    const std::vector<Case> cases{
        // clang-format off
        {"source links from channel 2", 10, 2, {1, 2, 3}, {0, 0, 1, 2, 3, 0, 0, 0}, noOutputs,
         "3 Source Links, Starting with 3", true, false},
        {"a whole destination table replaces it from channel 0", 20, 3, {3, 2, 1, 1}, noInputs, {3, 2, 1, 1},
         "4 Destination Links, Starting with 4", false, true},
        {"more source links than inputs: exactly those values", 10, 0, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2},
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, noOutputs, "10 Source Links, Starting with 1", true, false},
        {"any other type is named as destination links and stored nowhere", 30, 0, {1, 1}, noInputs, noOutputs,
         "2 Destination Links, Starting with 1", false, false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = 8;
        x.model.state.OutputCount = 4;
        ResizeTolvexTables(x.model);
        LoadTolvexRequestWords(x.model.requests);
        RecordingDecoderPorts rec{x};

        DecodeTolvexLinks(x.model, rec.io, LinksFrame(c.type, c.first, c.values).done());

        EXPECT_EQ(x.model.state.SourceLinks, c.source);
        EXPECT_EQ(x.model.state.DestinationLinks, c.destination);
        EXPECT_EQ(rec.events, QStringList{c.event});
        EXPECT_EQ(IsRequestOutstanding(x.model.requests, reqInputLinks), !c.clearsSource);
        EXPECT_EQ(IsRequestOutstanding(x.model.requests, reqOutputLinks), !c.clearsDestination);
    }
}

TEST_F(InhibitsAndLinks, LinkValueAboveThreeIsLoggedAndStoredAsZero) {
    // The bad value sits at index 2 and the log counts it as 3; its neighbours are stored as sent.
    links(LinksFrame(10, 0, {1, 2, 7, 3}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Source Links", "Invalid link value 3 (7)"));
    EXPECT_EQ(ctx.model.state.SourceLinks, (Values{1, 2, 0, 3, 0, 0, 0, 0}));
}

TEST_F(InhibitsAndLinks, LinksRunningPastTheTableEndInTheTrapKeepingThoseBefore) {
    // Three values do not match the 4 outputs, so they are written from output 2 on instead of
    // replacing the table. Two fit before the third raises the subscript error, and the request
    // stays outstanding.
    links(LinksFrame(20, 2, {1, 2, 3}).done());  // outputs 2, 3 and a 5th that does not exist
    EXPECT_EQ(ctx.model.state.DestinationLinks, (Values{0, 0, 1, 2}));
    EXPECT_TRUE(
        HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Links: Error # 9 - Subscript out of range"));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqOutputLinks));
}

TEST_F(InhibitsAndLinks, LinksReachTheClientsThatAskedForEitherTableButNotReloadingOnes) {
    // The asking client waits for source links, yet a destination message reaches it too. The same
    // pending bit does not bring the message to the reloading client.
    AddClients(ctx, {reqInputLinks});
    SetClientPending(Client(ctx, kRestoring), reqInputLinks);
    ctx.model.SwitcherLinkFlags[0] = 1;

    links(LinksFrame(20, 0, {1, 1, 1, 1}).done());

    // Multi-panels and output-level controls always; panels of other kinds not.
    EXPECT_EQ(out.reached(), (std::vector<int>{kKvtAsking, kMultiPanel, kOutputLevel}));
    // The message's own bit is cleared, the other table's stays.
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqInputLinks));
    // The reloading client is skipped but has the table replayed.
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqOutputLinks));

    // Now the client waits for destination links as well, and the same message clears that bit.
    SetClientPending(Client(ctx, kKvtAsking), reqOutputLinks);
    links(LinksFrame(20, 0, {1, 1, 1, 1}).done());
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqOutputLinks));

    ctx.model.SwitcherLinkFlags[0] = 0;
    links(LinksFrame(10, 0, {1}).done());
    EXPECT_TRUE(out.passes.back().empty());
}

TEST_F(InhibitsAndLinks, DamagedLinksAreDroppedAndAskedForAgain) {
    // location and code follow the type in the frame, even when its checksum is bad: type 10 gives
    // the source name and reqInputLinks, type 20 the destination ones.
    struct Case {
        const char* what;
        QByteArray frame;
        const char* location;
        const char* line;
        int code;
        bool outstandingBefore;
        bool passedOn;
    };
    const std::vector<Case> cases{
        {"bad checksum, source links asked again", LinksFrame(10, 0, {1, 1}).damaged(), "Source Links",
         "Tolvex Check Sum Error", reqInputLinks, false, false},
        {"bad checksum, destination links already outstanding", LinksFrame(20, 0, {1}).damaged(), "Destination Links",
         "Tolvex Check Sum Error", reqOutputLinks, true, false},
        {"wrong length", LinksFrame(10, 0, {1, 1}).longer(1), "Source Links", "Tolvex Message Length Error",
         reqInputLinks, false, true},
        {"count beyond the frame",
         [] {
             Frame f(0xFA);
             f.u7(20).u14(9000).u14(0).u7(1);
             return f.done();
         }(),
         "Destination Links", "Tolvex Message Length Error", reqOutputLinks, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = 8;
        x.model.state.OutputCount = 4;
        ResizeTolvexTables(x.model);
        // One wrong-length case starts with the bit clear and the other with it set, which shows
        // that such a frame moves it neither way.
        if (c.outstandingBefore) MarkRequestOutstanding(x.model.requests, c.code);
        AddClients(x, {reqInputLinks, reqOutputLinks});
        x.model.SwitcherLinkFlags[0] = 1;
        RecordingDecoderPorts rec{x};

        DecodeTolvexLinks(x.model, rec.io, c.frame);

        EXPECT_TRUE(HasErrorLine(rec.log, c.location, c.line));
        EXPECT_EQ(!rec.passes.empty() && !rec.passes[0].empty(), c.passedOn);
        // After a bad checksum the table is asked for again; a wrong length
        // leaves the bit as it was.
        EXPECT_EQ(IsRequestOutstanding(x.model.requests, c.code), c.outstandingBefore || !c.passedOn);
        // The damaged frames carry links of value 1, so the zeros here prove that none was stored.
        EXPECT_EQ(x.model.state.SourceLinks, Values(8, 0));
        EXPECT_EQ(x.model.state.DestinationLinks, Values(4, 0));
        EXPECT_TRUE(rec.events.isEmpty());
    }
}
