/*
 * Checks the text logs at the level of bytes on disk: a test writes entries through the log
 * functions, then reads back the files and compares header, column layout, size-based rotation,
 * archive naming and pruning. Tests that touch files build a TestContext, which supplies the log
 * target, the settings, a folder and a clock that moves only when advanced, so dates and archive
 * names can be predicted exactly. Settings are changed in place between writes and must take
 * effect on the next entry. Tests that hold lines in a slice must release it before they read the
 * log.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <functional>

#include "base/runtime_error.h"
#include "storage/event_lines.h"
#include "storage/logs.h"
#include "support/log_file_lines.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

// Ties a log kind to a function that writes a single entry to it, so one test body can run over
// several logs. The name is used only for trace output when a check fails.
struct LogCase {
    LogKind kind;
    const char* name;
    // Writes one entry with the text/location "probe" to the log.
    std::function<void(LogTarget&)> write;
};

// The order matters: the header and rotation tests keep their own tables of expectations and pair
// them with this one by index, with the event log at 0. A new or moved row here needs the same
// change in those tables and in their loop bounds of 4.
const LogCase kLogs[] = {
    {LogKind::Event, "event",
     [](LogTarget& c) { LogIPMessage(c, QStringLiteral("probe"), QStringLiteral("1.2.3.4")); }},
    {LogKind::Error, "error",
     [](LogTarget& c) { WriteErrorLog(c, QStringLiteral("probe"), 0, QStringLiteral("here")); }},
    {LogKind::SwitcherError, "switcher error",
     [](LogTarget& c) { WriteSwitcherErrorLog(c, 15100, QStringLiteral("probe")); }},
    {LogKind::System, "system", [](LogTarget& c) { WriteSystemLog(c, 14001, QStringLiteral("probe")); }},
};

}  // namespace

TEST(LogHeaders, MissingFileGetsItsHeaderBeforeTheFirstEntry) {
    struct Expect {
        const char* title;
        const char* columns;
        // Set for the event log alone. Its header has one line more than the others, which shifts
        // the blank line, the column titles, the rule and the first entry down by one.
        bool versionLine;
    } expect[] = {
        {"CVN Server Module Event Logfile", " DATE     TIME           CLIENT ADDRESS      MESSAGE DESCRIPTION", true},
        {"CVN Server Module Software Error Logfile",
         " DATE     TIME           LOCATION                           MESSAGE DESCRIPTION", false},
        {"CVN Switcher Error Logfile", " DATE     TIME           LOCATION                       MESSAGE DESCRIPTION",
         false},
        {"CVN System Logfile", " DATE     TIME          DESCRIPTION                         LOCATION", false},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kLogs[i].name);
        TestContext t;
        kLogs[i].write(t.logs);
        const QStringList lines = linesOf(LogFilePath(t.ctx.model, kLogs[i].kind));
        // Counts the header lines: eight up to and including the title, the optional version line,
        // then a blank line, the column titles and the dashed rule. That makes 12 or 11, and the
        // single entry brings the file to 13 or 12 lines.
        const int header = expect[i].versionLine ? 12 : 11;
        // An ASSERT rather than an EXPECT, because the code below indexes into the list and would
        // read past its end if the file were shorter.
        ASSERT_EQ(lines.size(), header + 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines[0], QString(13, QLatin1Char(' ')) + QStringLiteral("C A L V O R N"));
        EXPECT_TRUE(lines[1].isEmpty());
        // Only the indent of 19 blanks and the presence of some text are checked for these three
        // lines, so their wording can change without breaking the test.
        for (int a = 2; a <= 4; ++a) {
            EXPECT_TRUE(lines[a].startsWith(QString(19, QLatin1Char(' ')))) << a;
            EXPECT_FALSE(lines[a].trimmed().isEmpty()) << a;
        }
        EXPECT_TRUE(lines[5].isEmpty());
        EXPECT_TRUE(lines[6].isEmpty());
        EXPECT_EQ(lines[7], QLatin1String(expect[i].title));
        int next = 8;
        if (expect[i].versionLine) {
            EXPECT_EQ(lines[next++], QStringLiteral("Version: Version 02.01.0009 - 02/26/2016"));
        }
        EXPECT_TRUE(lines[next++].isEmpty());
        EXPECT_EQ(lines[next++], QLatin1String(expect[i].columns));
        EXPECT_EQ(lines[next++], QString(80, QLatin1Char('-')));
        EXPECT_TRUE(lines[next].startsWith(kFakeClockDate)) << lines[next].toStdString();
        // Every line ends with CR LF and nothing else.
        const QByteArray raw = readFile(LogFilePath(t.ctx.model, kLogs[i].kind));
        EXPECT_TRUE(raw.endsWith("\r\n"));
        EXPECT_EQ(raw.count('\n'), raw.count("\r\n"));
    }
}

TEST(LogHeaders, DeletedLogIsRecreatedWithHeaderAndExistingLogIsOnlyAppended) {
    TestContext t;
    WriteErrorLog(t.logs, QStringLiteral("one"), 0, QStringLiteral("a"));
    WriteErrorLog(t.logs, QStringLiteral("two"), 0, QStringLiteral("a"));
    // 11 header lines plus two entries. A header repeated on the second write would give 24 lines
    // instead.
    EXPECT_EQ(linesOf(t.path("Errorlog.txt")).size(), 13);
    t.removeLog(QStringLiteral("Errorlog.txt"));
    WriteErrorLog(t.logs, QStringLiteral("three"), 0, QStringLiteral("a"));
    const QStringList lines = linesOf(t.path("Errorlog.txt"));
    // The header is back and only the entry written after the removal follows it: 11 + 1. Index 11
    // is therefore the first entry in a log without a version line, which later tests rely on too.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[11].endsWith(QStringLiteral("three")));
}

// Month, day and hour carry no leading zero, while minutes and seconds have two digits. The edge
// cases are the hours that a plain modulo 12 would turn into 0: 0:04:09 must read 12:04:09 AM, and
// 12:00:00 must read 12:00:00 PM.
TEST(DateText, OneFixedFormatWithTwelveHourClock) {
    struct Case {
        QDateTime when;
        const char* text;
    } cases[] = {
        {QDateTime(QDate(2016, 2, 26), QTime(9, 30, 1)), "2/26/2016 9:30:01 AM"},
        {QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)), "12/31/2016 11:59:59 PM"},
        {QDateTime(QDate(2017, 1, 5), QTime(0, 4, 9)), "1/5/2017 12:04:09 AM"},
        {QDateTime(QDate(2017, 1, 5), QTime(12, 0, 0)), "1/5/2017 12:00:00 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(GeneralDateTimeText(c.when), QLatin1String(c.text));
    TestContext t;
    // Anchors the constant used in the expected lines of the other tests to the clock they run on.
    // If the two drift apart, this check shows it directly.
    EXPECT_EQ(GeneralDateTimeText(t.clock), kFakeClockDate);
}

// The date fills columns 0 to 23 and the location the next 36, so the text normally starts at
// column 60. A 35-character location leaves one blank before the text, one of 36 leaves none, and
// one of 50 pushes the text to column 74. No separator is added in the last two cases.
TEST(ErrorLog, LineLayoutPadsDateTo24AndLocationTo60WithoutCutting) {
    struct Case {
        QString location;
        QString expected;
    } cases[] = {
        {QStringLiteral("KVT Message Error"), kFakeClockDate.leftJustified(24) +
                                                  QStringLiteral("KVT Message Error").leftJustified(36) +
                                                  QStringLiteral("text")},
        {QString(35, QLatin1Char('L')),
         kFakeClockDate.leftJustified(24) + QString(35, QLatin1Char('L')) + QStringLiteral(" text")},
        {QString(36, QLatin1Char('L')),
         kFakeClockDate.leftJustified(24) + QString(36, QLatin1Char('L')) + QStringLiteral("text")},
        {QString(50, QLatin1Char('L')),
         kFakeClockDate.leftJustified(24) + QString(50, QLatin1Char('L')) + QStringLiteral("text")},
    };
    for (const auto& c : cases) {
        TestContext t;
        WriteErrorLog(t.logs, QStringLiteral("text"), 0, c.location);
        const QStringList lines = linesOf(t.path("Errorlog.txt"));
        ASSERT_EQ(lines.size(), 12);
        EXPECT_EQ(lines.last(), c.expected);
    }
    // Texts of every length up to past the room a line has inside the
    // writer, one after the other in one log: each line whole.
    TestContext t;
    QStringList expected;
    // The prefix takes 60 characters, so lengths 193 to 197 give lines of 253 to 257 characters,
    // or 255 to 259 with CR LF. Stepping by one across this range catches a lost or doubled
    // character at the boundary, and 2000 covers a text far beyond it.
    for (int n : {1, 150, 193, 194, 195, 196, 197, 300, 2000}) {
        QString text;
        // A repeating alphabet rather than one letter, so a dropped, repeated or swapped stretch
        // changes the text even when its length stays right.
        for (int i = 0; i < n; ++i) text += QLatin1Char(static_cast<char>('a' + i % 26));
        WriteErrorLog(t.logs, text, 0, QStringLiteral("KVT Message Error"));
        expected << kFakeClockDate.leftJustified(24) + QStringLiteral("KVT Message Error").leftJustified(36) + text;
    }
    // Skips the 11 header lines and compares the whole remaining list, so a line broken in two or
    // an extra entry fails as well.
    EXPECT_EQ(linesOf(t.path("Errorlog.txt")).mid(11), expected);
}

// The slot number matters only when the location is empty; other tests pass 0 along with a
// location and never fill the client table.
TEST(ErrorLog, EmptyLocationShowsThePeerAddressOfTheSlot) {
    TestContext t;
    // Makes indexes 0 to 3 valid, so slot 3 is the last one in range, while 99 and -1 below miss
    // the table on either side.
    t.ctx.model.ClientTable.resize(4);
    t.ctx.model.ClientTable[3].InUse = true;
    t.ctx.model.ClientTable[3].PeerAddress = QStringLiteral("192.168.1.20");
    WriteErrorLog(t.logs, QStringLiteral("Bad Checksum"), 3, QString());
    // A slot outside the table leaves the column blank but keeps the entry.
    WriteErrorLog(t.logs, QStringLiteral("Lost slot"), 99, QString());
    WriteErrorLog(t.logs, QStringLiteral("Negative slot"), -1, QString());
    const QStringList lines = linesOf(t.path("Errorlog.txt"));
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[11], kFakeClockDate.leftJustified(24) + QStringLiteral("192.168.1.20").leftJustified(36) +
                             QStringLiteral("Bad Checksum"));
    // Padding the date to 60 stands for 24 columns of date and 36 blank ones: the text keeps its
    // column even when no address is known.
    EXPECT_EQ(lines[12], kFakeClockDate.leftJustified(60) + QStringLiteral("Lost slot"));
    EXPECT_EQ(lines[13], kFakeClockDate.leftJustified(60) + QStringLiteral("Negative slot"));
}

// All three ways of writing to the error log must obey the switch, and a change to it must work in
// both directions without building a new log target. Nothing may be stored while it is off and
// written out later.
TEST(ErrorLog, SwitchIsReadOnEveryLine) {
    TestContext t;
    t.ctx.model.settings.ErrorLogEnabled = false;
    WriteErrorLog(t.logs, QStringLiteral("off 1"), 0, QStringLiteral("x"));
    LogRuntimeError(t.logs, QStringLiteral("off 2"), QStringLiteral("x"), RuntimeError(9));
    LogCondition(t.logs, QStringLiteral("off 3"), QStringLiteral("x"));
    // Even the header must not be written while the switch is off, so the file may not exist at
    // all.
    EXPECT_FALSE(QFile::exists(t.path("Errorlog.txt")));

    t.ctx.model.settings.ErrorLogEnabled = true;
    WriteErrorLog(t.logs, QStringLiteral("on 1"), 0, QStringLiteral("x"));
    t.ctx.model.settings.ErrorLogEnabled = false;
    WriteErrorLog(t.logs, QStringLiteral("off 4"), 0, QStringLiteral("x"));
    t.ctx.model.settings.ErrorLogEnabled = true;
    WriteErrorLog(t.logs, QStringLiteral("on 2"), 0, QStringLiteral("x"));

    const QByteArray log = readFile(t.path("Errorlog.txt"));
    EXPECT_TRUE(log.contains("on 1"));
    EXPECT_TRUE(log.contains("on 2"));
    // Each suppressed text starts with the same word, so one search covers all four of them.
    EXPECT_FALSE(log.contains("off"));
}

// A runtime error becomes "text: Error # number - description", whereas a plain condition is
// written as its text alone. In both, the category passed by the caller takes the place of the
// location.
TEST(RuntimeErrorLogger, WritesNumberAndDescriptionWithCategoryInLocationColumn) {
    TestContext t;
    LogRuntimeError(t.logs, QStringLiteral("Error Logging Serial Message"), QStringLiteral("Message Log Error"),
                    RuntimeError(kErrSubscript));
    LogCondition(t.logs, QStringLiteral("Message Fragment (3 bytes)"), QStringLiteral("Tolvex Command Error"));
    // The callable raises error 75. The trap must stop it from leaving the call, log it under the
    // given text and category, and report the failure by returning false.
    const bool ok = trap(t.ctx.io.log, QStringLiteral("Error Receiving Version"),
                         QStringLiteral("Switcher Message Error"), [] { RaiseRuntimeError(kErrPathFileAccess); });
    EXPECT_FALSE(ok);
    const QStringList lines = linesOf(t.path("Errorlog.txt"));
    ASSERT_EQ(lines.size(), 14);
    // Cutting off the first 24 characters drops the date; cutting off 60, as done for the last
    // entry, drops the location column as well.
    EXPECT_EQ(lines[11].mid(24),
              QStringLiteral("Message Log Error").leftJustified(36) +
                  QStringLiteral("Error Logging Serial Message: Error # 9 - Subscript out of range"));
    EXPECT_EQ(lines[12].mid(24),
              QStringLiteral("Tolvex Command Error").leftJustified(36) + QStringLiteral("Message Fragment (3 bytes)"));
    EXPECT_EQ(lines[13].mid(60), QStringLiteral("Error Receiving Version: Error # 75 - Path/File access error"));
}

// The texts are compared character by character, including the blank at the end of 15061 and the
// double blank in 15063. An unknown code yields an empty optional, not a default text: 15999 has
// "Unknown Error" as its own entry, while 15005 has none, and it is the log writer that prints the
// same words for it.
TEST(MessageTextTable, KeepsOddSpellingAndSpacingAndHasNoEntryForUnknownCodes) {
    struct Case {
        int code;
        const char* text;  // null: no entry
    } cases[] = {
        {14000, "Operational Message"},
        {15001, "Receiver Overun"},
        {15061, "Can't start TCP/IP stack "},
        {15063, "Can't program MAC EEPROM or  hardware not supported"},
        {15310, "Insufficient Nexim resources to broadcast req'd source"},
        {15650, "Unrecognized Automation Command"},
        {15999, "Unknown Error"},
        {16383, "NOT DEFINED"},
        {14001, nullptr},
        {15005, nullptr},
        {0, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        const auto text = MessageTextFor(c.code);
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << c.code;
            EXPECT_EQ(*text, QLatin1String(c.text));
        } else {
            EXPECT_FALSE(text.has_value()) << c.code;
        }
    }
}

// Here the location column is 32 wide, so the code starts at column 56. Codes are padded with
// zeros to five digits, as 42 becomes 00042. Unlike in the error log, a location that overruns its
// column is followed by one blank: 40 characters put the code at column 65. In the system log
// 14000 is followed by a blank and no text, while 14123 gets the general operational text.
TEST(SwitcherErrorAndSystemLogs, CodeLineLayout) {
    const QString longLocation(40, QLatin1Char('L'));
    struct Case {
        bool system;
        int code;
        QString location;
        QString expected;
    } cases[] = {
        {false, 15100, QStringLiteral("Take Command"),
         kFakeClockDate.leftJustified(24) + QStringLiteral("Take Command").leftJustified(32) +
             QStringLiteral("15100 Checksum Error")},
        {false, 15005, QStringLiteral("x"),
         kFakeClockDate.leftJustified(24) + QStringLiteral("x").leftJustified(32) +
             QStringLiteral("15005 Unknown Error")},
        {false, 42, QStringLiteral("x"),
         kFakeClockDate.leftJustified(24) + QStringLiteral("x").leftJustified(32) +
             QStringLiteral("00042 Unknown Error")},
        {false, 15061, longLocation,
         kFakeClockDate.leftJustified(24) + longLocation + QStringLiteral(" 15061 Can't start TCP/IP stack ")},
        {true, 14000, QStringLiteral("Frame 1"),
         kFakeClockDate.leftJustified(24) + QStringLiteral("Frame 1").leftJustified(32) + QStringLiteral("14000 ")},
        {true, 14123, QStringLiteral("Frame 1"),
         kFakeClockDate.leftJustified(24) + QStringLiteral("Frame 1").leftJustified(32) +
             QStringLiteral("14123 Operational Message")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TestContext t;
        if (c.system)
            WriteSystemLog(t.logs, c.code, c.location);
        else
            WriteSwitcherErrorLog(t.logs, c.code, c.location);
        const QStringList lines = linesOf(t.path(c.system ? "Systemlog.txt" : "SwitcherErrorlog.txt"));
        ASSERT_EQ(lines.size(), 12);
        EXPECT_EQ(lines.last(), c.expected);
    }
}

// The stamp is month, day and two-digit year, then hour and minute on a 24-hour clock, so 23:05
// gives 2305. Seconds are cut off, not rounded: 9:30:59 still belongs to 0930.
TEST(LogRotation, ArchiveNamesCarryTheMinute) {
    const QDateTime morning(QDate(2016, 2, 26), QTime(9, 30, 59));
    const QDateTime night(QDate(1999, 12, 31), QTime(23, 5, 0));
    EXPECT_EQ(LogArchiveName(LogKind::Event, morning), QStringLiteral("EventLog 022616 0930.txt"));
    EXPECT_EQ(LogArchiveName(LogKind::Error, night), QStringLiteral("Errorlog 123199 2305.txt"));
    EXPECT_EQ(LogArchiveName(LogKind::SwitcherError, morning), QStringLiteral("SwitcherErrorlog 022616 0930.txt"));
    EXPECT_EQ(LogArchiveName(LogKind::System, night), QStringLiteral("Systemlog 123199 2305.txt"));
}

TEST(LogRotation, FullLogIsArchivedThenStartedAfreshAtOneKilobyte) {
    // Each log's limit and archive flag; the system log rotates by the event
    // log's limit and archives by the switcher-error log's flag.
    struct Knobs {
        // Pointers to members let one loop set a different limit and flag for each log. The rows
        // follow the order of the log table at the top.
        qint32 Settings::*limit;
        bool Settings::*archive;
        const char* archiveName;
    } knobs[] = {
        {&Settings::MaxLogFileSize, &Settings::ArchiveLogFiles, "EventLog 022616 0930.txt"},
        {&Settings::MaxErrorLogSize, &Settings::ArchiveErrorFiles, "Errorlog 022616 0930.txt"},
        {&Settings::MaxSwitcherErrorLogSize, &Settings::ArchiveSwitcherErrors, "SwitcherErrorlog 022616 0930.txt"},
        {&Settings::MaxLogFileSize, &Settings::ArchiveSwitcherErrors, "Systemlog 022616 0930.txt"},
    };
    for (int i = 0; i < 4; ++i) {
        for (bool archive : {true, false}) {
            SCOPED_TRACE(std::string(kLogs[i].name) + (archive ? " archived" : " not archived"));
            TestContext t;
            Settings& s = t.ctx.model.settings;
            // The limits and flags that do not belong to the log under test get values that would
            // give the wrong outcome: no rotation, and the opposite archive choice. A writer that
            // reads another log's setting therefore fails. The two lines that set the proper limit
            // and flag must come after these.
            s.MaxLogFileSize = s.MaxErrorLogSize = s.MaxSwitcherErrorLogSize = 0;
            s.ArchiveLogFiles = s.ArchiveErrorFiles = s.ArchiveSwitcherErrors = !archive;
            s.*(knobs[i].limit) = 1;
            s.*(knobs[i].archive) = archive;
            const QString path = LogFilePath(t.ctx.model, kLogs[i].kind);

            // Just under the limit: the entry is appended, going past it.
            const QByteArray below(1023, 'a');
            writeFile(path, below);
            kLogs[i].write(t.logs);
            const QByteArray full = readFile(path);
            EXPECT_TRUE(full.startsWith(below));
            EXPECT_GT(full.size(), 1024);

            // This write finds the log over its limit. It must move or discard the old content
            // first and then put its own entry in the new file, not in the archive.
            kLogs[i].write(t.logs);
            const QString archivePath = t.path(knobs[i].archiveName);
            EXPECT_EQ(QFile::exists(archivePath), archive);
            if (archive) {
                EXPECT_EQ(readFile(archivePath), full);
            }
            const QStringList lines = linesOf(path);
            // A complete new header plus one entry: 12 + 1 for the event log, 11 + 1 for the
            // others.
            EXPECT_EQ(lines.size(), i == 0 ? 13 : 12);
            EXPECT_TRUE(lines.last().contains(QStringLiteral("probe"))) << lines.last().toStdString();
            // Counting the files shows that nothing else is left in the folder, such as an archive
            // under another name.
            EXPECT_EQ(QDir(t.ctx.model.AppFolder).entryList(QDir::Files).size(), archive ? 2 : 1);
        }
    }
}

TEST(LogRotation, ZeroLimitNeverRotatesAndHugeLimitStillLogs) {
    // Zero and negative limits both switch rotation off. The largest 32-bit value times 1024 does
    // not fit in 32 bits, so a byte limit computed in that width would wrap around and rotate this
    // 4096-byte log.
    for (qint32 limit : {0, -5, 2147483647}) {
        SCOPED_TRACE(limit);
        TestContext t;
        t.ctx.model.settings.MaxErrorLogSize = limit;
        writeFile(t.path("Errorlog.txt"), QByteArray(4096, 'a'));
        WriteErrorLog(t.logs, QStringLiteral("kept"), 0, QStringLiteral("x"));
        const QByteArray log = readFile(t.path("Errorlog.txt"));
        EXPECT_TRUE(log.startsWith(QByteArray(4096, 'a')));
        EXPECT_TRUE(log.endsWith("kept\r\n"));
        EXPECT_EQ(QDir(t.ctx.model.AppFolder).entryList(QDir::Files).size(), 1);
    }
}

TEST(LogRotation, SecondRotationInOneMinuteAddsToThatMinutesArchive) {
    TestContext t;
    t.ctx.model.settings.MaxErrorLogSize = 1;
    const QString archive = t.path("Errorlog 022616 0930.txt");
    // Exactly 1024 bytes already counts as full; together with the 1023 bytes of the test above,
    // this pins the boundary.
    writeFile(t.path("Errorlog.txt"), QByteArray(1024, 'a'));
    WriteErrorLog(t.logs, QStringLiteral("first"), 0, QStringLiteral("x"));
    EXPECT_EQ(readFile(archive), QByteArray(1024, 'a'));

    // Overwrites the new log, including its header and the entry "first". That is why the archive
    // below holds only the a and b blocks, joined in the order of the rotations.
    writeFile(t.path("Errorlog.txt"), QByteArray(2000, 'b'));
    t.clock.advance(30 * 1000);  // 9:30:31, the same minute
    WriteErrorLog(t.logs, QStringLiteral("second"), 0, QStringLiteral("x"));
    EXPECT_EQ(readFile(archive), QByteArray(1024, 'a') + QByteArray(2000, 'b'));

    writeFile(t.path("Errorlog.txt"), QByteArray(1500, 'c'));
    // In a new minute the archive name changes, so the third block gets a file of its own instead
    // of being added to the earlier one.
    t.clock.advance(60 * 1000);  // 9:31:31
    WriteErrorLog(t.logs, QStringLiteral("third"), 0, QStringLiteral("x"));
    EXPECT_EQ(readFile(t.path("Errorlog 022616 0931.txt")), QByteArray(1500, 'c'));
    EXPECT_TRUE(readFile(t.path("Errorlog.txt")).endsWith("third\r\n"));
}

// Lines held in a slice count towards the limit; a log rotated from outside
// within the slice is looked at again before it would be archived, and the
// log begun anew is not taken for the full one.
TEST(LogRotation, ALogRotatedFromOutsideWithinASliceIsNotArchivedForTheSizeOfTheOldOne) {
    TestContext t;
    t.ctx.model.settings.MaxErrorLogSize = 1;
    const QString log = t.path("Errorlog.txt");
    writeFile(log, QByteArray(900, 'a'));
    // The entry takes 24 + 36 + 3 characters plus CR LF, 65 bytes, and brings the log to 965,
    // still below 1024. Another line of that size, counted on top of the old file, would make
    // 1030, so the log would seem full by the time "three" is written.
    WriteErrorLog(t.logs, QStringLiteral("one"), 0, QStringLiteral("x"));
    t.ctx.logFiles.Hold();
    // Renamed while the slice is held and before "two" is written, so a size remembered from the
    // old file no longer describes the file at the log's name.
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".1")));
    WriteErrorLog(t.logs, QStringLiteral("two"), 0, QStringLiteral("x"));
    WriteErrorLog(t.logs, QStringLiteral("three"), 0, QStringLiteral("x"));
    t.ctx.logFiles.Release();

    EXPECT_TRUE(readFile(log + QStringLiteral(".1")).endsWith("one\r\n"));
    const QStringList lines = linesOf(log);
    // One header of 11 lines and both entries. A rotation between them would leave only the later
    // one in this file.
    ASSERT_EQ(lines.size(), 13) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[11].endsWith(QStringLiteral("two")));
    EXPECT_TRUE(lines[12].endsWith(QStringLiteral("three")));
    EXPECT_EQ(QDir(t.ctx.model.AppFolder).entryList(QDir::Files).size(), 2) << "no archive copy";
}

TEST(LogFailures, UnwritableLogsAreReportedOrDroppedWithoutHarm) {
    TestContext t;
    // A folder in the place of a log cannot be opened for appending.
    ASSERT_TRUE(QDir(t.ctx.model.AppFolder).mkdir(QStringLiteral("SwitcherErrorlog.txt")));
    ASSERT_TRUE(QDir(t.ctx.model.AppFolder).mkdir(QStringLiteral("Systemlog.txt")));
    // With a limit of 0 no rotation is due, so the failure tested here is that of opening the log
    // for writing.
    t.ctx.model.settings.MaxSwitcherErrorLogSize = 0;
    t.ctx.model.settings.MaxLogFileSize = 0;
    WriteSwitcherErrorLog(t.logs, 15100, QStringLiteral("Take"));
    WriteSystemLog(t.logs, 14000, QStringLiteral("Take"));
    // A failed write to either of these logs turns into an entry in the error log, under the
    // category "File Error" and with the system's reason after error number 75.
    const QStringList lines = linesOf(t.path("Errorlog.txt"));
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[11].mid(24),
              QStringLiteral("File Error").leftJustified(36) +
                  QStringLiteral("Error writing to Switcher Error Log: Error # 75 - Is a directory"));
    EXPECT_EQ(lines[12].mid(60), QStringLiteral("Error writing to System Log: Error # 75 - Is a directory"));

    // The error log itself: the entry is dropped silently.
    TestContext u;
    ASSERT_TRUE(QDir(u.ctx.model.AppFolder).mkdir(QStringLiteral("Errorlog.txt")));
    u.ctx.model.settings.MaxErrorLogSize = 0;
    WriteErrorLog(u.logs, QStringLiteral("lost"), 0, QStringLiteral("x"));
    // Reporting a runtime error also ends in the error log, so this failure has nowhere left to
    // go. Both calls must simply return, without trying to report their own failure again.
    LogRuntimeError(u.logs, QStringLiteral("lost"), QStringLiteral("x"), RuntimeError(5));
    // The listing takes in files only, so the folder that blocks the log does not count and zero
    // means that nothing was written under another name.
    EXPECT_EQ(QDir(u.ctx.model.AppFolder).entryList(QDir::Files).size(), 0);
}

// A rotation from outside: the log renamed and at once read and removed (a
// compressor run right after the rename). Every line written after the
// rename, and every line held in a slice across it, is in the log begun
// anew at its name, with its header; nothing goes to the renamed file.
TEST(LogFilesKeptOpen, EveryLineGoesToTheFileThatBearsTheLogsNameWhenItIsWritten) {
    for (const LogCase& log : kLogs) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(log.name) + (held ? ", lines held in a slice" : ""));
            TestContext t;
            const QString path = LogFilePath(t.ctx.model, log.kind);
            const QString renamed = path + QStringLiteral(".1");
            log.write(t.logs);
            if (held) {
                t.ctx.logFiles.Hold();
                // This entry is still pending when the file is renamed. It must therefore turn up
                // in the new log, not in the old one.
                log.write(t.logs);
            }
            ASSERT_TRUE(QFile::rename(path, renamed));
            const QByteArray compressed = readFile(renamed);
            ASSERT_TRUE(QFile::remove(renamed));
            log.write(t.logs);
            if (held) t.ctx.logFiles.Release();

            // Just the entry written before the slice: the one written inside it had not reached
            // the disk when the file was renamed.
            EXPECT_EQ(logEntries(compressed).count("\r\n"), 1);
            const QByteArray fresh = readFile(path);
            EXPECT_EQ(fresh.left(LogHeader(log.kind).size()), LogHeader(log.kind));
            // When held, the entry from before the rename and the one after it both land here;
            // otherwise only the later one does.
            EXPECT_EQ(logEntries(fresh).count("\r\n"), held ? 2 : 1) << fresh.toStdString();
            EXPECT_FALSE(QFile::exists(renamed)) << "no line went to the renamed file";
        }
    }

    // Replaced by another file (a rotation that creates the new log itself):
    // its content stays and the lines follow it, with no header.
    TestContext t;
    const QString log = t.path("Errorlog.txt");
    WriteErrorLog(t.logs, QStringLiteral("one"), 0, QStringLiteral("x"));
    ASSERT_TRUE(QFile::remove(log));
    writeFile(log, QByteArray("kept by others\r\n"));
    WriteErrorLog(t.logs, QStringLiteral("two"), 0, QStringLiteral("x"));
    const QByteArray replaced = readFile(log);
    EXPECT_TRUE(replaced.startsWith("kept by others\r\n"));
    EXPECT_TRUE(replaced.endsWith("two\r\n"));
    // One line from the other program and one entry. A header would add 11 more, so the count also
    // proves that none was written to a file that already has content.
    EXPECT_EQ(replaced.count("\r\n"), 2);
}

TEST(LogArchives, TheOldestGoFirstUntilTheArchivesFitTheirTotal) {
    TestContext t;
    const QDateTime base(QDate(2016, 2, 26), QTime(9, 30));
    struct File {
        const char* name;
        int kb;
        int ageMinutes;  // older files have larger ages
        // Tells the expected archives from the files that must survive. The latter are the largest
        // and oldest here, so a rule that took them for archives would delete them first and count
        // them towards the total.
        bool archive;
    } files[] = {
        {"EventLog 022516 0930.txt", 40, 60, true},
        {"Errorlog 022516 0931.txt", 30, 50, true},
        {"SwitcherErrorlog 022616 0900.txt", 20, 40, true},
        {"Systemlog 022616 0915.txt", 20, 30, true},
        {"Errorlog 022616 0930.txt", 10, 20, true},
        {"Eventlog.txt", 90, 90, false},
        {"EventLog notes.txt", 90, 90, false},
        {"tcpserve.ini", 90, 90, false},
    };
    for (const File& f : files) {
        const QString path = t.path(f.name);
        writeFile(path, QByteArray(f.kb * 1024, 'a'));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time is set after the content is written, since writing would set it to the present
        // again. Opening for reading and writing without truncation keeps the size intact.
        ASSERT_TRUE(file.setFileTime(base.addSecs(-60 * f.ageMinutes), QFileDevice::FileModificationTime));
    }
    const auto present = [&] {
        QStringList names;
        for (const File& f : files)
            if (QFile::exists(t.path(f.name))) names << QString::fromLatin1(f.name);
        return names;
    };

    LimitLogArchives(t.ctx.model.AppFolder, 0);
    EXPECT_EQ(present().size(), 8) << "0: no limit";
    LimitLogArchives(t.ctx.model.AppFolder, -1);
    EXPECT_EQ(present().size(), 8) << "below 0: no limit";
    // The five archives add up to 40 + 30 + 20 + 20 + 10 = 120 KB, so a total equal to the limit
    // is still allowed.
    LimitLogArchives(t.ctx.model.AppFolder, 120);
    EXPECT_EQ(present().size(), 8) << "120 KB of archives fit";
    // Within 45 KB: the oldest go first (80, 50, then 30 KB left); other
    // files are not archives.
    LimitLogArchives(t.ctx.model.AppFolder, 45);
    EXPECT_EQ(present().join(QLatin1Char('|')),
              QStringLiteral(
                  "Systemlog 022616 0915.txt|Errorlog 022616 0930.txt|Eventlog.txt|EventLog notes.txt|tcpserve.ini"));
    // A newest copy larger than the limit alone goes too.
    LimitLogArchives(t.ctx.model.AppFolder, 5);
    EXPECT_EQ(present().join(QLatin1Char('|')), QStringLiteral("Eventlog.txt|EventLog notes.txt|tcpserve.ini"));
}

// Nothing here calls the pruning directly: it must happen as part of the rotation. The copies are
// 1024 to 1029 bytes long, and any three of them exceed 3072, so at most two can remain.
TEST(LogArchives, RotationsKeepTheArchivesWithinTheSetting) {
    TestContext t;
    Settings& s = t.ctx.model.settings;
    s.MaxErrorLogSize = 1;
    s.MaxArchiveSize = 3;  // KB: about two full copies
    for (int minute = 0; minute < 6; ++minute) {
        writeFile(t.path("Errorlog.txt"), QByteArray(1024 + minute, static_cast<char>('a' + minute)));
        // Without this step the rotations would share one minute and be joined in a single
        // archive. The clock moves before the write, so six rounds from 9:30 end at 9:36.
        t.clock.advance(60 * 1000);  // each rotation in its own minute
        WriteErrorLog(t.logs, QStringLiteral("line"), 0, QStringLiteral("x"));
    }
    qint64 total = 0;
    QStringList archives;
    for (const QFileInfo& f : QDir(t.ctx.model.AppFolder).entryInfoList(QDir::Files))
        if (IsLogArchiveName(f.fileName())) {
            archives << f.fileName();
            total += f.size();
        }
    EXPECT_LE(total, 3 * 1024);
    EXPECT_TRUE(archives.contains(QStringLiteral("Errorlog 022616 0936.txt")))
        << archives.join(QLatin1Char(' ')).toStdString();
    // The last round wrote 1024 + 5 bytes of the letter f. Pruning must make room by dropping
    // older copies, not by shortening the newest.
    EXPECT_EQ(readFile(t.path("Errorlog 022616 0936.txt")), QByteArray(1029, 'f')) << "the newest copy is whole";
}
