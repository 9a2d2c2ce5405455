// The Saldin routing decoders: a message from the switcher, what the state
// picture holds afterwards, which request bit is answered and what is passed
// on to clients, consoles and the soft-panel files.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/client_table.h"
#include "saldin_fixture.h"

namespace {

// The bit of one request code within word 1 of a request mask, the word that the tests here read
// and set.
quint32 Bit(int code) { return RequestWordFor(1, {code}); }

// A take as the switcher sends it. The output travels as two digits of base 16, so 1 and 2 mean
// output 16 + 2 = 18. The input is split into its low seven bits and the rest. The check byte is
// left to the caller so that a case can send a wrong one; in the sound cases it equals the input
// number, and the output digits do not count towards it.
QByteArray Take(int outputHigh, int outputLow, int input, int check) {
    return bytes({0xFE, outputHigh, outputLow, input & 0x7F, input >> 7, check, 0xFF});
}

}  // namespace

// Each case feeds one message to a fresh fixture. A wrong check byte only adds an error line and
// the take still counts, unlike the tables below, which are refused for it. A channel beyond the
// 32, such as output 2 * 16 + 8 = 40, or a message of the wrong length changes nothing.
TEST(SaldinRouting, ATakeIsStoredAndPassedOnEvenWithAWrongCheckByteButNeverBeyondTheChannels) {
    struct Case {
        const char* name;
        QByteArray message;
        int output;  // -1: nothing changes
        int input;
        QStringList errors;  // "location | text"
    };
    const std::vector<Case> cases = {
        {"input 5 to output 18", Take(1, 2, 4, 4), 18, 4, {}},
        {"a wrong check byte", Take(0, 3, 9, 10), 3, 9, {QStringLiteral("Take Command | Switcher Check Sum Error")}},
        {"output 40",
         Take(2, 8, 1, 1),
         -1,
         0,
         {QStringLiteral("Switcher Command Error | Error Receiving Take: Error # 9 - Subscript out of range")}},
        {"input 40",
         Take(0, 1, 40, 40),
         -1,
         0,
         {QStringLiteral("Switcher Command Error | Error Receiving Take: Error # 9 - Subscript out of range")}},
        {"one byte short",
         bytes({0xFE, 0x00, 0x01, 0x04, 0x04, 0xFF}),
         -1,
         0,
         {QStringLiteral("Crosspoint Change | Message Length Error")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaldinFixture f;
        // A console is counted as connected, since a stored take is expected to produce a tally.
        f.model.QLTConnected = 1;
        f.feed(c.message);
        EXPECT_EQ(f.errorLines(), c.errors);
        // A refused take must leave no trace: each source is still at its initial 0, no client
        // hears of it and no event line is written.
        if (c.output < 0) {
            for (const CrosspointRecord& x : f.model.state.CrosspointMap) EXPECT_EQ(x.Source[0], 0);
            EXPECT_TRUE(f.calls(QStringLiteral("client take")).isEmpty());
            EXPECT_TRUE(f.rec.log.events.isEmpty());
            continue;
        }
        EXPECT_EQ(f.model.state.CrosspointMap[static_cast<size_t>(c.output)].Source[0], c.input);
        // To every client as the clients' take (operation 4), a tally to the consoles.
        EXPECT_EQ(f.calls(QStringLiteral("client take")),
                  QStringList{QStringLiteral("client take %1 %2 4").arg(c.output).arg(c.input)});
        EXPECT_EQ(f.calls(QStringLiteral("crosspoint")), QStringList{QStringLiteral("crosspoint %1: 1").arg(c.output)});
        // The event line counts channels from 1 in three digits, so input 4 to output 18 reads
        // "Take - In:005-->Out:019".
        EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("Take - In:%1-->Out:%2")
                                                    .arg(c.input + 1, 3, 10, QLatin1Char('0'))
                                                    .arg(c.output + 1, 3, 10, QLatin1Char('0'))});
        EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), kSaldinRequestWord1) << "a take answers no request";
    }
}

