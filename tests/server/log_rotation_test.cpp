// Log rotation from outside while the server logs at a high rate: clients
// come and go (two event lines each) while the event log is renamed and at
// once compressed, by hand or by logrotate with `compress`. Every line is
// in the log or in one of its compressed copies. Real processes, real files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "support/service_process.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

constexpr int kConnections = 600;
constexpr int kRotations = 6;

// The event lines of every connection's end, in the log and every copy of
// it in the folder (compressed or not).
int DisconnectLines(const QString& folder) {
    int lines = 0;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Eventlog.txt*")}, QDir::Files)) {
        const QString path = folder + QLatin1Char('/') + name;
        QByteArray text = readFile(path);
        if (name.endsWith(QStringLiteral(".gz"))) {
            QProcess unzip;
            unzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
            if (!unzip.waitForFinished(10000)) return -1;
            text = unzip.readAllStandardOutput();
        }
        lines += static_cast<int>(text.count("Client Disconnect"));
    }
    return lines;
}

// Clients connect, take the greeting, log in and leave (the server serving
// already), at least kConnections of them and until rotate(n) has run
// kRotations times on another thread, spread over them, so that clients
// come and go through every rotation. Returns how many were served.
int RotateWhileClientsComeAndGo(Service& s, const std::function<void(int)>& rotate) {
    std::atomic<int> served{0};
    std::atomic<bool> rotated{false};
    std::thread rotator([&] {
        for (int n = 1; n <= kRotations; ++n) {
            while (served.load() < n * kConnections / (kRotations + 1))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rotate(n);
        }
        rotated.store(true);
    });
    try {
        while (served.load() < kConnections || !rotated.load()) {
            LoopbackPeer client(s.clientPort);
            if (!client.receiveAtLeast(5)) break;
            // It logs in: its close is a line of its own.
            client.send(kRouterControlLogin);
            served.fetch_add(1);
        }
    } catch (const std::runtime_error&) {
        // The server no longer accepts: the count says so.
    }
    const bool whole = rotated.load();
    served.fetch_add(kConnections);  // lets the rotator finish
    rotator.join();
    return whole ? served.load() - kConnections : -1;
}

}  // namespace

// The rename and the compression by hand: gzip started at once after the
// rename reads the renamed file and removes it.
TEST(RotationFromOutside, ALogRenamedAndCompressedAtOnceLosesNoLine) {
    if (QStandardPaths::findExecutable(QStringLiteral("gzip")).isEmpty()) GTEST_SKIP() << "no gzip here";
    Service s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.loggedInClient()) << s.errors().toStdString();  // one more connection: its line too
    const QString log = s.path(QStringLiteral("Eventlog.txt"));
    const int served = RotateWhileClientsComeAndGo(s, [&](int n) {
        const QString renamed = log + QLatin1Char('.') + QString::number(n);
        if (!QFile::exists(log) ||
            std::rename(QFile::encodeName(log).constData(), QFile::encodeName(renamed).constData()) != 0)
            return;
        const QByteArray command = "gzip -f '" + QFile::encodeName(renamed) + "'";
        [[maybe_unused]] const int status = std::system(command.constData());
    });
    ASSERT_GE(served, kConnections) << s.errors().toStdString();
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(DisconnectLines(s.folder.path()), served + 1);
    EXPECT_GE(QDir(s.folder.path()).entryList({QStringLiteral("Eventlog.txt.*.gz")}, QDir::Files).size(), 3);
}

// The operator's recipe: logrotate with compress, no delaycompress, no
// signal; logrotate forced to rotate while clients come and go.
TEST(RotationFromOutside, ALogrotateRecipeWithCompressLosesNoLine) {
    const QString logrotate = QStandardPaths::findExecutable(
        QStringLiteral("logrotate"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (logrotate.isEmpty()) GTEST_SKIP() << "logrotate is not installed here (scripts/setup.sh installs it)";
    Service s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.loggedInClient()) << s.errors().toStdString();  // one more connection: its line too
    QTemporaryDir state;
    const QString config = state.filePath(QStringLiteral("cvn.conf"));
    writeFile(config, (s.path(QStringLiteral("Eventlog.txt")) +
                       QStringLiteral(" {\n    rotate 100\n    compress\n    missingok\n    nocreate\n}\n"))
                          .toLocal8Bit());
    const QString told = state.filePath(QStringLiteral("logrotate.out"));
    const int served = RotateWhileClientsComeAndGo(s, [&](int) {
        const QByteArray command = QFile::encodeName(logrotate) + " -f -s '" +
                                   QFile::encodeName(state.filePath(QStringLiteral("state"))) + "' '" +
                                   QFile::encodeName(config) + "' >>'" + QFile::encodeName(told) + "' 2>&1";
        [[maybe_unused]] const int status = std::system(command.constData());
    });
    ASSERT_GE(served, kConnections) << s.errors().toStdString();
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(DisconnectLines(s.folder.path()), served + 1);
    EXPECT_GE(QDir(s.folder.path()).entryList({QStringLiteral("Eventlog.txt.*.gz")}, QDir::Files).size(), 3);
    EXPECT_FALSE(readFile(told).contains("changed while zipping")) << readFile(told).toStdString();
}
