// The Brenfo salvo, button and relay/opto state decoders.
#include <gtest/gtest.h>

#include "model/client_table.h"
#include "model/request_masks.h"
#include "support/fake_brenfo_switcher.h"
#include "switchers/brenfo/brenfo_fixture.h"

namespace {

// Copies the labels in table order, so one comparison checks the names, their positions and the
// length of the table.
QStringList LabelList(const std::vector<QString>& labels) {
    QStringList out;
    for (const QString& l : labels) out << l;
    return out;
}

// Widens the 16-bit salvo numbers to int, so a sort order can be compared with a plain list of int
// literals.
QList<int> Order(const std::vector<qint16>& order) {
    QList<int> out;
    for (qint16 v : order) out << v;
    return out;
}

}  // namespace

// Feeds three counts to one fixture. The second has a spoiled check byte but is stored all the
// same, so its error line reports a mismatch and not a rejection.
TEST(BrenfoSalvoCount, SetsBothCountsEvenWithAWrongCheckByte) {
    BrenfoFixture f;
    QByteArray count = FakeFrames::salvoCount(300, 12);  // A = 1, B = 44
    f.feed(count);
    EXPECT_EQ(f.model.state.SalvoEventCount, 300);
    EXPECT_EQ(f.model.state.SalvoCount, 12);
    EXPECT_EQ(f.rec.log.events, QStringList{"Salvo Count"});
    EXPECT_TRUE(Outstanding(f, reqSalvos)) << "salvo events follow";

    count = FakeFrames::salvoCount(5, 2);
    // Adding 1 always misses the right check byte, and the mask keeps the result within 7 bits, so
    // it cannot turn into the FF that ends a message.
    count[7] = static_cast<char>((count[7] + 1) & 0x7F);
    f.feed(count);
    EXPECT_EQ(f.errorLines(), QStringList{"Salvo Count | Switcher Check Sum Error"});
    EXPECT_EQ(f.model.state.SalvoEventCount, 5);
    EXPECT_EQ(f.model.state.SalvoCount, 2);

    // No salvos: nothing more follows, and a refreshing client gets the
    // empty table at once.
    f.model.ClientRefreshRequested = true;
    // A count of zero completes the salvo download by itself: the request is cleared here, while
    // the count of 300 above left it outstanding.
    f.feed(FakeFrames::salvoCount(0, 0));
    EXPECT_FALSE(Outstanding(f, reqSalvos));
    EXPECT_EQ(f.calls(QStringLiteral("client")), QStringList{"client table 14"});
}

// The sort works on character codes: A is 65, a is 97 and b is 98, so case matters and the capital
// comes first.
TEST(BrenfoSalvoNames, SortedByCharacterCodesWithTheSalvoNumbers) {
    BrenfoFixture f;
    // The count has to come first, because it tells the names decoder how many names to expect.
    f.feed(FakeFrames::salvoCount(3, 3));
    f.addClient(ctSoftPanel);
    f.feed(FakeFrames::texts(0xEC, {"b       ", "A       ", "a       "}));
    EXPECT_EQ(LabelList(f.model.state.SalvoLabels), (QStringList{"A       ", "a       ", "b       "}));
    // Each entry is the salvo number of the name at that display position: "A" was sent second, so
    // position 0 holds 1, and "b" was sent first, so the last position holds 0.
    EXPECT_EQ(Order(f.model.state.SalvoSortOrder), (QList<int>{1, 2, 0}));
    EXPECT_EQ(f.rec.log.events.last(), QStringLiteral("3 Salvo Alphas"));
    EXPECT_TRUE(Outstanding(f, reqSalvos)) << "the names clear nothing";
    EXPECT_EQ(f.calls(QStringLiteral("client")), QStringList{"client labels 50"}) << "the panel's copy";
    EXPECT_TRUE(f.model.PanelAlphaBroadcast);

    // A damaged table leaves the names in salvo order, the order unchanged.
    QByteArray damaged = FakeFrames::texts(0xEC, {"x       ", "y       ", "c       "});
    // The check byte sits behind the start byte and three names of 8 characters: 1 + 3 * 8 = 25.
    damaged[25] = static_cast<char>((damaged[25] + 1) & 0x7F);
    f.feed(damaged);
    EXPECT_EQ(f.errorLines(), QStringList{"Salvo Alphas | Switcher Check Sum Error"});
    EXPECT_EQ(LabelList(f.model.state.SalvoLabels), (QStringList{"x       ", "y       ", "c       "}));
    // Sorting the new names would have given c, x, y and the order 2, 0, 1. The order still seen
    // here is the one from the first table.
    EXPECT_EQ(Order(f.model.state.SalvoSortOrder), (QList<int>{1, 2, 0}));
}