// The faults sit at output 7 on purpose. A decoder that stored sources while still checking them
// would leave outputs 0 to 6 changed, which the look at output 0 would show.
TEST(SaldinRouting, ACrosspointMapIsStoredWholeOrNotAtAll) {
    std::vector<int> good(32);
    // A reversed map gives output 0 source 31 and output 7 source 24, both different from the
    // initial 0, so a stored map can be told from an untouched one.
    for (int o = 0; o < 32; ++o) good[static_cast<size_t>(o)] = 31 - o;
    std::vector<int> above255 = good;
    // 300 does not fit in a byte and gives an overflow, while 40 fits but lies beyond the 32
    // inputs and gives a subscript error.
    above255[7] = 300;
    std::vector<int> beyondInputs = good;
    beyondInputs[7] = 40;
    QByteArray badCheck = FakeFrames::values(0xF6, good);
    // The check byte follows the command byte and 32 pairs, 1 + 2 * 32 = 65. Flipping its lowest
    // bit makes it wrong without touching its top bit.
    badCheck[65] = static_cast<char>(badCheck[65] ^ 1);

    struct Case {
        const char* name;
        QByteArray message;
        QString error;
    };
    const std::vector<Case> cases = {
        {"a whole map", FakeFrames::values(0xF6, good), QString()},
        {"a source above 255", FakeFrames::values(0xF6, above255),
         QStringLiteral("Switcher Command Error | Error Receiving Crosspoint Map: Error # 6 - Overflow")},
        {"a source beyond the inputs", FakeFrames::values(0xF6, beyondInputs),
         QStringLiteral("Switcher Command Error | Error Receiving Crosspoint Map: Error # 9 - Subscript out of range")},
        {"a wrong check byte", badCheck, QStringLiteral("Crosspoint Map | Switcher Check Sum Error")},
        {"one pair short", FakeFrames::values(0xF6, std::vector<int>(31, 1)),
         QStringLiteral("Crosspoint Map | Message Length Error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaldinFixture f;
        f.model.settings.SoftPanelSupport = true;
        f.feed(c.message);
        // An empty error marks the one case that is stored; the expectations below all follow from
        // it.
        const bool stored = c.error.isEmpty();
        EXPECT_EQ(f.errorLog(), c.error);
        EXPECT_EQ(f.model.state.CrosspointMap[0].Source[0], stored ? 31 : 0);
        EXPECT_EQ(f.model.state.CrosspointMap[7].Source[0], stored ? 24 : 0);
        // A refused map leaves its request bit set, so the table still counts as outstanding.
        EXPECT_EQ((f.model.requests.InfoRequestMask.word(1) & Bit(reqCrosspointMap)) == 0, stored);
        EXPECT_EQ(f.calls(QStringLiteral("map")).size(), stored ? 1 : 0) << "the soft-panel files follow";
        EXPECT_TRUE(f.calls(QStringLiteral("client")).isEmpty()) << "clients are served from the state picture";
    }
}

TEST(SaldinRouting, APortMapSetsAddressesTypesAndActivityAndReportsToRouterControlClients) {
    SaldinFixture f;
    f.model.SwitcherDataReady = true;
    f.addClient(ctSoftPanel);
    // The message holds 32 addresses, then two words of port types and two of port activity, eight
    // ports to a word with the lowest bit first. Type word 0x05 has bits 0 and 2 set, making ports
    // 0 and 2 type 2900 and the others 2910. Activity word 0x01 makes port 0 alone active.
    std::vector<int> words;
    for (int p = 0; p < 32; ++p) words.push_back(100 + p);
    words.insert(words.end(), {0x05, 0x00, 0x01, 0x00});
    f.feed(FakeFrames::values(0xF0, words));
    EXPECT_TRUE(f.calls(QStringLiteral("client table")).isEmpty()) << "no router-control client";

    const SlotRecord& card = f.model.state.FrameTable[0].Slot[0];
    for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        const PortRecord& port = card.Port[static_cast<size_t>(p)];
        EXPECT_EQ(port.PortType, p == 0 || p == 2 ? 2900 : 2910);
        EXPECT_EQ(port.State, p == 0 ? 1 : 0);
        // The first sixteen addresses belong to the ports' first devices and the next sixteen to
        // their second, so port 3 gets 103 and 119.
        EXPECT_EQ(port.Device[0].Output, 100 + p);
        EXPECT_EQ(port.Device[1].Output, 116 + p);
    }
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & Bit(reqConfiguration), 0u);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("Port Map")});

    // The same message again, now with a router-control client present: state and configuration
    // are both passed on, in that order.
    f.addClient(ctKVT);
    f.feed(FakeFrames::values(0xF0, words));
    EXPECT_EQ(f.calls(QStringLiteral("client table")),
              QStringList({QStringLiteral("client table %1").arg(reqState),
                           QStringLiteral("client table %1").arg(reqConfiguration)}));
}

