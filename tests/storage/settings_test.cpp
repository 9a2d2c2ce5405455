#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "server/server_view.h"
#include "platform/message_boxes.h"
#include "server/startup.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/error_lines.h"
#include "support/file_modes.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

struct FakeView : ServerView {
    std::map<int, QString> panels;
    void setCaption(const QString&) override {}
    void setStatusPanel(int panel, const QString& text) override { panels[panel] = text; }
    void lightLamp(Lamp) override {}
};

struct FakeBoxes : MessageBoxes {
    struct Shown {
        QString text, title;
        Buttons buttons;
    };
    std::vector<Shown> shown;
    int show(const QString& text, const QString& title, Buttons buttons, Icon, Answer defaultAnswer) override {
        shown.push_back({text, title, buttons});
        return defaultAnswer;
    }
};

void WriteSettingsFile(TestContext& t, const QByteArray& body) {
    QFile f(t.path("tcpserve.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
}

// Writes body as the settings file and reads it, the load's event lines
// kept nowhere: what the load noted of the values.
LoadedSettings LoadSettingsFrom(TestContext& t, const QByteArray& body) {
    WriteSettingsFile(t, body);
    QStringList calls;
    RecordingEventLog log(calls);
    return LoadSettings(t.ctx.model, log, t.ctx.settingsFile);
}

// A settings file of entries; one that names no switcher type names the
// Tolvex type last, as a file the server wrote does (a file without the key
// is told so at the load).
QByteArray SettingsFileBody(const std::vector<std::pair<const char*, QByteArray>>& entries) {
    QByteArray body = "[CONFIGURATION]\r\n";
    bool typed = false;
    for (const auto& [key, value] : entries) {
        body += QByteArray(key) + "=" + value + "\r\n";
        typed = typed || qstrcmp(key, "Switcher Type") == 0;
    }
    if (!typed) body += "Switcher Type=Tolvex\r\n";
    return body;
}

// Errorlog.txt itself: what a load through the server context's start-up
// (LoadSettingsAndShow) wrote, as the file's error-log switch lets it (the
// tests of the switch read the file; the others hand the context a
// recording log).
QByteArray ErrorLogFile(const TestContext& t) { return readFile(t.path("Errorlog.txt")); }

// What t's server context writes on standard error, kept for the test.
struct KeptStandardError {
    explicit KeptStandardError(TestContext& t) {
        buffer.open(QIODevice::ReadWrite);
        t.ctx.standardError = &buffer;
    }
    QString text() const { return QString::fromLocal8Bit(buffer.data()); }
    QBuffer buffer;
};

// A second start of the server on the same program folder.
struct NextRun {
    explicit NextRun(TestContext& t) : ctx(&t.clock) { ctx.model.AppFolder = t.ctx.model.AppFolder; }
    ServerContext ctx;
};

const char* const kDefaultSettingsFile =
    "[CONFIGURATION]\r\n"
    "Title=\r\n"
    "Serial Port=1\r\n"
    "Baud Rate=57600\r\n"
    "TCP/IP Port=1250\r\n"
    "Server Mode=Serial Mode\r\n"
    "Switcher IP Address=127.0.0.1\r\n"
    "Switcher IP Port=3001\r\n"
    "Packet Size=16383\r\n"
    "Enable QLT IP Port=No\r\n"
    "Console IP Port=0\r\n"
    "Enable CVN IP Port=No\r\n"
    "CVN IP Port=0\r\n"
    "Enable Logitek IP Port=No\r\n"
    "Logitek IP Port=0\r\n"
    "Switcher Type=Tolvex\r\n"
    "Stay On Top=Yes\r\n"
    "Max List Size=25\r\n"
    "Maintain Log File=Yes\r\n"
    "Maintain Error Log=Yes\r\n"
    "Record QLT=No\r\n"
    "Log QLT=No\r\n"
    "Log Switcher Errors=Yes\r\n"
    "Log Gains=No\r\n"
    "Display Gains=Yes\r\n"
    "Log Input Trim Gains=No\r\n"
    "Log Output Trim Gains=No\r\n"
    "Archive Log Files=Yes\r\n"
    "Maximum Log File Size=1000\r\n"
    "Archive Error Files=Yes\r\n"
    "Maximum Error Log=1000\r\n"
    "Archive Switcher Error=Yes\r\n"
    "Maximum Switcher Error Log=1000\r\n"
    "Maintain ndf=No\r\n"
    "KVT Password=\r\n"
    "Panel Password=\r\n"
    "Pass Thru=No\r\n"
    "Start in Task Bar=No\r\n"
    "Detailed Status Logs=No\r\n"
    "Log Crosspoint Changes=No\r\n"
    "Log Crosspoint Details=No\r\n"
    "Save Message Fragments=No\r\n"
    "Demo Mode=No\r\n"
    "Emergency Mode=No\r\n"
    "Bind Address=0.0.0.0\r\n"
    "Console Allowed Peers=\r\n"
    "Logitek Allowed Peers=\r\n"
    "Default Profile Name=QRZStartup\r\n"
    "Maximum Archive Size=102400\r\n";

}  // namespace

TEST(Settings, MissingFileGivesDefaultsAndIsCreatedAtSave) {
    RecordedLog lines;
    TestContext t{&lines.log};
    FakeView view;
    FakeBoxes boxes;
    t.ctx.view = &view;
    t.ctx.boxes = &boxes;
    EXPECT_TRUE(LoadSettingsAndShow(t.ctx));
    const Settings& s = t.ctx.model.settings;
    EXPECT_EQ(s.SwitcherType, swTolvex);
    EXPECT_EQ(s.SerialPortNumber, 1);
    EXPECT_EQ(s.BaudRate, QStringLiteral("57600"));
    EXPECT_EQ(s.ClientPort, 1250);
    EXPECT_FALSE(s.QLTPortEnabled || s.CVNConsolePortEnabled || s.LogitekPortEnabled);
    EXPECT_TRUE(s.LogFileEnabled && s.ErrorLogEnabled && s.LogSwitcherErrors);
    EXPECT_TRUE(s.ArchiveLogFiles && s.ArchiveErrorFiles && s.ArchiveSwitcherErrors);
    EXPECT_EQ(s.MaxLogFileSize, 1000);
    EXPECT_EQ(s.MaxErrorLogSize, 1000);
    EXPECT_EQ(s.MaxSwitcherErrorLogSize, 1000);
    EXPECT_FALSE(s.SoftPanelSupport);
    EXPECT_EQ(s.WindowZOrder, -1);
    EXPECT_EQ(s.MaxListSize, 25);
    EXPECT_EQ(s.BindAddress, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(s.PasswordFailureLimit, 3);
    EXPECT_EQ(view.panels[2], QStringLiteral("Log File: ON"));
    EXPECT_EQ(view.panels[3], QStringLiteral("Soft Panel Support: OFF "));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(QFile::exists(t.path("tcpserve.ini")));
    EXPECT_TRUE(ErrorLog(lines.log).isEmpty());

    EXPECT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    EXPECT_EQ(readFile(t.path("tcpserve.ini")), QByteArray(kDefaultSettingsFile));
    EXPECT_EQ(ModeOf(t.path("tcpserve.ini")), 0600u);
}

// Every entry: the text in the file, and the text the next save writes back
// after reading it. The file is written in reverse order with lower-case
// keys; the save puts every entry back in table order and spelling: the 44
// classic entries first, the server's own after them, then the keys of
// others.
TEST(Settings, RoundTripNormalisesEveryEntry) {
    struct Row {
        const char* key;
        QByteArray stored;
        QByteArray written;
    };
    const std::vector<Row> rows = {
        {"Title", "Studio A", "Studio A"},
        {"Serial Port", "0", "1"},
        {"Baud Rate", "19200", "19200"},
        {"TCP/IP Port", "1300.5", "1300"},
        {"Server Mode", "IP Mode", "IP Mode"},
        {"Switcher IP Address", "10.0.0.5", "10.0.0.5"},
        {"Switcher IP Port", "-1", "3001"},
        {"Packet Size", "1024", "16383"},
        {"Enable QLT IP Port", "No", "Yes"},
        {"Console IP Port", "-5", "1200"},
        {"Enable CVN IP Port", "Yes", "No"},
        {"CVN IP Port", "0", "0"},
        {"Enable Logitek IP Port", "", "Yes"},
        {"Logitek IP Port", "7000", "7000"},
        {"Switcher Type", "Mereth", "Mereth"},
        {"Stay On Top", "NO", "No"},
        {"Max List Size", "100 rows", "100"},
        {"Maintain Log File", "no", "Yes"},
        {"Maintain Error Log", "No", "No"},
        {"Record QLT", "yes", "No"},
        {"Log QLT", "Yes", "Yes"},
        {"Log Switcher Errors", "No", "No"},
        {"Log Gains", "Yes", "Yes"},
        {"Display Gains", "off", "Yes"},
        {"Log Input Trim Gains", "YES", "Yes"},
        {"Log Output Trim Gains", "yEs", "Yes"},
        {"Archive Log Files", "YES", "No"},
        {"Maximum Log File Size", "0", "0"},
        {"Archive Error Files", "Yes", "Yes"},
        {"Maximum Error Log", "-5", "-5"},
        {"Archive Switcher Error", "No", "No"},
        {"Maximum Switcher Error Log", "2500", "2500"},
        {"Maintain ndf", "Yes", "Yes"},
        {"KVT Password", "bdf", "bdf"},
        {"Panel Password", "\" ___\"", "\" ___\""},
        {"Pass Thru", "No", "No"},
        {"Start in Task Bar", "Yes", "Yes"},
        {"Detailed Status Logs", "yes", "Yes"},
        {"Log Crosspoint Changes", "No", "No"},
        {"Log Crosspoint Details", "Yes", "Yes"},
        {"Save Message Fragments", "", "No"},
        {"Demo Mode", "No", "No"},
        {"Emergency Mode", "Yes", "Yes"},
        {"Bind Address", "", "0.0.0.0"},
        // The server's own entries, after the 44 classic ones.
        {"Console Allowed Peers", "127.0.0.1, 10.0.0.5", "127.0.0.1, 10.0.0.5"},
        {"Logitek Allowed Peers", "10.0.0.7", "10.0.0.7"},
        {"Default Profile Name", "SiteProfile", "SiteProfile"},
        {"Maximum Archive Size", "", "102400"},  // an empty value keeps the default
    };
    TestContext t;
    QByteArray in = "; site settings\r\n[Configuration]\r\nCustom Key=kept\r\n";
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        in += QByteArray(it->key).toLower() + "=" + it->stored + "\r\n";
    in += "[Other]\r\nA=1\r\n";
    WriteSettingsFile(t, in);
    ASSERT_EQ(::chmod(QFile::encodeName(t.path("tcpserve.ini")).constData(), 0644), 0);

    EXPECT_TRUE(LoadSettingsAndShow(t.ctx));
    const Settings& s = t.ctx.model.settings;
    EXPECT_EQ(s.KVTPassword, QStringLiteral("abc"));
    EXPECT_EQ(s.PanelPassword, QStringLiteral("!abc"));
    EXPECT_EQ(s.SwitcherType, swMereth);
    EXPECT_EQ(s.SwitcherLinkIsIP, 1);
    EXPECT_EQ(s.QLTPort, 1200);
    EXPECT_TRUE(s.QLTPortEnabled);
    EXPECT_EQ(s.QLTAllowedPeers, QStringLiteral("127.0.0.1, 10.0.0.5"));
    EXPECT_FALSE(s.CVNConsolePortEnabled);
    EXPECT_TRUE(s.LogitekPortEnabled);
    EXPECT_EQ(s.WindowZOrder, -2);
    EXPECT_EQ(s.DefaultProfileName, QStringLiteral("SiteProfile"));
    EXPECT_TRUE(s.QBootMode);

    const unsigned modeBefore = ModeOf(t.path("tcpserve.ini"));
    ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    QByteArray expected = "; site settings\r\n[Configuration]\r\n";
    for (const Row& r : rows) expected += QByteArray(r.key) + "=" + r.written + "\r\n";
    expected += "Custom Key=kept\r\n[Other]\r\nA=1\r\n";
    EXPECT_EQ(readFile(t.path("tcpserve.ini")), expected);
    // A file replaced keeps its mode, but for the access of other users
    // (the file holds the passwords).
    EXPECT_EQ(ModeOf(t.path("tcpserve.ini")), modeBefore & ~0007u);
}

TEST(Settings, FlagReadRules) {
    struct Case {
        const char* text;
        bool onUnlessNo, onlyWhenYes, yesAnyCase;
    } cases[] = {
        {"Yes", true, true, true},          {"yes", true, false, true}, {"YES", true, false, true},
        {"No", false, false, false},        {"no", true, false, false}, {"NO", true, false, false},
        {"", true, false, false},           {"Y", true, false, false},  {" Yes ", true, true, true},
        {"Yes please", true, false, false},
    };
    for (const auto& c : cases) {
        TestContext t;
        const QByteArray v = c.text;
        WriteSettingsFile(t, SettingsFileBody({{"Maintain Error Log", v},
                                               {"Display Gains", v},
                                               {"Maintain ndf", v},
                                               {"Start in Task Bar", v},
                                               {"Log Crosspoint Details", v},
                                               {"Emergency Mode", v},
                                               {"Stay On Top", v}}));
        LoadSettingsAndShow(t.ctx);
        const Settings& s = t.ctx.model.settings;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s.ErrorLogEnabled, c.onUnlessNo);
        EXPECT_EQ(s.DisplayGains, c.onUnlessNo);
        EXPECT_EQ(s.SoftPanelSupport, c.onlyWhenYes);
        EXPECT_EQ(s.StartInTaskBar, c.onlyWhenYes);
        EXPECT_EQ(s.LogXpointDetails, c.yesAnyCase);
        EXPECT_EQ(s.QBootMode, c.yesAnyCase);
        EXPECT_EQ(s.WindowZOrder, c.yesAnyCase ? -1 : -2);
    }

    // "Server Mode" is compared exactly as well.
    for (const auto& [text, ip] : std::vector<std::pair<QByteArray, int>>{{"IP Mode", 1}, {"ip mode", 0}, {"IP", 0}}) {
        TestContext t;
        WriteSettingsFile(t, SettingsFileBody({{"Server Mode", text}}));
        LoadSettingsAndShow(t.ctx);
        EXPECT_EQ(t.ctx.model.settings.SwitcherLinkIsIP, ip) << text.constData();
    }
}

TEST(Settings, EntryMissingFromExistingFileReadsAsEmpty) {
    TestContext t;
    t.ctx.model.settings.QLTPort = 5000;  // a value from before the file is read
    WriteSettingsFile(t, "[CONFIGURATION]\r\n");
    EXPECT_TRUE(LoadSettingsAndShow(t.ctx));
    const Settings& s = t.ctx.model.settings;
    EXPECT_TRUE(s.LogFileEnabled && s.ErrorLogEnabled && s.DisplayGains && s.LogSwitcherErrors);
    EXPECT_FALSE(s.ArchiveLogFiles || s.RecordQLT || s.SoftPanelSupport || s.DemoMode);
    EXPECT_EQ(s.MaxLogFileSize, 0);  // unlike the 1000 of a missing file
    EXPECT_EQ(s.MaxErrorLogSize, 0);
    EXPECT_EQ(s.ClientPort, 1250);
    EXPECT_EQ(s.SerialPortNumber, 1);
    EXPECT_EQ(s.MaxListSize, 25);
    EXPECT_EQ(s.PacketSize, 16383);
    EXPECT_EQ(s.QLTPort, 0);
    EXPECT_FALSE(s.QLTPortEnabled);
    EXPECT_EQ(s.BaudRate, QStringLiteral("57600"));
    EXPECT_EQ(s.SwitcherIPAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.SwitcherType, swBrenfo);  // an empty type is not in the table
    EXPECT_EQ(s.WindowZOrder, -2);
    EXPECT_EQ(s.DefaultProfileName, QStringLiteral("QRZStartup"));
    EXPECT_TRUE(s.KVTPassword.isEmpty());
}

TEST(Settings, PacketSizeLimits) {
    for (const auto& [text, size] : std::vector<std::pair<QByteArray, int>>{
             {"1024", 16383}, {"1025", 1025}, {"16382", 16382}, {"16383", 16383}, {"0", 16383}, {"-3", 16383}}) {
        TestContext t;
        WriteSettingsFile(t, SettingsFileBody({{"Packet Size", text}}));
        LoadSettingsAndShow(t.ctx);
        EXPECT_EQ(t.ctx.model.settings.PacketSize, size) << text.constData();
    }
}

TEST(Settings, SwitcherTypeTable) {
    struct Case {
        QByteArray typeText, passThru;
        int code;
        bool passThroughMode, box;
        QByteArray written;
    } cases[] = {
        {"Saldin", "No", swSaldin, false, false, "Saldin"},      {"Brenfo", "No", swBrenfo, false, false, "Brenfo"},
        {"Tolvex", "No", swTolvex, false, false, "Tolvex"},      {"Mereth", "No", swMereth, false, false, "Mereth"},
        {"PassThru", "No", swPassThru, true, false, "PassThru"}, {"Tolvex", "Yes", swPassThru, true, false, "PassThru"},
        {"tolvex", "No", swBrenfo, false, false, "Brenfo"},      {"Pass Thru", "No", swBrenfo, false, false, "Brenfo"},
        {"Quarnel", "No", swBrenfo, false, true, "Brenfo"},      {"", "No", swBrenfo, false, false, "Brenfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeText.constData());
        TestContext t;
        FakeBoxes boxes;
        t.ctx.boxes = &boxes;
        WriteSettingsFile(t, SettingsFileBody({{"Switcher Type", c.typeText}, {"Pass Thru", c.passThru}}));
        LoadSettingsAndShow(t.ctx);
        EXPECT_EQ(t.ctx.model.settings.SwitcherType, c.code);
        EXPECT_EQ(t.ctx.model.settings.PassThroughMode, c.passThroughMode);
        ASSERT_EQ(boxes.shown.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.shown[0].text,
                      QStringLiteral("This product does not support the selected switcher at this time."));
            EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Swithcer Type Error"));
            EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::OkOnly);
        }
        ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
        const QByteArray file = readFile(t.path("tcpserve.ini"));
        EXPECT_TRUE(file.contains("\r\nSwitcher Type=" + c.written + "\r\n")) << file.constData();
        EXPECT_TRUE(file.contains(QByteArray("\r\nPass Thru=") + (c.passThroughMode ? "Yes" : "No") + "\r\n"));
    }
    // Without a window nothing is shown, and the type still falls back.
    TestContext t;
    WriteSettingsFile(t, SettingsFileBody({{"Switcher Type", "Quarnel"}}));
    EXPECT_TRUE(LoadSettingsAndShow(t.ctx));
    EXPECT_EQ(t.ctx.model.settings.SwitcherType, swBrenfo);
    EXPECT_EQ(t.ctx.ports.families.types().settingsText(4242), QStringLiteral("Brenfo"));
}

