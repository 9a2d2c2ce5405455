// A switcher link that cannot be made, or that is made and stays silent past
// the family's limit, leaves one line per outage (and, headless, the same on
// standard error), and one more when the switcher answers again; headless, a
// serial port that cannot be opened is tried again on the poll cycle's
// countdown, and asked for the state as soon as it opens. Real loopback
// sockets and pseudo-terminal pairs; the poll cycle is ticked by the test.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <fcntl.h>

#include <optional>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "link_fixture.h"
#include "model/family/switcher_decoding.h"
#include "server/poll_cycle.h"
#include "server/switcher_link.h"
#include "support/descriptor_limit.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "support/family_link_server.h"
#include "support/parts_in_context.h"

namespace {

// A port that nothing listens on (it was free a moment ago).
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

struct OutageServer : LinkServer {
    QBuffer standardError;
    InContext<PollCycle> poll{ctx};
    OutageServer() {
        standardError.open(QIODevice::ReadWrite);
        ctx.standardError = &standardError;
        ctx.model.settings.SwitcherIPAddress = QStringLiteral("127.0.0.1");
    }
    QStringList standardErrorLines() const {
        return QString::fromLocal8Bit(standardError.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Starts a TCP attempt and lets its outcome arrive.
    void attempt() {
        ConnectSwitcher(ctx);
        PumpUntil([&] { return !link.connectPending(); }, 2000);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) poll.tmrPoll_Timer();
    }
    // Seconds of the poll cycle; the sockets and lines are served after
    // each.
    void seconds(int n) {
        for (int i = 0; i < n; ++i) {
            ticks(4);
            PumpFor(1);
        }
    }
    QString notice(const QString& location, const QString& text) const {
        return location + QString(36 - location.size(), QLatin1Char(' ')) + text;
    }
};

QString SerialSwitcher(const QString& device) {
    return QStringLiteral("Switcher serial port Com 7 (") + device + QLatin1Char(')');
}

}  // namespace

TEST(SwitcherOutage, AnUnreachableSwitcherIsToldOncePerOutage) {
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "with a window");
        OutageServer s;
        s.ctx.headless = headless;
        s.ctx.model.settings.SwitcherLinkIsIP = 1;
        const quint16 closed = ClosedPort();
        s.ctx.model.settings.SwitcherIPPort = closed;
        const QString told = QStringLiteral("Switcher 127.0.0.1 port ") + QString::number(closed) +
                             QStringLiteral(" cannot be reached: Connection refused");

        for (int i = 0; i < 3; ++i) s.attempt();
        EXPECT_EQ(s.errorLog().count(told), 1) << s.errorLog().toStdString();
        EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Connection Error") + QString(20, QLatin1Char(' ')) + told));
        EXPECT_EQ(s.standardErrorLines(),
                  headless ? QStringList{QStringLiteral("cvn-server: Connection Error: ") + told} : QStringList{});

        // The switcher comes up: a connection alone does not end the outage,
        // the switcher heard does.
        FakeSwitcher sw;
        ASSERT_TRUE(s.connectTo(sw));
        sw.send(SomeFrame());
        ASSERT_TRUE(PumpUntil([&] { return s.rowsWith(QStringLiteral("Switcher Connection")) == 1; }));
        const QString again =
            QStringLiteral("Switcher 127.0.0.1 port ") + QString::number(sw.port()) + QStringLiteral(" answers again");
        EXPECT_TRUE(s.errorLog().contains(s.notice(QStringLiteral("Connection Error"), again)));
        EXPECT_EQ(s.standardErrorLines().size(), headless ? 2 : 0);
        if (headless) {
            EXPECT_EQ(s.standardErrorLines().last(), QStringLiteral("cvn-server: Connection Error: ") + again);
        }

        // It goes away again: a new outage, told again, once.
        sw.drop();
        ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.SwitcherTcpConnected; }));
        s.ctx.model.settings.SwitcherIPPort = closed;
        for (int i = 0; i < 3; ++i) s.attempt();
        EXPECT_EQ(s.errorLog().count(told), 2);
        EXPECT_EQ(s.standardErrorLines().size(), headless ? 3 : 0);
    }
}

