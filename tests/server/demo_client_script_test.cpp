// scripts/demo-client.py against the program in demonstration mode, as a
// new user runs it, over a slow link: a relay that hands the server's bytes
// on a few at a time. The session then spans the server's keep-alive polls
// (0xF5, one a second), which arrive between the frames the script waits
// for; it must pass over them and still take its input to its output.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "support/loopback_peer.h"
#include "support/test_support.h"

namespace {

QString BuildFolder() { return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath(); }

// The source folder the build folder was configured from.
QString SourceFolder() {
    for (const QByteArray& line : readFile(BuildFolder() + QStringLiteral("/CMakeCache.txt")).split('\n'))
        if (line.startsWith("CMAKE_HOME_DIRECTORY:INTERNAL="))
            return QString::fromLocal8Bit(line.mid(line.indexOf('=') + 1).trimmed());
    return {};
}

// Passes one connection on to 127.0.0.1:target: what the client sends at
// once, what the server sends `step` bytes every `everyMs` milliseconds.
class DribblingRelay {
public:
    DribblingRelay(quint16 target, int step, int everyMs) : target_(target), step_(step) {
        listener_.listen(QHostAddress::LocalHost);
        QObject::connect(&listener_, &QTcpServer::newConnection, [this] { accept(); });
        pace_.setInterval(everyMs);
        QObject::connect(&pace_, &QTimer::timeout, [this] { dribble(); });
    }
    quint16 port() const { return listener_.serverPort(); }

private:
    void accept() {
        client_.reset(listener_.nextPendingConnection());
        server_ = std::make_unique<QTcpSocket>();
        QObject::connect(client_.get(), &QTcpSocket::readyRead, [this] { server_->write(client_->readAll()); });
        QObject::connect(server_.get(), &QTcpSocket::readyRead, [this] { held_ += server_->readAll(); });
        QObject::connect(client_.get(), &QTcpSocket::disconnected, [this] { server_->close(); });
        server_->connectToHost(QHostAddress::LocalHost, target_);
        pace_.start();
    }
    void dribble() {
        if (!client_ || held_.isEmpty()) return;
        client_->write(held_.left(step_));
        held_.remove(0, step_);
    }

    quint16 target_;
    int step_;
    QTcpServer listener_;
    std::unique_ptr<QTcpSocket> client_;
    std::unique_ptr<QTcpSocket> server_;
    QByteArray held_;
    QTimer pace_;
};

// The program, headless, on the settings of the demonstration with the given
// replacements and a client port of the test's; started once it listens.
struct ScriptServer {
    // files: more files of the program folder (name, content).
    explicit ScriptServer(const QList<std::pair<QByteArray, QByteArray>>& replacements = {},
                          const QList<std::pair<QString, QByteArray>>& files = {}) {
        const QString program = BuildFolder() + QStringLiteral("/cvn-server");
        if (!QFileInfo(program).isExecutable()) {
            ADD_FAILURE() << "build the server first";
            return;
        }
        QByteArray settings = readFile(SourceFolder() + QStringLiteral("/examples/demo/tcpserve.ini"));
        EXPECT_TRUE(settings.contains("TCP/IP Port=1250"));
        settings.replace("TCP/IP Port=1250", "TCP/IP Port=" + QByteArray::number(clientPort));
        for (const auto& [from, to] : replacements) {
            EXPECT_TRUE(settings.contains(from)) << from.toStdString();
            settings.replace(from, to);
        }
        QFile ini(folder.filePath(QStringLiteral("tcpserve.ini")));
        if (!ini.open(QIODevice::WriteOnly)) return;
        ini.write(settings);
        ini.close();
        for (const auto& [name, content] : files) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::WriteOnly)) return;
            file.write(content);
        }

        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("--app-folder"), folder.path(), QStringLiteral("--headless")});
        if (!process.waitForStarted(5000)) return;
        listening = PumpUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, clientPort);
                return probe.waitForConnected(200);
            },
            10000);
    }
    ~ScriptServer() {
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
    }

    QTemporaryDir folder;
    const quint16 clientPort = FreePort();
    QProcess process;
    bool listening = false;
};

// Runs the script with args until it ends (at most limitMs); what it said
// and its exit code (-1: it did not end).
struct ScriptRun {
    QString said;
    int exitCode = -1;
};
ScriptRun RunScript(const QStringList& args, int limitMs) {
    ScriptRun run;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(python, QStringList{SourceFolder() + QStringLiteral("/scripts/demo-client.py")} + args);
    if (!client.waitForStarted(5000)) return run;
    const bool ended = PumpUntil([&] { return client.state() == QProcess::NotRunning; }, limitMs);
    run.said = QString::fromLocal8Bit(client.readAll());
    if (!ended) {
        client.kill();
        client.waitForFinished();
        return run;
    }
    run.exitCode = client.exitCode();
    return run;
}

}  // namespace

