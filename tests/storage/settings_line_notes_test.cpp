// What the load says of the settings file's lines (storage/settings_line_notes.h):
// values replaced or kept though the server cannot use them, lines not read
// as "key=value" and keys given twice by line number, a NUL in a value, a
// hundred thousand unknown keys; through the start-up, in the error log and
// on standard error. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "model/settings.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"
#include "support/settings_files.h"
#include "support/test_support.h"

// A value the load does not take as it was written (by its read rule, or by
// the default of a value that cannot be read), or keeps though the server
// cannot use it, is named with the value used; values taken as read, in any
// letter case, are not. Passwords and names that act as passwords are never
// named.
TEST(Settings, ValuesReplacedOrUnusableAreNamedWithTheValueUsed) {
    struct Case {
        const char* key;
        QByteArray value;
        QStringList notes;
    };
    const Case cases[] = {
        {"TCP/IP Port", "abc", {"TCP/IP Port: \"abc\" read, \"1250\" used"}},
        {"TCP/IP Port", "99999", {"TCP/IP Port: \"99999\" read, \"1250\" used"}},
        {"TCP/IP Port", "", {"TCP/IP Port: \"\" read, \"1250\" used"}},
        {"TCP/IP Port", " 1251 ", {}},
        {"Server Mode", "Telepathy", {"Server Mode: \"Telepathy\" read, \"Serial Mode\" used"}},
        {"Server Mode", "IP Mode", {}},
        {"Switcher Type", "Foo", {"Switcher Type: \"Foo\" read, \"Brenfo\" used"}},
        {"Switcher Type", "tolvex", {"Switcher Type: \"tolvex\" read, \"Brenfo\" used"}},
        {"Switcher Type", "Saldin", {}},
        {"Switcher Type", "PassThru", {}},
        {"Maintain Log File", "no", {"Maintain Log File: \"no\" read, \"Yes\" used"}},
        {"Archive Log Files", "yes", {"Archive Log Files: \"yes\" read, \"No\" used"}},
        {"Demo Mode", "YES", {}},
        {"Stay On Top", "maybe", {"Stay On Top: \"maybe\" read, \"No\" used"}},
        {"Serial Port", "99999", {"Serial Port: \"99999\" read, \"1\" used"}},
        {"Packet Size", "1024", {"Packet Size: \"1024\" read, \"16383\" used"}},
        {"Console IP Port", "-5", {"Console IP Port: \"-5\" read, \"1200\" used"}},
        {"Console IP Port", "0", {}},
        {"Console IP Port", "70000", {"Console IP Port: \"70000\" read and used, not a valid value"}},
        {"Switcher IP Port", "99999", {"Switcher IP Port: \"99999\" read and used, not a valid value"}},
        {"Baud Rate", "fast", {"Baud Rate: \"fast\" read and used, not a valid value"}},
        {"Baud Rate", "", {"Baud Rate: \"\" read, \"57600\" used"}},
        // The switcher's socket binds none then.
        {"Bind Address", "10.0.0.999", {"Bind Address: \"10.0.0.999\" read, \"0.0.0.0\" used"}},
        {"Bind Address", "::1", {"Bind Address: \"::1\" read, \"0.0.0.0\" used"}},
        {"Bind Address", "::", {"Bind Address: \"::\" read, \"0.0.0.0\" used"}},
        {"Bind Address", "127.0.0.1", {}},
        {"Bind Address", "", {}},
        {"Maximum Log File Size", "-1", {"Maximum Log File Size: \"-1\" read, a negative size: no size limit"}},
        {"Maximum Log File Size", "0", {}},
        {"Maximum Switcher Error Log",
         "-20",
         {"Maximum Switcher Error Log: \"-20\" read, a negative size: no size limit"}},
        {"Maximum Archive Size", "-100", {"Maximum Archive Size: \"-100\" read, a negative size: no size limit"}},
        {"Maximum Archive Size", "0", {}},
        {"KVT Password", "\x01\x02", {}},
        {"Default Profile Name", "", {}},
        // The enable flags follow their ports; a value that says otherwise
        // is not read.
        {"Enable QLT IP Port", "Yes", {"Enable QLT IP Port: \"Yes\" read, \"No\" used"}},
        {"Enable QLT IP Port", "No", {}},
        {"Enable Logitek IP Port", "yes", {"Enable Logitek IP Port: \"yes\" read, \"No\" used"}},
        // Not a dotted quad: looked up as a name when the link is made.
        {"Switcher IP Address",
         "10.0.0",
         {"Switcher IP Address: \"10.0.0\" read, not an IPv4 address: looked up as a host name"}},
        {"Switcher IP Address", "10.1.2.3", {}},
        {"Console Allowed Peers",
         "10.0.0.1, 10.0.0.300",
         {"Console Allowed Peers: \"10.0.0.300\" read, not an address: no peer matches it"}},
        {"Logitek Allowed Peers",
         "consoles;",
         {"Logitek Allowed Peers: \"consoles\" read, not an address: no peer matches it",
          "Logitek Allowed Peers: no address: every connection to this port is refused"}},
        {"Logitek Allowed Peers", "10.0.0.1 10.0.0.2", {}},
        // Keys the server does not know, named without their values.
        {"Switcher IP Adress", "10.1.2.3", {"Switcher IP Adress: not a key of the server: kept in the file, not used"}},
        {"kvt password", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.toStdString());
        TestContext t;
        const LoadedSettings loaded = LoadSettingsFrom(t, SettingsFileBody({{c.key, c.value}}));
        EXPECT_EQ(loaded.valueNotes, c.notes);
    }

    // A section the server does not know, however often it stands.
    {
        TestContext t;
        const QByteArray file = QByteArray(kDefaultSettingsFile) +
                                "[CONFIGURATON]\r\nSwitcher IP Address=10.1.2.3\r\n"
                                "[configuraton]\r\n[Configuration]\r\nTitle=Studio\r\n";
        EXPECT_EQ(
            LoadSettingsFrom(t, file).valueNotes,
            (QStringList{QStringLiteral("[CONFIGURATON]: not a section of the server: kept in the file, not used"),
                         QStringLiteral("Title: on lines 2 and 54: line 2 is used, line 54 is dropped at the "
                                        "next save")}));
    }

    // A file without a switcher type runs the family of a type the server
    // does not know, not the type of a missing file: said once, at the load.
    // Pass-through needs no type.
    for (const auto& [body, note] : std::vector<std::pair<QByteArray, bool>>{
             {"[CONFIGURATION]\r\nTitle=Studio\r\n", true},
             {"[CONFIGURATION]\r\nPass Thru=Yes\r\n", false},
         }) {
        SCOPED_TRACE(body.toStdString());
        TestContext t;
        const QStringList notes = LoadSettingsFrom(t, body).valueNotes;
        EXPECT_EQ(notes, note ? QStringList{QStringLiteral(
                                    "Switcher Type: not in the file: \"Brenfo\" used, as for a type the server does "
                                    "not know (a missing file gives \"Tolvex\")")}
                              : QStringList{});
        EXPECT_EQ(t.ctx.model.settings.SwitcherType, note ? swBrenfo : swPassThru);
    }

    // A file the server wrote names nothing.
    TestContext t;
    EXPECT_TRUE(LoadSettingsFrom(t, kDefaultSettingsFile).valueNotes.isEmpty());
}

