// The Brenfo routing decoders: takes, optos and relays, the crosspoint map,
// links, names and inhibit rows, as the switcher sends them; what they store,
// what they pass on and what they refuse.
#include <gtest/gtest.h>

#include <functional>

#include "model/client_table.h"
#include "model/request_masks.h"
#include "support/fake_brenfo_switcher.h"
#include "switchers/brenfo/brenfo_fixture.h"

namespace {

std::vector<int> Inputs(int (*of)(int)) {
    std::vector<int> v;
    for (int o = 0; o < 256; ++o) v.push_back(of(o));
    return v;
}

QList<QByteArray> NumberedNames(const char* prefix) {
    QList<QByteArray> names;
    for (int i = 0; i < 256; ++i) names << FakeName8(prefix + QByteArray::number(255 - i));
    return names;
}

}  // namespace

TEST(BrenfoTake, TakesOptosAndRelaysAreStoredPassedOnAndLogged) {
    struct Case {
        const char* name;
        QByteArray message;
        QStringList events;
        QStringList errors;
        QStringList passedOn;  // client takes, relay/opto changes, console tallies
        std::function<void(const StatePicture&)> check;
    };
    // Every take is raised to the consoles' side, which decides who hears of it.
    const std::vector<Case> cases = {
        {"a take of input 6 to output 66",
         bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF}),
         {"Take - In:006-->Out:066"},
         {},
         {"client take 65 5 4", "crosspoint 65: 1"},
         [](const StatePicture& s) { EXPECT_EQ(s.CrosspointMap[65].Source[0], 5); }},
        {"a take of input 256 to output 4",
         bytes({0xFE, 0x00, 0x13, 0x7F, 0x01, 0x7F, 0xFF}),
         {"Take - In:256-->Out:004"},
         {},
         {"client take 3 255 4", "crosspoint 3: 1"},
         [](const StatePicture& s) { EXPECT_EQ(s.CrosspointMap[3].Source[0], 255); }},
        {"a take whose check byte is wrong is applied",
         bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x06, 0xFF}),
         {"Take - In:006-->Out:066"},
         {"Take Command | Switcher Check Sum Error"},
         {"client take 65 5 4", "crosspoint 65: 1"},
         [](const StatePicture& s) { EXPECT_EQ(s.CrosspointMap[65].Source[0], 5); }},
        {"an opto going on",
         bytes({0xFE, 0x13, 0x10, 0x07, 0x00, 0x07, 0xFF}),
         {"Opto:008 On"},
         {},
         {"relay/opto 30 7 1 take"},
         [](const StatePicture& s) {
             EXPECT_EQ(s.OptoConfigTable[7].State, 1);
             EXPECT_EQ(s.CrosspointMap[55].Source[0], 0) << "the crosspoint map is untouched";
             // clang-format off
         }},
        {"a relay going off", bytes({0xFE, 0x20, 0x00, 0x07, 0x00, 0x07, 0xFF}), {"Relay:008 Off"}, {},
         {"relay/opto 40 7 0 take"}, [](const StatePicture& s) { EXPECT_EQ(s.RelayConfigTable[7].State, 0); }},
        {"a relay of a state other than on is off", bytes({0xFE, 0x20, 0x30, 0x09, 0x00, 0x09, 0xFF}),
         {"Relay:010 Off"}, {}, {"relay/opto 40 9 0 take"}, nullptr},
        {"another mode changes nothing", bytes({0xFE, 0x40, 0x15, 0x05, 0x00, 0x05, 0xFF}), {}, {}, {},
         // clang-format on
         [](const StatePicture& s) { EXPECT_EQ(s.CrosspointMap[5].Source[0], 0); }},
        {"a take of an input the switcher does not have is refused",
         bytes({0xFE, 0x00, 0x15, 0x00, 0x02, 0x00, 0xFF}),
         {},
         {"Switcher Command Error | Error Receiving Take: Error # 9 - Subscript out of range"},
         {},
         [](const StatePicture& s) { EXPECT_EQ(s.CrosspointMap[5].Source[0], 0); }},
        {"an opto number beyond the opto table",
         bytes({0xFE, 0x10, 0x10, 0x01, 0x40, 0x01, 0xFF}),
         {},
         {"Switcher Command Error | Error Receiving Take: Error # 9 - Subscript out of range"},
         {},
         nullptr},
        {"a take one byte short",
         bytes({0xFE, 0x04, 0x11, 0x05, 0x05, 0xFF}),
         {},
         {"Crosspoint Change | Message Length Error"},
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrenfoFixture f;
        f.feed(c.message);
        EXPECT_TRUE(f.model.SwitcherRxBuffer.isEmpty());
        EXPECT_EQ(f.rec.log.events, c.events);
        EXPECT_EQ(f.errorLines(), c.errors);
        EXPECT_EQ(f.calls(QStringLiteral("client take|relay/opto|crosspoint")), c.passedOn);
        if (c.check) c.check(f.model.state);
    }
}