TEST(DemoClientScript, TakesAnInputToAnOutputOverASlowLink) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "no python3";
    ASSERT_FALSE(SourceFolder().isEmpty());
    ScriptServer server;
    ASSERT_TRUE(server.listening) << server.process.readAll().toStdString();

    // About 3 KB a second: the tables and the map take several seconds.
    DribblingRelay relay(server.clientPort, 30, 10);
    const ScriptRun run = RunScript(
        {QStringLiteral("--port"), QString::number(relay.port()), QStringLiteral("--input"), QStringLiteral("5"),
         QStringLiteral("--output"), QStringLiteral("12"), QStringLiteral("--timeout"), QStringLiteral("30")},
        60000);
    EXPECT_EQ(run.exitCode, 0) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains(QStringLiteral("take: output 12 now fed by input(s) [5]"))) << run.said.toStdString();
    EXPECT_TRUE(run.said.trimmed().endsWith(QStringLiteral("OK"))) << run.said.toStdString();
}

// A server whose switcher never answers is never ready (it answers each poll
// with 0xF1): --timeout ends the script, with a line saying why.
TEST(DemoClientScript, ItsTimeoutEndsTheWaitForAServerThatNeverBecomesReady) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "no python3";
    ASSERT_FALSE(SourceFolder().isEmpty());
    const quint16 silent = FreePort();  // nobody listens there
    ScriptServer server({{"Demo Mode=Yes", "Demo Mode=No"},
                         {"Server Mode=Serial Mode\r\n", "Server Mode=IP Mode\r\n"},
                         {"Switcher IP Port=3001", "Switcher IP Port=" + QByteArray::number(silent)}});
    ASSERT_TRUE(server.listening) << server.process.readAll().toStdString();

    const ScriptRun run = RunScript({QStringLiteral("--port"), QString::number(server.clientPort),
                                     QStringLiteral("--timeout"), QStringLiteral("2")},
                                    20000);
    // Its own timeout ended it (the test's limit would leave it running,
    // -1), however long the interpreter took to start on a loaded machine.
    EXPECT_EQ(run.exitCode, 1) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains(QStringLiteral("timed out after 2 s for the server to become ready")))
        << run.said.toStdString();
}

// A small switcher (a DemoSetup.ini of 8 inputs and 4 outputs): the script
// checks its numbers against the sizes the labels and the map show and says
// what is wrong before it sends a take, instead of waiting for an answer
// that never comes; a number that is no channel (0, beyond 14 bits) is
// refused before it connects, instead of going out as another number.
TEST(DemoClientScript, ChecksItsNumbersAgainstTheSwitchersSizes) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "no python3";
    ASSERT_FALSE(SourceFolder().isEmpty());
    ScriptServer server({}, {{QStringLiteral("DemoSetup.ini"), "[SYSTEM]\r\nInputs=8\r\nOutputs=4\r\n"}});
    ASSERT_TRUE(server.listening) << server.process.readAll().toStdString();

    struct Case {
        const char* input;
        const char* output;
        int exitCode;
        QStringList said;
    };
    const Case cases[] = {
        {"5",
         "12",
         1,
         {"switcher: 8 inputs, 4 outputs", "output 12 is not on this switcher: it has 4 outputs (1 to 4)",
          "no take sent"}},
        {"9",
         "5",
         1,
         {"input 9 is not on this switcher: it has 8 inputs (1 to 8)",
          "output 5 is not on this switcher: it has 4 outputs (1 to 4)"}},
        {"8", "4", 0, {"take: output 4 now fed by input(s) [8]", "OK"}},
        {"0", "4", 2, {"argument --input: 0 is not a channel number: numbers are 1-based, 1 to 16383"}},
        {"5", "16384", 2, {"argument --output: 16384 is not a channel number"}},
        {"-1", "4", 2, {"argument --input: -1 is not a channel number"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--input ") + c.input + " --output " + c.output);
        const ScriptRun run =
            RunScript({QStringLiteral("--port"), QString::number(server.clientPort), QStringLiteral("--input"),
                       QString::fromLatin1(c.input), QStringLiteral("--output"), QString::fromLatin1(c.output),
                       QStringLiteral("--timeout"), QStringLiteral("30")},
                      60000);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.said.toStdString();
        for (const QString& line : c.said) EXPECT_TRUE(run.said.contains(line)) << run.said.toStdString();
        EXPECT_FALSE(run.said.contains(QStringLiteral("timed out"))) << run.said.toStdString();
        if (c.exitCode == 2) {
            EXPECT_FALSE(run.said.contains(QStringLiteral("switcher type")));  // never connected
        }
    }
}
