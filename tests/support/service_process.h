#pragma once
// The program run as a service manager runs it: headless, in a fresh
// program folder, its standard error kept apart (the journal); and
// cvn-server --set-password run as an operator runs it.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

#include "support/loopback_peer.h"
#include "support/test_support.h"

inline constexpr uid_t kNobody = 65534;

// A child setup that runs the program as nobody (a service's own user);
// the child ends with status 126 when it cannot change its user.
inline void AsNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
}

// The connection-type message of a router control, which logs in without a
// password.
inline const QByteArray kRouterControlLogin = QByteArray::fromHex("81780078ff");

struct Service {
    QTemporaryDir folder;
    quint16 clientPort = FreePort();
    quint16 switcherPort = FreePort();  // nothing listens there
    std::map<QString, QString> settings{
        {QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
        {QStringLiteral("TCP/IP Port"), QString::number(clientPort)},
        {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
        {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Switcher IP Port"), QString::number(switcherPort)},
        {QStringLiteral("Console IP Port"), QStringLiteral("0")},
        {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
        {QStringLiteral("Maintain Log File"), QStringLiteral("Yes")},
        {QStringLiteral("Stay On Top"), QStringLiteral("No")},
    };
    // Runs in the child before the program starts (a user, a limit).
    std::function<void()> childSetup;
    // Whether start() writes the settings above into the folder first.
    bool writeSettings = true;
    // The program's environment (the test's own by default).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
    QByteArray standardError;

    ~Service() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    bool start(bool headless = true) {
        if (writeSettings && !WriteSettingsFile(path(QStringLiteral("tcpserve.ini")), settings)) return false;
        process.setReadChannel(QProcess::StandardError);
        process.setProcessEnvironment(environment);
        if (childSetup) process.setChildProcessModifier(childSetup);
        QStringList args{QStringLiteral("--app-folder"), folder.path()};
        if (headless) args << QStringLiteral("--headless");
        process.start(ServerProgram(), args);
        return process.waitForStarted(5000);
    }
    QString errors() {
        standardError += process.readAllStandardError();
        return QString::fromLocal8Bit(standardError);
    }
    bool waitForError(const QString& text, int timeoutMs = 10000) {
        QElapsedTimer waited;
        waited.start();
        while (!errors().contains(text)) {
            if (waited.elapsed() > timeoutMs || process.state() != QProcess::Running) return errors().contains(text);
            process.waitForReadyRead(50);
        }
        return true;
    }
    // A client that has received the greeting (the connection-type request).
    std::unique_ptr<LoopbackPeer> client() {
        std::unique_ptr<LoopbackPeer> c;
        QElapsedTimer waited;
        waited.start();
        while (!c && waited.elapsed() < 10000 && process.state() == QProcess::Running) {
            try {
                c = std::make_unique<LoopbackPeer>(clientPort);
            } catch (const std::runtime_error&) {
                QThread::msleep(20);
            }
        }
        if (c && !c->receiveAtLeast(5)) c.reset();
        return c;
    }
    // A client (client()) that logs in, as a router control (which has no
    // password). A client that leaves without logging in is told once per
    // episode; this one's "Client Disconnect" is its own line, written once
    // the server sees the connection lost (at its next keep-alive) or at the
    // stop.
    std::unique_ptr<LoopbackPeer> loggedInClient() {
        auto c = client();
        if (c) c->send(kRouterControlLogin);
        return c;
    }
    // SIGTERM and the exit status (-1 when it does not end).
    int stop() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) return -1;
        errors();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString file(const QString& name) const { return QString::fromLatin1(readFile(path(name))); }
};

struct CommandRun {
    int status = -1;
    QString errors;
};

// cvn-server --set-password name on folder, input on standard input;
// childSetup (when given) runs in the child before the program starts (a
// user).
inline CommandRun SetPassword(const QString& folder, const QString& name, const QByteArray& input,
                              const std::function<void()>& childSetup = {}) {
    QProcess set;
    if (childSetup) set.setChildProcessModifier(childSetup);
    set.start(ServerProgram(), {QStringLiteral("--app-folder"), folder, QStringLiteral("--set-password"), name});
    if (!set.waitForStarted(5000)) return {};
    set.write(input);
    set.closeWriteChannel();
    if (!set.waitForFinished(10000)) return {};
    return {set.exitStatus() == QProcess::NormalExit ? set.exitCode() : -1,
            QString::fromLocal8Bit(set.readAllStandardError())};
}
