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

}  // namespace

TEST(DemoClientScript, TakesAnInputToAnOutputOverASlowLink) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    const QString source = SourceFolder();
    ASSERT_FALSE(source.isEmpty());
    const QString script = source + QStringLiteral("/scripts/demo-client.py");
    const QString program = BuildFolder() + QStringLiteral("/cvn-server");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the server first";

    // The demonstration's own settings, on a port of the test's.
    QTemporaryDir folder;
    const quint16 clientPort = FreePort();
    QByteArray settings = readFile(source + QStringLiteral("/examples/demo/tcpserve.ini"));
    ASSERT_TRUE(settings.contains("TCP/IP Port=1250"));
    settings.replace("TCP/IP Port=1250", "TCP/IP Port=" + QByteArray::number(clientPort));
    QFile ini(folder.filePath(QStringLiteral("tcpserve.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(settings);
    ini.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(program, {QStringLiteral("--app-folder"), folder.path(), QStringLiteral("--headless")});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, clientPort);
            return probe.waitForConnected(200);
        },
        10000))
        << server.readAll().toStdString();

    // About 3 KB a second: the tables and the map take several seconds.
    DribblingRelay relay(clientPort, 30, 10);
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(python, {script, QStringLiteral("--port"), QString::number(relay.port()), QStringLiteral("--input"),
                          QStringLiteral("5"), QStringLiteral("--output"), QStringLiteral("12"),
                          QStringLiteral("--timeout"), QStringLiteral("30")});
    ASSERT_TRUE(client.waitForStarted(5000));
    const bool ended = PumpUntil([&] { return client.state() == QProcess::NotRunning; }, 60000);
    const QString said = QString::fromLocal8Bit(client.readAll());
    if (!ended) client.kill();
    EXPECT_TRUE(ended) << said.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("take: output 12 now fed by input(s) [5]"))) << said.toStdString();
    EXPECT_TRUE(said.trimmed().endsWith(QStringLiteral("OK"))) << said.toStdString();

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
    if (server.state() != QProcess::NotRunning) server.kill();
}
