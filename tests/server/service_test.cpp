// The program run as a service manager runs it: headless, in a fresh
// program folder, its standard error kept apart (the journal). Each test
// makes the fault from outside: a client port held by another socket, a
// switcher address with no listener, settings values it cannot take, a
// program folder it may not write, a file-size limit.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/console_connections.h"
#include "server/startup.h"
#include "storage/log_files.h"
#include "support/client_messages.h"
#include "support/loopback_peer.h"
#include "support/pty_pair.h"
#include "support/service_process.h"
#include "support/test_support.h"

TEST(Service, HeadlessWithItsClientPortHeldItSaysWhyAndExitsNonZero) {
    enum class Run { Headless, NoDisplay, Window };
    for (const Run run : {Run::Headless, Run::NoDisplay, Run::Window}) {
        SCOPED_TRACE(run == Run::Headless ? "--headless" : run == Run::NoDisplay ? "no display" : "with a window");
        QTcpServer occupant;
        ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
        Service s;
        s.settings[QStringLiteral("TCP/IP Port")] = QString::number(occupant.serverPort());
        // The window's platform is named (the tests' offscreen one); without
        // a display none is, and the README's first command has no option.
        if (run == Run::NoDisplay)
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                s.environment.remove(QLatin1String(name));
        ASSERT_TRUE(s.start(run == Run::Headless));
        const QString firstLine = QStringLiteral("Error opening IP Port.  Port ") +
                                  QString::number(occupant.serverPort()) + QStringLiteral(" may already be in use.");
        if (run == Run::Window) {
            // The box waits for the operator; the program stays, as it did.
            EXPECT_FALSE(s.process.waitForFinished(1500));
            EXPECT_EQ(s.stop(), 0);
            EXPECT_FALSE(s.errors().contains(QStringLiteral("no display")));
            continue;
        }
        ASSERT_TRUE(s.process.waitForFinished(10000)) << "a server that serves nothing ends";
        EXPECT_EQ(s.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(s.process.exitCode(), 2);
        const QString errors = s.errors();
        // Every line is the program's own, the first one too.
        EXPECT_TRUE(errors.startsWith(QStringLiteral("cvn-server: CVN Server Module: program folder ") +
                                      QDir(s.folder.path()).absolutePath() + QStringLiteral("/\n")))
            << errors.toStdString();
        for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QStringLiteral("cvn-server: "))) << line.toStdString();
        EXPECT_EQ(
            errors.contains(QStringLiteral("\ncvn-server: no display: running without a window, as with --headless\n")),
            run == Run::NoDisplay)
            << errors.toStdString();
        // The box is one line of its own.
        EXPECT_TRUE(errors.contains(QStringLiteral("\ncvn-server: IP Error: ") + firstLine +
                                    QStringLiteral(" Please verify this IP Port is available and restart the Server "
                                                   "Module or select another IP Port from the setup screen.\n")))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("cvn-server: no client port: exiting with status 2")));
        EXPECT_TRUE(s.file(QStringLiteral("Errorlog.txt"))
                        .contains(QStringLiteral("IP Error                            ") + firstLine +
                                  QStringLiteral(" Please verify this IP Port is available and restart the Server "
                                                 "Module or select another IP Port from the setup screen.")))
            << s.file(QStringLiteral("Errorlog.txt")).toStdString();
        EXPECT_FALSE(s.file(QStringLiteral("tcpserve.ini")).contains(QStringLiteral("Demo Mode")))
            << "the settings are not written back: nothing ran that could change them";
    }
}

