/*
 * Covers the two ways a running server lets go of its connections: the shutdown, which does its
 * work a single time, and the enable switch, which can be undone. Each test builds a LinkServer,
 * sets the model to a known state, calls the server function and then reads back the history rows,
 * the files, the error log and the listening ports. Enable takes no direction: it flips the
 * current state, so with a fresh server the first call disables and the second enables. A fake
 * switcher or a pseudo-terminal plays the far end of the link.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "server/poll_cycle.h"
#include "server/shutdown.h"
#include "server/switcher_link.h"
#include "link_fixture.h"
#include "model/demo_system.h"
#include "model/caption.h"
#include "support/parts_in_context.h"
#include "support/write_file.h"

namespace {

QString SettingsFile(const LinkServer& s) { return s.t.path(QStringLiteral("tcpserve.ini")); }

}  // namespace

// ---------------------------------------------------------------- shutdown

TEST(Shutdown, WithNothingConnectedWritesTheSettingsAndTheExitLineOnce) {
    LinkServer s;
    s.ctx.model.settings.WindowTitle = QStringLiteral("Studio B");
    Form_Unload(s.ctx);
    EXPECT_TRUE(readFile(SettingsFile(s)).contains("Studio B")) << "the settings as held in memory";
    EXPECT_TRUE(s.hasRow(QStringLiteral("Switcher COM1"), QStringLiteral("Server Module Exit")));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Disconnect")), 0) << "the link was not up";

    // A second close (the signal after the menu, say) runs nothing again.
    ASSERT_TRUE(QFile::remove(SettingsFile(s)));
    // With the file just removed, a repeated settings write would show as the file coming back.
    // Both entry points are tried, because the once-only rule has to hold between them as well as
    // within each.
    Form_Unload(s.ctx);
    ShutdownServer(s.ctx);
    EXPECT_FALSE(QFile::exists(SettingsFile(s)));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Server Module Exit")), 1);
}

TEST(Shutdown, ClosesTheSwitcherLinkAndEveryClientButLeavesTheConsoles) {
    LinkServer s;
    FakeSwitcher sw;
    ASSERT_TRUE(s.connectTo(sw));
    // Marks the link as up by hand. The fake switcher sends nothing in this test, and it is
    // received data that raises the first flag, as the serial test further down shows.
    s.ctx.model.SwitcherLinkFlags = {1, 1, 0};
    auto a = s.connect();
    auto b = s.connect();
    auto console = s.connect(kQltPort);

    ShutdownServer(s.ctx);
    EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher Disconnect")));
    EXPECT_TRUE(sw.waitForClose());
    EXPECT_FALSE(s.conns.isListening(Connections::ClientPort));
    // Two rows for three connected peers: the console is not a client and gets no row.
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnect")), 2);
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(b->waitForClose());
    EXPECT_TRUE(s.client(1).InUse) << "the records are left as they are";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);

    EXPECT_TRUE(s.conns.isListening(kQltPort));
    EXPECT_TRUE(s.conns.isListening(kLogitekPort));
    // A close would reach the console's socket through the event loop, so it gets 20 ms and a read
    // before the check that nothing was closed.
    PumpFor(20);
    console->readAvailable();
    EXPECT_FALSE(console->closedByServer()) << "consoles end with the process";

    // The event lines come in order: link, clients, exit.
    ASSERT_GE(s.history.rows.size(), 4u);
    // The four rows asked for above are one for the switcher link, two for the clients and one for
    // the exit.
    EXPECT_EQ(s.history.rows.back().text, QStringLiteral("Server Module Exit"));
}

TEST(Shutdown, ResetsTheSoftPanelStatusAndDeletesTheDataFiles) {
    // Support on turns the first byte of Status.ndf from 01 to 00, and support off leaves it at
    // 01. The two other files go in both cases.
    for (const bool support : {true, false}) {
        LinkServer s;
        s.ctx.model.settings.SoftPanelSupport = support;
        writeFile(s.t.path(QStringLiteral("Status.ndf")), bytes({1}));
        writeFile(s.t.path(QStringLiteral("lxptmap.ndf")), bytes({1, 2, 3}));
        writeFile(s.t.path(QStringLiteral("alpha.ndf")), bytes({4}));
        ShutdownServer(s.ctx);
        EXPECT_EQ(hex(readFile(s.t.path(QStringLiteral("Status.ndf")))), support ? "00" : "01") << support;
        EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("lxptmap.ndf")))) << support;
        EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("alpha.ndf")))) << support;
    }
}

TEST(Shutdown, AFailureEndsItBeforeTheSettingsAreWritten) {
    LinkServer s;
    // The failure is to come from resetting Status.ndf, and that step is skipped while the support
    // is off.
    s.ctx.model.settings.SoftPanelSupport = true;
    ASSERT_TRUE(QDir(s.t.dir.path()).mkdir(QStringLiteral("Status.ndf")));  // cannot be written as a file
    ShutdownServer(s.ctx);
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Error Exiting: Error # "))) << s.errorLog().toStdString();
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("File Error")));
    EXPECT_FALSE(QFile::exists(SettingsFile(s)));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Server Module Exit")), 0);
}

// ---------------------------------------------------------------- enable / disable

TEST(Enable, DisablingTakesEverythingButTheLogitekPortOutOfServiceAndEnablingBringsItBack) {
    for (const bool qltEnabled : {true, false}) {
        SCOPED_TRACE(qltEnabled ? "QLT port enabled" : "QLT port disabled");
        LinkServer s;
        InContext<PollCycle> poll(s.ctx);
        poll.start();
        s.ctx.model.settings.ClientPort = 0;  // the system chooses when listening again
        s.ctx.model.settings.QLTPortEnabled = qltEnabled;
        // Port 0 does not mean closed here: the system picks a number, and QLTPortEnabled alone
        // decides whether the port listens again.
        s.ctx.model.settings.QLTPort = 0;
        FakeSwitcher sw;
        ASSERT_TRUE(s.connectTo(sw));
        s.ctx.model.SwitcherLinkFlags = {1, 1, 0};
        // These fields get values that differ from what disabling must leave behind. The receive
        // buffer, for one, holds two bytes and has to end up empty, so state that was never
        // touched cannot pass.
        s.ctx.model.SwitcherDataReady = true;
        s.ctx.model.AwaitingSwitcherData = false;
        s.ctx.model.ModuleUpgradeActive = true;
        s.ctx.model.SwitcherRxBuffer = bytes({0xF6, 0x4A});
        writeFile(s.t.path(QStringLiteral("lxptmap.ndf")), bytes({1}));
        auto client = s.connect();
        auto console = s.connect(kQltPort);
        auto logitek = s.connect(kLogitekPort);

        Enable(s.ctx);  // disable
        EXPECT_FALSE(s.ctx.model.ServerEnabled);
        EXPECT_FALSE(poll.isActive()) << "no polls while disabled";
        EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Client Disconnected - User")));
        EXPECT_TRUE(client->waitForClose());
        EXPECT_TRUE(console->waitForClose());
        EXPECT_TRUE(logitek->waitForClose());
        EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
        EXPECT_TRUE(s.ctx.model.SwitcherReconnected);
        EXPECT_EQ(s.linkView.enabledShown.back(), false);
        EXPECT_EQ(s.linkView.caption, QStringLiteral("CVN Server Module - Disabled"));
        EXPECT_TRUE(sw.waitForClose());
        EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected);
        EXPECT_FALSE(s.conns.isListening(Connections::ClientPort));
        EXPECT_FALSE(s.conns.isListening(kQltPort));
        // What survives is the listener. The Logitek peer that was connected has been closed like
        // the others.
        EXPECT_TRUE(s.conns.isListening(kLogitekPort));
        EXPECT_TRUE(s.ctx.model.SwitcherRxBuffer.isEmpty());
        EXPECT_FALSE(s.ctx.model.ModuleUpgradeActive);
        EXPECT_EQ(s.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{0, 0, 0}));
        EXPECT_TRUE(s.hasRow(kLoopbackAddress, QStringLiteral("Switcher Connection Lost")));
        EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("lxptmap.ndf"))));

        Enable(s.ctx);  // enable
        EXPECT_TRUE(s.ctx.model.ServerEnabled);
        EXPECT_TRUE(poll.isActive());
        EXPECT_EQ(s.linkView.enabledShown.back(), true);
        EXPECT_EQ(s.linkView.caption, BuildCaption(s.ctx.model.settings, s.ctx.ports.families.types(), swTolvex));
        EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
        EXPECT_TRUE(s.conns.isListening(Connections::ClientPort));
        EXPECT_EQ(s.conns.isListening(kQltPort), qltEnabled);
        ASSERT_TRUE(sw.waitForConnection()) << "the link is reopened";
        // The fake switcher sees the connection before the server does. The server learns of it in
        // its own event loop, so the loop must turn before data are sent.
        ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherTcpConnected; }));
        sw.send(bytes({0xF4}));
        ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.AwaitingSwitcherData; }));
        // One row although the link was opened twice: the first link never delivered data, so it
        // was never announced.
        EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 1) << "the first data announce the link";
        auto again = s.connect();
        // The count is 1 and not 2, because disabling took the earlier client off it.
        EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
        EXPECT_EQ(s.errorLog(), QString());
    }
}

TEST(Enable, DemonstrationModeKeepsItsStateAndMakesNoConnection) {
    LinkServer s;
    FakeSwitcher sw;
    s.ctx.model.settings.DemoMode = true;
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    // The link settings are complete and something really listens at that port, so a missing
    // connection can be put down to demonstration mode.
    s.ctx.model.settings.SwitcherIPPort = sw.port();
    s.ctx.model.settings.ClientPort = 0;
    s.ctx.model.SwitcherDataReady = true;
    s.ctx.model.AwaitingSwitcherData = false;
    s.ctx.model.SwitcherLinkFlags = {1, 1, 0};
    Enable(s.ctx);
    // Outside demonstration mode the same call clears this flag and sets SwitcherReconnected, as
    // the test above checks.
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_FALSE(s.ctx.model.SwitcherReconnected);
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    Enable(s.ctx);
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_FALSE(sw.waitForConnection(200));
    EXPECT_EQ(s.linkView.caption, BuildCaption(s.ctx.model.settings, s.ctx.ports.families.types(), swTolvex));
}

TEST(Enable, TheSerialPortClosesWithDisableReopensWithEnableAndClosesAtShutdown) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is not available";
    LinkServer s;
    s.useSerial(pty);
    s.ctx.model.settings.ClientPort = 0;
    OpenSwitcherSerialPort(s.ctx);
    pty.send(bytes({0xF4}));
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherLinkFlags[0] == 1; }));

    Enable(s.ctx);
    EXPECT_FALSE(SwitcherSerialPortOpen(s.ctx));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher IP Disconnected")), 0) << "a serial link names no IP close";
    Enable(s.ctx);
    EXPECT_TRUE(SwitcherSerialPortOpen(s.ctx));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    pty.send(bytes({0xF4}));
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherLinkFlags[0] == 1; }));
    // One row for each time the port was opened, written when the first data arrived.
    EXPECT_EQ(s.rowsWith(QStringLiteral("Switcher Connection")), 2);

    ShutdownServer(s.ctx);
    EXPECT_FALSE(SwitcherSerialPortOpen(s.ctx));
    // A serial link is named by its port in the history, where an IP link is named by its address.
    EXPECT_TRUE(s.hasRow(QStringLiteral("Switcher COM7"), QStringLiteral("Switcher Disconnect")));
}

TEST(Enable, APortThatCannotReopenStopsEnablingThereWithALine) {
    LinkServer s;
    // The variable names the device behind COM7. This path does not exist, so opening the port
    // fails with error 53.
    qputenv("CVN_COM7", QByteArrayLiteral("/nonexistent/tty-for-test"));
    s.ctx.model.settings.SerialPortNumber = kTestComPort;
    s.ctx.model.settings.ClientPort = 0;
    Enable(s.ctx);
    // The first call disabled the server and opened nothing, so the failure belongs to this one.
    // ServerEnabled is already true when the port is tried and stays true, while the client port
    // comes later and is never reached.
    Enable(s.ctx);
    EXPECT_TRUE(s.ctx.model.ServerEnabled);
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("Error Changing Enable Status: Error # 53 - File not found")))
        << s.errorLog().toStdString();
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("System Error")));
    EXPECT_FALSE(s.conns.isListening(Connections::ClientPort)) << "the steps after the failing one do not run";
}