TEST(Settings, PasswordShiftBothWays) {
    struct Case {
        PasswordKind kind;
        QString password;
        QString stored;
    } cases[] = {
        {PasswordKind::KVT, QString(), QString()},
        {PasswordKind::KVT, QStringLiteral("abc"), QStringLiteral("bdf")},
        {PasswordKind::Panel, QStringLiteral("abc"), QStringLiteral("```")},
        {PasswordKind::Panel, QStringLiteral("!abc"), QStringLiteral(" ___")},
        {PasswordKind::KVT, QStringLiteral("Zz~"), QString::fromLatin1("[|\x81")},
        {PasswordKind::KVT, QString::fromLatin1("\xE9t\xE9"), QString::fromLatin1("\xEAv\xEC")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredPasswordText(c.kind, c.password), c.stored) << c.password.toStdString();
        EXPECT_EQ(PasswordFromStoredText(c.kind, c.stored), c.password) << c.password.toStdString();
        EXPECT_TRUE(IsStorablePassword(c.kind, c.password));
    }
    // Codes are 16-bit: shifting below 0 wraps.
    EXPECT_EQ(PasswordFromStoredText(PasswordKind::KVT, QString::fromLatin1("\x01\x01")),
              QString(QChar(0)) + QChar(0xFFFF));

    // Stored forms that would hold a line end, a NUL or a code above 255;
    // other control characters and DEL are data like any other.
    EXPECT_FALSE(IsStorablePassword(PasswordKind::KVT, QString::fromLatin1("\x09")));   // LF
    EXPECT_FALSE(IsStorablePassword(PasswordKind::KVT, QString::fromLatin1("a\x0B")));  // CR
    EXPECT_FALSE(IsStorablePassword(PasswordKind::KVT, QString::fromLatin1("\xFF")));
    EXPECT_TRUE(IsStorablePassword(PasswordKind::KVT, QStringLiteral("a}")));              // 125 + 2 = 127
    EXPECT_TRUE(IsStorablePassword(PasswordKind::KVT, QString(127, QLatin1Char('~'))));    // up to 253
    EXPECT_FALSE(IsStorablePassword(PasswordKind::Panel, QStringLiteral("\x01")));         // NUL
    EXPECT_FALSE(IsStorablePassword(PasswordKind::Panel, QString(33, QLatin1Char(' '))));  // below 0
    EXPECT_TRUE(IsStorablePassword(PasswordKind::Panel, QStringLiteral(" ")));
    EXPECT_FALSE(IsStorablePassword(PasswordKind::Panel, QStringLiteral("\u0110")));

    // Through the file and back, including stored forms that need quoting.
    const QString kvt[] = {QStringLiteral("secret"), QStringLiteral("\x1Fx"), QStringLiteral("&%$")};
    const QString panel[] = {QStringLiteral("!#"), QStringLiteral("#$%"), QString::fromLatin1("p\xE4ss")};
    for (size_t i = 0; i < std::size(kvt); ++i) {
        TestContext t;
        t.ctx.model.settings.KVTPassword = kvt[i];
        t.ctx.model.settings.PanelPassword = panel[i];
        ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
        NextRun next(t);
        LoadSettingsAndShow(next.ctx);
        EXPECT_EQ(next.ctx.model.settings.KVTPassword, kvt[i]);
        EXPECT_EQ(next.ctx.model.settings.PanelPassword, panel[i]);
    }
}

