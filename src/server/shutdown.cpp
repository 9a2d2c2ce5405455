/*
 * Takes the server out of service, brings it back, and ends it in an orderly way. Enable reads
 * ServerEnabled to choose between Disable and EnableAgain, which mirror each other across poll
 * timer, switcher links and listeners. ShutdownServer is guarded by ShutdownDone instead, a flag
 * the set-up dialog also reads after its questions. View, connections and poll timer may be absent
 * and are tested before use.
 */
#include "server/shutdown.h"

#include "server/connections.h"
#include "server/poll_cycle.h"
#include "base/runtime_error.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "server/server_view.h"
#include "server/switcher_link.h"
#include "base/waits.h"
#include "server/help.h"
#include "server/main_window_logic.h"
#include "platform/tcp_socket.h"
#include "model/caption.h"
#include "storage/settings.h"
#include "storage/soft_panel_files.h"

namespace {

// A listener's port from a setting; 0 lets the system choose (tests).
quint16 ListenPort(qint32 setting) {
    // Checked before the cast: 65536 would wrap to 0 and make the system choose a port without any
    // error.
    if (setting < 0 || setting > 65535) RaiseRuntimeError(kErrInvalidCall);
    return static_cast<quint16>(setting);
}

void Disable(ServerContext& ctx) {
    // The flag falls first, so whatever tests it during the steps below already finds the server
    // disabled.
    ctx.model.ServerEnabled = false;
    // Stopped before the links close, so the timer starts no poll on a closed link.
    if (ctx.pollCycle) ctx.pollCycle->stop();
    if (ctx.connections) ctx.connections->mnuDisconnectAllClients_Click();
    // The state counts as incomplete and the link made again is asked for
    // everything (nothing in demonstration mode).
    ctx.firstContact.linkClosed();
    if (ctx.view) {
        ctx.view->setServerEnabled(false);
        ctx.view->setCaption(kDisabledCaption);
    }
    // Both kinds of link are closed whatever SwitcherLinkIsIP says, as the set-up dialog can
    // change the mode while the other link is still open.
    CloseSwitcherSerialPort(ctx);
    DisconnectSwitcher(ctx);
    if (ctx.connections) {
        ctx.connections->closeListener(Connections::ClientPort);
        // The row's enabled setting is not consulted, unlike in EnableAgain: it may have been
        // switched off since the listener was opened.
        for (int row = 0; row < ctx.consoleProtocols.size(); ++row)
            if (ctx.consoleProtocols.entry(row).info->listensWithServer)
                ctx.connections->closeListener(Connections::ConsolePort(row));
    }
    // Part of a message may be waiting here; it must not be joined to the first bytes received
    // after enabling.
    ctx.model.SwitcherRxBuffer = QByteArray();
    ctx.model.ModuleUpgradeActive = false;
    Show_Connect(ctx, false);
    DeleteSoftPanelFiles(ctx.model);
}

void EnableAgain(ServerContext& ctx) {
    ctx.model.ServerEnabled = true;
    if (ctx.pollCycle) ctx.pollCycle->start();
    if (ctx.view) ctx.view->setServerEnabled(true);
    if (!ctx.model.settings.DemoMode) {
        // The comparison is with exactly 1, as in SetupApplier::apply; other values mean the
        // serial port.
        if (ctx.model.settings.SwitcherLinkIsIP == 1) {
            ConnectSwitcher(ctx);
        } else if (!SwitcherSerialPortOpen(ctx)) {
            OpenSwitcherSerialPort(ctx);  // sets AwaitingSwitcherData
        }
    }
    if (ctx.connections) {
        ctx.connections->listen(Connections::ClientPort, ListenPort(ctx.model.settings.ClientPort));
        for (int row = 0; row < ctx.consoleProtocols.size(); ++row) {
            // A row names its settings by pointers to members, so this loop serves any console
            // port without knowing which one it is.
            const ConsolePortInfo& info = *ctx.consoleProtocols.entry(row).info;
            if (info.listensWithServer && ctx.model.settings.*info.enabled)
                ctx.connections->listen(Connections::ConsolePort(row), ListenPort(ctx.model.settings.*info.portNumber));
        }
    }
    // Replaces the caption that Disable put up.
    LabelMainWindow(ctx, ctx.model.settings.SwitcherType);
}

}  // namespace

void Enable(ServerContext& ctx) {
    trap(ctx.io.log, QStringLiteral("Error Changing Enable Status"), QStringLiteral("System Error"), [&] {
        if (ctx.model.ServerEnabled)
            Disable(ctx);
        else
            EnableAgain(ctx);
    });
}

void ShutdownServer(ServerContext& ctx) {
    if (ctx.model.ShutdownDone) return;
    // Set before the work starts, so a call that arrives during the shutdown returns at once, and
    // a shutdown that failed is not run again.
    ctx.model.ShutdownDone = true;
    trap(ctx.io.log, QStringLiteral("Error Exiting"), QStringLiteral("File Error"), [&] {
        CloseSwitcherSerialPort(ctx);
        if (SwitcherLink* link = ctx.switcherLink; link && link->wscktSwitcher().isConnected()) {
            link->wscktSwitcher().close();
            ctx.model.SwitcherTcpConnected = false;
        }
        // Goes by the link flag and not by the socket, so a serial link that counted as up gets
        // its line too.
        if (ctx.model.SwitcherLinkFlags[0] == 1) ctx.io.log.LogSwitcherEvent(QStringLiteral("Switcher Disconnect"));
        if (Connections* c = ctx.connections) {
            // The listener closes before the clients do, so no new client comes in during the
            // loop.
            if (c->isListening(Connections::ClientPort)) c->closeListener(Connections::ClientPort);
            c->endRefusals();
            for (int slot = 1; slot <= ctx.model.ClientSlotCount; ++slot) {
                if (!c->isConnected(Connections::ClientPort, slot)) continue;
                ctx.io.log.LogIPMessage(QStringLiteral("Client Disconnect"),
                                        checkedAt(ctx.model.ClientTable, slot).PeerAddress);
                // Closed after the log line, which takes its address from the record.
                c->closeSocket(Connections::ClientPort, slot);
            }
        }
        if (ctx.model.settings.SoftPanelSupport) ResetSoftPanelStatus(ctx.model, true);
        DeleteSoftPanelFiles(ctx.model);
        SaveSettingsAndTell(ctx);
        ctx.ports.log.WriteHeldRepeats();
        ctx.io.log.LogSwitcherEvent(QStringLiteral("Server Module Exit"));
        // Comes last so that the exit line just logged is included if it is being held.
        ctx.ports.log.WriteHeldLines();
    });
}

void Form_Unload(ServerContext& ctx) {
    // Help is closed on each call; ShutdownServer itself sees to it that its work is done once.
    CloseHelp(ctx);
    ShutdownServer(ctx);
}
