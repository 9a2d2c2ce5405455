#include <gtest/gtest.h>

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
#include "support/recording_ports.h"
#include "support/settings_files.h"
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
