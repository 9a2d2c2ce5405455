// The switcher's CData (0xDC) and location mutes (0xDD).
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/tolvex_family.h"

using namespace label_test;

namespace {

// One output entry of a feed. It takes nine bytes on the wire: one for byte, two each for auxId
// and auxGain, and four for value.
struct Out {
    int byte = 0;
    int auxId = 0;
    int auxGain = 0;
    qint32 value = 0;
};
struct Feed {
    int word = 0;
    int source = 0;
    int byte = 0;
    // Three gains is the number the decoder's length check expects. A feed sent with another
    // number makes the whole message the wrong length.
    std::vector<int> gains{1024, 1024, 1024};
    std::vector<Out> outs;
};
using Feeds = std::vector<Feed>;

// Builds a complete CData message. Every count is taken from the size of its vector, so a test
// declares a wrong count by passing too many or too few items, and the checksum stays valid. Slot
// numbers here are 0-based, while the decoder's log lines show them from 1.
QByteArray CDataFrame(int frame, int first, const std::vector<Feeds>& slotList) {
    Frame f(0xDC);
    f.u7(0).u7(0).u7(frame).u7(static_cast<int>(slotList.size())).u7(first);
    for (const Feeds& feeds : slotList) {
        // The feed count takes 14 bits because a test sends 130 feeds, more than one 7-bit byte
        // can hold.
        f.u14(static_cast<int>(feeds.size()));
        for (const Feed& d : feeds) {
            f.u14(d.word).u14(d.source).u7(d.byte).u7(static_cast<int>(d.gains.size()));
            for (int g : d.gains) f.u14(g);
            f.u7(static_cast<int>(d.outs.size()));
            // The value goes out as its low 14 bits, then the bits above them. For 300007 that is
            // 5095 and then 18, since 18 * 16384 + 5095 = 300007.
            for (const Out& o : d.outs)
                f.u7(o.byte).u14(o.auxId).u14(o.auxGain).u14(o.value & 0x3FFF).u14(o.value >> 14);
        }
    }
    return f.done();
}

// One slot with one feed whose source marks the message.
QByteArray Part(int first, int count, int source) {
    Feed feed;
    feed.source = source;
    // Every slot of the part gets a copy of the same feed, so reading the source of any slot tells
    // which message wrote it last.
    return CDataFrame(0, first, std::vector<Feeds>(static_cast<size_t>(count), Feeds{feed}));
}

// Builds a location mutes message. The outer index is the output counted from first, and the inner
// list holds that output's locations. An empty inner list sends a count of zero.
QByteArray Mutes(int first, const std::vector<std::vector<int>>& outputs) {
    Frame f(0xDD);
    f.u7(0).u14(static_cast<int>(outputs.size())).u14(first);
    for (const auto& locations : outputs) {
        f.u7(static_cast<int>(locations.size()));
        for (int l : locations) f.u14(l);
    }
    return f.done();
}

QByteArray WithFlippedChecksum(QByteArray m) {
    // The checksum is the last byte but one, before the end byte. Flipping its lowest bit always
    // makes it wrong and keeps it a 7-bit value. The message is taken by value, so the caller's
    // frame stays intact.
    m[m.size() - 2] = static_cast<char>(m[m.size() - 2] ^ 0x01);
    return m;
}

}  // namespace

struct CDataAndMutes : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    // Declared after t and ctx because members are initialised in declaration order and the ports
    // are built on the context.
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        // The resize is given only the model, so the output count must be set before it. Outputs 0
        // to 5 then exist, and output 6 is the first one past the table.
        ctx.model.state.OutputCount = 6;
        ResizeTolvexTables(ctx.model);
        // Both requests start outstanding, so a test can tell a message that completes its request
        // from one that leaves it waiting.
        MarkRequestOutstanding(ctx.model.requests, reqCData);
        MarkRequestOutstanding(ctx.model.requests, reqLocationMutes);
    }
    void cdata(const QByteArray& m) { DecodeTolvexCData(ctx.model, out.io, m); }
    void mutes(const QByteArray& m) { DecodeTolvexLocationMutes(ctx.model, out.io, m); }
    const CDataSlot& slot(int s) const { return ctx.model.cdata.CDataTable[static_cast<size_t>(s)]; }
    const LocationMuteRecord& muteRecord(int o) const {
        return ctx.model.state.LocationMuteTable[static_cast<size_t>(o)];
    }
    // Counts the recorded calls whose text is exactly this, so the number is how often the CData
    // was sent since the calls were last cleared.
    int sends() const { return static_cast<int>(out.calls.count(QStringLiteral("send cdata"))); }
    int reRequests() const { return static_cast<int>(out.calls.count(QStringLiteral("request 0 20 0 16383 16383"))); }
};

