// Inhibit maps and links on the client port: the rows and pages the server
// sends (runs, page bounds, who gets them and when their bits go), and the
// rows and link tables clients send: relayed and asked back from a Tolvex
// switcher, parsed for the other families, dropped when damaged.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_inhibits_links.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

namespace {

// One stretch of neighbouring inputs that share a state. A run has a length but no position: the
// runs of a row follow one another from input 0, so each one starts where the one before it ends.
struct RunRow {
    int length;
    bool inhibited;
};

// The number of runs comes first as a 14-bit pair, then two bytes for each run: the low seven bits
// of the length, then its upper six bits under the 0x40 inhibit flag. Thirteen bits of length
// limit a run to 8191 inputs. Two inhibited inputs give 02 40, and 8191 of them give 7F 7F.
QByteArray RowBytes(const std::vector<RunRow>& runs) {
    QByteArray row = pair14(static_cast<int>(runs.size()));
    for (const RunRow& r : runs) row += bytes({r.length & 0x7F, (r.inhibited ? 0x40 : 0) | ((r.length >> 7) & 0x3F)});
    return row;
}

// The row count stands before the first output, which puts that output in bytes 4 and 5, where
// pageFirsts looks for it. Subtype 1 is what the server's own pages carry; the tests pass 0 for
// rows that come from a client.
QByteArray InhibitPage(int first, const std::vector<QByteArray>& rows, int subType = 1) {
    QByteArray data = bytes({0xF8, subType}) + pair14(static_cast<int>(rows.size())) + pair14(first);
    for (const QByteArray& r : rows) data += r;
    return framed(data);
}

// Each link takes one byte, so the count in front fixes how long the message has to be. Type 10 is
// the source table and type 20 the destination table, as the event texts further down show.
QByteArray LinksFrame(int type, int first, const std::vector<int>& values) {
    QByteArray data = bytes({0xFA, type}) + pair14(static_cast<int>(values.size())) + pair14(first);
    for (int v : values) data += bytes({v});
    return framed(data);
}

}  // namespace

struct InhibitsLinks : TablesFixture {
    int panel = addClient(ctSoftPanel, true);

    // A switcher of `outputs` outputs and `inputs` inputs whose local frame
    // holds outputs first .. first + count - 1; every row free but for the
    // diagonal.
    void system(int inputs, int outputs, int first, int count) {
        StatePicture& s = model.state;
        s.InputCount = static_cast<qint16>(inputs);
        s.OutputCount = static_cast<qint16>(outputs);
        s.InhibitMaps.Resize(outputs);
        // With 8 inputs, output 10 has input 2 inhibited. The modulo needs at least one input, and
        // the map is sized to the outputs before any of its rows is set.
        for (int o = 0; o < outputs; ++o) s.InhibitMaps.SetInhibited(o, o % inputs, true);
        s.FrameTable[0].ChannelFirst = static_cast<qint16>(first);
        // ChannelLast takes the number of outputs here, not the index of the last one: first 64
        // with count 64 stands for outputs 64 to 127 and gives pages at 64 and 96.
        s.FrameTable[0].ChannelLast = static_cast<qint16>(count);
    }
    // Rebuilds the first output of each message sent to one slot, low seven bits first. It doesn't
    // look at the message type, so it suits only tests in which that slot receives nothing but map
    // pages.
    std::vector<int> pageFirsts(int slot) const {
        std::vector<int> out;
        for (const Sent& s : sent)
            if (s.slot == slot)
                out.push_back(static_cast<uint8_t>(s.bytes[4]) + 128 * static_cast<uint8_t>(s.bytes[5]));
        return out;
    }
};

// ---- Sending the map -------------------------------------------------------------

TEST_F(InhibitsLinks, ARowGoesAsItsRunsFromTheFirstInput) {
    InhibitMap map;
    map.Resize(1);
    map.SetRow(0, "00110000");
    // Three runs: two free inputs, two inhibited (the 64 is the flag bit), four free.
    EXPECT_EQ(hex(EncodeInhibitRow(map, 0, 8)), hex(bytes({3, 0, 2, 0, 2, 64, 4, 0})));
    // A short row is free to the input count; a row wider than a run can
    // describe goes as several runs.
    map.SetRow(0, "1");
    // After the one inhibited input 8195 free ones remain, four more than a run can hold, hence
    // 8191 and 4.
    EXPECT_EQ(hex(EncodeInhibitRow(map, 0, 8196)), hex(RowBytes({{1, true}, {8191, false}, {4, false}})));
    map.SetRow(0, QByteArray(8196, '1'));
    EXPECT_EQ(hex(EncodeInhibitRow(map, 0, 8196)), hex(RowBytes({{8191, true}, {5, true}})));
}