TEST(Service, APortTheServiceUserMayNotOpenIsToldWithTheSystemsReason) {
    // Ports below this one need a privilege the service's user lacks.
    const int unprivileged =
        readFile(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start")).trimmed().toInt();
    const QString privileged = QString::number(unprivileged - 1);
    const QString verifyIP = QStringLiteral(
        " Please verify this IP Port is available and restart the Server Module or "
        "select another IP Port from the setup screen.");
    struct Case {
        const char* name;
        std::map<QString, QString> settings;
        QString box;     // the box's line on standard error (or the line that stands for it)
        QString outage;  // a line beside it ("" none)
        int exitStatus;  // -1: it keeps serving
    } cases[] = {
        {"client port",
         {{QStringLiteral("TCP/IP Port"), privileged}},
         QStringLiteral("IP Error: Error opening IP Port.  Port ") + privileged +
             QStringLiteral(": Permission denied.") + verifyIP,
         QString(),
         2},
        // The port's outage line alone: a box besides would say it twice.
        {"QLT port",
         {{QStringLiteral("Console IP Port"), privileged}},
         QStringLiteral("Console Socket Error: QLT commands port ") + privileged +
             QStringLiteral(" cannot be opened: Permission denied"),
         QString(),
         -1},
        {"serial device of another user",
         {{QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
          {QStringLiteral("Serial Port"), QStringLiteral("9")}},
         QStringLiteral(
             "Serial Error: Error opening Serial Port.  Com 9: Permission denied. Please verify this port is "
             "available and restart the Server Module or select another port from the setup screen."),
         QStringLiteral("Serial Error: Switcher serial port Com 9 ("),
         -1},
    };
    if (unprivileged <= 1) GTEST_SKIP() << "every port may be opened by every user here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair serial;
        Service s;
        QFile::setPermissions(s.folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther);
        for (const auto& [key, value] : c.settings) s.settings[key] = value;
        if (s.settings[QStringLiteral("Server Mode")] == QStringLiteral("Serial Mode")) {
            // A pseudo-terminal of root's, as a serial device of the dialout
            // group is to a user outside it.
            ASSERT_TRUE(serial.start()) << "socat is needed for the serial link";
            ASSERT_TRUE(QFile::setPermissions(serial.portDevice, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            s.environment.insert(QStringLiteral("CVN_COM9"), serial.portDevice);
        }
        s.childSetup = AsNobody;
        if (!s.start()) GTEST_SKIP() << "the server cannot be run as nobody here";
        if (c.exitStatus >= 0) {
            ASSERT_TRUE(s.process.waitForFinished(10000));
            if (s.process.exitCode() == 126) GTEST_SKIP() << "the test cannot change its user here";
            EXPECT_EQ(s.process.exitCode(), c.exitStatus);
        } else {
            if (!s.waitForError(c.box) && s.process.exitCode() == 126)
                GTEST_SKIP() << "the test cannot change its user";
            ASSERT_TRUE(s.errors().contains(c.box)) << s.errors().toStdString();
            EXPECT_TRUE(s.client()) << "it goes on serving";
            EXPECT_EQ(s.stop(), 0);
        }
        const QString errors = s.errors();
        EXPECT_EQ(errors.count(QStringLiteral("cvn-server: ") + c.box + QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("may already be in use"))) << "the reason is a permission";
        EXPECT_FALSE(errors.contains(QStringLiteral("may not exist")));
        if (!c.outage.isEmpty()) {
            EXPECT_TRUE(errors.contains(QStringLiteral("cvn-server: ") + c.outage)) << errors.toStdString();
        }
    }
}

TEST(Service, HeadlessTellsWhatItReplacedAndWhatItCannotReachOnceAndKeepsServing) {
    Service s;
    s.settings[QStringLiteral("Stay On Top")] = QStringLiteral("maybe");
    s.settings[QStringLiteral("Maintain Error Log")] = QStringLiteral("Yes");
    ASSERT_TRUE(s.start());
    const QString unreachable = QStringLiteral("Switcher 127.0.0.1 port ") + QString::number(s.switcherPort) +
                                QStringLiteral(" cannot be reached: Connection refused");
    const QString replaced = QStringLiteral("Stay On Top: \"maybe\" read, \"No\" used");

    auto first = s.client();
    ASSERT_TRUE(first) << s.errors().toStdString();
    ASSERT_TRUE(s.waitForError(unreachable)) << s.errors().toStdString();
    auto second = s.client();
    EXPECT_TRUE(second) << "it goes on serving";
    EXPECT_EQ(s.stop(), 0);

    const QString errors = s.errors();
    EXPECT_EQ(errors.count(QStringLiteral("cvn-server: Connection Error: ") + unreachable), 1) << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("cvn-server: tcpserve.ini: ") + replaced), 1);
    const QString errorLog = s.file(QStringLiteral("Errorlog.txt"));
    EXPECT_EQ(errorLog.count(unreachable), 1) << errorLog.toStdString();
    EXPECT_EQ(errorLog.count(replaced), 1);
}

TEST(Service, AProgramFolderItMayNotWriteIsToldOncePerFileAndServingGoesOn) {
    Service s;
    // The service's user may read the folder and its settings, not write
    // them (the folder belongs to root).
    QFile::setPermissions(s.folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
    s.childSetup = AsNobody;
    ASSERT_TRUE(WriteSettingsFile(s.path(QStringLiteral("tcpserve.ini")), s.settings));
    QFile::setPermissions(s.path(QStringLiteral("tcpserve.ini")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    if (!s.start() || !s.process.waitForStarted(1000)) GTEST_SKIP() << "the server cannot be run as nobody here";
    auto first = s.client();
    if (!first && s.process.state() != QProcess::Running && s.process.exitCode() == 126)
        GTEST_SKIP() << "the test cannot change its user here";
    ASSERT_TRUE(first) << s.errors().toStdString();

    const QString errorLog = s.path(QStringLiteral("Errorlog.txt"));
    const QString eventLog = s.path(QStringLiteral("Eventlog.txt"));
    // The switcher's outage is an error-log line; the clients' ends are
    // event lines.
    ASSERT_TRUE(s.waitForError(QStringLiteral("cannot write ") + errorLog)) << s.errors().toStdString();
    first.reset();
    auto second = s.client();
    ASSERT_TRUE(second) << "it goes on serving";
    second.reset();
    ASSERT_TRUE(s.waitForError(QStringLiteral("cannot write ") + eventLog));
    EXPECT_TRUE(s.client());
    EXPECT_EQ(s.stop(), 0);

    const QString errors = s.errors();
    // The settings file is written beside itself and renamed over: the
    // folder that refuses the new file is named.
    const QString settingsLine = s.path(QStringLiteral("tcpserve.ini")) +
                                 QStringLiteral(": no new file can be made in ") + s.folder.path() +
                                 QStringLiteral(": Permission denied");
    for (const QString& line : {errorLog + QStringLiteral(": Permission denied"),
                                eventLog + QStringLiteral(": Permission denied"), settingsLine})
        EXPECT_EQ(errors.count(QStringLiteral("cvn-server: cannot write ") + line), 1) << line.toStdString() << "\n"
                                                                                       << errors.toStdString();
    EXPECT_FALSE(QFile::exists(eventLog));
}

TEST(Service, LogsBeyondTheFileSizeLimitAreToldAndToldAgainWhenTheyAreWritten) {
    Service s;
    s.settings[QStringLiteral("Maximum Log File Size")] = QStringLiteral("0");  // the log never rotates
    // Consoles come and go on the QLT port: each writes its lines at once.
    const quint16 consolePort = FreePort();
    s.settings[QStringLiteral("Enable QLT IP Port")] = QStringLiteral("Yes");
    s.settings[QStringLiteral("Console IP Port")] = QString::number(consolePort);
    s.childSetup = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 2000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    ASSERT_TRUE(s.start());
    const auto consoleComesAndGoes = [&] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            try {
                LoopbackPeer console(consolePort);
                return console.receiveAtLeast(17);
            } catch (const std::runtime_error&) {
                QThread::msleep(20);  // the port opens a moment after the client port
            }
        }
        return false;
    };
    const QString eventLog = s.path(QStringLiteral("Eventlog.txt"));
    const QString tooLarge =
        QStringLiteral("cvn-server: cannot write ") + eventLog + QStringLiteral(": File too large");

    // Every console that comes and goes writes event lines.
    for (int i = 0; i < 100 && !s.errors().contains(tooLarge); ++i) {
        ASSERT_TRUE(consoleComesAndGoes()) << i << " " << s.errors().toStdString();
        s.process.waitForReadyRead(20);
    }
    ASSERT_TRUE(s.waitForError(tooLarge)) << s.errors().toStdString();
    EXPECT_LE(QFileInfo(eventLog).size(), 2000);
    // The line the limit cut is not left half written: every line is whole.
    const QByteArray events = readFile(eventLog);
    EXPECT_TRUE(events.endsWith("\r\n"));
    const QList<QByteArray> entries = events.split('\n').mid(12);
    for (const QByteArray& line : entries.mid(0, entries.size() - 1))
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^\\d+/\\d+/\\d{4} \\d+:\\d\\d:\\d\\d [AP]M +127\\.0\\.0\\.1 +\\S.*\r$"))
                .match(QString::fromLatin1(line))
                .hasMatch())
            << line.toStdString();
    auto more = s.client();
    EXPECT_TRUE(more) << "it goes on serving";
    more.reset();

    // Someone moves the full log away: the server notices within a second,
    // and its next line starts the file afresh.
    ASSERT_TRUE(QFile::rename(eventLog, s.path(QStringLiteral("Eventlog.old"))));
    QThread::msleep(1100);
    ASSERT_TRUE(consoleComesAndGoes());
    ASSERT_TRUE(s.waitForError(QStringLiteral("cvn-server: ") + eventLog + QStringLiteral(" written again")))
        << s.errors().toStdString();
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.errors().count(tooLarge), 1) << s.errors().toStdString();
    EXPECT_TRUE(QFile::exists(eventLog));
    // The error log tells of the episode once, not at every line it lost
    // nor at every attempt at a line, with the system's reason.
    const QString errorLog = s.file(QStringLiteral("Errorlog.txt"));
    EXPECT_EQ(errorLog.count(QStringLiteral("Retry")), 1) << errorLog.toStdString();
    EXPECT_EQ(errorLog.count(QStringLiteral("Retry: Error # 75 - File too large")), 1);
    EXPECT_EQ(errorLog.count(QStringLiteral("Error Logging IP Message: Error # 75 - File too large")), 1);
}

