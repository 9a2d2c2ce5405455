// The Saldin button and salvo decoders: templates, salvo count, names and
// events, as the switcher downloads them.
#include <gtest/gtest.h>

#include <QFile>

#include "base/bytes.h"
#include "model/client_table.h"
#include "saldin_fixture.h"

namespace {

// The outstanding requests are bits spread over several words. This is the salvo bit within word
// 1, to be masked against InfoRequestMask.word(1).
quint32 SalvosBit() { return RequestWordFor(1, {reqSalvos}); }

}  // namespace

// The message holds 32 template numbers and then 32 templates of 32 rows, 1056 values of two bytes
// each. One download must fill the state, clear the button request, refresh the client and write
// the file.
TEST(SaldinButtons, TemplatesAndRowsAreStoredAndWrittenForSoftPanels) {
    SaldinFixture f;
    f.model.settings.SoftPanelSupport = true;
    f.model.ClientRefreshRequested = true;
    std::vector<int> values;
    for (int o = 0; o < 32; ++o) values.push_back(o % 3);
    for (int i = 0; i < 1024; ++i) values.push_back((i * 7) % 200);
    const QByteArray message = FakeFrames::values(0xFD, values);
    f.feed(message);

    const StatePicture& s = f.model.state;
    EXPECT_EQ(s.TemplateNumbers[4], 1);
    // Takes the first row, one in the middle and the very last, whose two bytes end right before
    // the check byte.
    for (const auto& [t, r] : {std::pair{0, 0}, {3, 17}, {31, 31}}) {
        // The rows start behind the start byte and 32 template numbers of two bytes: 1 + 64 = 65.
        // Template 3, row 17 is row 113 overall and so begins at byte 65 + 226 = 291.
        const int pos = 65 + 2 * (32 * t + r);
        // A value travels as its low 7 bits followed by the rest. Row 113 carries 113 * 7 % 200 =
        // 191, which is 63 + 128 * 1.
        const int expected = (static_cast<quint8>(message[pos]) & 0x7F) + 128 * static_cast<quint8>(message[pos + 1]);
        const ButtonTemplateRow& row = s.ButtonTable[static_cast<size_t>(t)][static_cast<size_t>(r)];
        EXPECT_EQ(row.RowInputs[0], expected) << t << " " << r;
        EXPECT_EQ(row.RowCount, 1);
    }
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & RequestWordFor(1, {reqButtons}), 0u);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("Button Templates")});
    EXPECT_EQ(f.calls(QStringLiteral("client table")), QStringList{QStringLiteral("client table %1").arg(reqButtons)});

    // butns.ndf: the rows template by template, then the template numbers.
    const QByteArray file = readFile(f.t.path(QStringLiteral("butns.ndf")));
    // 1024 rows and 32 template numbers at two bytes each give 2112 bytes, with the template
    // numbers starting at 2048.
    ASSERT_EQ(file.size(), 2112);
    // Looking at the low byte alone is enough, because every row value in this message is below
    // 200.
    EXPECT_EQ(static_cast<quint8>(file[2 * (32 * 3 + 17)]), ((32 * 3 + 17) * 7) % 200);
    EXPECT_EQ(static_cast<quint8>(file[2048 + 2 * 4]), 1);

    QByteArray damaged = message;
    // The check byte is at 1 + 2 * 1056 = 2113. Flipping its lowest bit is sure to cause a
    // mismatch.
    damaged[2113] = static_cast<char>(damaged[2113] ^ 1);
    f.feed(damaged);
    EXPECT_EQ(f.errorLines(), QStringList{QStringLiteral("Button Data | Switcher Check Sum Error")});
}