// Attempts the system refuses before any connection is tried are told as
// any attempt that fails: by the system's reason, once per outage. A port
// the socket cannot take is a setting's fault: its error-log line of the
// program's own form is written too, once per outage as well.
TEST(SwitcherOutage, AnAttemptRefusedBeforeItStartsIsToldOncePerOutageWithItsReason) {
    struct Case {
        const char* name;
        const char* address;
        const char* bindAddress;
        bool portZero;
        bool noDescriptors;
        const char* reason;
    };
    for (const Case& c : {
             Case{"a Bind Address not on this host", "127.0.0.1", "192.0.2.1", false, false,
                  "Cannot assign requested address"},
             Case{"a host name that is not found", "no-such-switcher.invalid", "", false, false, "host name not found"},
             Case{"no descriptor left", "127.0.0.1", "", false, true, "no file descriptor left (Too many open files)"},
             Case{"port 0", "127.0.0.1", "", true, false, "Invalid procedure call or argument"},
         }) {
        SCOPED_TRACE(c.name);
        OutageServer s;
        s.ctx.headless = true;
        s.ctx.model.settings.SwitcherLinkIsIP = 1;
        s.ctx.model.settings.SwitcherIPAddress = QString::fromLatin1(c.address);
        s.ctx.model.settings.BindAddress = QString::fromLatin1(c.bindAddress);
        const quint16 port = c.portZero ? 0 : ClosedPort();
        s.ctx.model.settings.SwitcherIPPort = port;
        {
            std::optional<NoDescriptorsLeft> limit;
            if (c.noDescriptors) {
                limit.emplace();
                ASSERT_TRUE(limit->ok());
            }
            for (int i = 0; i < 3; ++i) s.attempt();
        }
        const QString told = QStringLiteral("Switcher ") + QString::fromLatin1(c.address) + QStringLiteral(" port ") +
                             QString::number(port) + QStringLiteral(" cannot be reached: ") +
                             QString::fromLatin1(c.reason);
        EXPECT_EQ(s.errorLog().count(told), 1) << s.errorLog().toStdString();
        // (At the descriptor limit the logs say once that they use their
        // reserve.)
        EXPECT_EQ(s.standardErrorLines().filter(QStringLiteral("Connection Error")),
                  QStringList{QStringLiteral("cvn-server: Connection Error: ") + told});
        EXPECT_EQ(
            s.errorLog().count(QStringLiteral("Error Connecting to Switcher: Error # 5 - Invalid procedure call")),
            c.portZero ? 1 : 0);
        EXPECT_FALSE(s.errorLog().contains(QStringLiteral("Out of memory")));
        EXPECT_FALSE(s.errorLog().contains(QStringLiteral("No route to host")));
        EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
    }
}

