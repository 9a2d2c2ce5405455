// Clients and consoles of which nothing is heard any more (a pulled cable, a
// host switched off), on real sockets in a private network namespace: the
// peer's address is removed after it connected, so the server's segments go
// nowhere and nothing answers them. The connection ends within the server's
// bound for a peer gone, with one event line and one error-log line that say
// so with the time, and never as a busy reader: while its kernel sends the
// lost segments again, the busy rule waits.
//
// The test runs itself again under `unshare -n` (a namespace of its own,
// with its own loopback): nothing outside it sees its addresses or its
// traffic. Where no namespace can be made it says so and skips.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/clock.h"
#include "server/busy_rule.h"
#include "server/connections.h"
#include "server/console_registry.h"
#include "server/send_ops.h"
#include "support/loopback_peer.h"
#include "support/server_fixture.h"

namespace {

constexpr const char* kInNamespace = "CVN_TEST_IN_NETWORK_NAMESPACE";
// The peer's address, on the namespace's loopback; routed there, so that
// once it is removed what the server sends it is dropped without a word.
constexpr const char* kPeerAddress = "10.99.0.2";
// The bound for a peer gone, scaled down for the test.
constexpr int kGoneAfterMs = 3000;

// Runs a command of the ip tool; its output when it fails.
QString Ip(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(5000)) return QStringLiteral("ip did not finish");
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString()
                                                                       : QString::fromLocal8Bit(p.readAll());
}

}  // namespace

TEST(PeerGone, AClientOrAConsoleOfWhichNothingIsHeardIsEndedAsGoneWithItsTime) {
    if (!qEnvironmentVariableIsSet(kInNamespace)) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QCoreApplication::applicationFilePath(),
                                                QStringLiteral("--gtest_filter=PeerGone.*")});
        if (!child.waitForStarted(5000)) GTEST_SKIP() << "no private network namespace: unshare cannot be run";
        ASSERT_TRUE(child.waitForFinished(60000)) << "bounded: the case takes seconds";
        const QString out = QString::fromLocal8Bit(child.readAll());
        if (out.startsWith(QLatin1String("unshare:")))
            GTEST_SKIP() << "no private network namespace: " << out.toStdString();
        if (out.contains(QLatin1String("[  SKIPPED ]"))) GTEST_SKIP() << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
        return;
    }

    // In the namespace: its loopback up, and the peer's address on it.
    for (const QStringList& args : {QStringList{"link", "set", "lo", "up"},
                                    QStringList{"addr", "add", QStringLiteral("%1/32").arg(kPeerAddress), "dev", "lo"},
                                    QStringList{"route", "add", "10.99.0.0/24", "dev", "lo"}}) {
        const QString failed = Ip(args);
        if (!failed.isNull())
            GTEST_SKIP() << "the namespace cannot be set up: ip " << args.join(' ').toStdString() << ": "
                         << failed.toStdString();
    }

    SteadyClock steady;
    Server s;
    s.ctx.clock = &steady;
    s.ctx.sends.busyRule().limits.peerGoneAfterMs = kGoneAfterMs;

    // One client logged in and sent a large answer once it is cut off (its
    // queue waits while the kernel sends the lost segments again), one that
    // has not logged in and is sent nothing (keep-alive probes find it gone);
    // a QLT console sent a reply once it is cut off, and a Logitek console
    // sent nothing.
    const auto connectFrom = [&](Port p, int& counted) {
        const int before = counted;
        const int fd = ConnectFromAddress(kPeerAddress, s.conns.localPort(p));
        EXPECT_GE(fd, 0) << errno;
        EXPECT_TRUE(PumpUntil([&] { return counted == before + 1; }));
        return fd;
    };
    const int loggedIn = connectFrom(Connections::ClientPort, s.ctx.model.ClientsConnected);
    s.ctx.model.ClientTable[1].Admitted = true;
    const int notLoggedIn = connectFrom(Connections::ClientPort, s.ctx.model.ClientsConnected);
    const int qlt = connectFrom(kQltPort, s.ctx.model.QLTConnected);
    const int logitek = connectFrom(kLogitekPort, s.ctx.model.LogitekConnected);
    EXPECT_EQ(s.client(1).PeerAddress, QString::fromLatin1(kPeerAddress));
    const auto everyoneGone = [&] {
        return s.ctx.model.ClientsConnected + s.ctx.model.QLTConnected + s.ctx.model.LogitekConnected == 0;
    };

    ASSERT_TRUE(Ip({"addr", "del", QStringLiteral("%1/32").arg(kPeerAddress), "dev", "lo"}).isNull());
    QByteArray answer(64 * 1024, '\x11');
    answer[0] = static_cast<char>(0xE7);
    for (int i = 0; i < 32; ++i) s.ctx.sends.SendToClient(answer, 1);
    EXPECT_EQ(s.conns.writeConsole(s.ctx.consoleProtocols.rowOf(kQltConsoles), 1, QByteArrayLiteral("T001:001\r\n")),
              WriteOutcome::Sent);

    EXPECT_TRUE(PumpUntil(everyoneGone, 6 * kGoneAfterMs)) << s.eventLog().toStdString();
    const QString events = s.eventLog();
    const QString errors = s.errorLog();
    // Each with its time, and the error line that says nothing was heard.
    const auto count = [](const QString& log, const QString& pattern) {
        int lines = 0;
        for (auto it = QRegularExpression(pattern).globalMatch(log); it.hasNext(); ++lines) {
            const int seconds = it.next().captured(1).toInt();
            EXPECT_GE(seconds, kGoneAfterMs / 1000 - 1) << pattern.toStdString();
            EXPECT_LE(seconds, 3 * kGoneAfterMs / 1000) << pattern.toStdString();
        }
        return lines;
    };
    EXPECT_EQ(count(events, QStringLiteral("Client Disconnected - Peer Gone (\\d+)")), 2) << events.toStdString();
    EXPECT_EQ(count(events, QStringLiteral("Console Disconnect - Peer Gone (\\d+)")), 1) << events.toStdString();
    EXPECT_EQ(count(events, QStringLiteral("Logitek Disconnect - Peer Gone (\\d+)")), 1) << events.toStdString();
    EXPECT_EQ(count(errors, QStringLiteral("Peer Gone.*nothing was heard of the peer for (\\d+) s")), 4)
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QLatin1String("Socket Busy"))) << "a network that loses segments is no busy reader";
    EXPECT_FALSE(events.contains(QLatin1String("Disconnect\r"))) << events.toStdString();
    EXPECT_FALSE(events.contains(QLatin1String("Not Reading"))) << events.toStdString();
    for (int fd : {loggedIn, notLoggedIn, qlt, logitek}) ::close(fd);
}