// ---- CData ----------------------------------------------------------------------

TEST_F(CDataAndMutes, ThreePartsInOrderCompleteTheCDataAndOutOfOrderAskForItAgain) {
    // The parts cover slots 0 to 7, 8 to 15 and 16 to 20, which is all 21. Nothing is sent until
    // the third one arrives.
    cdata(Part(0, 8, 100));
    cdata(Part(8, 8, 200));
    EXPECT_EQ(sends(), 0);
    cdata(Part(16, 5, 300));
    EXPECT_EQ(sends(), 1);
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqCData));
    // Slots 7 and 8 lie on either side of the first boundary and slot 20 is the last, so a part
    // stored one slot off would show here.
    EXPECT_EQ(slot(7).Feeds.at(0).FeedSource, 100);
    EXPECT_EQ(slot(8).Feeds.at(0).FeedSource, 200);
    EXPECT_EQ(slot(20).Feeds.at(0).FeedSource, 300);
    EXPECT_EQ(out.events.last().toStdString(), "Received Cdata - 5 slots starting with 17");

    // The last part first: asked again at once, and the rest completes nothing.
    out.calls.clear();
    // The complete set above cleared the request, so it is marked again for the second run.
    MarkRequestOutstanding(ctx.model.requests, reqCData);
    cdata(Part(16, 5, 3));
    EXPECT_EQ(reRequests(), 1);
    cdata(Part(0, 8, 1));
    cdata(Part(8, 8, 2));
    // Slots 0 to 20 have all been received by now, but the last part did not come after the other
    // two, so the set does not count as complete.
    EXPECT_EQ(sends(), 0);
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqCData));

    // One message of all 21 slotList is the first part only.
    cdata(Part(0, 21, 9));
    EXPECT_EQ(slot(20).Feeds.at(0).FeedSource, 9);
    EXPECT_EQ(sends(), 0);
}

TEST_F(CDataAndMutes, OnAMerethDeviceEveryCDataMessageCompletesIt) {
    TolvexFamily mereth(true);
    out.family.following = nullptr;
    out.family.next = &mereth;
    // This part neither starts at slot 0 nor reaches slot 20, yet it completes the CData here.
    cdata(Part(5, 1, 1));
    EXPECT_EQ(sends(), 1);
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqCData));
    // The request is already cleared at this point, so the second send shows that sending does not
    // depend on an outstanding request.
    cdata(Part(0, 1, 2));
    EXPECT_EQ(sends(), 2);
}