TEST(SwitcherOutage, AnAttemptThatDoesNotCompleteByTheNextIsToldAsTimedOut) {
    // A listener that never accepts, with its queue full: the kernel drops
    // further handshakes, so an attempt neither completes nor fails.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
    }
    PumpFor(50);

    OutageServer s;
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    s.ctx.model.settings.SwitcherIPPort = ntohs(sa.sin_port);
    ConnectSwitcher(s.ctx);
    PumpFor(200);
    ASSERT_TRUE(s.link.connectPending()) << "the attempt is still under way";
    EXPECT_FALSE(s.errorLog().contains(QStringLiteral("cannot be reached")));

    ConnectSwitcher(s.ctx);  // the countdown's next attempt
    EXPECT_EQ(s.errorLog().count(QStringLiteral("cannot be reached: Connection timed out")), 1)
        << s.errorLog().toStdString();
    ConnectSwitcher(s.ctx);
    EXPECT_EQ(s.errorLog().count(QStringLiteral("cannot be reached")), 1);

    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(SwitcherOutage, HeadlessASerialPortThatCannotBeOpenedIsTriedOnTheCountdown) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is needed for the serial link";
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "with a window");
        OutageServer s;
        s.ctx.headless = headless;
        // The device appears later, under a name of its own.
        const QString device = s.t.path(QStringLiteral("switcher-tty"));
        const ScopedEnv com(("CVN_COM" + QByteArray::number(kTestComPort)).constData(), device.toLocal8Bit());
        s.ctx.model.settings.SwitcherLinkIsIP = 0;
        s.ctx.model.settings.SerialPortNumber = kTestComPort;
        const QString told = QStringLiteral("Switcher serial port Com 7 (") + device +
                             QStringLiteral(") cannot be opened: File not found");

        EXPECT_THROW(OpenSwitcherSerialPort(s.ctx), RuntimeError) << "start-up shows its box";
        s.ticks(90);  // attempts at ticks 1, 42 and 83 when headless
        EXPECT_EQ(s.errorLog().count(told), 1) << s.errorLog().toStdString();
        EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Serial Error") + QString(24, QLatin1Char(' ')) + told));
        EXPECT_EQ(s.standardErrorLines(),
                  headless ? QStringList{QStringLiteral("cvn-server: Serial Error: ") + told} : QStringList{});

        ASSERT_TRUE(QFile::link(pty.portDevice, device));
        s.ctx.model.AwaitingSwitcherData = false;
        s.ticks(41);
        if (!headless) {
            EXPECT_FALSE(SwitcherSerialPortOpen(s.ctx)) << "the operator reopens it from the set-up screen";
            continue;
        }
        ASSERT_TRUE(SwitcherSerialPortOpen(s.ctx));
        EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
        pty.send(SomeFrame());
        ASSERT_TRUE(PumpUntil([&] { return s.rowsWith(QStringLiteral("Switcher Connection")) == 1; }));
        EXPECT_EQ(s.standardErrorLines().last(), QStringLiteral("cvn-server: Serial Error: ") + SerialSwitcher(device) +
                                                     QStringLiteral(" answers again"));
        const int attemptsBefore = s.ctx.model.ReconnectCountdown;
        s.ticks(50);
        EXPECT_EQ(s.ctx.model.ReconnectCountdown, attemptsBefore) << "an open port is not tried again";
        CloseSwitcherSerialPort(s.ctx);
    }
}

TEST(SwitcherOutage, ASwitcherThatStaysSilentOnALinkThatIsMadeIsToldOncePerOutage) {
    PtyPair pty;
    const bool haveSerial = pty.start();
    enum class Kind { TcpNeverHeard, SerialNeverHeard, TcpHeardThenSilent };
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"a converter that accepts and never answers", Kind::TcpNeverHeard},
        {"a serial port with nobody on the line", Kind::SerialNeverHeard},
        {"a switcher heard and then silent", Kind::TcpHeardThenSilent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::SerialNeverHeard && !haveSerial) continue;  // socat is needed for the serial link
        OutageServer s;
        s.ctx.headless = true;
        s.ctx.io.family().decoding().SetupState(s.ctx.model);
        ASSERT_EQ(s.ctx.model.state.PollRetryLimit, 60);
        FakeSwitcher sw;
        const ScopedEnv com(("CVN_COM" + QByteArray::number(kTestComPort)).constData(), pty.portDevice.toLocal8Bit());
        QString location = QStringLiteral("Connection Error");
        QString switcher = QStringLiteral("Switcher 127.0.0.1 port ") + QString::number(sw.port());
        if (c.kind == Kind::SerialNeverHeard) {
            s.useSerial(pty);
            OpenSwitcherSerialPort(s.ctx);
            location = QStringLiteral("Serial Error");
            switcher = SerialSwitcher(pty.portDevice);
        } else {
            ASSERT_TRUE(s.connectTo(sw));
        }
        const auto speak = [&] {
            if (c.kind == Kind::SerialNeverHeard)
                pty.send(SomeFrame());
            else
                sw.send(SomeFrame());
        };
        if (c.kind == Kind::TcpHeardThenSilent) {
            speak();
            ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.AwaitingSwitcherData; }));
            Show_Connect(s.ctx, true);  // its alpha table arrived: the link is up
        }
        const QString silent = switcher + QStringLiteral(" has not answered for 61 s");

        s.seconds(60);
        EXPECT_FALSE(s.errorLog().contains(QStringLiteral("has not answered"))) << "60 polls are allowed";
        s.seconds(1);
        EXPECT_EQ(s.errorLog().count(silent), 1) << s.errorLog().toStdString();
        EXPECT_TRUE(s.errorLog().contains(s.notice(location, silent)));
        EXPECT_EQ(s.standardErrorLines(),
                  QStringList{QStringLiteral("cvn-server: ") + location + QStringLiteral(": ") + silent});
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection Lost")), c.kind == Kind::TcpHeardThenSilent ? 1 : 0);
        if (c.kind == Kind::TcpHeardThenSilent) {
            // The lost connection is made again by the countdown, and stays
            // silent: the same outage.
            ASSERT_TRUE(sw.waitForConnection());
            ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherTcpConnected; }));
        }
        s.seconds(130);
        EXPECT_EQ(s.errorLog().count(QStringLiteral("has not answered")), 1) << "once per outage";
        EXPECT_EQ(s.standardErrorLines().size(), 1);

        speak();
        ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.AwaitingSwitcherData; }));
        const QString again = switcher + QStringLiteral(" answers again");
        EXPECT_EQ(s.errorLog().count(again), 1);
        EXPECT_EQ(s.standardErrorLines().last(),
                  QStringLiteral("cvn-server: ") + location + QStringLiteral(": ") + again);
        if (c.kind == Kind::SerialNeverHeard) CloseSwitcherSerialPort(s.ctx);
    }
}