TEST(SaldinRouting, LinksGiveBothChannelsOfAPairTheirBit) {
    SaldinFixture f;
    f.model.ClientRefreshRequested = true;
    // One bit stands for a pair of channels, eight pairs to a word, destinations before sources.
    // 0x80 in the second word is pair 8 + 7 = 15, destinations 30 and 31; 0x01 in the third is
    // pair 0, sources 0 and 1.
    f.feed(FakeFrames::values(0xFA, {0x00, 0x80, 0x01, 0x00}));
    const StatePicture& s = f.model.state;
    for (int c = 0; c < 32; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(s.SourceLinks[static_cast<size_t>(c)], c < 2 ? 1 : 0);
        EXPECT_EQ(s.DestinationLinks[static_cast<size_t>(c)], c >= 30 ? 1 : 0);
    }
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & RequestWordFor(1, {reqInputLinks, reqOutputLinks}), 0u);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("32 Stereo Links")});
    EXPECT_EQ(f.calls(QStringLiteral("client table")),
              QStringList({QStringLiteral("client table %1").arg(reqInputLinks),
                           QStringLiteral("client table %1").arg(reqOutputLinks)}));
}

TEST(SaldinRouting, NamesKeepTheSwitchersOrderByNumberAndGoToClientsInDisplayOrder) {
    SaldinFixture f;
    f.addClient(ctKVT);
    f.addClient(ctSoftPanel);
    f.model.QLTConnected = 1;
    QByteArray names = Names("Src ");
    // Each name fills exactly eight characters, so the replacements leave the other names at their
    // offsets.
    names.replace(0, 8, "zeta    ");
    names.replace(8, 8, "Alpha   ");
    f.feed(FakeFrames::texts(0xFC, {names}));

    const StatePicture& s = f.model.state;
    EXPECT_EQ(s.SourceLabelsByNumber[0], QStringLiteral("zeta    "));
    EXPECT_EQ(s.SourceLabelsByNumber[1], QStringLiteral("Alpha   "));
    EXPECT_EQ(s.SourceLabels[0], QStringLiteral("Alpha   "));
    EXPECT_EQ(s.SourceLabels[31], QStringLiteral("zeta    "));
    // The sort order leads from a display position to a channel number: Alpha is shown first and
    // is source 1.
    EXPECT_EQ(s.SourceSortOrder[0], 1);
    EXPECT_EQ(s.SourceSortOrder[31], 0);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("32 Source Alpha Labels")});
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & Bit(reqInputAlphas), 0u);
    // Panels are sent the table once more; consoles hear nothing while
    // other tables are still outstanding.
    EXPECT_EQ(f.calls(QStringLiteral("client labels")), QStringList{QStringLiteral("client labels 10")});
    EXPECT_TRUE(f.model.PanelAlphaBroadcast);
    EXPECT_TRUE(f.calls(QStringLiteral("labels")).isEmpty());

    // Destination names that arrive last are news to the consoles.
    f.model.requests.InfoRequestMask.word(1) = Bit(reqOutputAlphas);
    f.feed(FakeFrames::texts(0xFB, {Names("Dst ")}));
    EXPECT_EQ(f.model.state.DestinationLabelsByNumber[3], QStringLiteral("Dst 3   "));
    EXPECT_EQ(f.calls(QStringLiteral("labels")), QStringList{QStringLiteral("labels 20")});

    QByteArray damaged = FakeFrames::texts(0xFB, {Names("New ")});
    // The check byte comes after the command byte and 32 names of eight characters, at 1 + 256 =
    // 257. The names stored before must survive the damaged message.
    damaged[257] = static_cast<char>(damaged[257] ^ 1);
    f.feed(damaged);
    EXPECT_EQ(f.errorLines(), QStringList{QStringLiteral("Destination Alpha Labels | Switcher Check Sum Error")});
    EXPECT_EQ(f.model.state.DestinationLabelsByNumber[3], QStringLiteral("Dst 3   "));
}

