#include "server/shutdown.h"

#include "server/connections.h"
#include "server/poll_cycle.h"
#include "base/runtime_error.h"
#include "server/server_context.h"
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
    if (setting < 0 || setting > 65535) RaiseRuntimeError(errInvalidCall);
    return static_cast<quint16>(setting);
}

void SwitcherLine(ServerContext& ctx, const QString& text) {
    ctx.io.log.LogSwitcherEvent(text);
}

void Disable(ServerContext& ctx) {
    ctx.ServerEnabled = false;
    if (ctx.pollCycle) ctx.pollCycle->stop();
    if (ctx.connections) ctx.connections->mnuDisconnectAllClients_Click();
    if (!ctx.settings.DemoMode) {
        ctx.SwitcherDataReady = false;
        ctx.SwitcherReconnected = true;
    }
    if (ctx.view) {
        ctx.view->setServerEnabled(false);
        ctx.view->setCaption(DisabledCaption);
    }
    CloseSwitcherSerialPort(ctx);
    DisconnectSwitcher(ctx);
    if (ctx.connections) {
        ctx.connections->closeListener(Connections::ClientPort);
        ctx.connections->closeListener(Connections::QLTPort);
    }
    ctx.SwitcherRxBuffer = QByteArray();
    ctx.ModuleUpgradeActive = false;
    Show_Connect(ctx, false);
    DeleteSoftPanelFiles(ctx);
}

void EnableAgain(ServerContext& ctx) {
    ctx.ServerEnabled = true;
    if (ctx.pollCycle) ctx.pollCycle->start();
    if (ctx.view) ctx.view->setServerEnabled(true);
    if (!ctx.settings.DemoMode) {
        if (ctx.settings.SwitcherLinkIsIP == 1) {
            ctx.AwaitingSwitcherData = true;
            ConnectSwitcher(ctx);
        } else if (!SwitcherSerialPortOpen(ctx)) {
            OpenSwitcherSerialPort(ctx);  // sets AwaitingSwitcherData
        }
    }
    if (ctx.connections) {
        ctx.connections->listen(Connections::ClientPort, ListenPort(ctx.settings.ClientPort));
        if (ctx.settings.QLTPortEnabled)
            ctx.connections->listen(Connections::QLTPort, ListenPort(ctx.settings.QLTPort));
    }
    LabelMainWindow(ctx, ctx.settings.SwitcherType);
}

}  // namespace

void Enable(ServerContext& ctx) {
    trap(ctx, QStringLiteral("Error Changing Enable Status"), QStringLiteral("System Error"), [&] {
        if (ctx.ServerEnabled)
            Disable(ctx);
        else
            EnableAgain(ctx);
    });
}

void ShutdownServer(ServerContext& ctx) {
    if (ctx.ShutdownDone) return;
    ctx.ShutdownDone = true;
    trap(ctx, QStringLiteral("Error Exiting"), QStringLiteral("File Error"), [&] {
        CloseSwitcherSerialPort(ctx);
        if (SwitcherLink* link = ctx.switcherLinkControl; link && link->wscktSwitcher().isConnected()) {
            link->wscktSwitcher().close();
            ctx.SwitcherTcpConnected = false;
        }
        if (ctx.SwitcherLinkFlags[0] == 1) SwitcherLine(ctx, QStringLiteral("Switcher Disconnect"));
        if (Connections* c = ctx.connections) {
            if (c->isListening(Connections::ClientPort)) c->closeListener(Connections::ClientPort);
            for (int slot = 1; slot <= ctx.ClientSlotCount; ++slot) {
                if (!c->isConnected(Connections::ClientPort, slot)) continue;
                ctx.io.log.LogIPMessage(QStringLiteral("Client Disconnect"), checkedAt(ctx.ClientTable, slot).PeerAddress);
                c->closeSocket(Connections::ClientPort, slot);
            }
        }
        if (ctx.settings.SoftPanelSupport) ResetSoftPanelStatus(ctx, true);
        DeleteSoftPanelFiles(ctx);
        SaveSettings(ctx, ctx.io.log);
        SwitcherLine(ctx, QStringLiteral("Server Module Exit"));
    });
}

void Form_Unload(ServerContext& ctx) {
    CloseHelp(ctx);
    ShutdownServer(ctx);
}