TEST(SwitcherOutage, HeadlessASerialDeviceThatComesBackIsAskedForItsStateAtOnceWhateverTurnFirstContactIsAt) {
    for (const bool pollIsNext : {false, true}) {
        SCOPED_TRACE(pollIsNext ? "a poll is first contact's next turn" : "a request is first contact's next turn");
        auto before = std::make_unique<PtyPair>();  // the adapter, then pulled out
        PtyPair after;                              // plugged in again
        if (!before->start() || !after.start()) GTEST_SKIP() << "socat is needed for the serial link";
        OutageServer s;
        s.ctx.headless = true;
        s.ctx.io.family().decoding().SetupState(s.ctx.model);
        const QString device = s.t.path(QStringLiteral("switcher-tty"));
        const ScopedEnv com(("CVN_COM" + QByteArray::number(kTestComPort)).constData(), device.toLocal8Bit());
        s.ctx.model.settings.SwitcherLinkIsIP = 0;
        s.ctx.model.settings.SerialPortNumber = kTestComPort;

        // The switcher answers, and the request countdown runs.
        ASSERT_TRUE(QFile::link(before->portDevice, device));
        {
            FakeTolvexSwitcher sw;
            ASSERT_TRUE(sw.attachSerial(before->peer));
            OpenSwitcherSerialPort(s.ctx);
            for (int i = 0; i < 5 && s.ctx.model.SwitcherLinkFlags[0] != 1; ++i) {
                s.seconds(1);
                sw.waitFor([&] { return s.ctx.model.SwitcherLinkFlags[0] == 1; }, 500);
            }
            ASSERT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);
            s.seconds(5);
        }

        // The device goes away: the port closes, and it cannot be opened
        // again; later the watchdog declares the link lost.
        ASSERT_TRUE(QFile::remove(device));
        before.reset();
        ASSERT_TRUE(PumpUntil([&] { return !SwitcherSerialPortOpen(s.ctx); }));
        s.seconds(62);
        const QString gone = SerialSwitcher(device) + QStringLiteral(" cannot be opened: File not found");
        EXPECT_EQ(s.errorLog().count(gone), 1) << s.errorLog().toStdString();
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection Lost")), 1);
        EXPECT_FALSE(s.errorLog().contains(QStringLiteral("has not answered"))) << "the outage was told already";
        ASSERT_TRUE(s.ctx.model.AwaitingSwitcherData) << "first contact";
        ASSERT_GT(s.ctx.model.requests.RequestCountdown, 5) << "the countdown would ask only much later";

        // It comes back at the countdown's next attempt.
        FakeTolvexSwitcher sw;
        ASSERT_TRUE(sw.attachSerial(after.peer));
        ASSERT_TRUE(QFile::link(after.portDevice, device));
        for (int i = 0; i < 50 && s.ctx.model.ReconnectCountdown > 0; ++i) s.ticks(1);
        s.ctx.firstContact.FirstContactToggle = pollIsNext;
        s.ticks(1);
        ASSERT_TRUE(SwitcherSerialPortOpen(s.ctx));
        s.seconds(1);
        EXPECT_TRUE(sw.waitFor([&] { return sw.requestedCodes().contains(0); }, 2000))
            << "asked for everything within a second";
        s.seconds(1);  // first contact's poll, answered
        EXPECT_TRUE(sw.waitFor([&] { return !s.ctx.model.AwaitingSwitcherData; }));
        EXPECT_EQ(s.errorLog().count(SerialSwitcher(device) + QStringLiteral(" answers again")), 1)
            << s.errorLog().toStdString();
        EXPECT_EQ(s.standardErrorLines().size(), 2);
        CloseSwitcherSerialPort(s.ctx);
    }
}