namespace {

// The soft and hard limits on open descriptors of a running process.
std::pair<qint64, qint64> OpenFileLimits(qint64 pid) {
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
        if (!line.startsWith("Max open files")) continue;
        const QList<QByteArray> words = line.mid(14).simplified().split(' ');
        if (words.size() >= 2) return {words[0].toLongLong(), words[1].toLongLong()};
    }
    return {-1, -1};
}

// A child setup that gives the program these limits on open descriptors.
std::function<void()> WithOpenFileLimits(rlim_t soft, rlim_t hard) {
    return [soft, hard] {
        const rlimit limit{soft, hard};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    };
}

// Raises this process's own soft limit to at least `wanted` descriptors;
// false when its hard limit is lower.
bool AtLeastDescriptors(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Whether the server greets a new connection (false when it closes it).
bool Greeted(LoopbackPeer& c) {
    PumpUntil([&] {
        c.readAvailable();
        return c.received().size() >= 5 || c.closedByServer();
    });
    return c.received().size() >= 5;
}

}  // namespace

TEST(Service, TheOpenFileLimitIsRaisedForAFullClientTable) {
    constexpr int kClients = 1030;
    if (!AtLeastDescriptors(kClients + 256)) GTEST_SKIP() << "this process cannot hold the clients";
    Service s;
    // A service manager's usual limits: 1024, with a higher hard limit.
    s.childSetup = WithOpenFileLimits(1024, 8192);
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<LoopbackPeer>> served;
    served.push_back(s.client());
    ASSERT_TRUE(served.back()) << s.errors().toStdString();
    const auto [soft, hard] = OpenFileLimits(s.process.processId());
    EXPECT_EQ(soft, kMaxClientSlots + 2 * kMaxConsoleSlots + kDescriptorsBesideConnections);
    EXPECT_EQ(hard, 8192);

    // Every slot of the client table is served; beyond it, connections are
    // refused (the table is full, not the descriptors): each client served
    // logs in, so none gives way to the next.
    int refused = 0;
    const auto logIn = [](LoopbackPeer& c) { c.send(ConnectionType(ctAutomation)); };
    logIn(*served.back());
    for (int i = 1; i < kClients; ++i) {
        if (static_cast<int>(served.size()) == kMaxClientSlots) {
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return s.file(QStringLiteral("Eventlog.txt")).count(QStringLiteral("Automation Connection")) ==
                           kMaxClientSlots;
                },
                20000))
                << "every client served has logged in";
        }
        auto c = std::make_unique<LoopbackPeer>(s.clientPort);
        if (Greeted(*c)) {
            logIn(*c);
            served.push_back(std::move(c));
        } else {
            EXPECT_TRUE(c->closedByServer());
            ++refused;
        }
    }
    EXPECT_EQ(served.size(), static_cast<size_t>(kMaxClientSlots));
    EXPECT_EQ(refused, kClients - kMaxClientSlots);
    served.clear();
    EXPECT_EQ(s.stop(), 0);
    // One line for the episode, and its count once the clients have gone
    // and the server stopped.
    EXPECT_EQ(s.file(QStringLiteral("Eventlog.txt")).count(QStringLiteral("Client Connection Refused - Table Full")),
              2);
    EXPECT_EQ(s.file(QStringLiteral("Eventlog.txt"))
                  .count(QStringLiteral("Repeated %1 More Times: Client Connection Refused - Table Full")
                             .arg(kClients - kMaxClientSlots - 1)),
              1);
    EXPECT_FALSE(s.errors().contains(QStringLiteral("Open File Limit"))) << s.errors().toStdString();
    EXPECT_FALSE(s.errors().contains(QStringLiteral("no file descriptor left")));
}

