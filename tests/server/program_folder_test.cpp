// Who holds a program folder, as operators meet it: two terminals running
// --set-password at once, a server started while a command waits for its
// password, a lock file root left on a folder the service runs on; and what
// --set-password says of the settings file it writes (a damaged value, a
// file everyone may read, a link into a folder it may not write). Real
// processes in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/settings_passwords.h"
#include "support/file_modes.h"
#include "support/service_process.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

// What the lock file of folder holds now.
QString LockRecord(const QString& folder) {
    return QString::fromLatin1(readFile(folder + QStringLiteral("/cvn-server.lock"))).trimmed();
}

// Waits until the lock file of folder names process pid, as kind.
bool WaitForLockRecord(const QString& folder, qint64 pid, const char* kind) {
    const QString record = QString::number(pid) + QLatin1Char(' ') + QLatin1String(kind);
    QElapsedTimer waited;
    waited.start();
    while (LockRecord(folder) != record) {
        if (waited.elapsed() > 10000) return false;
        QThread::msleep(10);
    }
    return true;
}

// A second server on folder; its standard error once it has ended (empty
// when it does not end).
QString SecondServer(const QString& folder, int* status) {
    QProcess second;
    second.start(ServerProgram(), {QStringLiteral("--app-folder"), folder, QStringLiteral("--headless")});
    if (!second.waitForFinished(10000)) return {};
    *status = second.exitCode();
    return QString::fromLocal8Bit(second.readAllStandardError());
}

}  // namespace