TEST(SaldinRouting, AnInhibitMapOfTheWrongLengthIsOutstandingAgainAndADamagedOneLeavesTheBit) {
    // Each output has four words of eight inputs, lowest bit first. Word 4 * 5 + 3 with 0x80 is
    // therefore output 5, input 3 * 8 + 7 = 31.
    std::vector<int> values(128, 0);
    values[0] = 0x01;          // output 0, input 0
    values[4 * 5 + 3] = 0x80;  // output 5, input 31

    SaldinFixture f;
    f.addClient(ctSoftPanel);
    f.model.settings.SoftPanelSupport = true;
    // With no bit outstanding beforehand, a bit found set afterwards can only come from the
    // decoder. Removing one byte behind the command byte makes the length wrong.
    f.model.requests.InfoRequestMask.word(1) = 0;
    f.feed(FakeFrames::values(0xF7, values).remove(1, 1));
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), Bit(reqInhibits));

    QByteArray damaged = FakeFrames::values(0xF7, values);
    damaged[257] = static_cast<char>(damaged[257] ^ 1);
    // Cleared again, to show that a wrong check byte, unlike a wrong length, does not ask for the
    // map anew.
    f.model.requests.InfoRequestMask.word(1) = 0;
    f.feed(damaged);
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), 0u);
    EXPECT_EQ(f.errorLines(), QStringList({QStringLiteral("Inhibit Map | Message Length Error"),
                                           QStringLiteral("Inhibit Map | Switcher Check Sum Error")}));
    EXPECT_TRUE(f.model.state.InhibitMaps.Row(0).isEmpty());

    // The bit is set first so that the sound map can be seen to clear it.
    f.model.requests.InfoRequestMask.word(1) = Bit(reqInhibits);
    f.feed(FakeFrames::values(0xF7, values));
    const StatePicture& s = f.model.state;
    // A row is one character per input, "1" where it is inhibited: input 0 is the first character
    // and input 31 the last.
    EXPECT_EQ(s.InhibitMaps.Row(0), QByteArray("1").leftJustified(32, '0'));
    EXPECT_EQ(s.InhibitMaps.Row(5), QByteArray("1").rightJustified(32, '0'));
    EXPECT_EQ(s.InhibitMaps.Row(6), QByteArray(32, '0'));
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), 0u);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("32 Inhibits Maps")});
    EXPECT_TRUE(f.model.PanelInhibitBroadcast);
    EXPECT_EQ(f.calls(QStringLiteral("client table")), QStringList{QStringLiteral("client table %1").arg(reqInhibits)});
    EXPECT_EQ(f.calls(QStringLiteral("inhibits")), QStringList{QStringLiteral("inhibits 0 32")});
}
