// The switcher's display lists: series of pages, what a list keeps, the
// labels, who gets the pages, and the multi-panel list types that only the
// simulated switcher hands on.
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

// n lists from first, each of `items` items (item k of list j: j + k) and
// the label.
Frame ListsFrame(int type, int first, int n, int channels, int items, const QByteArray& label) {
    Frame f(0xDF);
    f.u7(type).u14(n).u14(first).u14(channels).u7(static_cast<int>(label.size()));
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < items; ++k) f.u14((j + k) & 0xFF);
        f.text(label);
    }
    return f;
}

}  // namespace

struct DisplayLists : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        StatePicture& s = ctx.model.state;
        s.InputCount = 512;
        s.OutputCount = 64;
        LoadTolvexRequestWords(ctx.model.requests);
        ctx.model.SwitcherLinkFlags[0] = 1;
        ctx.model.SwitcherDataReady = true;
    }
    void decode(const QByteArray& m) { DecodeTolvexDisplayLists(ctx.model, out.io, m); }
    const DisplayList& source(int k) const { return ctx.model.state.SourceDisplayLists[static_cast<size_t>(k)]; }
};

TEST_F(DisplayLists, ListsKeepTheirItemsAndCountUpToTheChannelLimit) {
    // 1024 channels per list with 512 inputs: 128 items kept, 64 in use.
    decode(ListsFrame(10, 5, 2, 1024, 128, "Studio A").done());
    EXPECT_EQ(source(5).ListItems.size(), 128u);
    EXPECT_EQ(source(5).ItemCount, 64);
    EXPECT_EQ(source(6).ListItems[3], 4);
    EXPECT_EQ(source(6).ListName, QStringLiteral("Studio A"));
    EXPECT_EQ(out.events, QStringList{"2 Source Display Lists, Starting with 6"});

    // Channels per item: 20 / 8 and 12 / 8 both round to 2.
    for (int channels : {20, 12}) {
        decode(ListsFrame(20, 33, 1, channels, 2, "D").done());
        EXPECT_EQ(ctx.model.state.DestinationDisplayLists[33].ItemCount, 2);
    }
    // An item above 255 is reported and holds no channels.
    decode(Frame(0xDF).u7(10).u14(1).u14(0).u14(8).u7(0).u14(300).done());
    EXPECT_EQ(source(0).ListItems, std::vector<qint16>{0});
    EXPECT_TRUE(HasErrorLine(out.log, "Source Display Lists", "Invalid display list - List 1 (300)"));
}

TEST_F(DisplayLists, BadLabelBytesWriteTheFirstAndACount) {
    decode(ListsFrame(10, 0, 2, 8, 1, QByteArray("a\x01") + QByteArray(1, '\x7F')).done());
    EXPECT_EQ(source(0).ListName, QStringLiteral("a.."));
    EXPECT_EQ(source(1).ListName, QStringLiteral("a.."));
    EXPECT_TRUE(HasErrorLine(out.log, "Source Display Lists", "Invalid Character in label - Chr(1) Label #1"));
    EXPECT_TRUE(HasErrorLine(out.log, "Source Display Lists", "Invalid Characters in labels (4)"));
    EXPECT_EQ(ErrorLines(out.log).size(), 2);
}

TEST_F(DisplayLists, ASeriesEndsWithTheListThatReachesTheLast) {
    AddClients(ctx, {reqInputDisplayLists});
    // Not the last page: the asking client keeps its bit; with a reloading
    // client present the server's own bit stays too.
    decode(ListsFrame(10, 64, 32, 8, 1, "L").done());
    EXPECT_EQ(out.clients.receivers(), std::vector<int>{kKvtAsking});
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqInputDisplayLists));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqInputDisplayLists));
    EXPECT_FALSE(IsClientPending(Client(ctx, kRestoring), reqInputDisplayLists));
    // 96 + 32 reaches 127: the bits clear and the reloading client gets the
    // lists replayed.
    decode(ListsFrame(10, 96, 32, 8, 1, "L").done());
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqInputDisplayLists));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqInputDisplayLists));
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqInputDisplayLists));
    EXPECT_TRUE(IsClientPending(Client(ctx, kNotLoggedIn), reqInputDisplayLists));

    // Without a reloading client every page clears the server's bit.
    Client(ctx, kRestoring).RestoreMode = false;
    MarkRequestOutstanding(ctx.model.requests, reqOutputDisplayLists);
    decode(ListsFrame(20, 0, 1, 8, 1, "L").done());
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqOutputDisplayLists));
}

TEST_F(DisplayLists, PagesSentBeforeTheStateIsCompleteAreReported) {
    AddClients(ctx, {reqOutputDisplayLists});
    ctx.model.SwitcherDataReady = false;
    decode(ListsFrame(20, 0, 1, 8, 1, "L").done());
    decode(ListsFrame(20, 127, 1, 8, 1, "L").done());
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Message Error", "In Display List Sent to KVT - Status Set"));
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Message Error", "In Display List Sent to KVT at Startup"));
}

TEST_F(DisplayLists, DamagedListsAreNotStored) {
    AddClients(ctx, {reqInputDisplayLists});
    ClearRequest(ctx.model.requests, reqInputDisplayLists);
    decode(ListsFrame(10, 0, 1, 8, 1, "Old").done());
    decode(ListsFrame(10, 0, 1, 8, 1, "New").damaged());
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqInputDisplayLists));  // asked again
    decode(ListsFrame(10, 0, 1, 8, 1, "New").longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Source Display Lists", "Tolvex Message Length Error"));
    decode(ListsFrame(10, 127, 2, 8, 1, "Far").done());  // list 128 does not exist
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Display Lists"));
    EXPECT_EQ(source(0).ListName, QStringLiteral("Old"));
    EXPECT_EQ(source(127).ListName, QStringLiteral("Far"));
}

TEST_F(DisplayLists, PanelListTypesReachTheClientProtocolOnlyInDemonstration) {
    const QByteArray panel = Frame(0xDF).u7(21).u14(0).u14(0).u7(16).done();
    decode(panel);
    EXPECT_TRUE(out.calls.filter(QStringLiteral("panel lists")).isEmpty());
    ctx.model.settings.DemoMode = true;
    decode(panel);
    EXPECT_EQ(out.calls.filter(QStringLiteral("panel lists")),
              QStringList{QStringLiteral("panel lists %1 bytes, client 16383").arg(panel.size())});
    EXPECT_TRUE(out.events.isEmpty());
}