TEST_F(CDataAndMutes, CDataValuesOutOfRangeAreReportedAndCountsKeptToTheTable) {
    Feed feed;
    feed.source = 9000;
    // The middle gain is the reserved value, which is accepted without a line. The gains on either
    // side are above the limit, 2049 being the closer one.
    feed.gains = {3000, kReserved14, 2049};
    // Twenty outputs, of which only number 2 has a bad aux ID and gain. From output 1 on, the
    // values exceed 14 bits, so both halves have to be joined correctly.
    for (int m = 0; m < 20; ++m) feed.outs.push_back({m, m == 2 ? 9000 : m, m == 2 ? 5000 : 0, m * 20000 + 7});
    Feeds many(130, Feed{});
    cdata(CDataFrame(1, 0, {Feeds{feed}, many}));

    for (const char* line :
         {"Invalid Source S:1F:0(9000)", "Invalid Gain 1 S:1 F:0(3000)", "Invalid Gain 3 S:1 F:0(2049)",
          "Invalid Output Count S:1 F:0(20)", "Invalid Aux ID S:1 F:0 O:2(9000)", "Invalid Aux Gain  S:1 F:0 O:2(5000)",
          "Invalid Feed Count S:2(130)"})
        EXPECT_TRUE(HasErrorLine(out.log, "CData", line)) << line;
    EXPECT_FALSE(HasErrorLine(out.log, "CData", "Invalid Gain 2"));
    const CDataFeed& kept = slot(0).Feeds.at(0);
    EXPECT_EQ(kept.FeedSource, 9000);  // stored as received
    EXPECT_EQ(kept.Gain1, 3000);
    // The count is cut from 20 to 16, so index 15 is the last output kept. Out-of-range sources
    // and gains, by contrast, are stored unchanged.
    EXPECT_EQ(kept.FeedOutputCount, 16);
    EXPECT_EQ(kept.FeedOutputs[15].AuxValue, 15 * 20000 + 7);
    EXPECT_EQ(slot(1).FeedCount, 128);
    EXPECT_EQ(slot(1).Feeds.size(), 128u);
    EXPECT_EQ(out.events.last().toStdString(), "Received Cdata - 2 slots starting with 1");
}

TEST_F(CDataAndMutes, ACDataMessageThatIsNotRightStoresNothingOrStopsAtTheTablesEnd) {
    // Two gains: not the length three gains give.
    Feed twoGains;
    twoGains.source = 55;
    twoGains.gains = {1, 2};
    // The frame's checksum is right, so only the missing gain, two bytes, can cause the rejection.
    cdata(CDataFrame(0, 0, {Feeds{twoGains}}));
    EXPECT_TRUE(HasErrorLine(out.log, "CData ", "Message Length Error"));
    EXPECT_TRUE(slot(0).Feeds.empty());

    // Damaged: not passed on, nothing asked.
    cdata(WithFlippedChecksum(Part(0, 1, 55)));
    EXPECT_TRUE(HasErrorLine(out.log, "Cdata", "Tolvex Check Sum Error"));
    EXPECT_TRUE(slot(0).Feeds.empty());

    // 22 slotList: reported, 21 stored, and the 22nd ends the call.
    cdata(Part(0, 22, 66));
    EXPECT_TRUE(HasErrorLine(out.log, "CData", "Invalid Slot Count F:1(22)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving CData"));
    EXPECT_EQ(slot(20).Feeds.at(0).FeedSource, 66);
    // Checked after all three messages, so none of them produced an event, a pass-on or a recorded
    // call, not even the one that stored 21 slots.
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(out.passes.empty());
    EXPECT_TRUE(out.calls.isEmpty()) << out.calls.join(", ").toStdString();
}

// ---- Location mutes --------------------------------------------------------------

TEST_F(CDataAndMutes, LocationMutesAreStoredPerOutput) {
    mutes(Mutes(4, {{7, 8, 9}}));
    EXPECT_EQ(muteRecord(4).MuteCount, 3);
    EXPECT_EQ(muteRecord(4).MuteLocations[2], 9);
    // A message for a single output names it, counted from 1, with its mute count in brackets. A
    // message for several outputs gives only their number.
    EXPECT_EQ(out.events, QStringList{"Mute Location for Output 0005 (3)"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));

    // Past the last output: the outputs there are kept, the rest dropped.
    mutes(Mutes(4, {{1}, {2}, {3}}));
    EXPECT_EQ(muteRecord(5).MuteLocations[0], 2);
    // Three entries are declared from output 4, but only outputs 4 and 5 exist, so the event
    // counts two.
    EXPECT_EQ(out.events.last().toStdString(), "2 Location Mutes");
}