// A password command holds the folder from before it asks for the password
// until it has written the file: a second command and a server started
// meanwhile are told which process holds it, and change nothing. Commands
// started at the same moment never lose a password one of them says it set.
TEST(ProgramFolder, OnePasswordCommandAtATimeAndNoServerBesideIt) {
    QTemporaryDir folder;  // no server has run here: no lock file yet
    const QString settings = folder.filePath(QStringLiteral("tcpserve.ini"));
    ASSERT_TRUE(WriteSettingsFile(settings, {{QStringLiteral("Title"), QStringLiteral("Studio")}}));

    QProcess waiting;  // at its prompt: its input not given yet
    waiting.start(ServerProgram(), {QStringLiteral("--app-folder"), folder.path(), QStringLiteral("--set-password"),
                                    QStringLiteral("KVT")});
    ASSERT_TRUE(waiting.waitForStarted(5000));
    ASSERT_TRUE(WaitForLockRecord(folder.path(), waiting.processId(), "set-password"))
        << LockRecord(folder.path()).toStdString();
    const QString holder = QStringLiteral("is held by a password command (--set-password), process ") +
                           QString::number(waiting.processId()) + QStringLiteral(" (cvn-server.lock)");

    const QByteArray before = readFile(settings);
    const CommandRun second = SetPassword(folder.path(), QStringLiteral("Panel"), "Other1\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.errors.contains(holder + QStringLiteral(": one password command at a time: nothing changed")))
        << second.errors.toStdString();
    int status = -1;
    const QString server = SecondServer(folder.path(), &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(server.contains(holder)) << server.toStdString();
    EXPECT_EQ(readFile(settings), before);

    waiting.write("Mix4Bus\n");
    waiting.closeWriteChannel();
    ASSERT_TRUE(waiting.waitForFinished(10000));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
    EXPECT_TRUE(readFile(settings).contains("\r\nKVT Password=Nk{8G{z\r\n"));

    // Two commands at the same moment, round after round: whichever says it
    // set its password finds it in the file.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QProcess kvt, panel;
        for (QProcess* p : {&kvt, &panel}) {
            p->start(ServerProgram(), {QStringLiteral("--app-folder"), folder.path(), QStringLiteral("--set-password"),
                                       p == &kvt ? QStringLiteral("KVT") : QStringLiteral("Panel")});
        }
        const QByteArray word = "Round" + QByteArray::number(round) + "\n";
        for (QProcess* p : {&kvt, &panel}) {
            ASSERT_TRUE(p->waitForStarted(5000));
            p->write(word);
            p->closeWriteChannel();
        }
        for (QProcess* p : {&kvt, &panel}) ASSERT_TRUE(p->waitForFinished(10000));
        const QByteArray file = readFile(settings);
        const QString typed = QString::fromLatin1(word.trimmed());
        const QByteArray kvtStored = "KVT Password=" + StoredPasswordText(PasswordKind::KVT, typed).toLatin1();
        const QByteArray panelStored = "Panel Password=" + StoredPasswordText(PasswordKind::Panel, typed).toLatin1();
        EXPECT_EQ(file.contains("\r\n" + kvtStored + "\r\n"), kvt.exitCode() == 0) << file.toStdString();
        EXPECT_EQ(file.contains("\r\n" + panelStored + "\r\n"), panel.exitCode() == 0) << file.toStdString();
        EXPECT_TRUE(kvt.exitCode() == 0 || panel.exitCode() == 0) << "one of them always gets the folder";
    }
}

// Root tried the server once on the service's folder and left its lock file
// (root's, 0644, naming root's process long gone). The service's server
// holds the folder all the same, and whoever finds it held is told the
// process that holds it, never root's old one: the file is replaced where
// the folder lets the service do so, else the system's table of locks
// names the holder.
TEST(ProgramFolder, ALockFileAnotherUserLeftNamesTheProcessThatHoldsTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the lock file cannot be another user's here (not root)";
    struct Case {
        const char* what;
        bool folderTheServices;  // else root's, which the service may read, not change
        const char* named;       // how the holder is named, before its process id
    };
    const Case cases[] = {
        {"the folder the service's", true, "is held by the running server, process "},
        {"the folder root's", false, "is held by process "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Service s;
        ASSERT_TRUE(WriteSettingsFile(s.path(QStringLiteral("tcpserve.ini")), s.settings));
        const QString lock = s.path(QStringLiteral("cvn-server.lock"));
        // A process id above the largest the system gives, so that no real
        // process id holds its digits.
        writeFile(lock, QByteArray("4194999 server\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
        const QByteArray folder = QFile::encodeName(s.folder.path());
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
        if (c.folderTheServices) {
            ASSERT_EQ(::chown(folder.constData(), kNobody, kNobody), 0);
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(s.path(QStringLiteral("tcpserve.ini"))).constData(), 0644), 0);
        }
        s.writeSettings = false;
        s.childSetup = AsNobody;
        if (!s.start()) GTEST_SKIP() << "the server cannot be run as nobody here";
        auto client = s.client();
        if (!client && s.process.state() != QProcess::Running && s.process.exitCode() == 126)
            GTEST_SKIP() << "the test cannot change its user here";
        ASSERT_TRUE(client) << s.errors().toStdString();
        const QString holder =
            QLatin1String(c.named) + QString::number(s.process.processId()) + QStringLiteral(" (cvn-server.lock)");

        int status = -1;
        const QString second = SecondServer(s.folder.path(), &status);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(second.contains(holder)) << second.toStdString();
        const CommandRun command = SetPassword(s.folder.path(), QStringLiteral("KVT"), "Mix4Bus\n", AsNobody);
        EXPECT_EQ(command.status, 1);
        EXPECT_TRUE(command.errors.contains(holder)) << command.errors.toStdString();
        for (const QString& told : {second, command.errors}) EXPECT_FALSE(told.contains(QStringLiteral("4194999")));
        if (c.folderTheServices) {
            EXPECT_EQ(LockRecord(s.folder.path()), QString::number(s.process.processId()) + QStringLiteral(" server"));
        } else {
            EXPECT_TRUE(s.errors().contains(QStringLiteral("cannot write this server's process id into ") + lock +
                                            QStringLiteral(": Permission denied: the folder is held all the same")))
                << s.errors().toStdString();
        }
        EXPECT_EQ(s.stop(), 0);
    }
}

// What --set-password says of the file it writes, beside the password: a
// value holding a NUL (named by its line, written as the text before it), a
// file other users could read (their access withdrawn), a link into a
// folder the command's user may not write (that folder named, with the
// system's reason, and nothing changed).
TEST(ProgramFolder, APasswordCommandSaysWhatItDidToTheSettingsFile) {
    struct Case {
        const char* what;
        QByteArray file;
        unsigned mode;
        bool linkedAway;  // tcpserve.ini a link into a folder nobody may not write; run as nobody
        int status;
        QString told;     // after the file's path and ": "
        QByteArray line;  // in the file afterwards
    };
    const Case cases[] = {
        {"a NUL in a value", QByteArray("[CONFIGURATION]\r\nTitle=Studio") + '\0' + " 3\r\n", 0600, false, 0,
         QStringLiteral("line 2: the value of Title holds a NUL byte (the file is damaged there): the text before "
                        "it is used, and written at the next save"),
         "\r\nTitle=Studio\r\n"},
        {"readable by everyone", "[CONFIGURATION]\r\nTitle=Studio\r\n", 0644, false, 0,
         QStringLiteral("open to other users (mode 0644) until this save: now 0640, for its owner and group only (it "
                        "holds the passwords)"),
         "\r\nKVT Password=Nk{8G{z\r\n"},
        {"a link into a folder the user may not write", "[CONFIGURATION]\r\nTitle=Studio\r\n", 0600, true, 1, QString(),
         "\r\nTitle=Studio\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString settings = folder.filePath(QStringLiteral("tcpserve.ini"));
        const QString file = c.linkedAway ? elsewhere.filePath(QStringLiteral("cvn.ini")) : settings;
        writeFile(file, c.file);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);
        std::function<void()> childSetup;
        QString told = settings + QStringLiteral(": ") + c.told;
        if (c.linkedAway) {
            if (::geteuid() != 0) GTEST_SKIP() << "files cannot be given to another user here (not root)";
            ASSERT_TRUE(QFile::link(file, settings));
            // The service's folder and its file are nobody's; the folder the
            // link leads to is root's.
            for (const QString& path : {folder.path(), file})
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
            childSetup = AsNobody;
            told = QStringLiteral("cannot write ") + settings + QStringLiteral(": no new file can be made in ") +
                   elsewhere.path() + QStringLiteral(": Permission denied");
        }
        const CommandRun run = SetPassword(folder.path(), QStringLiteral("KVT"), "Mix4Bus\n", childSetup);
        if (run.status == 126) GTEST_SKIP() << "the test cannot change its user here";
        if (c.linkedAway && run.status == -1 && run.errors.isEmpty())
            GTEST_SKIP() << "the server cannot be run as nobody here (a folder above it is closed to others)";
        EXPECT_EQ(run.status, c.status) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count(QStringLiteral("cvn-server: ") + told + QLatin1Char('\n')), 1)
            << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains(QStringLiteral("Mix4Bus")));
        const QByteArray after = readFile(file);
        EXPECT_FALSE(after.contains('\0'));
        EXPECT_TRUE(after.contains(c.line)) << after.toStdString();
        if (c.status != 0) {
            EXPECT_EQ(after, c.file) << "nothing changed";
            EXPECT_TRUE(run.errors.endsWith(QStringLiteral("cvn-server: KVT Password not set: nothing changed\n")))
                << run.errors.toStdString();
        } else {
            EXPECT_EQ(ModeOf(file) & 0007u, 0u);
        }
    }
}