TEST(Settings, LeadingByteOrderMarksAreSkippedAndTheSaveKeepsOneSection) {
    const QByteArray mark = "\xEF\xBB\xBF";
    for (int marks : {1, 2, 3}) {
        SCOPED_TRACE(marks);
        TestContext t;
        WriteSettingsFile(t, mark.repeated(marks) + SettingsFileBody({{"Title", "Studio"}, {"TCP/IP Port", "4321"}}));
        EXPECT_TRUE(LoadSettingsAndShow(t.ctx));
        EXPECT_EQ(t.ctx.model.settings.WindowTitle, QStringLiteral("Studio"));
        EXPECT_EQ(t.ctx.model.settings.ClientPort, 4321);

        t.ctx.model.settings.ClientPort = 5432;
        ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
        const QByteArray file = readFile(t.path("tcpserve.ini"));
        EXPECT_TRUE(file.startsWith("[CONFIGURATION]\r\n")) << file.constData();
        EXPECT_EQ(file.count("[CONFIGURATION]"), 1);

        NextRun next(t);
        EXPECT_TRUE(LoadSettingsAndShow(next.ctx));
        EXPECT_EQ(next.ctx.model.settings.WindowTitle, QStringLiteral("Studio"));
        EXPECT_EQ(next.ctx.model.settings.ClientPort, 5432);
    }
}