TEST_F(InhibitsLinks, PagesCoverTheLocalFrameAndTheBitGoesWithTheLast) {
    struct Case {
        const char* what;
        int outputs, first, count;
        std::vector<int> pages;
        int lastPageRows;
    };
    // Pages start at the frame's first output and step by 32 while the start is still inside the
    // frame. What cuts the last page short is the switcher's output count, not the end of the
    // frame: with 65 of 96 outputs the page at 64 carries rows 64 to 95, and with 40 outputs the
    // page at 32 carries only rows 32 to 39.
    const std::vector<Case> cases = {
        {"64 outputs from 0", 64, 0, 64, {0, 32}, 32},
        {"65 outputs of a 96-output switcher: the last page runs on", 96, 0, 65, {0, 32, 64}, 32},
        {"a frame further on", 128, 64, 64, {64, 96}, 32},
        {"the frame ends past the last output", 40, 0, 64, {0, 32}, 8},
        {"no description of the local frame", 64, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        system(8, c.outputs, c.first, c.count);
        // Two ways to become a recipient are tested side by side: the KVT client has its pending
        // bit set, while the panel never asked and is reached only through the broadcast flag.
        SetClientPending(client(kvt), reqInhibits);
        model.PanelInhibitBroadcast = true;
        SendClientInhibitMap(model, io);

        EXPECT_EQ(pageFirsts(kvt), c.pages);
        EXPECT_EQ(pageFirsts(panel), c.pages);  // widened by the flag
        // The flag goes even when there was no page to send, whereas the client's pending bit then
        // stays, so its request is still open for a later pass.
        EXPECT_FALSE(model.PanelInhibitBroadcast);
        EXPECT_EQ(IsClientPending(client(kvt), reqInhibits), c.pages.empty());
        if (c.pages.empty()) continue;
        // Each row: the diagonal input inhibited.
        std::vector<QByteArray> rows;
        const int last = c.pages.back();
        for (int o = last; o < last + c.lastPageRows; ++o) {
            // Output 34 has input 2 inhibited, which makes runs of 2 free, 1 inhibited and 5 free.
            // At input 0 or 7 one side is empty and its run is left out, since the encoder writes
            // no run of length zero.
            const int at = o % 8;
            std::vector<RunRow> runs;
            if (at > 0) runs.push_back({at, false});
            runs.push_back({1, true});
            if (at < 7) runs.push_back({7 - at, false});
            rows.push_back(RowBytes(runs));
        }
        // Only the tail of what the client received is compared, cut to the size of the expected
        // last page, because the earlier pages stand before it in the same bytes.
        EXPECT_EQ(hex(sentTo(kvt).right(InhibitPage(last, rows).size())), hex(InhibitPage(last, rows)));
    }
    EXPECT_TRUE(errorLogEmpty());
}

TEST_F(InhibitsLinks, TheMapWaitsForTheLinkAndGoesOnlyToThoseWhoAsked) {
    system(8, 32, 0, 32);
    const int other = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqInhibits);
    // With the link down the bit must survive the call, or the client would never get its map once
    // the link is back.
    model.SwitcherLinkFlags[0] = 0;
    SendClientInhibitMap(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqInhibits));
    model.SwitcherLinkFlags[0] = 1;
    SendClientInhibitMap(model, io);
    EXPECT_EQ(pageFirsts(kvt), std::vector<int>{0});
    EXPECT_TRUE(pageFirsts(other).empty());
    EXPECT_TRUE(pageFirsts(panel).empty());
}

// ---- Rows from a client ------------------------------------------------------------