// A peer judged gone is reset, so that it learns at once where the path lets
// the reset through: once it has read what its kernel held, its next read
// fails (ECONNRESET). An orderly close would sit behind what still waited
// for it (the kernel would send all of it first, then the end of the stream).
// Clients and consoles alike, on loopback: a peer that has stopped reading
// while its answer waits, judged gone.
TEST(PeerGoneReset, APeerJudgedGoneLearnsAtOnceInsteadOfAfterWhatWaitedForIt) {
    struct Case {
        const char* name;
        Port port;
        const char* line;
    };
    const Case cases[] = {
        {"a client", Connections::ClientPort, "Client Disconnected - Peer Gone 600"},
        {"a QLT console", kQltPort, "Console Disconnect - Peer Gone 600"},
        {"a Logitek console", kLogitekPort, "Logitek Disconnect - Peer Gone 600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        const int fd = ConnectLoopback(s.conns.localPort(c.port), 16384);
        ASSERT_TRUE(PumpUntil([&] { return s.connected(c.port) == 1; }));
        const QByteArray piece(8192, '\x11');
        qint64 sent = 0;
        for (int i = 0; i < 64; ++i, sent += piece.size()) {
            if (c.port == Connections::ClientPort) {
                s.ctx.model.ClientTable[1].Admitted = true;
                s.ctx.sends.SendToClient(piece, 1);
            } else {
                ASSERT_EQ(s.conns.writeConsole(c.port - 1, 1, piece), WriteOutcome::Sent);
            }
        }
        TcpSocket* socket = s.conns.socket(c.port, 1);
        ASSERT_TRUE(PumpUntil([&] { return socket->peerState().windowClosed; })) << "it reads nothing";

        if (c.port == Connections::ClientPort)
            s.conns.clientGone(1, 600000);
        else
            s.conns.consoleGone(c.port - 1, 1, 600000);
        EXPECT_EQ(s.connected(c.port), 0);
        EXPECT_TRUE(s.eventLog().contains(QLatin1String(c.line))) << s.eventLog().toStdString();
        EXPECT_TRUE(s.errorLog().contains(QLatin1String("nothing was heard of the peer for 600 s")))
            << s.errorLog().toStdString();

        // It reads now: what its kernel held, then the reset.
        const timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        qint64 received = 0;
        char buf[65536];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) received += n;
        const int error = errno;
        EXPECT_EQ(n, -1) << "no orderly end of the stream";
        EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
        EXPECT_LT(received, sent) << "what waited for it was not sent first";
        ::close(fd);
    }
}