TEST(Settings, ValuesReplacedAtStartUpAreErrorLogLinesAndHeadlessOnStandardError) {
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "with a window");
        TestContext t;
        const KeptStandardError standardError(t);
        t.ctx.headless = headless;
        WriteSettingsFile(t, SettingsFileBody({{"TCP/IP Port", "abc"},
                                               {"Server Mode", "Telepathy"},
                                               {"KVT Password", "secret"},
                                               {"Switcher Type", "Foo"}}));
        LoadSettingsAndShow(t.ctx);
        const QString errors = QString::fromLatin1(logEntries(ErrorLogFile(t)));
        const QStringList lines = errors.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << errors.toStdString();
        EXPECT_EQ(lines[0].mid(24),
                  QStringLiteral("tcpserve.ini                        TCP/IP Port: \"abc\" read, \"1250\" used"));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Server Mode: \"Telepathy\" read, \"Serial Mode\" used")));
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral("Switcher Type: \"Foo\" read, \"Brenfo\" used")));
        EXPECT_FALSE(errors.contains(QStringLiteral("secret")));
        EXPECT_EQ(standardError.text(),
                  headless ? QStringLiteral(
                                 "cvn-server: tcpserve.ini: TCP/IP Port: \"abc\" read, \"1250\" used\n"
                                 "cvn-server: tcpserve.ini: Server Mode: \"Telepathy\" read, \"Serial Mode\" used\n"
                                 "cvn-server: tcpserve.ini: Switcher Type: \"Foo\" read, \"Brenfo\" used\n")
                           : QString());
    }
}