TEST_F(InhibitsLinks, ClientRowsAreRelayedAndTheChangedRowsAskedBack) {
    system(8, 64, 0, 64);
    struct Case {
        const char* what;
        int first, n;
        bool restoring;
        QByteArray request;  // empty: none
        bool pendingAfter;
    };
    const QByteArray oneRow = BuildTolvexInfoRequest(1u << reqInhibits, 0, 0, 1, 10);
    const QByteArray whole = BuildTolvexInfoRequest(1u << reqInhibits, 0, 0, 0x3FFF, 0x3FFF);
    // Rows that reach the end of the frame (first + n = 64) ask for the whole map, and during a
    // reload they also leave the client waiting for it. This goes before the one-row rule, as row
    // 63 shows. Elsewhere a single row is asked back only outside a reload, and several rows ask
    // for nothing.
    const std::vector<Case> cases = {
        {"one row", 10, 1, false, oneRow, false},
        {"one row while reloading", 10, 1, true, {}, false},
        {"rows to the end of the frame", 0, 64, false, whole, false},
        {"rows to the end of the frame while reloading", 0, 64, true, whole, true},
        {"one row that ends the frame while reloading", 63, 1, true,
         BuildTolvexInfoRequest(1u << reqInhibits, 0, 0, 0x3FFF, 0x3FFF), true},
        {"some rows", 0, 2, false, {}, false},
    };
    for (int family : {swTolvex, swMereth}) {
        useSwitcher(family);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            rec.switcher.written.clear();
            events.clear();
            client(kvt).RestoreMode = c.restoring;
            // The cases share one client, so a bit left by a reloading case would otherwise show
            // up as pending in the next one.
            client(kvt).PendingMask.word(1) = 0;
            const QByteArray m =
                InhibitPage(c.first, std::vector<QByteArray>(static_cast<size_t>(c.n), RowBytes({{8, false}})), 0);
            DecodeClientInhibitMap(model, io, m, kvt);
            // The client's message must go out first and unchanged, with the request behind it, so
            // that the switcher answers with the rows it has just been given.
            EXPECT_EQ(hex(switcherBytes()), hex(m + c.request));
            // An ASSERT, because the next check reads events[0] and must not run on an empty list.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].text,
                      QStringLiteral("%1 Inhibit Maps, Starting at Output %2").arg(c.n).arg(c.first + 1));
            EXPECT_EQ(IsClientPending(client(kvt), reqInhibits), c.pendingAfter);
        }
    }
}

TEST_F(InhibitsLinks, OnTheOtherFamiliesRowsBecomeStringsFromOutputZero) {
    useSwitcher(swBrenfo);
    system(8, 200, 0, 0);
    // Rows for outputs 100 and 101: the family gets them as rows 0 and 1,
    // each cut at the input count.
    std::vector<QByteArray> handed;
    // Stands in for a switcher family that takes parsed client messages instead of relayed ones
    // and keeps the rows it is handed. InhibitMap writes through out without a test, so out has to
    // be set before anything is decoded.
    struct Capture : RecordingFamily {
        using RecordingFamily::RecordingFamily;
        std::vector<QByteArray>* out = nullptr;
        ClientFrames clientFrames() const override { return ClientFrames::Parsed; }
        void InhibitMap(Model&, Ports&, const std::vector<QByteArray>& maps) override { *out = maps; }
    } family(rec.calls);
    family.out = &handed;
    Ports ports = io;
    // Both family pointers lead to the capture, so it receives the rows whichever of the two the
    // decoder picks.
    ports.configuredFamily = ports.simulatorFamily = &family;
    // The first row describes 2 + 1 + 9 = 12 inputs and is cut to the 8 the switcher has; the
    // second describes 3 and stays three characters long, without padding.
    const QByteArray m = InhibitPage(100, {RowBytes({{2, false}, {1, true}, {9, false}}), RowBytes({{3, true}})}, 0);
    DecodeClientInhibitMap(model, ports, m, kvt);
    EXPECT_EQ(handed, (std::vector<QByteArray>{"00100000", "111"}));
    EXPECT_EQ(events.back().text, QStringLiteral("2 Inhibit Maps, Starting at Output 101"));

    // A message whose length is not its rows', or with no rows, goes nowhere.
    handed.clear();
    DecodeClientInhibitMap(model, ports, framed(m.left(m.size() - 2) + bytes({0})), kvt);
    DecodeClientInhibitMap(model, ports, InhibitPage(0, {}, 0), kvt);
    // A count of 3000 rows with no row behind it: the count alone must not lead the decoder past
    // the end of the message.
    DecodeClientInhibitMap(model, ports, framed(bytes({0xF8, 0}) + pair14(3000) + pair14(0)), kvt);
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(errorLogged(QStringLiteral("Inhibit Map"), QStringLiteral("KVT Message Length Error")));
    EXPECT_EQ(errorLines(QStringLiteral("Error Processing Inhibit Map")), 2);
}