TEST(Settings, UnstorablePasswordKeepsTheStoredOne) {
    TestContext t;
    WriteSettingsFile(t, SettingsFileBody({{"Title", "Old"}, {"KVT Password", "bdf"}}));
    LoadSettingsAndShow(t.ctx);
    t.ctx.model.settings.WindowTitle = QStringLiteral("New");
    t.ctx.model.settings.KVTPassword = QString::fromLatin1("x\x0Byz");  // stored with a CR
    t.ctx.model.settings.PanelPassword = QStringLiteral("\x01");        // stored as NUL

    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_FALSE(SaveSettings(t.ctx.model, log, t.ctx.settingsFile));
    const QByteArray file = readFile(t.path("tcpserve.ini"));
    EXPECT_TRUE(file.contains("\r\nTitle=New\r\n"));
    EXPECT_TRUE(file.contains("\r\nKVT Password=bdf\r\n")) << file.constData();
    EXPECT_FALSE(file.contains("Panel Password"));  // it had none
    const QString errors = ErrorLog(log);
    EXPECT_EQ(
        errors.count(QStringLiteral("Error Writing tcpserve.ini file: Error # 5 - Invalid procedure call or argument")),
        2)
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("File Error")));
    EXPECT_FALSE(errors.contains(QString::fromLatin1("x\x0Byz")));

    NextRun next(t);
    LoadSettingsAndShow(next.ctx);
    EXPECT_EQ(next.ctx.model.settings.KVTPassword, QStringLiteral("abc"));
    EXPECT_EQ(next.ctx.model.settings.WindowTitle, QStringLiteral("New"));
}

