// The passwords of the settings file: their stored forms both ways, a
// password the file cannot hold, and a secret set without the window
// (storage/settings_passwords.h). Real files in a temporary folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"
#include "storage/settings_passwords.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/settings_files.h"
#include "support/test_support.h"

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