TEST_F(InhibitsLinks, ADamagedMessageGoesNowhere) {
    system(8, 64, 0, 64);
    DecodeClientInhibitMap(model, io, withBadChecksum(InhibitPage(10, {RowBytes({{8, true}})}, 0)), kvt);
    DecodeClientLinks(model, io, withBadChecksum(LinksFrame(10, 0, {1, 1})), kvt);
    // The frame is ten bytes long, so left(9) keeps the first of its two closing bytes, which then
    // counts as a third link. Framing it again gives a good checksum, and the length test is what
    // has to catch it.
    DecodeClientLinks(model, io, framed(LinksFrame(20, 0, {1, 1}).left(9)), kvt);  // one link more than counted
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(errorLogged(QStringLiteral("Inhibit Map"), QStringLiteral("KVT Check Sum Error")));
    EXPECT_TRUE(errorLogged(QStringLiteral("Source Links"), QStringLiteral("KVT Check Sum Error")));
    EXPECT_TRUE(errorLogged(QStringLiteral("Destination Links"), QStringLiteral("KVT Message Length Error")));
}

// ---- Links ---------------------------------------------------------------------------

TEST_F(InhibitsLinks, ClientLinksAreRelayedAndBothTablesAskedBack) {
    // 0xC00 sets two bits, 10 and 11, so the same request asks for both tables whichever one the
    // client sent.
    const QByteArray whole = BuildTolvexInfoRequest(0xC00, 0, 0, 0x3FFF, 0);
    struct Case {
        QByteArray message;
        const char* event;
    } cases[] = {
        {LinksFrame(10, 0, {1, 1, 0, 0, 2, 2, 3, 3}), "8 Source Links, Starting at 1"},
        {LinksFrame(20, 4, {1, 1}), "2 Destination Links, Starting at 5"},
        {LinksFrame(10, 0, {}), "0 Source Links"},
    };
    // Event texts count from 1, so first 4 reads as 5. An empty table is relayed and asked back
    // like the others; its event merely has no starting point.
    for (const Case& c : cases) {
        rec.switcher.written.clear();
        events.clear();
        DecodeClientLinks(model, io, c.message, kvt);
        EXPECT_EQ(hex(switcherBytes()), hex(c.message + whole));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, QString::fromLatin1(c.event));
    }
    // The other families get entries from the first on, those before it 0.
    useSwitcher(swBrenfo);
    rec.calls.clear();
    DecodeClientLinks(model, io, LinksFrame(20, 4, {1, 1, 2, 2, 3, 3}), kvt);
    EXPECT_TRUE(rec.calls.contains(QStringLiteral("links 20")));
}

TEST_F(InhibitsLinks, ALinkTableGoesToWhoeverWaitsForEitherAndClearsItsOwnBit) {
    // The counts give the table lengths: three entries for type 10, two for type 20. The vectors
    // passed below are measured against them.
    model.state.InputCount = 3;
    model.state.OutputCount = 2;
    const int asksDestinations = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqInputLinks);
    SetClientPending(client(asksDestinations), reqOutputLinks);
    SendClientLinks(model, io, {130, 1, 2}, 10, 0);

    const QByteArray expected = LinksFrame(10, 0, {2, 1, 2});  // 130 goes as its low 7 bits
    EXPECT_EQ(hex(sentTo(kvt)), hex(expected));
    EXPECT_EQ(hex(sentTo(asksDestinations)), hex(expected));
    EXPECT_TRUE(sentTo(panel).isEmpty());
    EXPECT_FALSE(IsClientPending(client(kvt), reqInputLinks));
    // This client got the source table only because it waits for the other one. Its bit has to
    // stay, or the destination table would never be sent to it.
    EXPECT_TRUE(IsClientPending(client(asksDestinations), reqOutputLinks));

    // A table shorter than its count goes nowhere; other types send nothing.
    sent.clear();
    SendClientLinks(model, io, {1}, 20, 0);
    SendClientLinks(model, io, {1, 1}, 30, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(asksDestinations), reqOutputLinks));
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Links")));
}