TEST(Settings, MalformedFileLosesOnlyTheBadValues) {
    TestContext t;
    t.ctx.model.settings.PacketSize = 4000;  // a value from before the file is read
    WriteSettingsFile(t,
                      "garbage before the section\r\n"
                      "[CONFIGURATION\r\n"  // no closing bracket: not a section
                      "[CONFIGURATION]\r\n"
                      "Serial Port=99999\r\n"
                      "just some words\r\n"
                      "=no key\r\n"
                      "Max List Size=40000\r\n"
                      "TCP/IP Port=99999999999\r\n"
                      "Packet Size=1e99\r\n"
                      "\x01\x02\xFF=binary\r\n"
                      "Switcher Type=Saldin\r\n"
                      "Switcher IP Port=3002\r\n"
                      "KVT Password=bdf\r\n"
                      "Panel Password=```\r\n"
                      "Maintain Log File=No");  // last line without its end
    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_FALSE(LoadSettings(t.ctx.model, log, t.ctx.settingsFile).complete);
    const Settings& s = t.ctx.model.settings;
    EXPECT_EQ(s.SerialPortNumber, 1);
    EXPECT_EQ(s.MaxListSize, 25);
    EXPECT_EQ(s.ClientPort, 1250);
    EXPECT_EQ(s.PacketSize, 4000);  // no default of its own: keeps its value
    EXPECT_EQ(s.SwitcherType, swSaldin);
    EXPECT_EQ(s.SwitcherIPPort, 3002);
    EXPECT_EQ(s.KVTPassword, QStringLiteral("abc"));
    EXPECT_EQ(s.PanelPassword, QStringLiteral("abc"));
    EXPECT_FALSE(s.LogFileEnabled);
    EXPECT_EQ(s.PasswordFailureLimit, 3);
    const QString errors = ErrorLog(log);
    EXPECT_EQ(errors.count(QStringLiteral("Error Reading tcpserve.ini file: Error # 6 - Overflow")), 4)
        << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("File Error")), 4);
    EXPECT_FALSE(errors.contains(QStringLiteral("bdf")));

    // The lines follow the file's own error-log switch: Errorlog.txt stays
    // empty.
    TestContext quiet;
    WriteSettingsFile(quiet, SettingsFileBody({{"Maintain Error Log", "No"}, {"Serial Port", "99999"}}));
    EXPECT_FALSE(LoadSettingsAndShow(quiet.ctx));
    EXPECT_TRUE(ErrorLogFile(quiet).isEmpty());
}

TEST(Settings, FileThatCannotBeReadIsNeverReplaced) {
    RecordedLog lines;
    TestContext t{&lines.log};
    ASSERT_TRUE(QDir(t.dir.path()).mkdir(QStringLiteral("tcpserve.ini")));
    FakeView view;
    t.ctx.view = &view;
    EXPECT_FALSE(LoadSettingsAndShow(t.ctx));
    EXPECT_EQ(t.ctx.model.settings.SwitcherType, swTolvex);  // as without a file
    EXPECT_EQ(view.panels[2], QStringLiteral("Log File: ON"));
    EXPECT_TRUE(ErrorLog(lines.log).contains("Error Reading tcpserve.ini file: Error # 75 - Is a directory"));

    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_FALSE(SaveSettings(t.ctx.model, log, t.ctx.settingsFile));
    EXPECT_TRUE(QFileInfo(t.path("tcpserve.ini")).isDir());
    EXPECT_TRUE(ErrorLog(log).contains(QStringLiteral("Error Writing tcpserve.ini file: Error # 75 - Is a directory")))
        << ErrorLog(log).toStdString();
}

TEST(Settings, StatusPanelsAndDemonstrationMode) {
    struct Case {
        QByteArray ndf, log, demo;
        QString panel2, panel3;
        bool logFile;
        QByteArray writtenLog;
    } cases[] = {
        {"Yes", "Yes", "No", "Log File: ON", "Soft Panel Support: ON ", true, "Yes"},
        {"No", "No", "No", "Log File: OFF", "Soft Panel Support: OFF ", false, "No"},
        {"No", "Yes", "yes", "DEMO MODE", "Soft Panel Support: OFF ", false, "No"},
    };
    for (const auto& c : cases) {
        TestContext t;
        FakeView view;
        t.ctx.view = &view;
        WriteSettingsFile(
            t, SettingsFileBody({{"Maintain ndf", c.ndf}, {"Maintain Log File", c.log}, {"Demo Mode", c.demo}}));
        LoadSettingsAndShow(t.ctx);
        EXPECT_EQ(view.panels[2], c.panel2);
        EXPECT_EQ(view.panels[3], c.panel3);
        EXPECT_EQ(t.ctx.model.settings.LogFileEnabled, c.logFile);
        ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
        EXPECT_TRUE(readFile(t.path("tcpserve.ini")).contains("\r\nMaintain Log File=" + c.writtenLog + "\r\n"));
    }
}

TEST(Settings, TextThatTheFileCannotHoldKeepsTheStoredText) {
    TestContext t;
    t.ctx.model.settings.WindowTitle = QStringLiteral("Studio");
    ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    t.ctx.model.settings.WindowTitle = QStringLiteral("Line one\nLine two");
    t.ctx.model.settings.BaudRate = QStringLiteral("9600");
    EXPECT_FALSE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
    const QByteArray file = readFile(t.path("tcpserve.ini"));
    EXPECT_TRUE(file.contains("\r\nTitle=Studio\r\n"));
    EXPECT_TRUE(file.contains("\r\nBaud Rate=9600\r\n"));
    EXPECT_FALSE(file.contains("Line"));
}