// Sends events for salvos 0, 0 and 2 after a count of three. The decoder sees the jump from 0 to 2
// and inserts an entry for salvo 1, which shifts the last event to index 3 and lifts both counts
// from 3 to 4.
TEST(BrenfoSalvoEvents, MissingSalvosAreInsertedAndTheNamesFollowTheEvents) {
    BrenfoFixture f;
    f.feed(FakeFrames::salvoCount(3, 3));
    f.feed(FakeFrames::texts(0xEC, {"Morning ", "Evening ", "Night   "}));
    // Each event gives the salvo number, the key, three words and one byte that packs two 4-bit
    // values.
    const QList<FakeSalvoEvent> events = {
        {0, 10, 1, 2, 3, 0x21},
        {0, 11, 4, 5, 6, 0x00},
        {2, 12, 7, 8, 9, 0x3F},
    };
    f.model.ClientRefreshRequested = true;
    f.feed(FakeFrames::salvoEvents(0xEB, events));
    ASSERT_TRUE(f.errorLines().isEmpty()) << f.errorLog().toStdString();

    const StatePicture& s = f.model.state;
    EXPECT_EQ(s.SalvoEventCount, 4);
    EXPECT_EQ(s.SalvoCount, 4);
    // An ASSERT, because the lines below index up to entry 3 and would read past the end of a
    // shorter table.
    ASSERT_EQ(s.SalvoEventTable.size(), 4u);
    const QList<int> numbers = {s.SalvoEventTable[0].SalvoIndex, s.SalvoEventTable[1].SalvoIndex,
                                s.SalvoEventTable[2].SalvoIndex, s.SalvoEventTable[3].SalvoIndex};
    EXPECT_EQ(numbers, (QList<int>{0, 0, 1, 2}));
    EXPECT_EQ(s.SalvoEventTable[0].SalvoName, QStringLiteral("Morning "));
    // Salvo 1 was named "Evening " in the names message, but the inserted entry carries the
    // placeholder name instead.
    EXPECT_EQ(s.SalvoEventTable[2].SalvoName, QStringLiteral("Unused  "));
    EXPECT_EQ(s.SalvoEventTable[3].SalvoName, QStringLiteral("Night   "));
    EXPECT_EQ(s.SalvoEventTable[3].SalvoKey, 12);
    EXPECT_EQ(s.SalvoEventTable[3].EventWord3, 9);
    // The low four bits of the packed byte go to EventByte1 and the high four to EventByte2: 0x21
    // gives 1 and 2.
    EXPECT_EQ(s.SalvoEventTable[0].EventByte1, 1);
    EXPECT_EQ(s.SalvoEventTable[0].EventByte2, 2);
    // None of the six values given for the event is 1024; the decoder supplies this gain itself.
    EXPECT_EQ(s.SalvoEventTable[3].Gain, 1024);
    // The names come back from the events, sorted; the count the insertion
    // raised leaves one name empty.
    EXPECT_EQ(LabelList(s.SalvoLabels), (QStringList{QString(), "Morning ", "Night   ", "Unused  "}));
    // Follows the labels position by position: the empty name has 0, "Morning " is salvo 0, "Night
    // " is salvo 2 and "Unused  " is salvo 1.
    EXPECT_EQ(Order(s.SalvoSortOrder), (QList<int>{0, 0, 2, 1}));
    EXPECT_EQ(f.rec.log.events.last(), QStringLiteral("4 Salvo Events"));
    // Only the events finish the salvo request; after the count and the names it was still
    // outstanding.
    EXPECT_FALSE(Outstanding(f, reqSalvos));
    EXPECT_EQ(f.calls(QStringLiteral("client")), QStringList{"client table 14"});

    // The inserted salvo raised the event count: the same message again,
    // without a new count, is one event short.
    f.feed(FakeFrames::salvoEvents(0xEB, events));
    EXPECT_EQ(f.errorLines(), QStringList{"Salvo Events | Message Length Error"});
}

// With a count of zero there is no table to read into. The failure surfaces in the general
// decoding error of the switcher, not under the "Salvo Events" heading that a wrong length gets.
TEST(BrenfoSalvoEvents, WithoutEventsCountedTheMessageIsAFailureOfTheReader) {
    BrenfoFixture f;
    f.feed(FakeFrames::salvoCount(0, 0));
    f.feed(FakeFrames::salvoEvents(0xEB, {}));
    EXPECT_EQ(
        f.errorLines(),
        QStringList{"Brenfo Switcher Command Error | Error Decoding Message: Error # 9 - Subscript out of range"});
}