TEST(Service, AHardLimitTooLowForAFullClientTableIsToldAtTheStartAndHoldsTrue) {
    constexpr int kHardLimit = 1000;
    if (!AtLeastDescriptors(kHardLimit + 256)) GTEST_SKIP() << "this process cannot hold the clients";
    Service s;
    s.settings[QStringLiteral("Maintain Error Log")] = QStringLiteral("Yes");
    s.childSetup = WithOpenFileLimits(256, kHardLimit);
    ASSERT_TRUE(s.start());
    // "Open File Limit: 1000 descriptors: <n> of 1024 clients can be served"
    const QRegularExpression told(
        QStringLiteral("cvn-server: Open File Limit: 1000 descriptors: (\\d+) of 1024 clients "
                       "can be served\n"));
    ASSERT_TRUE(s.waitForError(QStringLiteral(" clients can be served\n"))) << s.errors().toStdString();
    const QRegularExpressionMatch match = told.match(s.errors());
    ASSERT_TRUE(match.hasMatch()) << s.errors().toStdString();
    const int servable = match.captured(1).toInt();
    EXPECT_EQ(OpenFileLimits(s.process.processId()).first, kHardLimit) << "raised as far as it goes";
    ASSERT_TRUE(s.waitForError(QStringLiteral("cannot be reached"))) << "the switcher's outage has its log lines";

    // Clients until the server has no descriptor left for the next: at least
    // as many as it said, and at most the descriptors it keeps for what it
    // has not opened yet beside (the four logs, a file being written, the
    // switcher's socket between two attempts) more.
    std::vector<std::unique_ptr<LoopbackPeer>> served;
    std::unique_ptr<LoopbackPeer> refused;
    while (static_cast<int>(served.size()) < kHardLimit) {
        auto c = std::make_unique<LoopbackPeer>(s.clientPort);
        if (!Greeted(*c)) {
            refused = std::move(c);
            break;
        }
        served.push_back(std::move(c));
    }
    ASSERT_TRUE(refused) << "the limit was never reached";
    EXPECT_GE(static_cast<int>(served.size()), servable);
    EXPECT_LE(static_cast<int>(served.size()), servable + 6);
    ASSERT_TRUE(s.waitForError(QStringLiteral("no file descriptor left")));
    served.clear();
    EXPECT_EQ(s.stop(), 0);

    const QString errorLog = s.file(QStringLiteral("Errorlog.txt"));
    EXPECT_TRUE(errorLog.contains(QStringLiteral("Open File Limit").leftJustified(36) +
                                  QStringLiteral("1000 descriptors: ") + QString::number(servable) +
                                  QStringLiteral(" of 1024 clients can be served")))
        << errorLog.toStdString();
    // The refused connection is named by its peer.
    const QString eventLog = s.file(QStringLiteral("Eventlog.txt"));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("[AP]M +127\\.0\\.0\\.1 +Client Connection Refused - No Descriptors Left\r\n"))
                    .match(eventLog)
                    .hasMatch())
        << eventLog.toStdString();
}

