/*
 * Drives the server's link to a switcher through loopback TCP peers and a pseudo-terminal, and
 * checks what the link leaves in the model, the error log, the history rows and the link view.
 * Connecting or opening a port puts the link in a waiting state, received bytes collect in
 * SwitcherRxBuffer for the decode turn, and a whole message declares the link up. Show_Connect
 * settles the up or lost state that both transports share. Networking and decoding run in the
 * event loop, so the tests pump it until an expected state appears before they assert. In
 * pass-through mode bytes are copied between the switcher and the connected clients, and nothing
 * is decoded.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "server/send_ops.h"
#include "server/switcher_link.h"
#include "link_fixture.h"
#include "model/receive_buffers.h"
#include "model/settings.h"
#include "switchers/tolvex/frame_reader.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"

namespace {

// History rows of a serial link carry this text as their location, where rows of a TCP link carry
// the peer's address. The 7 has to agree with kTestComPort.
const QString kSerialLocation = QStringLiteral("Switcher COM7");

}  // namespace

// ---------------------------------------------------------------- TCP link

TEST(SwitcherLinkTcp, ABufferBeyondTheFamilysLongestMessageIsThrownAwayWholeWithOneLine) {
    // limit is the largest buffer size that still stays, category the heading the overflow is
    // logged under. For Tolvex that size is one byte above kTolvexBufferLimit; for the other two
    // it is kMaxRxBufferBytes itself.
    struct Case {
        int type;
        const char* category;
        qsizetype limit;
    };
    for (const Case& c : {Case{swTolvex, "Tolvex Command Error", kTolvexBufferLimit + 1},
                          Case{swBrenfo, "Brenfo Switcher Command Error", kMaxRxBufferBytes},
                          Case{swSaldin, "Saldin Switcher Command Error", kMaxRxBufferBytes}}) {
        SCOPED_TRACE(c.category);
        LinkServer s(c.type);
        // A message that never ends: the reader leaves it where it is.
        s.family.read = [](Model&, Ports&, QByteArray& rx) {
            SwitcherRead read;
            // Reporting the whole buffer as a message still arriving, and taking nothing out of
            // rx, makes the bytes pile up from one read to the next until the size check acts.
            read.arriving = rx.size();
            return read;
        };
        FakeSwitcher sw;
        ASSERT_TRUE(s.connectTo(sw));
        // Exactly as much as the buffer may hold stays.
        sw.send(bytes({0xFD}) + QByteArray(c.limit - 1, '\x01'));
        // TCP may deliver the bytes in several pieces, so the wait is for the exact total: one
        // 0xFD and limit - 1 bytes of 0x01 make limit.
        ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherRxBuffer.size() == c.limit; }));
        EXPECT_FALSE(s.errorLog().contains(QLatin1String("Buffer Overflow")));
        // One byte more, and all of it goes.
        sw.send(QByteArray(1, '\x01'));
        ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(QLatin1String("Buffer Overflow")); }));
        // The buffer is emptied, not trimmed to the limit, because the tail of a cut message could
        // not be told from the start of a new one.
        EXPECT_TRUE(s.ctx.model.SwitcherRxBuffer.isEmpty());
        EXPECT_EQ(s.errorLog().count(QLatin1String("Buffer Overflow")), 1);
        EXPECT_TRUE(s.errorLog().contains(QLatin1String(c.category))) << s.errorLog().toStdString();
    }
}

TEST(SwitcherLinkTcp, ConnectsReceivesIsDroppedAndReconnects) {
    LinkServer s;
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher IP Connection")));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);

    // Bytes that are no switcher message neither end the wait nor count as
    // an answer; a whole message of the switcher's own does both.
    s.ctx.model.SwitcherLinkFlags = {0, 0, 5};
    // The flags start with a 5 in third place so that a reset would show: three bytes of noise
    // must leave {0, 0, 5}, and the frame that follows must turn it into {1, 1, 0}.
    const QByteArray noise = bytes({0x01, 0x02, 0x03});
    sw.send(noise);
    // decoded grows through the whole test, noise included. The later waits therefore add up: 3
    // bytes, then 3 plus one, two and, after the reconnect, three frames.
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size(); }));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{0, 0, 5}));
    sw.send(SomeFrame());
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size() + SomeFrame().size(); }));
    EXPECT_EQ(hex(s.decoded.mid(noise.size())), hex(SomeFrame())) << "the bytes reach the decode turn unchanged";
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{1, 1, 0})) << "the link is up, no poll missed";
    EXPECT_EQ(s.linkView.linkToolTip, QStringLiteral("Connected"));

    sw.send(SomeFrame());
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size() + 2 * SomeFrame().size(); }));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 1) << "only the first bytes announce the link";

    // The server's sends reach the switcher over the same connection, after
    // the request for everything the new link was asked.
    s.ctx.sends.SendToSwitcher(bytes({0xF5}));
    // The answer may come in pieces, so each pass appends what has arrived. Ending in F5 and
    // starting with F2 together prove the order of the two sends.
    ASSERT_TRUE(PumpUntil([&] {
        sw.received += sw.peer->readAll();
        return sw.received.endsWith('\xF5');
    }));
    EXPECT_TRUE(sw.received.startsWith('\xF2')) << hex(sw.received).toStdString();

    // The switcher drops the connection.
    s.ctx.model.SwitcherDataReady = true;
    // The state is set to the opposite of what the drop must leave, so that each reset shows: the
    // countdown goes from 33 to 0, and SwitcherDataReady from true to false.
    s.ctx.model.ReconnectCountdown = 33;
    sw.drop();
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.SwitcherTcpConnected; }));
    EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher IP Disconnect")));
    EXPECT_EQ(s.ctx.model.ReconnectCountdown, 0) << "the next poll tick tries again at once";
    EXPECT_TRUE(s.ctx.model.SwitcherReconnected);
    EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_FALSE(s.link.wscktSwitcher().isConnected());

    // Reconnected: the first data announce the link again.
    ASSERT_TRUE(s.connectTo(sw));
    // The history is not cleared between the two connections, so the rows of both are counted.
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher IP Connection")), 2);
    sw.send(SomeFrame());
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size() + 3 * SomeFrame().size(); }));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 2);
}

TEST(SwitcherLinkTcp, ConnectsFromTheBindAddress) {
    LinkServer s;
    QTcpServer sw;
    ASSERT_TRUE(sw.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    s.ctx.model.settings.SwitcherIPPort = sw.serverPort();
    s.ctx.model.settings.BindAddress = QStringLiteral("127.0.0.2");
    ConnectSwitcher(s.ctx);
    // QTcpServer takes connections in the event loop, so nothing is pending until the loop has
    // run.
    ASSERT_TRUE(PumpUntil([&] { return sw.hasPendingConnections(); }));
    // The server is the parent of the sockets it hands out. The pointer is declared after sw and
    // so deletes the socket first, which removes it from its parent and avoids a second delete.
    std::unique_ptr<QTcpSocket> peer(sw.nextPendingConnection());
    EXPECT_EQ(peer->peerAddress().toString(), QStringLiteral("127.0.0.2"));
}

TEST(SwitcherLinkTcp, ConnectionsThatCannotStartAreLoggedAndLeaveTheLinkDown) {
    struct Case {
        const char* name;
        qint32 port;
        const char* bindAddress;
        const char* address;
    };
    // The port setting is 32 bits wide and has to be checked before it is narrowed: cut to 16
    // bits, 70000 would become 70000 - 65536 = 4464, a usable port. The bind address fails because
    // 999 does not fit in one octet.
    for (const Case c :
         {Case{"port 0", 0, "", "127.0.0.1"}, Case{"port above 65535", 70000, "", "127.0.0.1"},
          Case{"bad bind address", 3001, "10.0.0.999", "127.0.0.1"}, Case{"empty address", 3001, "", ""}}) {
        LinkServer s;
        s.ctx.model.settings.SwitcherLinkIsIP = 1;
        s.ctx.model.settings.SwitcherIPPort = c.port;
        s.ctx.model.settings.BindAddress = QString::fromLatin1(c.bindAddress);
        s.ctx.model.settings.SwitcherIPAddress = QString::fromLatin1(c.address);
        ConnectSwitcher(s.ctx);
        // The event loop is not pumped here, so these failures have to be logged before
        // ConnectSwitcher returns.
        EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Error Connecting to Switcher: Error # 5 - "))) << c.name;
        EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Connection Error"))) << c.name;
        EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected) << c.name;
    }
}

TEST(SwitcherLinkTcp, ARefusedAttemptLeavesTheLinkDownSoTheCountdownRetries) {
    LinkServer s;
    quint16 closedPort = 0;
    {
        // Leaving the block destroys the probe and closes its listener, so a connection to that
        // port is refused.
        QTcpServer probe;  // a port that was free a moment ago
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        closedPort = probe.serverPort();
    }
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    // The set-up dialog points the link elsewhere: the old connection ends
    // with the new attempt, and the failed attempt leaves the link down.
    s.ctx.model.settings.SwitcherIPPort = closedPort;
    ConnectSwitcher(s.ctx);
    // The flag has to be down as soon as the call returns, because the old connection has ended
    // and the new one is not yet established.
    EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
    EXPECT_TRUE(sw.waitForClose());
    // The refusal arrives through the event loop, so it needs time to come in. Unlike a connection
    // that cannot start, a refused one writes no error line.
    PumpFor(50);
    EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
    EXPECT_FALSE(s.errorLog().contains(QStringLiteral("Error Connecting to Switcher")));
}

TEST(SwitcherLinkTcp, DemonstrationModeMakesNoConnection) {
    LinkServer s;
    FakeSwitcher sw;
    // The address settings are otherwise good enough to connect, so demonstration mode is the one
    // thing that holds the attempt back.
    s.ctx.model.settings.DemoMode = true;
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    s.ctx.model.settings.SwitcherIPPort = sw.port();
    ConnectSwitcher(s.ctx);
    EXPECT_FALSE(sw.waitForConnection(200));
    EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
}

TEST(SwitcherLinkTcp, DisconnectClosesTheSocketAndNamesItOnlyOnATcpLink) {
    for (const qint16 isIP : {qint16{1}, qint16{0}}) {
        LinkServer s;
        FakeSwitcher sw;
        ASSERT_TRUE(s.connectTo(sw));
        // The setting changes after the connection is up, so both rounds have an open socket to
        // close. Only the history row depends on the setting.
        s.ctx.model.settings.SwitcherLinkIsIP = isIP;
        DisconnectSwitcher(s.ctx);
        EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
        EXPECT_TRUE(sw.waitForClose()) << isIP;
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher IP Disconnected")), isIP == 1 ? 1 : 0);
        // The socket's own disconnect event may come after the call, so the loop runs before the
        // count. The two row texts differ only in their ending, and rowsWith has to tell them
        // apart.
        PumpFor(20);
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher IP Disconnect")), 0)
            << "a close of our own is not the switcher dropping the link";
        EXPECT_FALSE(s.ctx.model.SwitcherReconnected);
    }
}

// ---------------------------------------------------------------- Show_Connect

TEST(ShowConnect, DeclaresTheLinkUpOrLost) {
    // Each case sets the first link flag, calls Show_Connect once and lists what must change. The
    // work of a transition is done only when the flag really changes; "up again" and "lost while
    // down" touch nothing but the flags.
    struct Case {
        const char* name;
        int upBefore;
        bool connect;
        bool demo;
        const char* toolTip;  // null: not touched
        bool lostLine;
        bool stateReset;  // SwitcherDataReady False, AwaitingSwitcherData True
    };
    // For "lost" the flags go from {1, 0, 9} to {0, 0, 0}, the tool tip becomes "Not Connected",
    // one row is written and the data state is reset. Demonstration mode does the same but keeps
    // the data state.
    for (const Case c : {
             Case{"up from down", 0, true, false, "Connected", false, false},
             Case{"up again", 1, true, false, nullptr, false, false},
             Case{"lost", 1, false, false, "Not Connected", true, true},
             Case{"lost in demo mode", 1, false, true, "Not Connected", true, false},
             Case{"lost while down", 0, false, false, nullptr, false, false},
         }) {
        LinkServer s;
        s.ctx.model.settings.DemoMode = c.demo;
        // The 9 makes the reset of the third flag visible in all the cases, even where nothing
        // else changes.
        s.ctx.model.SwitcherLinkFlags = {c.upBefore, 0, 9};
        s.ctx.model.SwitcherDataReady = true;
        s.ctx.model.AwaitingSwitcherData = false;
        Show_Connect(s.ctx, c.connect);
        const int v = c.connect ? 1 : 0;
        EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{v, v, 0})) << c.name;
        // The link view is new in each round, so an untouched tool tip is still an empty string.
        EXPECT_EQ(s.linkView.linkToolTip, c.toolTip ? QString::fromLatin1(c.toolTip) : QString()) << c.name;
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection Lost")), c.lostLine ? 1 : 0) << c.name;
        EXPECT_EQ(s.ctx.model.SwitcherDataReady, !c.stateReset) << c.name;
        EXPECT_EQ(s.ctx.model.AwaitingSwitcherData, c.stateReset) << c.name;
    }
}

TEST(ShowConnect, ALostTcpLinkIsClosedForTheCountdownToReconnect) {
    LinkServer s;
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    s.ctx.model.SwitcherLinkFlags = {1, 1, 61};
    Show_Connect(s.ctx, false);
    EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
    EXPECT_TRUE(sw.waitForClose());
    EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher Connection Lost")));
    // The close is recorded with the text DisconnectSwitcher writes, not with the "Switcher IP
    // Disconnect" of a switcher that drops the link, so a loss leaves two rows.
    EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher IP Disconnected")));
}

TEST(ShowConnect, ALostLinkMarksTheSoftPanelStatusFile) {
    for (const bool support : {true, false}) {
        LinkServer s;
        s.ctx.model.settings.SoftPanelSupport = support;
        s.ctx.model.SwitcherLinkFlags = {1, 1, 0};
        Show_Connect(s.ctx, false);
        // The test never creates the file, so with support on it must be Show_Connect that does,
        // with a zero first byte for a link that is down. With support off nothing may be written.
        const QByteArray status = readFile(s.t.path(QStringLiteral("Status.ndf")));
        if (support)
            EXPECT_EQ(hex(status.left(1)), "00") << "created when missing";
        else
            EXPECT_TRUE(status.isEmpty());
    }
}

TEST(ShowConnect, AStatusFileThatCannotBeWrittenStillSettlesTheLinkState) {
    LinkServer s;
    s.ctx.model.settings.SoftPanelSupport = true;
    // A directory under the file's name makes the open fail whatever rights the tests run with; a
    // read-only file would not stop root.
    ASSERT_TRUE(QDir(s.t.dir.path()).mkdir(QStringLiteral("Status.ndf")));  // cannot be opened as a file
    s.ctx.model.SwitcherLinkFlags = {1, 1, 61};
    Show_Connect(s.ctx, false);
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Error Showing Connection")));
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{0, 0, 0}))
        << "otherwise the watchdog would declare the same loss at every tick";
    // The first call has already cleared the first flag, so this one is the "lost while down" case
    // and adds no row.
    Show_Connect(s.ctx, false);
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection Lost")), 1);
}

// ---------------------------------------------------------------- serial link

TEST(SwitcherLinkSerial, ErrorEventsWriteTheirLines) {
    struct Case {
        int code;
        const char* line;  // null: nothing
    };
    // The 7 in the expected lines comes from SerialPortNumber. Codes 3 and 7 are events that must
    // pass without a line.
    for (const Case c : {Case{SerialPort::kCommEventOverrun, "Serial Port Overrun(Comm 7)\r\n"},
                         Case{SerialPort::kCommEventRxOver, "Serial Port Recieve Buffer Overflow(Comm 7)\r\n"},
                         Case{SerialPort::kCommEventOther, "Serial Port Error #1010(Comm 7)\r\n"}, Case{3, nullptr},
                         Case{7, nullptr}}) {
        LinkServer s;
        s.ctx.model.settings.SerialPortNumber = kTestComPort;
        // The handler is called directly, with no port open, so the lines depend on the code and
        // the settings alone.
        s.link.MSComm1_OnComm(c.code);
        if (c.line) {
            EXPECT_TRUE(s.errorLog().contains(QString::fromLatin1(c.line))) << c.code << "\n"
                                                                            << s.errorLog().toStdString();
            EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Serial Error"))) << c.code;
        } else {
            EXPECT_TRUE(s.errorLog().isEmpty()) << c.code;
        }
        EXPECT_TRUE(s.history.rows.empty()) << c.code;
        EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData) << c.code << ": an error event is no data";
    }
}

// A device that goes away (the far end of the pseudo-terminal closes): its
// line carries the system's reason.
TEST(SwitcherLinkSerial, ADeviceThatGoesAwayIsLoggedWithTheSystemsReason) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is not available";
    LinkServer s;
    s.useSerial(pty);
    OpenSwitcherSerialPort(s.ctx);
    ASSERT_TRUE(SwitcherSerialPortOpen(s.ctx));
    pty.socat.kill();
    // Waiting for the process to end makes sure the far end is closed before the log is watched.
    pty.socat.waitForFinished();
    const QString prefix = QStringLiteral("Serial Port Error #1010(Comm 7): Error # 0 - ");
    ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(prefix); }, 5000)) << s.errorLog().toStdString();
    const QString log = s.errorLog();
    // The index points just behind the prefix, and the reason runs from there to the carriage
    // return. Its wording varies between systems, so it only has to be there.
    const qsizetype at = log.indexOf(prefix) + prefix.size();
    EXPECT_FALSE(log.mid(at, log.indexOf(QLatin1Char('\r'), at) - at).trimmed().isEmpty()) << log.toStdString();
}

TEST(SwitcherLinkSerial, ReceivesOnAPseudoTerminalAndAWholeMessageMarksTheLinkUp) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is not available";
    LinkServer s;
    s.useSerial(pty);
    s.ctx.model.AwaitingSwitcherData = false;
    OpenSwitcherSerialPort(s.ctx);
    ASSERT_TRUE(SwitcherSerialPortOpen(s.ctx));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData) << "opening the port waits for the switcher";

    // Serial bytes are judged as TCP bytes are: bytes of no message do not
    // count, a whole message of the switcher's declares the link up.
    s.ctx.model.SwitcherLinkFlags = {0, 0, 4};
    // The same steps as on TCP, with 4 as the third flag that noise must leave alone.
    const QByteArray noise = bytes({0x01, 0x02, 0x03});
    pty.send(noise);
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size(); }));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{0, 0, 4}));
    EXPECT_TRUE(s.linkView.linkToolTip.isEmpty());
    pty.send(SomeFrame());
    ASSERT_TRUE(PumpUntil([&] { return s.decoded.size() == noise.size() + SomeFrame().size(); }));
    EXPECT_EQ(hex(s.decoded.mid(noise.size())), hex(SomeFrame()));
    EXPECT_TRUE(s.hasRow(kSerialLocation, QStringLiteral("Switcher Connection")));
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{1, 1, 0}));
    EXPECT_EQ(s.linkView.linkToolTip, QStringLiteral("Connected"));

    // The poll answer ends the watchdog's hold of a module upgrade.
    s.ctx.model.SuspendPollWatchdog = true;
    // Clearing the second flag lets the poll answer be seen setting it again. The first flag stays
    // 1, so the link counts as up and no second "Switcher Connection" row may appear.
    s.ctx.model.SwitcherLinkFlags[1] = 0;
    pty.send(bytes({0xF4}));
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.SuspendPollWatchdog; }));
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{1, 1, 0}));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 1);

    // The server's sends go out on the port, after the request for
    // everything the port was asked when it opened.
    const QByteArray asked = pty.receive(1);
    EXPECT_EQ(hex(asked.left(1)), "F2");
    // Drains what is left of the opening request; otherwise the next byte read could belong to it
    // and not be the F5.
    pty.receive(4096, 200);
    s.ctx.sends.SendToSwitcher(bytes({0xF5}));
    EXPECT_EQ(hex(pty.receive(1)), "F5");

    // A lost serial link returns to first contact; the port stays open.
    Show_Connect(s.ctx, false);
    EXPECT_TRUE(s.hasRow(kSerialLocation, QStringLiteral("Switcher Connection Lost")));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_TRUE(SwitcherSerialPortOpen(s.ctx));
    // A lost TCP link needs a new connection, but here the next whole message on the open port is
    // enough to announce the link a second time.
    pty.send(SomeFrame());
    ASSERT_TRUE(PumpUntil([&] { return s.rowsWith(QStringLiteral("Switcher Connection")) == 2; }));

    CloseSwitcherSerialPort(s.ctx);
    EXPECT_FALSE(SwitcherSerialPortOpen(s.ctx));
}

TEST(SwitcherLinkSerial, APortThatCannotBeOpenedRaisesForTheCaller) {
    LinkServer s;
    qputenv("CVN_COM7", QByteArrayLiteral("/nonexistent/tty-for-test"));
    s.ctx.model.settings.SerialPortNumber = kTestComPort;
    s.ctx.model.AwaitingSwitcherData = false;
    // The wait for data may begin only once the port is open. AwaitingSwitcherData was set to
    // false beforehand, so setting it ahead of a failed open would show.
    EXPECT_THROW(OpenSwitcherSerialPort(s.ctx), RuntimeError);
    EXPECT_FALSE(SwitcherSerialPortOpen(s.ctx));
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
}

TEST(SwitcherLinkSerial, SettingsTextIsTheBaudRateWithNoParityEightBitsOneStop) {
    Settings settings;
    settings.BaudRate = QStringLiteral("38400");
    EXPECT_EQ(SwitcherSerialSettingsText(settings), QStringLiteral("38400,n,8,1"));
}

// ---------------------------------------------------------------- pass-through

namespace {

// Two clients connected to a server in pass-through mode.
struct PassThrough : LinkServer {
    // Members of the derived struct are destroyed before its base, so both clients are gone before
    // the server they are connected to.
    std::unique_ptr<LoopbackPeer> a;
    std::unique_ptr<LoopbackPeer> b;
    PassThrough() {
        ctx.model.settings.PassThroughMode = true;
        ctx.model.settings.SwitcherType = swPassThru;
        // The base constructor has already run when the type is changed, so the family is bound
        // here, after the type is set and before the clients connect.
        ctx.BindFamily();
        a = connect();
        b = connect();
    }
    // Every byte value, in a message far from any frame.
    static QByteArray Traffic() {
        QByteArray out;
        // Runs from FF down to 00, 256 bytes in all, so a zero byte or a byte with the high bit
        // set that is dropped or altered would show.
        for (int i = 0; i < 256; ++i) out.append(static_cast<char>(255 - i));
        return out;
    }
    // A failed ASSERT in here leaves this function only, and the calling test goes on. Comparing
    // the complete received data also catches bytes that arrive twice.
    void expectBothClientsGet(const QByteArray& data) {
        ASSERT_TRUE(a->receiveAtLeast(data.size()));
        ASSERT_TRUE(b->receiveAtLeast(data.size()));
        EXPECT_EQ(hex(a->received()), hex(data));
        EXPECT_EQ(hex(b->received()), hex(data));
        EXPECT_TRUE(ctx.model.SwitcherRxBuffer.isEmpty());
        EXPECT_EQ(decodeTicks, 0) << "nothing is decoded in pass-through mode";
    }
};

}  // namespace

TEST(SwitcherLinkPassThrough, CopiesBytesBothWaysOverTcp) {
    PassThrough s;
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    sw.send(PassThrough::Traffic());
    s.expectBothClientsGet(PassThrough::Traffic());

    s.a->send(bytes({0x01, 0xFE, 0x80, 0xFF}));
    ASSERT_TRUE(sw.receiveAtLeast(4));
    EXPECT_EQ(hex(sw.received), "01 FE 80 FF");
    // A decode turn started by mistake might come a little later, so the loop runs before the
    // turns are counted.
    PumpFor(20);
    EXPECT_EQ(s.timers.turnCount(), 0u) << "bytes passed on start no decode turn";
}

TEST(SwitcherLinkPassThrough, EveryClientConnectedBeforeTheSwitchersBytesAreReadGetsThem) {
    PassThrough s;
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    // More clients connect than the listener takes in one go, and the
    // switcher sends before the server has run again: the connections wait
    // in the listener's backlog when the bytes come.
    std::vector<std::unique_ptr<LoopbackPeer>> late;
    // The operating system completes these connections without the server's help, so all 150
    // clients are connected although the server has not accepted them yet.
    for (int i = 0; i < 150; ++i)
        late.push_back(std::make_unique<LoopbackPeer>(s.conns.localPort(Connections::ClientPort)));
    const QByteArray data = PassThrough::Traffic();
    // The server has to take in the waiting connections, over several rounds if need be, before it
    // copies the switcher's bytes; a client accepted afterwards would miss them.
    sw.send(data);
    for (size_t i = 0; i < late.size(); ++i) {
        // The first two clients belong to the PassThrough struct, so late[0] is reported as client
        // 3 of 152.
        ASSERT_TRUE(late[i]->receiveAtLeast(data.size(), 2000)) << "client " << i + 3 << " of " << late.size() + 2;
        EXPECT_EQ(late[i]->received(), data) << i;
    }
    s.expectBothClientsGet(data);
}

TEST(SwitcherLinkPassThrough, CopiesBytesBothWaysOverSerial) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is not available";
    PassThrough s;
    s.useSerial(pty);
    OpenSwitcherSerialPort(s.ctx);
    pty.send(PassThrough::Traffic());
    s.expectBothClientsGet(PassThrough::Traffic());
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 0)
        << "in pass-through mode the switcher does not announce itself";

    // F4 is the poll answer in the serial test above; in this mode it has no meaning and passes
    // like any other byte, as does the final zero.
    s.b->send(bytes({0x55, 0xF4, 0x00}));
    EXPECT_EQ(hex(pty.receive(3)), "55 F4 00");
}