// The message holds 256 template numbers and then 64 templates of 64 rows, 4352 values in all,
// each sent as two bytes.
TEST(BrenfoButtons, TemplatesAndRowsAreStoredAndWrittenForSoftPanels) {
    std::vector<int> values;
    for (int o = 0; o < 256; ++o) values.push_back(o % 64);  // template numbers
    for (int k = 0; k < 64 * 64; ++k) values.push_back((k * 3) % 256);
    BrenfoFixture f;
    f.model.settings.SoftPanelSupport = true;
    f.feed(FakeFrames::values(0xFD, values));
    ASSERT_TRUE(f.errorLines().isEmpty()) << f.errorLog().toStdString();
    const StatePicture& s = f.model.state;
    EXPECT_EQ(s.TemplateNumbers[70], 6);
    const ButtonTemplateRow& row = s.ButtonTable[2][5];
    // Row 5 of template 2 is value 64 * 2 + 5 = 133 of the rows, and 133 * 3 = 399 leaves 143
    // after the modulo.
    EXPECT_EQ(row.RowInputs[0], ((64 * 2 + 5) * 3) % 256);
    EXPECT_EQ(row.RowCount, 1);
    EXPECT_EQ(row.RowWord, 0);
    EXPECT_EQ(f.rec.log.events, QStringList{"Button Templates"});
    EXPECT_FALSE(Outstanding(f, reqButtons));

    // butns.ndf: the rows template by template, then the template numbers,
    // 16-bit little-endian.
    const QByteArray file = readFile(f.t.path(QStringLiteral("butns.ndf")));
    // An ASSERT, because the word helper below indexes the file without checking its length.
    ASSERT_EQ(file.size(), 2 * (4096 + 256));
    const auto word = [&](int i) {
        // The casts to quint8 stop a byte above 127, such as the 143 of the row checked below,
        // from being sign-extended into a negative number.
        return static_cast<quint8>(file[2 * i]) | (static_cast<quint8>(file[2 * i + 1]) << 8);
    };
    EXPECT_EQ(word(64 * 2 + 5), row.RowInputs[0]);
    EXPECT_EQ(word(4096 + 70), 6);

    // A damaged message changes nothing.
    values[5] = 99;
    QByteArray damaged = FakeFrames::values(0xFD, values);
    // The check byte follows the start byte and all the values: 1 + 2 * 4352 = 8705.
    damaged[8705] = static_cast<char>((damaged[8705] + 1) & 0x7F);
    f.feed(damaged);
    EXPECT_EQ(f.errorLines(), QStringList{"Button Data | Switcher Check Sum Error"});
    EXPECT_EQ(s.TemplateNumbers[5], 5);
}

// A list has a table type, 40 for relays and 30 for optos, a count, and pairs of number and state.
// The two types answer separate requests, so a relay list leaves the opto request outstanding.
TEST(BrenfoRelayOptoState, ListsSetTheStatesAndOddListsAreRejected) {
    BrenfoFixture f;
    f.model.ClientRefreshRequested = true;
    f.feed(BrenfoFrames::relayOptoState(40, {{3, 1}, {250, 1}, {7, 0}}));
    EXPECT_EQ(f.model.state.RelayConfigTable[3].State, 1);
    EXPECT_EQ(f.model.state.RelayConfigTable[250].State, 1);
    EXPECT_EQ(f.rec.log.events, QStringList{"Relay Tally 3"});
    EXPECT_FALSE(Outstanding(f, reqRelayStates));
    EXPECT_TRUE(Outstanding(f, reqOptoStates));
    EXPECT_EQ(f.calls(QStringLiteral("client")), QStringList{"client table 16"});
    f.feed(BrenfoFrames::relayOptoState(30, {{12, 1}}));
    EXPECT_EQ(f.model.state.OptoConfigTable[12].State, 1);
    EXPECT_FALSE(Outstanding(f, reqOptoStates));

    struct Bad {
        const char* name;
        QByteArray message;
        QString error;
    };
    QByteArray shortList = BrenfoFrames::relayOptoState(40, {{3, 1}, {4, 1}});
    shortList[2] = 3;  // says three entries
    // Recomputes the check byte over everything between the start byte and the check byte, so that
    // the count is the only thing that does not fit and the length error is what gets reported.
    shortList[shortList.size() - 2] = static_cast<char>(FakeRawSum(shortList, 1, shortList.size() - 3));
    QByteArray badCheck = BrenfoFrames::relayOptoState(40, {{3, 0}});
    badCheck[badCheck.size() - 2] = static_cast<char>((badCheck[badCheck.size() - 2] + 1) & 0x7F);
    for (const Bad& b : std::vector<Bad>{
             {"a table type of 25", BrenfoFrames::relayOptoState(25, {{3, 0}}),
              "Switcher Message Error | Error Reciving Relay/Opto State: Error # 0 - type 25 is neither opto states "
              "(30) "
              "nor relay tallies (40)"},
             {"a count the length does not hold", shortList, "Switcher Message Error | Relay Tally Length Error"},
             {"a wrong check byte", badCheck, "Relay/Opto State | Check Sum Error"},
             {"a relay beyond the relay table", BrenfoFrames::relayOptoState(40, {{8193, 0}}),
              "Switcher Message Error | Error Reciving Relay/Opto State: Error # 9 - Subscript out of range"},
         }) {
        SCOPED_TRACE(b.name);
        // A fresh fixture for each case keeps one rejection from leaving states or error lines
        // behind for the next.
        BrenfoFixture g;
        g.feed(b.message);
        EXPECT_EQ(g.errorLines(), QStringList{b.error});
        // The list with the false count would set relay 3 to 1, so a 0 shows that the length is
        // tested before a state is stored.
        EXPECT_EQ(g.model.state.RelayConfigTable[3].State, 0);
        // A rejected list does not answer the request, so the switcher still owes the relay
        // states.
        EXPECT_TRUE(Outstanding(g, reqRelayStates));
    }
}