TEST(Service, WithNoDescriptorLeftTheErrorLogStillTellsAndStandardErrorSaysSoOnce) {
    Service s;
    s.settings[QStringLiteral("Maintain Error Log")] = QStringLiteral("Yes");
    s.childSetup = WithOpenFileLimits(128, 128);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForError(QStringLiteral("cannot be reached"))) << s.errors().toStdString();
    // The error log is moved away (as a log rotation does): its next line
    // needs a new descriptor.
    const QString errorLog = s.path(QStringLiteral("Errorlog.txt"));
    ASSERT_TRUE(QFile::rename(errorLog, s.path(QStringLiteral("Errorlog.old"))));

    // Clients until the server has no descriptor left for the next.
    std::vector<std::unique_ptr<LoopbackPeer>> clients;
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<LoopbackPeer>(s.clientPort);
        if (!Greeted(*c)) break;
        clients.push_back(std::move(c));
    }
    ASSERT_LT(clients.size(), 200u);
    ASSERT_TRUE(s.waitForError(QStringLiteral("cvn-server: no file descriptor left (open file limit 128)")))
        << s.errors().toStdString();

    // Three logins with a wrong check byte: three error-log lines.
    ASSERT_GE(clients.size(), 3u);
    for (int i = 0; i < 3; ++i) clients[static_cast<size_t>(i)]->send(bytes({0x81, 0x78, 0x00, 0x77, 0xFF}));
    QElapsedTimer waited;
    waited.start();
    while (s.file(QStringLiteral("Errorlog.txt")).count(QStringLiteral("KVT Check Sum Error")) < 3 &&
           waited.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(s.file(QStringLiteral("Errorlog.txt")).count(QStringLiteral("KVT Check Sum Error")), 3)
        << s.file(QStringLiteral("Errorlog.txt")).toStdString();

    // Clients leave: descriptors are free again, told with the next line the
    // logs write (closes before a login are one line per episode, and theirs
    // came while none was free).
    clients.clear();
    // A connection that comes while the server still works off the closes
    // finds no descriptor yet and is refused: the next one is served.
    bool served = false;
    waited.restart();
    while (!served && waited.elapsed() < 20000) served = s.loggedInClient() != nullptr;
    EXPECT_TRUE(served) << "it goes on serving";
    EXPECT_TRUE(s.waitForError(QStringLiteral("cvn-server: file descriptors available again")))
        << s.errors().toStdString();
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.errors().count(QStringLiteral("no file descriptor left")), 1) << s.errors().toStdString();
}