// A third console protocol's rows, handed in beside the registry's: read
// from the file, written back, and placed by their anchors among the
// server's own keys while every classic key keeps its place. Settings has no
// values of a third console, so its rows use the CVN port's (which no
// protocol serves) and two of the QLT port's; a row read later wins.
TEST(Settings, RowsOfAnotherConsoleProtocolGoAmongTheServersOwnKeys) {
    using S = Settings;
    TestContext t;
    std::vector<SettingsRow> rows = t.ctx.consoleProtocols.settingsRows();
    // Handed in an order that is not the file's: a row anchored on one
    // handed after it, one without an anchor, one on a key nobody has.
    rows.push_back(SettingsRow::Port("Zeta IP Port", "Enable Zeta IP Port", &S::CVNConsolePort));
    rows.push_back(SettingsRow::Text("Zeta Allowed Peers", nullptr, &S::QLTAllowedPeers));
    rows.push_back(SettingsRow::Enable("Enable Zeta IP Port", "Logitek Allowed Peers", &S::CVNConsolePortEnabled,
                                       &S::CVNConsolePort));
    rows.push_back(SettingsRow::Flag("Record Zeta", "No Such Key", &S::RecordQLT, FlagRule::OnlyWhenYes, false));
    const SettingsFileLayout layout(t.ctx.ports.families.types(), rows);
    QStringList calls;
    RecordingEventLog log(calls);

    // Written from the defaults of a missing file.
    LoadSettings(t.ctx.model, log, layout);
    t.ctx.model.settings.CVNConsolePort = 2400;
    t.ctx.model.settings.CVNConsolePortEnabled = true;
    t.ctx.model.settings.QLTAllowedPeers = QStringLiteral("10.9.8.7");
    ASSERT_TRUE(SaveSettings(t.ctx.model, log, layout));
    QByteArray expected = kDefaultSettingsFile;
    expected.replace("Enable CVN IP Port=No\r\nCVN IP Port=0\r\n", "Enable CVN IP Port=Yes\r\nCVN IP Port=2400\r\n");
    expected.replace("Console Allowed Peers=\r\nLogitek Allowed Peers=\r\n",
                     "Console Allowed Peers=10.9.8.7\r\nLogitek Allowed Peers=\r\n"
                     "Enable Zeta IP Port=Yes\r\nZeta IP Port=2400\r\n");
    expected += "Zeta Allowed Peers=10.9.8.7\r\nRecord Zeta=No\r\n";
    const QByteArray saved = readFile(t.path("tcpserve.ini"));
    EXPECT_EQ(saved, expected);

    // Read back with other values under the third console's keys: its rows
    // are read after the classic ones, by their own kinds' rules.
    QByteArray edited = saved;
    edited.replace("Enable Zeta IP Port=Yes\r\nZeta IP Port=2400\r\n", "Enable Zeta IP Port=No\r\nZeta IP Port=-3\r\n");
    edited.replace("Zeta Allowed Peers=10.9.8.7\r\nRecord Zeta=No\r\n",
                   "Zeta Allowed Peers=10.1.1.1\r\nRecord Zeta=Yes\r\n");
    WriteSettingsFile(t, edited);
    EXPECT_TRUE(LoadSettings(t.ctx.model, log, layout).complete);
    const Settings& s = t.ctx.model.settings;
    EXPECT_EQ(s.CVNConsolePort, 1200);     // the console port limit
    EXPECT_TRUE(s.CVNConsolePortEnabled);  // follows the port, not the file's "No"
    EXPECT_EQ(s.QLTAllowedPeers, QStringLiteral("10.1.1.1"));
    EXPECT_TRUE(s.RecordQLT);
    EXPECT_TRUE(ErrorLines(log).isEmpty()) << ErrorLog(log).toStdString();

    // The server's own layout has no such rows: the keys are not read, and
    // its save keeps them after its own as keys of others.
    NextRun next(t);
    EXPECT_TRUE(LoadSettingsAndShow(next.ctx));
    EXPECT_EQ(next.ctx.model.settings.CVNConsolePort, 2400);
    EXPECT_EQ(next.ctx.model.settings.QLTAllowedPeers, QStringLiteral("10.9.8.7"));
    ASSERT_TRUE(SaveSettings(next.ctx.model, next.ctx.io.log, next.ctx.settingsFile));
    QByteArray ownThenOthers = expected;
    ownThenOthers.replace("Enable Zeta IP Port=Yes\r\nZeta IP Port=2400\r\n", "");
    ownThenOthers.replace("Zeta Allowed Peers=10.9.8.7\r\nRecord Zeta=No\r\n", "");
    ownThenOthers += "Enable Zeta IP Port=No\r\nZeta IP Port=-3\r\nZeta Allowed Peers=10.1.1.1\r\nRecord Zeta=Yes\r\n";
    EXPECT_EQ(readFile(t.path("tcpserve.ini")), ownThenOthers);
}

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

// A missing settings file is told once on standard error, with the defaults
// used; so is one the server cannot read, with the system's reason, and the
// error log keeps its own line for it.
TEST(Settings, AMissingOrUnreadableFileIsToldOnStandardErrorNamingTheFile) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "a folder in its place");
        TestContext t;
        const KeptStandardError standardError(t);
        const QString path = t.path("tcpserve.ini");
        if (!missing) {
            ASSERT_TRUE(QDir(t.dir.path()).mkdir(QStringLiteral("tcpserve.ini")));
        }
        LoadSettingsAndShow(t.ctx);
        EXPECT_EQ(t.ctx.model.settings.ClientPort, 1250);
        EXPECT_EQ(standardError.text(),
                  missing ? QStringLiteral("cvn-server: ") + path +
                                QStringLiteral(" not found: the server runs on the default settings and writes the "
                                               "file when it stops\n")
                          : QStringLiteral("cvn-server: cannot read ") + path +
                                QStringLiteral(": Is a directory: the server runs on the default settings and leaves "
                                               "the file as it is\n"));
        const QString errors = QString::fromLatin1(logEntries(ErrorLogFile(t)));
        EXPECT_EQ(errors.contains(QStringLiteral("Error Reading tcpserve.ini file: Error # 75 - Is a directory")),
                  !missing)
            << errors.toStdString();
    }
}