TEST(BrenfoTake, ATakeIsWrittenToTheSoftPanelCrosspointFilesWhateverTheSetting) {
    BrenfoFixture f;
    ASSERT_FALSE(f.model.settings.SoftPanelSupport);
    f.feed(BrenfoFrames::take(65, 5));
    f.feed(BrenfoFrames::take(2, 200));
    const QByteArray xptmap = readFile(f.t.path(QStringLiteral("xptmap.ndf")));
    ASSERT_EQ(xptmap.size(), 67);
    EXPECT_EQ(static_cast<quint8>(xptmap[0]), 2) << "the change counter";
    EXPECT_EQ(static_cast<quint8>(xptmap[1 + 65]), 5);
    EXPECT_EQ(static_cast<quint8>(xptmap[1 + 2]), 200);
}

TEST(BrenfoCrosspointMap, StoresTheSourceOfEveryOutputOrNothing) {
    const auto map = [](int o) { return (o * 7) % 256; };
    {
        BrenfoFixture f;
        f.model.settings.SoftPanelSupport = true;
        f.feed(FakeFrames::values(0xF6, Inputs(map)));
        for (int o : {0, 1, 100, 255}) {
            EXPECT_EQ(f.model.state.CrosspointMap[static_cast<size_t>(o)].Source[0], map(o)) << o;
            EXPECT_EQ(f.model.state.CrosspointMap[static_cast<size_t>(o)].SumCount, 1)
                << "the rest of the record stays";
        }
        EXPECT_EQ(f.rec.log.events, QStringList{"256 Crosspoint Maps"});
        EXPECT_FALSE(Outstanding(f, reqCrosspointMap));
        EXPECT_EQ(f.calls(QStringLiteral("map")), QStringList{"map"}) << "the soft-panel files follow";
        EXPECT_TRUE(f.calls(QStringLiteral("client")).isEmpty()) << "clients see the map only when they ask";
    }
    struct Bad {
        const char* name;
        QByteArray message;
        QString error;
    };
    std::vector<int> tooBig = Inputs(map);
    tooBig[200] = 256;
    QByteArray badCheck = FakeFrames::values(0xF6, Inputs(map));
    badCheck[513] = static_cast<char>((badCheck[513] + 1) & 0x7F);
    for (const Bad& b : std::vector<Bad>{
             {"an input that does not fit a byte", FakeFrames::values(0xF6, tooBig),
              "Switcher Command Error | Error Receiving Crosspoint Map: Error # 6 - Overflow"},
             {"a wrong check byte", badCheck, "Crosspoint Map | Switcher Check Sum Error"},
             {"a map one pair short", FakeFrames::values(0xF6, std::vector<int>(255, 1)),
              "Crosspoint Map | Message Length Error"},
         }) {
        SCOPED_TRACE(b.name);
        BrenfoFixture f;
        f.feed(b.message);
        EXPECT_EQ(f.errorLines(), QStringList{b.error});
        for (int o = 0; o < 256; ++o) ASSERT_EQ(f.model.state.CrosspointMap[static_cast<size_t>(o)].Source[0], 0) << o;
        EXPECT_TRUE(Outstanding(f, reqCrosspointMap));
        EXPECT_TRUE(f.rec.log.events.isEmpty());
    }
}

TEST(BrenfoLinks, EachBitLinksAChannelPair) {
    std::vector<int> words(16, 0);
    words[0] = 0x01;   // channels 0 and 1
    words[15] = 0x80;  // channels 254 and 255
    BrenfoFixture f;
    f.feed(FakeFrames::values(0xFA, words));
    const std::vector<qint16>& links = f.model.state.SourceLinks;
    ASSERT_EQ(links.size(), 256u);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(links[static_cast<size_t>(c)], c < 2 || c > 253 ? 1 : 0) << c;
    EXPECT_EQ(f.rec.log.events, QStringList{"256 Source Links"});
    EXPECT_FALSE(Outstanding(f, reqInputLinks));
    EXPECT_TRUE(Outstanding(f, reqOutputLinks));
    EXPECT_TRUE(f.calls(QStringLiteral("client")).isEmpty()) << "no client asked for everything";

    // After a client's request for everything the new table goes to it.
    f.model.ClientRefreshRequested = true;
    f.feed(FakeFrames::values(0xF9, words));
    EXPECT_EQ(f.model.state.DestinationLinks[255], 1);
    EXPECT_EQ(f.calls(QStringLiteral("client")), QStringList{"client table 11"});
    EXPECT_FALSE(Outstanding(f, reqOutputLinks));

    // A word above 255 changes nothing.
    words[3] = 256;
    f.feed(FakeFrames::values(0xFA, words));
    EXPECT_EQ(f.errorLines(), QStringList{"Switcher Command Error | Error Receiving Links: Error # 6 - Overflow"});
    EXPECT_EQ(f.model.state.SourceLinks[48], 0);
}