TEST(Service, HeadlessAConsolePortHeldByAnotherProgramIsToldOnceWithItsReasonAndTakenWhenFree) {
    // Demonstration mode: the state counts as complete at once, so a port
    // is tried again every second. The other console port is closed.
    struct Case {
        const char* name;
        const char* portKey;
        const char* enableKey;
        QByteArray greeting;  // what a console connecting to it receives first
    } cases[] = {
        {"QLT commands", "Console IP Port", "Enable QLT IP Port", QByteArrayLiteral("Login Sucessful\r\n")},
        {"Logitek Console", "Logitek IP Port", "Enable Logitek IP Port",
         bytes({0xBC, 0x00, 0x00, 0x02, 0x02, 0xF9, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto occupant = std::make_unique<QTcpServer>();
        ASSERT_TRUE(occupant->listen(QHostAddress::AnyIPv4, 0));
        const quint16 port = occupant->serverPort();
        Service s;
        s.settings[QStringLiteral("Demo Mode")] = QStringLiteral("Yes");
        s.settings[QLatin1String(c.enableKey)] = QStringLiteral("Yes");
        s.settings[QLatin1String(c.portKey)] = QString::number(port);
        ASSERT_TRUE(s.start());
        const QString portText = QLatin1String(c.name) + QStringLiteral(" port ") + QString::number(port);
        const QString taken = QStringLiteral("cvn-server: Console Socket Error: ") + portText +
                              QStringLiteral(" cannot be opened: Address already in use");
        ASSERT_TRUE(s.waitForError(taken)) << s.errors().toStdString();
        EXPECT_TRUE(s.client()) << "the clients are served";
        EXPECT_FALSE(s.process.waitForFinished(2500)) << "it keeps running while the port is held";

        occupant.reset();
        const QString open =
            QStringLiteral("cvn-server: Console Socket Error: ") + portText + QStringLiteral(" is open");
        ASSERT_TRUE(s.waitForError(open)) << s.errors().toStdString();
        LoopbackPeer console(port);
        EXPECT_TRUE(console.receiveAtLeast(c.greeting.size()));
        EXPECT_TRUE(console.received().startsWith(c.greeting)) << console.received().toHex().toStdString();
        EXPECT_EQ(s.stop(), 0);

        const QString errors = s.errors();
        EXPECT_EQ(errors.count(taken), 1) << errors.toStdString();
        EXPECT_EQ(errors.count(open), 1);
        EXPECT_FALSE(errors.contains(QStringLiteral("Port 0 "))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("IP Error"))) << "one line an outage, no box besides";
        const QString errorLog = s.file(QStringLiteral("Errorlog.txt"));
        EXPECT_EQ(errorLog.count(QStringLiteral("cannot be opened: Address already in use")), 1)
            << errorLog.toStdString();
        EXPECT_FALSE(errorLog.contains(QStringLiteral("Error # 70"))) << "neither the wrong reason nor a line a second";
        EXPECT_FALSE(errorLog.contains(QStringLiteral("may already be in use")));
    }
}

// Settings the service's user may not read (root's, 0600, as a root run of
// the server leaves them) and settings that are not there: standard error
// names the file once, with the system's reason, and the defaults are used;
// the error log keeps its documented line, with the right number.
TEST(Service, SettingsItCannotReadOrDoesNotFindAreToldOnStandardError) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "root's, 0600");
        Service s;
        const QString settings = s.path(QStringLiteral("tcpserve.ini"));
        s.writeSettings = false;
        if (!missing) {
            ASSERT_TRUE(WriteSettingsFile(settings, s.settings));
            ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        // The folder is the service user's to write (its logs).
        ASSERT_TRUE(QFile::setPermissions(s.folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                               QFileDevice::WriteOther | QFileDevice::ExeOther));
        s.childSetup = [] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
        };
        // A build in a folder only root may enter cannot be run as nobody.
        if (!s.start()) GTEST_SKIP() << "the server cannot be run as nobody here";
        const QString line = missing
                                 ? settings + QStringLiteral(
                                                  " not found: the server runs on the default settings and writes the "
                                                  "file when it stops")
                                 : QStringLiteral("cannot read ") + settings +
                                       QStringLiteral(
                                           ": Permission denied: the server runs on the default settings and leaves "
                                           "the file as it is");
        const bool told = s.waitForError(QStringLiteral("cvn-server: ") + line + QLatin1Char('\n'));
        if (!told && s.process.state() != QProcess::Running && s.process.exitCode() == 126)
            GTEST_SKIP() << "the test cannot change its user here";
        EXPECT_TRUE(told) << s.errors().toStdString();
        // The defaults' client port may be taken on this machine: the
        // server then ends by itself.
        const bool stopped = s.process.state() == QProcess::Running && s.stop() == 0;
        s.process.waitForFinished(10000);
        const QString errors = s.errors();
        EXPECT_EQ(errors.count(line), 1) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("Path/File access error")));
        if (!missing) {
            // The file is left as it was: the stop cannot write it either.
            if (stopped) {
                EXPECT_TRUE(errors.contains(QStringLiteral("cannot write ") + settings +
                                            QStringLiteral(": Permission denied")));
            }
            EXPECT_TRUE(
                s.file(QStringLiteral("Errorlog.txt"))
                    .contains(QStringLiteral("Error Reading tcpserve.ini file: Error # 70 - Permission denied")))
                << s.file(QStringLiteral("Errorlog.txt")).toStdString();
        }
    }
}

namespace {

// A client frame: command byte, data, the 7-bit sum of the data, 0xFF.
QByteArray ClientFrame(quint8 command, const QByteArray& data) {
    int sum = 0;
    for (const char b : data) sum += static_cast<quint8>(b);
    return QByteArray(1, static_cast<char>(command)) + data + char(sum & 0x7F) + '\xFF';
}

// The password request the server sends a client that must give one.
const QByteArray kPasswordRequest("\xF2\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\xFF", 13);

}  // namespace