// What --set-password does with the value it read: the stored form in the
// file, the rest of the file kept as the server keeps it, and a load that
// gives the password back as typed.
TEST(Settings, ASecretSettingIsStoredInItsStoredForm) {
    struct Case {
        const char* name;
        QString value;
        QByteArray line;  // in the file
    };
    const Case cases[] = {
        {"KVT", QStringLiteral("Mix4Bus"), "KVT Password=Nk{8G{z"},
        {"kvt", QString(), "KVT Password="},
        {"Panel", QStringLiteral("Sup3rSecret4"), "Panel Password=Rsm/mM^[i[i("},
        {"PANEL", QStringLiteral("p~ss"), "Panel Password=o|po"},
        {"Profile", QStringLiteral("Studio A"), "Default Profile Name=Studio A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SecretSetting> setting = SecretSettingNamed(QString::fromLatin1(c.name));
        ASSERT_TRUE(setting);
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(existing ? "in the file there" : "no file yet");
            TestContext t;
            if (existing)
                WriteSettingsFile(t,
                                  "; the site's settings\r\n[CONFIGURATION]\r\nTitle=Studio\r\nKVT Password=bdf\r\n"
                                  "Panel Password=```\r\nColour=red\r\n");
            QStringList calls;
            RecordingEventLog log(calls);
            ASSERT_TRUE(StoreSecretSetting(t.ctx.model, log, t.ctx.settingsFile, *setting, c.value));
            const QByteArray file = readFile(t.path("tcpserve.ini"));
            EXPECT_TRUE(file.contains("\r\n" + c.line + "\r\n")) << file.toStdString();
            EXPECT_EQ(file.contains("Colour=red"), existing);
            if (!existing) {
                EXPECT_TRUE(file.contains("\r\nSwitcher Type=Tolvex\r\n")) << "a new file holds every setting";
            }

            NextRun next(t);
            LoadSettingsAndShow(next.ctx);
            const Settings& s = next.ctx.model.settings;
            const QString kept = existing ? QStringLiteral("abc") : QString();
            EXPECT_EQ(s.KVTPassword, *setting == SecretSetting::KVTPassword ? c.value : kept);
            EXPECT_EQ(s.PanelPassword, *setting == SecretSetting::PanelPassword ? c.value : kept);
            EXPECT_EQ(s.DefaultProfileName,
                      *setting == SecretSetting::DefaultProfileName ? c.value : QStringLiteral("QRZStartup"));
            EXPECT_EQ(s.WindowTitle, existing ? QStringLiteral("Studio") : QString());
            EXPECT_TRUE(ErrorLog(log).isEmpty()) << ErrorLog(log).toStdString();
        }
    }
    EXPECT_FALSE(SecretSettingNamed(QStringLiteral("Title")));

    // A value the file cannot hold, or a file that cannot be read, changes
    // nothing.
    TestContext t;
    WriteSettingsFile(t, "[CONFIGURATION]\r\nKVT Password=bdf\r\n");
    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_FALSE(StoreSecretSetting(t.ctx.model, log, t.ctx.settingsFile, SecretSetting::PanelPassword,
                                    QString(40, QLatin1Char(' '))));
    EXPECT_EQ(readFile(t.path("tcpserve.ini")), QByteArray("[CONFIGURATION]\r\nKVT Password=bdf\r\n"));
    TestContext unreadable;
    ASSERT_TRUE(QDir(unreadable.dir.path()).mkdir(QStringLiteral("tcpserve.ini")));
    EXPECT_FALSE(StoreSecretSetting(unreadable.ctx.model, log, unreadable.ctx.settingsFile, SecretSetting::KVTPassword,
                                    QStringLiteral("abc")));
    EXPECT_TRUE(QFileInfo(unreadable.path("tcpserve.ini")).isDir());
    EXPECT_FALSE(ErrorLog(log).contains(QStringLiteral("abc")));
    // Another setting the file cannot hold (a stored form of a hand edit no
    // password gives back) keeps its text, with its line; the value asked
    // for is set all the same.
    TestContext other;
    WriteSettingsFile(other, "[CONFIGURATION]\r\nKVT Password=\x01\x01\x01\r\n");
    EXPECT_TRUE(StoreSecretSetting(other.ctx.model, log, other.ctx.settingsFile, SecretSetting::PanelPassword,
                                   QStringLiteral("abc")));
    const QByteArray file = readFile(other.path("tcpserve.ini"));
    EXPECT_TRUE(file.contains("\r\nKVT Password=\x01\x01\x01\r\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("\r\nPanel Password=```\r\n")) << file.toStdString();
}

// Files as operators' editors leave them: UTF-16 with its mark and CR-only
// line ends are read; keys above any section line are named by line number
// (never by value) and not used. The save writes the file whole in one
// encoding, each key of the server once.
TEST(Settings, AFileAsAnEditorLeftItIsReadOrItsUnusedLinesAreNamed) {
    const QByteArray body =
        "[CONFIGURATION]\r\nTitle=Studio\r\nTCP/IP Port=4321\r\nKVT Password=bdf\r\nSwitcher Type=Tolvex\r\n";
    QStringEncoder toUtf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QStringEncoder toUnmarkedUtf16(QStringEncoder::Utf16BE);
    using E = IniFile::TextEncoding;
    struct Case {
        const char* what;
        QByteArray file;
        bool read;          // the values are the file's
        QStringList notes;  // on the lines not used
        E writtenAs;
    };
    const Case cases[] = {
        {"UTF-16 LE with its mark", toUtf16.encode(QString::fromLatin1(body)), true, {}, E::Utf16LE},
        {"UTF-16 BE without a mark",
         toUnmarkedUtf16.encode(QString::fromLatin1(body)),
         true,
         {},
         E::Utf16BEWithoutMark},
        {"CR line ends", QByteArray(body).replace("\r\n", "\r"), true, {}, E::Latin1},
        // Without the section no switcher type is read either.
        {"no section line",
         QByteArray(body).mid(17),
         false,
         {"Switcher Type: not in the file: \"Brenfo\" used, as for a type the server does not know (a missing "
          "file gives \"Tolvex\")",
          "lines 1 to 4: before the [CONFIGURATION] line: not used (the settings are read under that line only); "
          "the server's keys among them become comments at the next save"},
         E::Latin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext t;
        const LoadedSettings loaded = LoadSettingsFrom(t, c.file);
        EXPECT_EQ(t.ctx.model.settings.ClientPort, c.read ? 4321 : 1250);
        EXPECT_EQ(t.ctx.model.settings.KVTPassword, c.read ? QStringLiteral("abc") : QString());
        EXPECT_EQ(loaded.valueNotes, c.notes);
        EXPECT_FALSE(loaded.valueNotes.join(QLatin1Char(' ')).contains(QStringLiteral("bdf")));

        t.ctx.model.settings.MaxListSize = 30;
        ASSERT_TRUE(SaveSettings(t.ctx.model, t.ctx.io.log, t.ctx.settingsFile));
        IniFile back;
        ASSERT_TRUE(back.load(t.path("tcpserve.ini")));
        EXPECT_EQ(back.encoding(), c.writtenAs);
        EXPECT_EQ(back.sections(), QStringList{QString::fromLatin1(kSettingsSection)}) << "one section, one encoding";
        const QString section = QString::fromLatin1(kSettingsSection);
        EXPECT_EQ(back.keys(section).count(QStringLiteral("TCP/IP Port")), 1);
        EXPECT_EQ(back.get(section, QStringLiteral("Max List Size")), QStringLiteral("30"));
        EXPECT_EQ(back.entryLinesBeforeSections().size(), 0u) << "no key of the server twice";
        if (!c.read) {
            const QByteArray file = readFile(t.path("tcpserve.ini"));
            EXPECT_TRUE(file.startsWith("; Title=Studio\r\n; TCP/IP Port=4321\r\n; KVT Password=bdf\r\n"))
                << "the operator's lines stay, as comments: " << file.toStdString();
        }
    }
}

// The operator edits the file while the server runs: at its save the server
// keeps the file's value of every key it did not change itself, says which,
// and a key it changed takes its own value; a later save keeps them too.
TEST(Settings, ASaveKeepsWhatTheOperatorChangedInTheFileMeanwhile) {
    TestContext t;
    KeptStandardError standardError(t);
    t.ctx.headless = true;
    WriteSettingsFile(
        t, SettingsFileBody(
               {{"Title", "Studio"}, {"TCP/IP Port", "4321"}, {"Max List Size", "25"}, {"KVT Password", "bdf"}}));
    ASSERT_TRUE(LoadSettingsAndShow(t.ctx));
    // Meanwhile: the operator changes the title, the port, the list size and
    // sets a password (--set-password would be refused; a hand edit is not).
    WriteSettingsFile(
        t, SettingsFileBody(
               {{"Title", "Studio B"}, {"TCP/IP Port", "5000"}, {"Max List Size", "40"}, {"KVT Password", "Nk{8G{z"}}));
    t.ctx.model.settings.MaxListSize = 50;  // the server's own change
    ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
    const QByteArray file = readFile(t.path("tcpserve.ini"));
    EXPECT_TRUE(file.contains("\r\nTitle=Studio B\r\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("\r\nTCP/IP Port=5000\r\n"));
    EXPECT_TRUE(file.contains("\r\nKVT Password=Nk{8G{z\r\n"));
    EXPECT_TRUE(file.contains("\r\nMax List Size=50\r\n"));
    const QString line = QStringLiteral(
        "tcpserve.ini: changed in the file while the server ran, kept as the file "
        "has them: Title, TCP/IP Port and KVT Password");
    EXPECT_EQ(standardError.text().count(line), 1) << standardError.text().toStdString();
    EXPECT_FALSE(standardError.text().contains(QStringLiteral("Nk{8G{z")));

    // A second save (the shutdown after a password change) keeps them again.
    t.ctx.model.settings.WindowTitle = QStringLiteral("Studio C");
    ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
    EXPECT_TRUE(readFile(t.path("tcpserve.ini")).contains("\r\nTCP/IP Port=5000\r\n"));
    EXPECT_TRUE(readFile(t.path("tcpserve.ini")).contains("\r\nTitle=Studio C\r\n")) << "changed by the server now";
}

// Hand edits while the server runs, as operators make them: a line
// appended (`echo 'Title=Studio B' >> tcpserve.ini`, the first line of the
// key still there), a line put above the old one, the line that was dropped
// edited, a line removed, the file removed. At the save the operator's
// newest value is the file's, written once; a line the server writes back
// after the operator removed it is said; a second save says nothing more.
TEST(Settings, AHandEditWhileTheServerRunsTakesEffectAtTheSave) {
    const QString kept = QStringLiteral(
        "cvn-server: tcpserve.ini: changed in the file while the server ran, kept as the file has them: ");
    const QString writtenBack = QStringLiteral(
        "cvn-server: tcpserve.ini: removed from the file while the server ran, written back as the server has "
        "them: ");
    struct Case {
        const char* what;
        QByteArray atStart;  // the file the server reads
        std::function<void(TestContext&)> edit;
        QByteArray line;  // the key's one line in the file after the save
        QString said;     // the one line said
    };
    const QByteArray file = SettingsFileBody({{"Title", "Studio"}, {"Max List Size", "25"}});
    const auto append = [](const QByteArray& text) {
        return [text](TestContext& t) { writeFile(t.path("tcpserve.ini"), readFile(t.path("tcpserve.ini")) + text); };
    };
    const auto replace = [](const QByteArray& from, const QByteArray& to) {
        return [from, to](TestContext& t) {
            writeFile(t.path("tcpserve.ini"), readFile(t.path("tcpserve.ini")).replace(from, to));
        };
    };
    const Case cases[] = {
        // The file is UTF-8 now (ASCII and a UTF-8 line), and written so.
        {"a line appended", file, append("Title=Caf\xC3\xA9\n"), "\r\nTitle=Caf\xC3\xA9\r\n", kept + "Title"},
        {"a line put above the old one", file, replace("Title=Studio", "Title=Studio B\r\nTitle=Studio"),
         "\r\nTitle=Studio B\r\n", kept + "Title"},
        {"the dropped line of a key given twice edited", SettingsFileBody({{"Title", "Studio"}, {"Title", "Old"}}),
         replace("Title=Old", "Title=New"), "\r\nTitle=New\r\n", kept + "Title"},
        {"a line removed", file, replace("Max List Size=25\r\n", ""), "\r\nMax List Size=25\r\n",
         writtenBack + "Max List Size"},
        {"the file removed", file, [](TestContext& t) { QFile::remove(t.path("tcpserve.ini")); },
         "\r\nTitle=Studio\r\n",
         QStringLiteral("cvn-server: tcpserve.ini: removed while the server ran: written anew with the server's "
                        "settings")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext t;
        KeptStandardError standardError(t);
        t.ctx.headless = true;
        WriteSettingsFile(t, c.atStart);
        ASSERT_EQ(::chmod(QFile::encodeName(t.path("tcpserve.ini")).constData(), 0600), 0);
        ASSERT_TRUE(LoadSettingsAndShow(t.ctx));
        const qsizetype atStart = standardError.text().size();  // the lines of the load
        c.edit(t);
        ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
        const QByteArray after = readFile(t.path("tcpserve.ini"));
        EXPECT_TRUE(after.contains(c.line)) << after.toStdString();
        const QByteArray key = c.line.mid(2, c.line.indexOf('=') - 2);
        EXPECT_EQ(after.count("\r\n" + key + "="), 1) << "the key once: " << after.toStdString();
        EXPECT_EQ(standardError.text().mid(atStart).toStdString(), (c.said + QLatin1Char('\n')).toStdString());

        ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
        EXPECT_EQ(readFile(t.path("tcpserve.ini")), after) << "a second save keeps it";
        EXPECT_EQ(standardError.text().count(c.said), c.said.startsWith(kept) ? 2 : 1)
            << "a key kept is kept again and said again; a line written back is said once";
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

// A settings file other users could read (an editor's 0644) holds the
// passwords' stored forms: the save withdraws their access, keeps the
// owner's and the group's, and says so once.
TEST(Settings, ASaveWithdrawsTheAccessOfOtherUsersAndSaysSoOnce) {
    struct Case {
        unsigned before, after;
        const char* told;
    };
    const Case cases[] = {
        {0644, 0640,
         "tcpserve.ini: open to other users (mode 0644) until this save: now 0640, for its owner and "
         "group only (it holds the passwords)"},
        {0606, 0600, "(mode 0606) until this save: now 0600"},
        {0660, 0660, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        TestContext t;
        KeptStandardError standardError(t);
        t.ctx.headless = true;
        WriteSettingsFile(t, SettingsFileBody({{"Title", "Studio"}}));
        ASSERT_EQ(::chmod(QFile::encodeName(t.path("tcpserve.ini")).constData(), c.before), 0);
        LoadSettingsAndShow(t.ctx);
        ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
        ASSERT_TRUE(SaveSettingsAndTell(t.ctx));
        EXPECT_EQ(ModeOf(t.path("tcpserve.ini")), c.after);
        EXPECT_EQ(standardError.text().count(QStringLiteral("open to other users")), c.told ? 1 : 0)
            << standardError.text().toStdString();
        if (c.told) {
            EXPECT_TRUE(standardError.text().contains(QLatin1String(c.told))) << standardError.text().toStdString();
        }
    }
}