TEST(BrenfoAlphas, NamesAreKeptWholeSortedAndPassedOn) {
    QList<QByteArray> names = NumberedNames("src");
    names[0] = "zeta  a ";  // trailing blanks are part of a name
    names[1] = "Alpha   ";
    names[2] = "beta    ";
    BrenfoFixture f;
    f.model.requests.InfoRequestMask.word(1) = RequestWordFor(1, {reqInputAlphas});
    f.addClient(ctKVT);
    f.feed(FakeFrames::texts(0xFC, names));

    const StatePicture& s = f.model.state;
    ASSERT_EQ(s.SourceLabelsByNumber.size(), 256u);
    EXPECT_EQ(s.SourceLabelsByNumber[0], QStringLiteral("zeta  a "));
    EXPECT_EQ(s.SourceLabelsByNumber[1], QStringLiteral("Alpha   "));
    // Sorted without regard to case: the number at each sorted position.
    ASSERT_EQ(s.SourceLabels.size(), 256u);
    EXPECT_EQ(s.SourceLabels[0], QStringLiteral("Alpha   "));
    EXPECT_EQ(s.SourceLabels[1], QStringLiteral("beta    "));
    EXPECT_EQ(s.SourceSortOrder[0], 1);
    EXPECT_EQ(s.SourceSortOrder[1], 2);
    EXPECT_EQ(s.SourceLabels[255], QStringLiteral("zeta  a "));
    EXPECT_EQ(s.SourceSortOrder[255], 0);
    EXPECT_EQ(f.rec.log.events, QStringList{"256 Source Alpha Labels"});
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), 0u);
    // Nobody asked for everything and no panel is connected: only the
    // consoles hear of new names, once nothing is outstanding.
    EXPECT_EQ(f.calls(QStringLiteral("client|labels")), QStringList{"labels 10"});

    // A refreshing client and a panel: the names go to the one, then once
    // more with the panel broadcast; the consoles' side hears of them too.
    f.model.ClientRefreshRequested = true;
    f.addClient(ctSoftPanel);
    f.rec.calls.clear();
    f.feed(FakeFrames::texts(0xFB, NumberedNames("dst")));
    EXPECT_EQ(f.calls(QStringLiteral("client|labels")),
              (QStringList{"client labels 20", "client labels 20", "labels 20"}));
    EXPECT_TRUE(f.model.PanelAlphaBroadcast) << "left for the client protocol's sender to end";
    EXPECT_EQ(s.DestinationLabels[0], QStringLiteral("dst0    "));
    EXPECT_EQ(s.DestinationSortOrder[0], 255);
}

TEST(BrenfoAlphas, ADamagedTableChangesNothing) {
    QByteArray damaged = FakeFrames::texts(0xFC, NumberedNames("src"));
    damaged[2049] = static_cast<char>((damaged[2049] + 1) & 0x7F);
    BrenfoFixture f;
    f.feed(damaged);
    EXPECT_EQ(f.errorLines(), QStringList{"Source Alpha Labels | Switcher Check Sum Error"});
    EXPECT_EQ(f.model.state.SourceLabels[0], QString());
    EXPECT_TRUE(Outstanding(f, reqInputAlphas));
}