// The entry with the bad count is emptied; the entries after it are not
// read, so their outputs keep their records.
TEST_F(CDataAndMutes, ABadMuteCountEndsTheReadingAndEmptiesOnlyItsOwnOutput) {
    // The 5 is a marker: a record that still shows it was not written by the message.
    for (int o = 0; o < 6; ++o) ctx.model.state.LocationMuteTable[static_cast<size_t>(o)].MuteCount = 5;
    // Output 0 gets location 42 and output 1 declares nine mutes. The zero counts that follow
    // would wipe the markers of later outputs if reading went on.
    QByteArray m = Frame(0xDD).u7(0).u14(5).u14(0).u7(1).u14(42).u7(9).u14(1).u7(0).u7(0).u7(0).done();
    mutes(m);
    EXPECT_TRUE(HasErrorLine(out.log, "Location Mutes", "Bad Mute Count-Out 2 Mute Count: 9"));
    EXPECT_EQ(muteRecord(0).MuteLocations[0], 42);
    EXPECT_EQ(muteRecord(1).MuteCount, 0);
    for (int o = 2; o < 6; ++o) EXPECT_EQ(muteRecord(o).MuteCount, 5) << o;
    // The event shows the five outputs declared, although only the first entry was stored with its
    // list.
    EXPECT_EQ(out.events, QStringList{"5 Location Mutes"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));
}

TEST_F(CDataAndMutes, ADamagedMutesMessageIsGivenUpAndAMisSizedOneWaits) {
    const Frame good = [] {
        Frame f(0xDD);
        f.u7(0).u14(1).u14(0).u7(2).u14(7).u14(8);
        return f;
    }();
    // A wrong length leaves the request outstanding, whereas the wrong checksum below clears it.
    // Neither stores anything.
    mutes(good.longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Location Mutes", "Message Length Error"));
    EXPECT_EQ(muteRecord(0).MuteCount, 0);
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));

    mutes(good.damaged());
    EXPECT_TRUE(HasErrorLine(out.log, "Location Mutes", "Tolvex Check Sum Error"));
    EXPECT_EQ(muteRecord(0).MuteCount, 0);
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));
    EXPECT_TRUE(out.events.isEmpty());

    // Shorter than its counts: the records read whole are stored, after the
    // trap's line; the outputs it does not carry keep theirs.
    for (int o = 0; o < 6; ++o) ctx.model.state.LocationMuteTable[static_cast<size_t>(o)].MuteCount = 5;
    // The damaged message cleared the request, so it is set again to show that the short message
    // completes it.
    MarkRequestOutstanding(ctx.model.requests, reqLocationMutes);
    // Three outputs are declared from output 1. The first entry is whole, the second says four
    // locations but carries none, and the third is absent.
    mutes(Frame(0xDD).u7(0).u14(3).u14(1).u7(1).u14(11).u7(4).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Location Mutes"));
    EXPECT_EQ(muteRecord(1).MuteCount, 1);
    EXPECT_EQ(muteRecord(1).MuteLocations[0], 11);
    EXPECT_EQ(muteRecord(2).MuteCount, 5);
    EXPECT_EQ(muteRecord(3).MuteCount, 5);
    EXPECT_EQ(out.events, QStringList{"3 Location Mutes"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));

    // Cut short inside a location: the checksum and end byte are not taken
    // for the missing byte, and the entry is not stored.
    mutes(Frame(0xDD).u7(0).u14(1).u14(2).u7(1).u7(9).done());
    // The entry promised one location but carried only one of its two bytes, so the marker 5 is
    // still there.
    EXPECT_EQ(muteRecord(2).MuteCount, 5);

    // More outputs declared than the frame can hold: a length fault, nothing
    // stored, the request still outstanding.
    const auto lengthLines = [&] {
        return ErrorLines(out.log)
            .filter(QStringLiteral("Location Mutes"))
            .filter(QStringLiteral("Message Length Error"))
            .size();
    };
    // The log already holds a length error from the start of this test, so the check compares
    // counts and does not just look for the line.
    const qsizetype before = lengthLines();
    MarkRequestOutstanding(ctx.model.requests, reqLocationMutes);
    // Each declared output needs at least its count byte, so 200 cannot fit in the three bytes
    // that follow the header. The entry for output 0 is whole, yet it is not stored either.
    mutes(Frame(0xDD).u7(0).u14(200).u14(0).u7(1).u14(12).done());
    EXPECT_EQ(lengthLines(), before + 1);
    EXPECT_EQ(muteRecord(0).MuteCount, 5);
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqLocationMutes));
}