// The three values are the high and low byte of the event count and then the salvo count, so 1, 4
// means 1 * 256 + 4 = 260. The fixture is kept throughout, so its error lines add up.
TEST(SaldinSalvos, ACountIsKeptEvenWithAWrongCheckByteAndACountOfNoneAnswersTheRequest) {
    SaldinFixture f;
    QByteArray count = FakeFrames::values(0xE9, {1, 4, 3});  // 260 events, 3 salvos
    // One start byte and three values of two bytes put the check byte at index 7.
    count[7] = static_cast<char>(count[7] ^ 1);
    f.feed(count);
    EXPECT_EQ(f.model.state.SalvoEventCount, 260);
    EXPECT_EQ(f.model.state.SalvoCount, 3);
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("Salvo Count")});
    EXPECT_EQ(f.errorLines(), QStringList{QStringLiteral("Salvo Count | Switcher Check Sum Error")});
    EXPECT_NE(f.model.requests.InfoRequestMask.word(1) & SalvosBit(), 0u) << "names and events are to follow";

    f.model.ClientRefreshRequested = true;
    // With no salvos there are no names or events to wait for, so the count alone clears the
    // request and sends the waiting client its table.
    f.feed(FakeFrames::values(0xE9, {0, 0, 0}));
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & SalvosBit(), 0u);
    EXPECT_EQ(f.calls(QStringLiteral("client table")), QStringList{QStringLiteral("client table %1").arg(reqSalvos)});

    // A count message is 9 bytes long. Dropping one leaves the 8 that the error line reports.
    f.feed(FakeFrames::values(0xE9, {0, 0, 0}).remove(2, 1));
    f.feed(FakeFrames::values(0xE9, {200, 0, 1}));  // 51200 events do not fit
    EXPECT_EQ(
        f.errorLines().mid(1),
        QStringList({QStringLiteral("Salvo Count | Message Length Error - Len:8"),
                     QStringLiteral("Switcher Command Error | Error Receiving Salvo Count: Error # 6 - Overflow")}));
    // The overflowing message announced one salvo. The 0 from the message before shows that the
    // overflow stops the decoder before it stores the salvo count.
    EXPECT_EQ(f.model.state.SalvoCount, 0);
}

// The decoder sorts the names in place and records in SalvoSortOrder which salvo each display
// position belongs to.
TEST(SaldinSalvos, NamesSortByCharacterCodeIntoTheDisplayOrder) {
    SaldinFixture f;
    f.addClient(ctSoftPanel);
    // Stands in for a salvo count message: the names decoder derives the length it expects from
    // this field, here 3 * 8 characters.
    f.model.state.SalvoCount = 3;
    f.feed(FakeFrames::texts(0xEC, {"b       A       a       "}));
    const StatePicture& s = f.model.state;
    ASSERT_EQ(s.SalvoLabels.size(), 3u);
    EXPECT_EQ(s.SalvoLabels[0], QStringLiteral("A       "));
    EXPECT_EQ(s.SalvoLabels[1], QStringLiteral("a       "));
    EXPECT_EQ(s.SalvoLabels[2], QStringLiteral("b       "));
    // "A" was the second name sent and is salvo 1, "a" is salvo 2 and "b" is salvo 0.
    EXPECT_EQ(s.SalvoSortOrder, (std::vector<qint16>{1, 2, 0}));
    EXPECT_EQ(f.rec.log.events, QStringList{QStringLiteral("3 Salvo Alphas")});
    EXPECT_EQ(f.calls(QStringLiteral("client labels")), QStringList{QStringLiteral("client labels 50")});
    EXPECT_NE(f.model.requests.InfoRequestMask.word(1) & SalvosBit(), 0u) << "the names answer no request";

    // Names of the wrong length leave the table empty.
    f.feed(FakeFrames::texts(0xEC, {"b       A       "}));
    // Empty here means three blank labels: the table keeps one entry per counted salvo, but the
    // names of the earlier message are gone.
    EXPECT_EQ(s.SalvoLabels, std::vector<QString>(3));
    EXPECT_EQ(f.errorLines(), QStringList{QStringLiteral("Salvo Alphas | Message Length Error")});
}

// Events arrive for salvos 1, 1 and 4. The decoder adds an entry for each number skipped between
// two events, here 2 and 3, but none for salvo 0 ahead of the first event.
TEST(SaldinSalvos, EventsFillGapsInTheSalvoNumbersWithPlaceholders) {
    SaldinFixture f;
    f.addClient(ctSoftPanel);
    f.model.state.SalvoCount = 3;
    f.feed(FakeFrames::texts(0xEC, {"Night   Day     Dawn    "}));  // display order: Dawn 2, Day 1, Night 0
    // The events decoder compares the message length with this count, so it has to match the three
    // events sent next.
    f.model.state.SalvoEventCount = 3;
    f.feed(FakeFrames::salvoEvents(0xEB, {{1, 9, 100, 101, 102, 0x21}, {1, 9, 110, 0, 0, 0}, {4, 2, 7, 0, 0, 0}}));

    const StatePicture& s = f.model.state;
    ASSERT_EQ(s.SalvoEventTable.size(), 5u);
    // Three events received and two placeholders make five; the salvo count rises by the same two.
    EXPECT_EQ(s.SalvoEventCount, 5);
    EXPECT_EQ(s.SalvoCount, 5);
    // Salvo 4 lies beyond the three names received and so gets "Unknown", while the inserted
    // salvos 2 and 3 get "Unused  ", even though salvo 2 has a name.
    const std::vector<std::pair<int, QString>> expected = {{1, QStringLiteral("Day     ")},
                                                           {1, QStringLiteral("Day     ")},
                                                           {2, QStringLiteral("Unused  ")},
                                                           {3, QStringLiteral("Unused  ")},
                                                           {4, QStringLiteral("Unknown")}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.SalvoEventTable[i].SalvoIndex, expected[i].first) << i;
        EXPECT_EQ(s.SalvoEventTable[i].SalvoName, expected[i].second) << i;
    }
    const SalvoEvent& first = s.SalvoEventTable[0];
    EXPECT_EQ(first.SalvoKey, 9);
    EXPECT_EQ(first.EventWord1, 100);
    EXPECT_EQ(first.EventWord3, 102);
    // The packed byte 0x21 splits into its low four bits, 1, and its high four bits, 2.
    EXPECT_EQ(first.EventByte1, 1);
    EXPECT_EQ(first.EventByte2, 2);
    EXPECT_EQ(first.Gain, 1024);
    EXPECT_EQ(s.SalvoEventTable[2].SalvoKey, 0);
    // The logged number is the count after the gaps are filled, not the three events in the
    // message.
    EXPECT_EQ(f.rec.log.events.last(), QStringLiteral("5 Salvo Events"));
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1) & SalvosBit(), 0u);
    EXPECT_EQ(f.calls(QStringLiteral("client table")), QStringList{QStringLiteral("client table %1").arg(reqSalvos)});
}