// A password typed into tcpserve.ini is taken for its stored (shifted) form
// and never matches; --set-password writes the stored form from standard
// input, and a router-control client that gives the password typed is
// admitted. The password is on no command line and in no line written.
TEST(Service, APasswordSetFromStandardInputIsThePasswordAClientGives) {
    Service s;
    s.settings[QStringLiteral("Demo Mode")] = QStringLiteral("Yes");  // ready without a switcher
    const QString settings = s.path(QStringLiteral("tcpserve.ini"));
    ASSERT_TRUE(WriteSettingsFile(settings, s.settings));
    ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QProcess set;
    set.start(ServerProgram(), {QStringLiteral("--app-folder"), s.folder.path(), QStringLiteral("--set-password"),
                                QStringLiteral("KVT")});
    ASSERT_TRUE(set.waitForStarted(5000));
    set.write("Mix4Bus\n");
    set.closeWriteChannel();
    ASSERT_TRUE(set.waitForFinished(10000));
    EXPECT_EQ(set.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(set.readAllStandardError()),
              QStringLiteral("cvn-server: KVT Password set in ") + settings + QLatin1Char('\n'));
    EXPECT_TRUE(readFile(settings).contains("\r\nKVT Password=Nk{8G{z\r\n")) << readFile(settings).toStdString();
    EXPECT_TRUE(readFile(settings).contains("\r\nDemo Mode=Yes\r\n")) << "the other settings stay";

    s.writeSettings = false;
    ASSERT_TRUE(s.start());
    struct Case {
        QByteArray password;
        bool admitted;
    };
    // The stored form itself, as an operator who typed the password into the
    // file would see it, is no password.
    for (const Case& c : {Case{"Nk{8G{z", false}, Case{"Mix4Bus", true}}) {
        SCOPED_TRACE(c.password.toStdString());
        auto client = s.client();
        ASSERT_TRUE(client) << s.errors().toStdString();
        client->send(ClientFrame(0x81, QByteArray("\x78\x00", 2)));  // router control
        ASSERT_TRUE(PumpUntil([&] {
            client->readAvailable();
            return client->received().contains(kPasswordRequest);
        }));
        client->send(ClientFrame(0x80, QByteArray(1, '\0') + char(c.password.size()) + c.password));
        if (c.admitted) {
            // Admitted: its poll is answered (ready or not yet).
            client->send(QByteArray("\xF5"));
            EXPECT_TRUE(PumpUntil([&] {
                client->readAvailable();
                const QByteArray after = client->received().mid(client->received().indexOf(kPasswordRequest) + 13);
                return after.contains('\xF4') || after.contains('\xF1');
            })) << client->received().toHex(' ').toStdString();
        } else {
            // Refused: asked again.
            EXPECT_TRUE(PumpUntil([&] {
                client->readAvailable();
                return client->received().count(kPasswordRequest) == 2;
            }));
        }
    }
    EXPECT_EQ(s.stop(), 0);
    EXPECT_FALSE(s.errors().contains(QStringLiteral("Mix4Bus")));
    EXPECT_FALSE(s.file(QStringLiteral("Errorlog.txt")).contains(QStringLiteral("Mix4Bus")));
    EXPECT_TRUE(readFile(settings).contains("\r\nKVT Password=Nk{8G{z\r\n")) << "written back as it was";

    // A name that is no password setting, and no password on standard input,
    // change nothing.
    for (const QStringList& args : {QStringList{QStringLiteral("--set-password"), QStringLiteral("Title")},
                                    QStringList{QStringLiteral("--set-password"), QStringLiteral("Panel")}}) {
        QProcess refused;
        refused.start(ServerProgram(), QStringList{QStringLiteral("--app-folder"), s.folder.path()} + args);
        ASSERT_TRUE(refused.waitForStarted(5000));
        refused.closeWriteChannel();
        ASSERT_TRUE(refused.waitForFinished(10000));
        EXPECT_EQ(refused.exitCode(), 1) << refused.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(readFile(settings).contains("\r\nPanel Password=\r\n"));
}

// A password no client can send (a character outside printable ASCII, more
// characters than the one-byte length carries) and a password piped as
// UTF-16 are refused with their reason; the file stays as it was.
TEST(Service, APasswordNoClientCanSendIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        QByteArray input;
        int status;
        const char* told;
    };
    const QByteArray utf16le("\xFF\xFEM\0i\0x\0\r\0\n\0", 12);
    const Case cases[] = {
        {"a letter outside ASCII", QByteArray("p\xC3\xA4sswort\n"), 1, "a character a client cannot send"},
        {"128 letters", QByteArray(128, 'a') + '\n', 1, "longer than the 127 characters a client can send"},
        {"158 letters", QByteArray(158, 'a') + '\n', 1, "longer than the 127 characters a client can send"},
        {"UTF-16 with its mark", utf16le, 1, "standard input is UTF-16"},
        {"UTF-16 without a mark", QByteArray("M\0i\0x\0\n", 7), 1, "standard input is UTF-16"},
        {"127 letters", QByteArray(127, 'a') + '\n', 0, "KVT Password set in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString settings = folder.filePath(QStringLiteral("tcpserve.ini"));
        ASSERT_TRUE(WriteSettingsFile(settings, {{QStringLiteral("Title"), QStringLiteral("Studio")}}));
        const QByteArray before = readFile(settings);
        const CommandRun run = SetPassword(folder.path(), QStringLiteral("KVT"), c.input);
        EXPECT_EQ(run.status, c.status) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.told))) << run.errors.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(run.errors.contains(QStringLiteral("nothing changed"))) << run.errors.toStdString();
            EXPECT_EQ(readFile(settings), before);
        }
        EXPECT_FALSE(run.errors.contains(QStringLiteral("aaaa"))) << "the password is never written";
    }
}