namespace {

// The whole server on a Tolvex switcher link, headless, its standard error
// kept.
struct TolvexLinkServer : FamilyLinkServer<FakeTolvexSwitcher> {
    QBuffer standardError;
    explicit TolvexLinkServer(Line line) : FamilyLinkServer(swTolvex, kTestComPort, line) {
        ctx.headless = true;
        standardError.open(QIODevice::ReadWrite);
        ctx.standardError = &standardError;
    }
    QStringList standardErrorLines() const {
        return QString::fromLocal8Bit(standardError.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void seconds(int n) {
        for (int i = 0; i < n; ++i) second();
    }
};

}  // namespace

// Where the server knows the link is gone (the serial device went away and
// its port failed and closed; the switcher closed the TCP connection), a
// polling client is told "not ready" at once and until the switcher is heard
// again. A switcher that is merely silent keeps its family's limit of
// unanswered polls.
TEST(SwitcherOutage, ClientsAreToldNotReadyOnceTheLinkIsKnownGoneAndPastTheLimitWhenItIsSilent) {
    using Line = TolvexLinkServer::Line;
    enum class End { SerialDeviceGone, TcpClosed, Silent };
    struct Case {
        const char* name;
        Line line;
        End end;
    };
    for (const Case& c : {Case{"the serial device goes away", Line::Serial, End::SerialDeviceGone},
                          Case{"the switcher closes the TCP connection", Line::Tcp, End::TcpClosed},
                          Case{"the switcher falls silent", Line::Tcp, End::Silent}}) {
        SCOPED_TRACE(c.name);
        TolvexLinkServer s(c.line);
        if (c.line == Line::Serial && !s.serialReady) continue;  // socat is needed for the serial link
        ScriptFullState(s.sw, FakeTolvexSystemOf(8));
        ASSERT_TRUE(s.connectAndAsk());
        auto client = s.client(ctKVT);
        ASSERT_TRUE(s.sw.waitFor([&] { return s.ctx.model.SwitcherDataReady; }));
        s.second();
        ASSERT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);
        EXPECT_EQ(client->pollAnswer(), '\xF4');

        // Silent from now on, whatever else happens.
        s.sw.setSwitchedOn(false);
        switch (c.end) {
        case End::SerialDeviceGone:
            s.pty.socat.kill();
            s.pty.socat.waitForFinished();
            ASSERT_TRUE(PumpUntil([&] { return !SwitcherSerialPortOpen(s.ctx); }));
            break;
        case End::TcpClosed:
            s.sw.dropConnection();
            ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.SwitcherTcpConnected; }));
            break;
        case End::Silent:
            // The answer to the poll before it fell silent may still be on
            // its way: it is lost after 61 or 62 seconds.
            s.seconds(60);
            EXPECT_EQ(client->pollAnswer(), '\xF4') << "60 unanswered polls are allowed";
            s.seconds(2);
            break;
        }
        EXPECT_EQ(client->pollAnswer(), '\xF1');
        s.seconds(5);
        EXPECT_EQ(client->pollAnswer(), '\xF1');
        if (c.end == End::SerialDeviceGone) {
            EXPECT_EQ(s.eventLog().count(QStringLiteral("Switcher Connection Lost")), 1) << "the link is lost at once";
        }
    }
}