TEST(BrenfoInhibitRows, RowsFillTheMapAndTheInhibitsCountOnceEveryRowHasCome) {
    BrenfoFixture f;
    std::vector<int> values(32, 0);
    values[0] = 0x05;   // inputs 0 and 2
    values[31] = 0x80;  // input 255

    // A damaged row asks again; a whole row is stored, but the inhibits are
    // not received until every row has come.
    QByteArray row7 = BrenfoFrames::inhibitRow(7, values);
    row7[67] = static_cast<char>((row7[67] + 1) & 0x7F);
    f.model.requests.InfoRequestMask.word(1) = 0;
    f.feed(row7);
    EXPECT_EQ(f.errorLines(), QStringList{"Inhibit Map | Switcher Check Sum Error"});
    EXPECT_TRUE(Outstanding(f, reqInhibits));
    f.feed(BrenfoFrames::inhibitRow(0, values));
    EXPECT_TRUE(Outstanding(f, reqInhibits)) << "the row of output 0 alone is no download";
    EXPECT_TRUE(f.rec.log.events.isEmpty());
    const QByteArray row = f.model.state.InhibitMaps.Row(0);
    ASSERT_EQ(row.size(), 256);
    EXPECT_EQ(row.left(4), QByteArray("1010"));
    EXPECT_EQ(row.count('1'), 3);
    EXPECT_EQ(row[255], '1');

    // A download that ends (the row of output 255) with rows missing (1 to
    // 99 here) is asked for again; the state stays incomplete.
    f.rec.switcher.written.clear();
    for (int o = 100; o <= 255; ++o) f.feed(BrenfoFrames::inhibitRow(o, values));
    EXPECT_TRUE(Outstanding(f, reqInhibits));
    EXPECT_FALSE(f.model.SwitcherDataReady);
    EXPECT_EQ(f.errorLines().last(), QStringLiteral("Inhibit Map | Inhibit Rows Missing 99"));
    EXPECT_EQ(f.sent(), QStringList{hex(BrenfoRequestFor(reqInhibits))}) << "the inhibits asked for again";
    EXPECT_TRUE(f.rec.log.events.isEmpty());
    EXPECT_TRUE(f.calls(QStringLiteral("client")).isEmpty());

    // The download asked again: the rows that came before still count, so
    // the inhibits are received once the missing ones came (the row of
    // output 99), and the map goes to refreshing clients and then to the
    // panels. The state is complete only when nothing else is outstanding.
    // The rest of the download changes nothing: no line, no request.
    f.model.requests.InfoRequestMask.word(1) |= RequestWordFor(1, {reqVersion});
    f.model.ClientRefreshRequested = true;
    f.addClient(ctQuorrelEx);
    for (int o = 0; o < 99; ++o) f.feed(BrenfoFrames::inhibitRow(o, values));
    EXPECT_TRUE(Outstanding(f, reqInhibits));
    EXPECT_TRUE(f.calls(QStringLiteral("client")).isEmpty());
    f.feed(BrenfoFrames::inhibitRow(99, values));
    EXPECT_FALSE(Outstanding(f, reqInhibits));
    EXPECT_EQ(f.rec.log.events, QStringList{"256 Inhibits Maps"});
    EXPECT_FALSE(f.model.SwitcherDataReady) << "the version is still outstanding";
    EXPECT_EQ(f.calls(QStringLiteral("client")), (QStringList{"client table 12", "client table 12"}));
    EXPECT_TRUE(f.model.PanelInhibitBroadcast);
    const QStringList linesBefore = f.errorLines();
    f.rec.switcher.written.clear();
    for (int o = 100; o <= 255; ++o) f.feed(BrenfoFrames::inhibitRow(o, values));
    EXPECT_FALSE(Outstanding(f, reqInhibits));
    EXPECT_EQ(f.errorLines(), linesBefore);
    EXPECT_TRUE(f.sent().isEmpty());

    // Asked anew, with nothing else outstanding: the last row completes the
    // state: the reader reports the inhibits completed, and first contact
    // counts the state whole at once.
    f.model.requests.InfoRequestMask.word(1) = 0;
    DispatchInfoRequest(f.model, f.io, RequestWords::Of({reqInhibits}), kRequestParameterNone, 0);
    ASSERT_TRUE(Outstanding(f, reqInhibits));
    for (int o = 0; o < 255; ++o) f.feed(BrenfoFrames::inhibitRow(o, values));
    EXPECT_TRUE(f.feed(BrenfoFrames::inhibitRow(255, values)).completed.test(reqInhibits));
    EXPECT_TRUE(f.model.SwitcherDataReady);

    // A row for an output beyond the switcher's is refused.
    f.feed(BrenfoFrames::inhibitRow(256, values));
    EXPECT_EQ(f.errorLines().last(),
              QStringLiteral("Switcher Command Error | Error Receiving Inhibits: Error # 9 - Subscript out of range"));
}

TEST(BrenfoInhibitRows, WithSoftPanelSupportEachRowReachesTheFiles) {
    BrenfoFixture f;
    f.model.settings.SoftPanelSupport = true;
    f.feed(BrenfoFrames::inhibitRow(3, std::vector<int>(32, 0xFF)));
    EXPECT_EQ(f.calls(QStringLiteral("inhibits")), QStringList{"inhibits 3 1"});
}