// Two of the failures show up only after entries have been written, so those entries stay; a wrong
// length is found before anything is stored. In each case the salvo request has to stay
// outstanding.
TEST(SaldinSalvos, DamagedEventsKeepWhatWasStoredAndLeaveTheRequestOutstanding) {
    struct Case {
        const char* name;
        QByteArray message;
        QString error;
        QString firstName;  // of entry 0 afterwards
        int count;          // SalvoEventCount afterwards
    };
    QByteArray badCheck = FakeFrames::salvoEvents(0xEB, {{0, 1, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}});
    // Two events of six values, two bytes each, put the check byte at 1 + 24 = 25.
    badCheck[25] = static_cast<char>(badCheck[25] ^ 1);
    const QString only = QStringLiteral("Only    ");
    // The events for salvos 0 and 2 leave a gap at 1, and its placeholder lifts the count from 2
    // to 3. The key of 300 fails only after that, so its case ends with 3 as well.
    const std::vector<Case> cases = {
        {"a wrong check byte", badCheck, QStringLiteral("Salvo Events | Switcher Check Sum Error"), only, 3},
        {"a key above 255", FakeFrames::salvoEvents(0xEB, {{0, 1, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}}),
         QStringLiteral("Switcher Command Error | Error Processing Salvo Events: Error # 6 - Overflow"), only, 3},
        {"one event where two are counted", FakeFrames::salvoEvents(0xEB, {{0, 1, 0, 0, 0, 0}}),
         QStringLiteral("Salvo Events | Message Length Error"), QString(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaldinFixture f;
        f.model.state.SalvoCount = 1;
        f.feed(FakeFrames::texts(0xEC, {"Only    "}));
        f.model.state.SalvoEventCount = 2;
        f.feed(c.message);
        EXPECT_EQ(f.errorLog(), c.error);
        EXPECT_NE(f.model.requests.InfoRequestMask.word(1) & SalvosBit(), 0u);
        // After the length error entry 0 exists but its name is blank, which is why that case
        // expects an empty string.
        EXPECT_EQ(f.model.state.SalvoEventTable[0].SalvoName, c.firstName);
        EXPECT_EQ(f.model.state.SalvoEventCount, c.count) << "a placeholder raises the count";
    }
}

// Message 0xEA continues a table too long for one message: its events are stored from entry 500
// on, not from 0.
TEST(SaldinSalvos, AContinuationFillsTheEntriesFromFiveHundredOn) {
    SaldinFixture f;
    f.model.state.SalvoCount = 1;
    f.feed(FakeFrames::texts(0xEC, {"Big     "}));
    f.model.state.SalvoEventCount = 502;
    // All the events belong to salvo 0, so there is no gap to fill and the table keeps its 502
    // entries.
    QList<FakeSalvoEvent> events(502, FakeSalvoEvent{0, 1, 0, 0, 0, 0});
    // Marks the first event of the message, so that the place where it lands can be recognised.
    events[0].value1 = 77;
    f.feed(FakeFrames::salvoEvents(0xEA, events));
    const StatePicture& s = f.model.state;
    ASSERT_EQ(s.SalvoEventTable.size(), 502u);
    EXPECT_EQ(s.SalvoEventTable[500].EventWord1, 77) << "the message's first event";
    EXPECT_EQ(s.SalvoEventTable[499].SalvoName, QString()) << "entries before 500 stay empty";
}