// Something that is not a switcher at the switcher's address: a peer that
// greets with a banner (an SSH port), one that echoes what it gets, the
// server's own client port. What it sends is no answer: no "Switcher
// Connection", the link never counts as up, clients are told "not ready",
// and it is told once per outage as a switcher that does not answer.
TEST(SwitcherOutage, APeerThatIsNoSwitcherIsToldOnceAsOneThatDoesNotAnswer) {
    enum class Peer { Banner, Echo, OwnClientPort };
    for (const Peer kind : {Peer::Banner, Peer::Echo, Peer::OwnClientPort}) {
        SCOPED_TRACE(kind == Peer::Banner ? "a banner"
                     : kind == Peer::Echo ? "an echo"
                                          : "the server's own client port");
        TolvexLinkServer s(TolvexLinkServer::Line::Tcp);
        QTcpServer peer;
        ASSERT_TRUE(peer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        std::vector<std::unique_ptr<QTcpSocket>> accepted;
        QObject::connect(&peer, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = peer.nextPendingConnection();
            socket->setParent(nullptr);
            accepted.emplace_back(socket);
            if (kind == Peer::Banner) socket->write("SSH-2.0-OpenSSH_9.6p1 Ubuntu-3ubuntu13.5\r\n");
            if (kind == Peer::Echo)
                QObject::connect(socket, &QTcpSocket::readyRead, [socket] { socket->write(socket->readAll()); });
        });
        const quint16 port =
            kind == Peer::OwnClientPort ? s.conns.localPort(Connections::ClientPort) : peer.serverPort();
        s.ctx.model.settings.SwitcherIPPort = port;
        s.tick();
        ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherTcpConnected; }));
        auto client = s.client(ctKVT);

        s.seconds(60);
        EXPECT_FALSE(s.errorLog().contains(QStringLiteral("has not answered")));
        s.second();
        const QString told = QStringLiteral("Switcher 127.0.0.1 port ") + QString::number(port) +
                             QStringLiteral(" has not answered for 61 s: it sends no switcher messages");
        EXPECT_EQ(s.errorLog().count(told), 1) << s.errorLog().toStdString();
        EXPECT_EQ(s.standardErrorLines(), QStringList{QStringLiteral("cvn-server: Connection Error: ") + told});
        s.seconds(130);
        EXPECT_EQ(s.errorLog().count(QStringLiteral("has not answered")), 1) << "once per outage";
        EXPECT_EQ(s.standardErrorLines().size(), 1);

        EXPECT_FALSE(s.eventLog().contains(QStringLiteral("Switcher Connection"))) << s.eventLog().toStdString();
        EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
        EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 0);
        EXPECT_EQ(client->pollAnswer(), '\xF1');
        // Nothing it sends is decoded, and what the link sends leaves no
        // line at every turn of first contact: the banner is one fragment,
        // an echo is not decoded, and a client port is sent nothing once it
        // has greeted (its side tells the request and the advanced request
        // sent on connect as fragments).
        EXPECT_EQ(s.errorLog().count(QStringLiteral("Unknown Command")), 0) << s.errorLog().toStdString();
        EXPECT_EQ(s.errorLog().count(QStringLiteral("Message Fragment")), kind == Peer::Banner ? 1
                                                                          : kind == Peer::Echo ? 0
                                                                                               : 2)
            << s.errorLog().toStdString();
    }
}
