/*
 * Sends messages, crosspoint changes and diagnostic dumps through the log functions and compares
 * what they leave in real files and in a recording history list. A message has two outlets, a list
 * row and an event log line, and either must work when the other is off. The clock stands still
 * unless a test moves it, so dates and the minute in file names can be compared exactly. Log files
 * begin with a header, which the tests skip before they count entries, 12 lines in the event log
 * and 11 in the error log. Failed writes are looked up in the error log.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "storage/event_lines.h"
#include "storage/logs.h"
#include "support/log_file_lines.h"
#include "support/recording_history.h"
#include "support/test_support.h"

namespace {

// Entry lines of the event log (after its 12-line header).
QStringList eventEntries(const TestContext& t) { return linesOf(t.path("Eventlog.txt")).mid(12); }

}  // namespace

struct EventFixture : ::testing::Test {
    TestContext t;
    RecordingHistory list;
    // The context holds only a pointer to the list, so a test can detach it with nullptr and still
    // look at the rows recorded before.
    EventFixture() { t.ctx.history = &list; }
};

// The suites of this file (not "EventLines": support/error_lines.h names a
// function so).
using EventLinesTest = EventFixture;
using CrosspointLines = EventFixture;

TEST_F(EventLinesTest, IpMessageAddsRowAndEventLineInColumns) {
    // The date fills 25 columns and the address 19, so the text starts at column 44, also when the
    // address is empty. An address of 18 characters leaves one blank before the text and one of 19
    // leaves none.
    struct Case {
        QString address;
        QString expectedLine;
    } cases[] = {
        {QStringLiteral("10.0.0.7"),
         kFakeClockDate.leftJustified(25) + QStringLiteral("10.0.0.7").leftJustified(19) + QStringLiteral("Take")},
        {QString(), kFakeClockDate.leftJustified(44) + QStringLiteral("Take")},
        {QString(18, QLatin1Char('a')),
         kFakeClockDate.leftJustified(25) + QString(18, QLatin1Char('a')) + QStringLiteral(" Take")},
        {QString(19, QLatin1Char('a')),
         kFakeClockDate.leftJustified(25) + QString(19, QLatin1Char('a')) + QStringLiteral("Take")},
    };
    for (const auto& c : cases) {
        LogIPMessage(t.logs, QStringLiteral("Take"), c.address);
        EXPECT_EQ(list.rows.back(), (RecordingHistory::Row{c.address, QStringLiteral("Take")}));
        EXPECT_EQ(eventEntries(t).last(), c.expectedLine);
    }
    EXPECT_EQ(list.rows.size(), 4u);
    EXPECT_EQ(eventEntries(t).size(), 4);
    // The event log's header is the one with the version line.
    EXPECT_EQ(linesOf(t.path("Eventlog.txt"))[8], QStringLiteral("Version: Version 02.01.0009 - 02/26/2016"));
}

TEST_F(EventLinesTest, EmptyTextsShowAndWriteNothing) {
    LogIPMessage(t.logs, QString(), QStringLiteral("10.0.0.7"));
    ShowActivity(t.logs, QString(), QStringLiteral("10.0.0.7"));
    // ShowActivity is called again with RecordQLT on because only then could it write to the event
    // log; an empty text must be stopped there as well.
    t.ctx.model.settings.RecordQLT = true;
    ShowActivity(t.logs, QString(), QStringLiteral("10.0.0.7"));
    // Not empty when passed in, but the line end is dropped in rendering, so a switcher text is
    // judged by what is left of it.
    LogSerialMessage(t.logs, QStringLiteral("\r\n"), 1);
    LogSerialMessage(t.logs, QString(), 1);
    EXPECT_TRUE(list.rows.empty());
    // No file at all, so neither log is created, not even with just its header, before there is a
    // line to write.
    EXPECT_EQ(QDir(t.ctx.model.AppFolder).entryList(QDir::Files).size(), 0);
}

TEST_F(EventLinesTest, ShowActivityLogsOnlyWhileRecordQLTIsOn) {
    ShowActivity(t.logs, QStringLiteral("QLT take"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(list.rows.size(), 1u);
    // The first message reaches the list only. It isn't written later either: after the switch is
    // turned on the log holds just the second one.
    EXPECT_FALSE(QFile::exists(t.path("Eventlog.txt")));
    t.ctx.model.settings.RecordQLT = true;
    ShowActivity(t.logs, QStringLiteral("QLT gain"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(list.rows.size(), 2u);
    ASSERT_EQ(eventEntries(t).size(), 1);
    EXPECT_TRUE(eventEntries(t)[0].endsWith(QStringLiteral("10.0.0.9           QLT gain")));
}

TEST_F(EventLinesTest, EventLogOffOrNoListStillDoesTheOtherHalf) {
    // Demonstration mode turns the event log off: the list still fills.
    t.ctx.model.settings.LogFileEnabled = false;
    LogIPMessage(t.logs, QStringLiteral("Take"), QStringLiteral("10.0.0.7"));
    LogSerialMessage(t.logs, QStringLiteral("Take"), 1);
    EXPECT_EQ(list.rows.size(), 2u);
    EXPECT_FALSE(QFile::exists(t.path("Eventlog.txt")));

    t.ctx.model.settings.LogFileEnabled = true;
    // Without a list the call must still write its log line; the row count stays at the 2 from
    // before.
    t.ctx.history = nullptr;
    LogIPMessage(t.logs, QStringLiteral("Take"), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(list.rows.size(), 2u);
    // Only the message sent with the log on is there. The two from the time it was off are not
    // made up for.
    EXPECT_EQ(eventEntries(t).size(), 1);
}

TEST_F(EventLinesTest, ListIsCappedByMaxListSizeOneRowAtATime) {
    // The limit is 25 at the start, so the 26th message pushes out the first and "2" becomes the
    // oldest row.
    for (int i = 1; i <= 26; ++i) LogIPMessage(t.logs, QString::number(i), QStringLiteral("a"));
    ASSERT_EQ(list.rows.size(), 25u);
    EXPECT_EQ(list.rows.front().text, QStringLiteral("2"));
    EXPECT_EQ(list.rows.back().text, QStringLiteral("26"));

    // A lowered limit does not shrink the list at once: one out, one in.
    t.ctx.model.settings.MaxListSize = 10;
    ShowActivity(t.logs, QStringLiteral("27"), QStringLiteral("a"));
    LogSerialMessage(t.logs, QStringLiteral("28"), 1);
    EXPECT_EQ(list.rows.size(), 25u);
    // Messages 27 and 28 each removed one row, "2" and "3", which leaves the size at 25 although
    // the limit is now 10.
    EXPECT_EQ(list.rows.front().text, QStringLiteral("4"));
    // Emptied and filled again, the list grows only to the new limit of 10.
    list.clear();
    for (int i = 0; i < 12; ++i) LogIPMessage(t.logs, QStringLiteral("x"), QStringLiteral("a"));
    EXPECT_EQ(list.rows.size(), 10u);

    // Every message is still in the event log.
    EXPECT_EQ(eventEntries(t).size(), 26 + 1 + 12);
}

TEST_F(EventLinesTest, SwitcherLocationIsComPortOrAddress) {
    t.ctx.model.settings.SerialPortNumber = 3;
    LogSerialMessage(t.logs, QStringLiteral("Switcher Connection"), t.ctx.model.settings.SerialPortNumber);
    // From here the switcher is named by its IP address, and the port number passed in no longer
    // shows.
    t.ctx.model.settings.SwitcherLinkIsIP = 1;
    t.ctx.model.settings.SwitcherIPAddress = QStringLiteral("192.168.0.50");
    LogSerialMessage(t.logs, QStringLiteral("Switcher Connection"), t.ctx.model.settings.SerialPortNumber);
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0].address, QStringLiteral("Switcher COM3"));
    EXPECT_EQ(list.rows[1].address, QStringLiteral("192.168.0.50"));
    const QStringList entries = eventEntries(t);
    EXPECT_EQ(entries[0], kFakeClockDate.leftJustified(25) + QStringLiteral("Switcher COM3").leftJustified(19) +
                              QStringLiteral("Switcher Connection"));
    // Characters 25 to 43 are the location column, padded to 19.
    EXPECT_EQ(entries[1].mid(25, 19), QStringLiteral("192.168.0.50").leftJustified(19));
}

TEST_F(EventLinesTest, SwitcherLocationFollowsTheSettingsFromLineToLine) {
    // The location text is kept from line to line: every change of the
    // settings it is made from shows in the next line, and only there.
    struct Step {
        int linkIsIP;
        int port;
        const char* address;
        const char* location;
    } steps[] = {
        // clang-format off
        {0, 3, "192.168.0.50", "Switcher COM3"}, {0, 3, "192.168.0.50", "Switcher COM3"},
        {0, 12, "192.168.0.50", "Switcher COM12"}, {1, 12, "192.168.0.50", "192.168.0.50"},
        {1, 12, "192.168.0.51", "192.168.0.51"},  {1, 4, "192.168.0.51", "192.168.0.51"},
        {1, 4, "", ""},                             {0, 4, "", "Switcher COM4"},
        {0, 4, "10.1.1.1", "Switcher COM4"},      {1, 4, "10.1.1.1", "10.1.1.1"},
        // clang-format on
    };
    // The order of the steps matters, since each is judged against the one before. A step that
    // repeats the last must give the same text, a new port must not show while the link is IP, and
    // a new address must not show while it is a COM port. An empty address gives an empty
    // location, not the one kept from before.
    for (const Step& s : steps) {
        t.ctx.model.settings.SwitcherLinkIsIP = s.linkIsIP;
        t.ctx.model.settings.SwitcherIPAddress = QString::fromLatin1(s.address);
        // The port comes in as an argument, while the link kind and the address are read from the
        // settings, so a change by either way has to be noticed.
        LogSerialMessage(t.logs, QStringLiteral("Switcher Connection"), s.port);
        EXPECT_EQ(list.rows.back().address, QString::fromLatin1(s.location));
        EXPECT_EQ(eventEntries(t).last(), kFakeClockDate.leftJustified(25) +
                                              QString::fromLatin1(s.location).leftJustified(19) +
                                              QStringLiteral("Switcher Connection"));
    }
}

TEST_F(EventLinesTest, LineTextsKeepEveryCharacterWhereverItStands) {
    // Texts of every length around the eight characters the writer takes at
    // a time, with an odd character at every place: beyond Latin-1, Latin-1
    // above ASCII, a control character, the first one a switcher text drops.
    // A switcher line shows its rendered text; an IP line its text as it is.
    // In the log either is Latin-1, '?' for a character beyond it, after the
    // date and location columns.
    const auto lastLine = [&] {
        // Works on the raw bytes, so the Latin-1 conversion is checked too. The file ends with a
        // line end at size - 2; searching back from size - 3 skips it and finds the one before,
        // and 2 bytes further the last line begins.
        const QByteArray log = readFile(t.path("Eventlog.txt"));
        const qsizetype start = log.lastIndexOf("\r\n", log.size() - 3) + 2;
        return log.mid(start);
    };
    // Builds the whole expected line and converts it at the end, as date, location and text stand
    // in one Latin-1 line.
    const auto line = [](const QString& location, const QString& text) {
        return (kFakeClockDate.leftJustified(25) + location.leftJustified(19) + text).toLatin1() + "\r\n";
    };
    // This text has 34 characters, one more than the longest length used below, so left(length) is
    // never shorter than asked and text[at] stays inside it.
    const QString plain = QStringLiteral("Take - In:0008-->Out:0002 Sum On 7");
    for (int length : {1, 7, 8, 9, 15, 16, 17, 24, 25, 33}) {
        for (QChar odd : {QChar(0x0100), QChar(0xE9), QChar(0x01), QChar(0x7E)}) {
            for (int at = 0; at < length; ++at) {
                SCOPED_TRACE(testing::Message() << length << " " << at << " " << int(odd.unicode()));
                QString text = plain.left(length);
                text[at] = odd;
                LogIPMessage(t.logs, text, QStringLiteral("10.0.0.7"));
                EXPECT_EQ(list.rows.back().text, text);
                EXPECT_EQ(lastLine(), line(QStringLiteral("10.0.0.7"), text));
                // The expected text comes from the renderer itself; what it makes of each kind of
                // character is tested on its own further down.
                const QString rendered = RenderControlCharacters(text);
                // A lone dropped character such as 0x7E renders to nothing. LogSerialMessage then
                // writes no line, and the last line would still be that of the IP message.
                if (rendered.isEmpty()) continue;
                LogSerialMessage(t.logs, text, 1);
                EXPECT_EQ(list.rows.back().text, rendered);
                EXPECT_EQ(lastLine(), line(QStringLiteral("Switcher COM1"), rendered));
            }
        }
    }
    // Long lines, past the room the writer has inside.
    for (int n : {200, 211, 212, 213, 300, 1000}) {
        SCOPED_TRACE(n);
        QString text;
        for (int i = 0; i < n; ++i) text += QLatin1Char(static_cast<char>('a' + i % 26));
        // A character beyond Latin-1 in the last place shows that the conversion reaches the very
        // end of a long line.
        text[n - 1] = QChar(0x0100);
        LogIPMessage(t.logs, text, QStringLiteral("10.0.0.7"));
        EXPECT_EQ(lastLine(), line(QStringLiteral("10.0.0.7"), text));
        // Replaced by a plain letter, because the switcher line below is compared with the text as
        // it is, without rendering.
        text[n - 1] = QLatin1Char('z');
        LogSerialMessage(t.logs, text, 2);
        EXPECT_EQ(lastLine(), line(QStringLiteral("Switcher COM2"), text));
    }
}

TEST(RenderControlCharacters, CaretsCancelAndDecimalCodes) {
    // In these rows a control character shows as a caret and the character 64 places up, 0x02 as
    // ^B and 0x1B as ^[. After a first character, 0x18 and 0x19 add their own decimal code, 24 and
    // 25. At the very start 0x18 takes the next character with it and shows that one's code: 65
    // for A, 233 for 0xE9. Line ends, code 0, 126 and a 0xE9 standing elsewhere are dropped.
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        // clang-format off
        {QStringLiteral("Plain text ~"), QStringLiteral("Plain text ")},  // 126 is dropped
        {QStringLiteral("A\x02" "B\x1b" "C"), QStringLiteral("A^BB^[C")},
        {QStringLiteral("A\x18" "B"), QStringLiteral("A^X24B")},
        {QStringLiteral("A\x19" "B"), QStringLiteral("A^Y25B")},
        {QStringLiteral("\x18" "AB"), QStringLiteral("^X65B")},
        {QStringLiteral("A\x02\x18\x02" "B"), QStringLiteral("A^B^X24B")},
        {QStringLiteral("Line\r\n"), QStringLiteral("Line")},
        {QStringLiteral("\r\n"), QString()},
        {QString(QChar(0)) + QStringLiteral("A") + QChar(0xE9), QStringLiteral("A")},
        {QStringLiteral("\x18") + QChar(0xE9) + QStringLiteral("Z"), QStringLiteral("^X233Z")},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(RenderControlCharacters(c.in), c.out) << c.in.toStdString();
}

TEST_F(EventLinesTest, SwitcherTextIsRenderedInListAndLog) {
    LogSerialMessage(t.logs,
                     QStringLiteral("A\x18"
                                    "B\r\n"),
                     1);
    // List and log get the same rendered text, and the line end that came with the message doesn't
    // make a second row.
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].text, QStringLiteral("A^X24B"));
    EXPECT_TRUE(eventEntries(t)[0].endsWith(QStringLiteral("Switcher COM1      A^X24B")));
}

// Six attempts at the line, told once per episode: one "Retry" and one line
// of the writer, each with the system's reason (a folder where the log
// should be: "Is a directory"), not a general file error.
TEST_F(EventLinesTest, AnUnwritableEventLogRetriesAndReportsOncePerEpisodeWithTheSystemsReason) {
    QDir folder(t.ctx.model.AppFolder);
    // A folder under the log's name makes every attempt to open the file fail, while the error log
    // beside it can still be written.
    ASSERT_TRUE(folder.mkdir(QStringLiteral("Eventlog.txt")));
    t.ctx.model.settings.MaxLogFileSize = 0;
    LogIPMessage(t.logs, QStringLiteral("Take"), QStringLiteral("10.0.0.7"));
    // The same episode: tried, not reported again.
    LogIPMessage(t.logs, QStringLiteral("Take"), QStringLiteral("10.0.0.7"));
    LogSerialMessage(t.logs, QStringLiteral("Take"), 1);
    EXPECT_EQ(list.rows.size(), 3u);  // shown all the same
    // Three messages failed, yet there are just two lines after the 11-line header: the retry and
    // the report of the first message.
    EXPECT_EQ(linesOf(t.path("Errorlog.txt")).mid(11).size(), 2);

    // A line written ends the episode; the next failure begins another.
    ASSERT_TRUE(folder.rmdir(QStringLiteral("Eventlog.txt")));
    LogIPMessage(t.logs, QStringLiteral("Written"), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(eventEntries(t).last().endsWith(QStringLiteral("Written")));
    // The log written in between has to go first, or the folder could not take its name.
    ASSERT_TRUE(QFile::remove(t.path("Eventlog.txt")));
    ASSERT_TRUE(folder.mkdir(QStringLiteral("Eventlog.txt")));
    LogSerialMessage(t.logs, QStringLiteral("Take"), 1);
    const QStringList errors = linesOf(t.path("Errorlog.txt")).mid(11);
    // Two episodes of two lines each: retries at 0 and 2, the writers' reports at 1 and 3.
    ASSERT_EQ(errors.size(), 4);
    for (int i : {0, 2}) {
        // An error line has 24 columns of date and 36 for the title, so its text starts at column
        // 60, where the checks below pick it up.
        EXPECT_EQ(errors[i].mid(24), QStringLiteral("Message Log Error").leftJustified(36) +
                                         QStringLiteral("Retry: Error # 75 - Is a directory"));
    }
    // The report names the kind of message that opened the episode, an IP message the first time
    // and a switcher message the second.
    EXPECT_EQ(errors[1].mid(60), QStringLiteral("Error Logging IP Message: Error # 75 - Is a directory"));
    EXPECT_EQ(errors[3].mid(60), QStringLiteral("Error Logging Serial Message: Error # 75 - Is a directory"));

    // AppendLogLine tells its caller by the result whether the line was written. For a file of any
    // other name it adds just the line and its end, with no header or date.
    EXPECT_FALSE(AppendLogLine(t.logs, QStringLiteral("x"), t.path("Eventlog.txt")));
    EXPECT_TRUE(AppendLogLine(t.logs, QStringLiteral("x"), t.path("other.txt")));
    EXPECT_EQ(readFile(t.path("other.txt")), QByteArray("x\r\n"));
}

TEST_F(EventLinesTest, EventLogRotatesIntoItsArchive) {
    // The limit counts in units of 1024 bytes, so 1 is reached after a few messages.
    t.ctx.model.settings.MaxLogFileSize = 1;
    // Each entry is 44 + 28 characters and a line end, 74 bytes. Forty of them make 2960 bytes,
    // well past the limit even without the header.
    for (int i = 0; i < 40; ++i)
        LogIPMessage(t.logs, QStringLiteral("Take - In: 0001 -->Out: 0002"), QStringLiteral("10.0.0.7"));
    // The archive's name carries the date and minute of the test clock, which stands still during
    // the loop.
    const QByteArray archived = readFile(t.path("EventLog 022616 0930.txt"));
    ASSERT_FALSE(archived.isEmpty());
    // A log is moved away only once it has reached the limit, so the archive can't be smaller than
    // 1024 bytes.
    EXPECT_GE(archived.size(), 1024);
    EXPECT_TRUE(archived.startsWith(readFile(t.path("Eventlog.txt")).left(300)));  // same header
    // The current log may pass the limit by the line that reaches it; 200 bytes leave ample room
    // for one of 74.
    EXPECT_LT(readFile(t.path("Eventlog.txt")).size(), 1024 + 200);
}

// Builds the record fields: plain sources, then DSP entries, in tables of
// the record's sizes (65 and 32).
CrosspointLogFields record(std::vector<int> plain, std::vector<int> dsp, int level = 0) {
    CrosspointLogFields r;
    // Unused entries are 0, which is also a valid source, shown as 0001. Only the counts below
    // tell where the real entries end.
    r.Source.assign(65, 0);
    r.DspSource.assign(32, 0);
    std::copy(plain.begin(), plain.end(), r.Source.begin());
    std::copy(dsp.begin(), dsp.end(), r.DspSource.begin());
    r.DspCount = static_cast<int>(dsp.size());
    // SumCount covers both kinds, so the plain entries number SumCount - DspCount: record({4, 6},
    // {9}) gives 3 and 1, which leaves 2 plain ones.
    r.SumCount = static_cast<int>(plain.size() + dsp.size());
    r.PriorityLevel = level;
    return r;
}

TEST_F(CrosspointLines, ChangeLinesListPriorityRemovalsAndAdditions) {
    // The output line comes first even when nothing changed, then priority, removals and
    // additions. Sources are compared as sets: 1 and 3 change places in "everything" and are not
    // listed, while 2 is removed and 5 and 9999 are added. Numbers are shown one higher with at
    // least four digits, so 9999 becomes 10000.
    struct Case {
        const char* name;
        CrosspointLogFields before;
        CrosspointLogFields after;
        std::vector<QString> lines;
    } cases[] = {
        {"identical", record({4, 6}, {9}), record({4, 6}, {9}), {QStringLiteral("Out [0001] ")}},
        {"priority up",
         record({4}, {}, 0),
         record({4}, {}, 1),
         {QStringLiteral("Out [0001] "), QStringLiteral("    New Priority Level - High")}},
        {"priority down",
         record({4}, {}, 1),
         record({4}, {}, 0),
         {QStringLiteral("Out [0001] "), QStringLiteral("    New Priority Level - Low")}},
        {"everything",
         record({1, 2, 3}, {7, 8}),
         record({3, 5, 1, 9999}, {8, 10}),
         {QStringLiteral("Out [0001] "), QStringLiteral("    Sources Removed: 0003"),
          QStringLiteral("    DSP Outputs Removed: 0008"), QStringLiteral("    Sources Added: 0006, 10000"),
          QStringLiteral("    DSP Outputs Added: 0011")}},
        {"cleared",
         record({0, 4}, {}),
         record({}, {}),
         {QStringLiteral("Out [0001] "), QStringLiteral("    Sources Removed: 0001, 0005")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.clear();
        LogCrosspointChange(t.logs, 0, c.before, c.after);
        EXPECT_EQ(list.texts(), c.lines);
    }
    // Entries past the counts are not sources.
    CrosspointLogFields stale = record({4}, {});
    // SumCount stays 1, so the 77 lies past the end and must not be listed as an added source.
    stale.Source[1] = 77;
    list.clear();
    LogCrosspointChange(t.logs, 122, record({4}, {}), stale);
    EXPECT_EQ(list.texts(), std::vector<QString>{QStringLiteral("Out [0123] ")});
}

TEST_F(CrosspointLines, DetailLineListsPlainThenDspEntries) {
    // Ttl is the sum of both kinds, P the priority level, and a # marks a DSP entry. A record
    // without sources still gives a line, ending in the blank after the colon.
    struct Case {
        int output;
        CrosspointLogFields rec;
        const char* text;
    } cases[] = {
        {0, record({4, 6}, {9}), "Out [0001] Ttl-3: P0: 0005, 0007, #0010"},
        {41, record({4, 6}, {}, 1), "Out [0042] Ttl-2: P1: 0005, 0007"},
        {0, record({}, {1, 2}), "Out [0001] Ttl-2: P0: #0002, #0003"},
        {0, record({}, {}), "Out [0001] Ttl-0: P0: "},
    };
    for (const auto& c : cases) {
        list.clear();
        LogCrosspointDetails(t.logs, c.output, c.rec);
        EXPECT_EQ(list.texts(), std::vector<QString>{QLatin1String(c.text)});
    }
}

TEST_F(CrosspointLines, CountsPastTheTablesAreReportedNotRead) {
    CrosspointLogFields bad = record({1}, {});
    // With a DspCount of 0 this asks for 200 plain entries from a table of 65, so the count has to
    // be checked before the table is read.
    bad.SumCount = 200;  // more plain entries than the table holds
    // The details are a single line, shown only when complete, so this failure leaves no row in
    // the list.
    LogCrosspointDetails(t.logs, 0, bad);
    LogCrosspointChange(t.logs, 0, record({1}, {}), bad);
    // The change's first line was written before the failure.
    EXPECT_EQ(list.texts(), std::vector<QString>{QStringLiteral("Out [0001] ")});
    const QStringList errors = linesOf(t.path("Errorlog.txt")).mid(11);
    // Each call reports its own failure as error 9 and returns normally, so a bad record doesn't
    // stop the caller.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].mid(24),
              QStringLiteral("File Error").leftJustified(36) +
                  QStringLiteral("Error Displaying Crosspoint Details: Error # 9 - Subscript out of range"));
    EXPECT_EQ(errors[1].mid(60),
              QStringLiteral("Error Displaying Crosspoint Change: Error # 9 - Subscript out of range"));
}

TEST(DiagnosticDumps, FragmentsGoToTheFileOfTheirMinute) {
    TestContext t;
    LogMessageFragment(t.logs, bytes({0xF6, 0x01, 0xFF}));
    LogMessageFragment(t.logs, bytes({0x0a}));
    // One minute on, from 0930 to 0931. The name is taken from the clock at each call, so the next
    // fragment starts a new file, while the two before it shared one.
    t.clock.advance(60 * 1000);
    LogMessageFragment(t.logs, bytes({0xab, 0x00}));
    // Each byte is written as two upper-case hex digits with a blank after it, also after the last
    // one, and each fragment ends its own line.
    EXPECT_EQ(readFile(t.path("MessageFragment 022616 0930.txt")), QByteArray("0xF6 0x01 0xFF \r\n0x0A \r\n"));
    EXPECT_EQ(readFile(t.path("MessageFragment 022616 0931.txt")), QByteArray("0xAB 0x00 \r\n"));
}

TEST(DiagnosticDumps, RawMessageFileHoldsExactlyTheLastMessage) {
    TestContext t;
    const QByteArray longer = bytes({0xE2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0F, 0xFF});
    const QByteArray shorter = bytes({0xE2, 0x00, 0x00, 0xFF});
    SaveRawMessage(t.logs, longer);
    EXPECT_EQ(readFile(t.path("Test.Txt")), longer);
    // The shorter message goes second on purpose: if the old content weren't cut off, the last 4
    // of the earlier 8 bytes would remain behind the new 4.
    SaveRawMessage(t.logs, shorter);
    EXPECT_EQ(readFile(t.path("Test.Txt")), shorter);
}

TEST(DiagnosticDumps, UnwritableFilesAreReported) {
    TestContext t;
    // Folders take the names of both dump files, so neither can be opened for writing.
    ASSERT_TRUE(QDir(t.ctx.model.AppFolder).mkdir(QStringLiteral("Test.Txt")));
    ASSERT_TRUE(QDir(t.ctx.model.AppFolder).mkdir(QStringLiteral("MessageFragment 022616 0930.txt")));
    SaveRawMessage(t.logs, bytes({0xE2, 0xFF}));
    LogMessageFragment(t.logs, bytes({0xE2}));
    const QByteArray log = readFile(t.path("Errorlog.txt"));
    // The number after "Error #" is left open for the raw message file, whereas the fragment's
    // line is compared with its number and reason.
    EXPECT_TRUE(log.contains("Error Saving Message: Error # ")) << log.constData();
    EXPECT_TRUE(log.contains("Error Logging Message Fragment: Error # 75 - Is a directory"));
}