// Lines the server does not read as "key=value" are named by their number,
// never their text (it may be a password typed without its '='); a key of
// the server given on more than one line says which line is used and which
// the next save drops, by line numbers and the key's name, never a value.
TEST(Settings, LinesNotReadAsKeyEqualsValueAndKeysGivenTwiceAreNamedByLineNumber) {
    struct Case {
        const char* what;
        QByteArray file;
        QStringList notes;
        QString kvtPassword;  // what the load makes of "KVT Password"
    };
    const Case cases[] = {
        {"a password typed without '='",
         "[CONFIGURATION]\r\nTitle=Studio\r\nKVT Password Sup3rSecret4\r\n",
         {"line 3: not a \"key=value\" line: kept in the file, not used"},
         QString()},
        {"a key of the server alone",
         "[CONFIGURATION]\r\nKVT Password\r\n",
         {"line 2: not a \"key=value\" line: read as KVT Password with no value"},
         QString()},
        {"a value without a key",
         "; settings\r\n[CONFIGURATION]\r\n=Sup3rSecret4\r\n",
         {"line 3: no key before \"=\": kept in the file, not used"},
         QString()},
        // An operator adds the password under the empty entry: the first
        // wins.
        {"a key given twice",
         "[CONFIGURATION]\r\nKVT Password=\r\nTitle=Studio\r\nKVT Password=Tv4tWjzlu<>\r\n",
         {"KVT Password: on lines 2 and 4: line 2 is used, line 4 is dropped at the next save"},
         QString()},
        {"three times, in any letter case, over two sections of the name",
         "[CONFIGURATION]\r\nkvt password=bdf\r\n\r\n[Configuration]\r\nKVT PASSWORD = x\r\nKVT Password=y\r\n",
         {"KVT Password: on lines 2, 5 and 6: line 2 is used, lines 5 and 6 are dropped at the next save"},
         QStringLiteral("abc")},
        {"a key alone before its entry",
         "[CONFIGURATION]\r\nPanel Password\r\nPanel Password=abc\r\n",
         {"line 2: not a \"key=value\" line: read as Panel Password with no value",
          "Panel Password: on lines 2 and 3: line 2 is used, line 3 is dropped at the next save"},
         QString()},
        // Lines are counted as an editor counts them: a byte-order mark
        // and lone LF line ends change nothing.
        {"LF line ends after a byte-order mark",
         "\xEF\xBB\xBF[CONFIGURATION]\nTitle=Studio\n\nSup3rSecret4\n",
         {"line 4: not a \"key=value\" line: kept in the file, not used"},
         QString()},
        // Keys the server does not know are kept as they are: twice is no
        // loss.
        {"an unknown key twice",
         "[CONFIGURATION]\r\nColour=red\r\nColour=blue\r\n",
         {"Colour: not a key of the server: kept in the file, not used"},
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext t;
        // Each file names its switcher type last, as a file the server wrote
        // does.
        const LoadedSettings loaded = LoadSettingsFrom(t, c.file + "Switcher Type=Tolvex\r\n");
        EXPECT_EQ(loaded.valueNotes, c.notes);
        EXPECT_EQ(t.ctx.model.settings.KVTPassword, c.kvtPassword);
        EXPECT_FALSE(loaded.valueNotes.join(QLatin1Char('\n')).contains(QStringLiteral("Sup3rSecret4")));
    }

    // The next save writes the key once, with the value that was used, and
    // keeps the line it could not read.
    TestContext t;
    WriteSettingsFile(t, "[CONFIGURATION]\r\nKVT Password=bdf\r\nKVT Password Sup3rSecret4\r\nKVT Password=xyz\r\n");
    LoadSettingsAndShow(t.ctx);
    ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    const QByteArray file = readFile(t.path("tcpserve.ini"));
    EXPECT_EQ(file.count("KVT Password="), 1) << file.constData();
    EXPECT_TRUE(file.contains("\r\nKVT Password=bdf\r\n"));
    EXPECT_TRUE(file.contains("\r\nKVT Password Sup3rSecret4\r\n"));
}

// Through the server's start-up: the error log and, headless, standard error
// tell the line by its number; the text of the line reaches neither.
TEST(Settings, ALineWithoutEqualsReachesNeitherTheErrorLogNorStandardError) {
    TestContext t;
    const KeptStandardError standardError(t);
    t.ctx.headless = true;
    WriteSettingsFile(t,
                      "[CONFIGURATION]\r\nKVT Password=\r\nKVT Password Sup3rSecret4\r\nKVT Password=Tv4tWjzlu<>\r\n");
    LoadSettingsAndShow(t.ctx);
    const QString errors = QString::fromLatin1(logEntries(ErrorLogFile(t)));
    const QString said = standardError.text();
    EXPECT_TRUE(errors.contains(QStringLiteral("tcpserve.ini                        line 3: not a \"key=value\" line")))
        << errors.toStdString();
    EXPECT_TRUE(
        said.contains(QStringLiteral("cvn-server: tcpserve.ini: KVT Password: on lines 2 and 4: line 2 is used, line 4 "
                                     "is dropped at the next save\n")))
        << said.toStdString();
    for (const QString& text : {errors, said}) {
        EXPECT_FALSE(text.contains(QStringLiteral("Sup3rSecret4"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Tv4tWjzlu"))) << text.toStdString();
    }
}

// A NUL in a value (what a power cut during an in-place edit leaves): the
// start names the line and the key, never the text; the server uses the
// text before the NUL, and every save writes what the file can hold.
TEST(Settings, AValueHoldingANulIsNamedByItsLineAndEverySaveWritesWhatTheFileCanHold) {
    TestContext t;
    KeptStandardError standardError(t);
    t.ctx.headless = true;
    WriteSettingsFile(t, QByteArray("[CONFIGURATION]\r\nTitle=Studio") + '\0' +
                             " 3\r\nTCP/IP Port=4321\r\nKVT Password=bd" + '\0' + "fgh\r\n");
    LoadSettingsAndShow(t.ctx);
    const Settings& s = t.ctx.model.settings;
    EXPECT_EQ(s.WindowTitle, QStringLiteral("Studio"));
    EXPECT_EQ(s.ClientPort, 4321);
    EXPECT_EQ(s.KVTPassword, QStringLiteral("ab"));
    for (const char* line :
         {"line 2: the value of Title holds a NUL byte", "line 4: the value of KVT Password holds"}) {
        EXPECT_EQ(standardError.text().count(QLatin1String(line)), 1) << standardError.text().toStdString();
    }
    EXPECT_FALSE(standardError.text().contains(QStringLiteral("fgh")));

    for (int save = 0; save < 2; ++save) {
        ASSERT_TRUE(SaveSettingsAndTell(t.ctx)) << ErrorLogFile(t).toStdString();
        const QByteArray file = readFile(t.path("tcpserve.ini"));
        EXPECT_FALSE(file.contains('\0')) << file.toStdString();
        EXPECT_TRUE(file.contains("\r\nTitle=Studio\r\n"));
        EXPECT_TRUE(file.contains("\r\nKVT Password=bd\r\n"));
    }
    EXPECT_FALSE(ErrorLogFile(t).contains("Error Writing")) << ErrorLogFile(t).toStdString();
}

// A file of a hundred thousand keys the server does not know is read at once
// (the time grows with the file, not with its square) and told in a few
// lines; a name is shown cut to a readable length, its control characters
// escaped, so nothing but readable text reaches a terminal or the journal.
TEST(Settings, AHundredThousandUnknownKeysAreAFewReadableLines) {
    QByteArray body = "[CONFIGURATION]\r\nTitle=Studio\r\nSwitcher Type=Tolvex\r\n\x1B[2J\x07Ring=1\r\n" +
                      QByteArray(1 << 16, 'k') + "=1\r\n";
    for (int i = 0; i < 100000; ++i) body += "Unknown" + QByteArray::number(i) + "=x\r\n";
    body += "TCP/IP Port=4321\r\n";
    TestContext t;
    const LoadedSettings loaded = LoadSettingsFrom(t, body);
    EXPECT_EQ(t.ctx.model.settings.ClientPort, 4321);
    const QString kept = QStringLiteral(": not a key of the server: kept in the file, not used");
    EXPECT_EQ(loaded.valueNotes,
              (QStringList{QStringLiteral("\\x1B[2J\\x07Ring") + kept,
                           QString(48, QLatin1Char('k')) + QStringLiteral("... (65536 characters)") + kept,
                           QStringLiteral("Unknown0") + kept, QStringLiteral("Unknown1") + kept,
                           QStringLiteral("Unknown2") + kept,
                           QStringLiteral("and 99997 more sections, keys or lines the server does not know: kept in "
                                          "the file, not used")}));

    ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    const QByteArray file = readFile(t.path("tcpserve.ini"));
    EXPECT_TRUE(file.contains("\r\nUnknown99999=x\r\n"));
    EXPECT_EQ(file.count("TCP/IP Port="), 1);
}
