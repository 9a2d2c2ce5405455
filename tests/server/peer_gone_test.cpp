// Clients whose kernel acknowledges nothing any more (a pulled cable, a host
// switched off), on real sockets in a private network namespace: the
// client's address is removed after it connected, so the server's segments
// go nowhere and nothing answers them. The connection ends within the
// server's bound for a peer gone, with one event line and one error-log line
// that say so with the time, and never as a busy reader: while its kernel
// sends the lost segments again, the busy rule waits.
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
#include <unistd.h>

#include "base/clock.h"
#include "server/busy_rule.h"
#include "server/connections.h"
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

TEST(PeerGone, AClientWhoseKernelAcknowledgesNothingIsEndedAsGoneWithItsTime) {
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
    const quint16 port = s.conns.localPort(Connections::ClientPort);

    // One client logged in and sent a large answer once it is cut off (its
    // queue waits while the kernel sends the lost segments again), one that
    // has not logged in and is sent nothing (keep-alive probes find it gone).
    const int loggedIn = ConnectFromAddress(kPeerAddress, port);
    ASSERT_GE(loggedIn, 0) << errno;
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
    s.ctx.model.ClientTable[1].Admitted = true;
    const int notLoggedIn = ConnectFromAddress(kPeerAddress, port);
    ASSERT_GE(notLoggedIn, 0) << errno;
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 2; }));
    EXPECT_EQ(s.client(1).PeerAddress, QString::fromLatin1(kPeerAddress));

    ASSERT_TRUE(Ip({"addr", "del", QStringLiteral("%1/32").arg(kPeerAddress), "dev", "lo"}).isNull());
    QByteArray answer(64 * 1024, '\x11');
    answer[0] = static_cast<char>(0xE7);
    for (int i = 0; i < 32; ++i) s.ctx.sends.SendToClient(answer, 1);

    EXPECT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 0; }, 6 * kGoneAfterMs))
        << s.eventLog().toStdString();
    const QString events = s.eventLog();
    const QString errors = s.errorLog();
    const QRegularExpression goneLine(QStringLiteral("Client Disconnected - Peer Gone (\\d+)"));
    const QRegularExpression goneError(QStringLiteral("Peer Gone.*took nothing acknowledged for (\\d+) s"));
    int goneLines = 0;
    for (auto it = goneLine.globalMatch(events); it.hasNext(); ++goneLines) {
        const int seconds = it.next().captured(1).toInt();
        EXPECT_GE(seconds, kGoneAfterMs / 1000 - 1);
        EXPECT_LE(seconds, 3 * kGoneAfterMs / 1000);
    }
    int errorLines = 0;
    for (auto it = goneError.globalMatch(errors); it.hasNext(); ++errorLines) it.next();
    EXPECT_EQ(goneLines, 2) << events.toStdString();
    EXPECT_EQ(errorLines, 2) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QLatin1String("Socket Busy"))) << "a network that loses segments is no busy reader";
    EXPECT_FALSE(events.contains(QLatin1String("Client Disconnect\r"))) << events.toStdString();
    ::close(loggedIn);
    ::close(notLoggedIn);
}