// On a folder without settings the command says that it made the file.
TEST(Service, APasswordSetWhereNoSettingsAreSaysTheFileWasCreated) {
    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("tcpserve.ini"));
    const CommandRun run = SetPassword(folder.path(), QStringLiteral("Panel"), "Mix4Bus\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, QStringLiteral("cvn-server: ") + settings +
                              QStringLiteral(" was not there: created with the default settings\ncvn-server: Panel "
                                             "Password set in ") +
                              settings + QLatin1Char('\n'));
    EXPECT_TRUE(readFile(settings).contains("\r\nTCP/IP Port=1250\r\n"));
}

// The usual log rotation: the log renamed away, then SIGHUP. The server goes
// on (a HUP ends nothing, and says so in one line); the next line begins a
// new log by its name.
TEST(Service, SIGHUPEndsNothingAndARenamedLogIsBegunAnew) {
    Service s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.client()) << s.errors().toStdString();  // a connection is an event line
    const QString log = s.path(QStringLiteral("Eventlog.txt"));
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(log); }));
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".1")));

    ASSERT_EQ(::kill(static_cast<pid_t>(s.process.processId()), SIGHUP), 0);
    const QString told = QStringLiteral("cvn-server: SIGHUP: nothing to reopen");
    ASSERT_TRUE(s.waitForError(told)) << s.errors().toStdString();
    EXPECT_FALSE(s.process.waitForFinished(1000)) << "a HUP ends nothing";
    ASSERT_TRUE(s.loggedInClient()) << "it still serves";
    EXPECT_TRUE(PumpUntil([&] { return QFile::exists(log); })) << "the next line begins the log by its name";
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.errors().count(told), 1) << s.errors().toStdString();
    EXPECT_FALSE(s.errors().contains(QStringLiteral("Server Module Exit")));
}

// A running server holds its program folder: a second server and
// --set-password on it are told which process holds it and change nothing;
// once it has stopped, the lock file it leaves holds nothing.
TEST(Service, ARunningServerHoldsItsProgramFolder) {
    Service s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.client()) << s.errors().toStdString();
    const QString settings = s.path(QStringLiteral("tcpserve.ini"));
    const QByteArray before = readFile(settings);
    const QString holder = QStringLiteral("is held by the running server, process ") +
                           QString::number(s.process.processId()) + QStringLiteral(" (cvn-server.lock)");

    QProcess second;
    second.start(ServerProgram(), {QStringLiteral("--app-folder"), s.folder.path(), QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second server ends at once";
    const QString secondErrors = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 1) << secondErrors.toStdString();
    EXPECT_TRUE(secondErrors.contains(holder)) << secondErrors.toStdString();
    EXPECT_FALSE(secondErrors.contains(QStringLiteral("may already be in use")));

    const CommandRun refused = SetPassword(s.folder.path(), QStringLiteral("KVT"), "Mix4Bus\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.errors.contains(holder)) << refused.errors.toStdString();
    EXPECT_TRUE(refused.errors.contains(QStringLiteral("nothing changed")));
    EXPECT_EQ(readFile(settings), before);
    EXPECT_TRUE(s.client()) << "the first server still serves";

    EXPECT_EQ(s.stop(), 0);
    ASSERT_TRUE(QFile::exists(s.path(QStringLiteral("cvn-server.lock"))));
    const CommandRun set = SetPassword(s.folder.path(), QStringLiteral("KVT"), "Mix4Bus\n");
    EXPECT_EQ(set.status, 0) << set.errors.toStdString();
    EXPECT_TRUE(readFile(settings).contains("\r\nKVT Password=Nk{8G{z\r\n"));
}

// Root sets a password in a folder shared with the service's group: the
// file keeps its owner, group and mode, so the service can still read it;
// a tcpserve.ini that is a symbolic link stays one.
TEST(Service, APasswordSetKeepsTheFilesOwnerGroupModeAndLink) {
    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("tcpserve.ini"));
    ASSERT_TRUE(WriteSettingsFile(settings, {{QStringLiteral("Title"), QStringLiteral("Studio")}}));
    const QByteArray name = QFile::encodeName(settings);
    if (::geteuid() != 0 || ::chown(name.constData(), 0, kNobody) != 0)
        GTEST_SKIP() << "the file cannot be given to another group here (not root)";
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    CommandRun run = SetPassword(folder.path(), QStringLiteral("KVT"), "Mix4Bus\n");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("cvn.ini"));
    ASSERT_TRUE(QFile::rename(settings, target));
    ASSERT_TRUE(QFile::link(target, settings));
    run = SetPassword(folder.path(), QStringLiteral("Panel"), "Mix4Bus\n");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo(settings).isSymLink());
    EXPECT_TRUE(readFile(target).contains("\r\nPanel Password=Lgu0=ol\r\n")) << readFile(target).toStdString();
    EXPECT_TRUE(readFile(target).contains("\r\nKVT Password=Nk{8G{z\r\n"));
}
