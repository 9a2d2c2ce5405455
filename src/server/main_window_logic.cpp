/*
 * Turns the server's state into what the main window shows: caption, label texts, exit question
 * and lamp states. The functions work on the ServerContext or on plain values and reach the window
 * only through its view pointer, which may be null. For the exit question, CountConnections sorts
 * the live connections by kind and ConfirmExitText turns those counts into text. Lamp activity
 * enters through LightLamp, is recorded by ActivityLamps and passed to the view, and a timer tick
 * later puts the pair out. The switcher pair's tick also hands a waiting request mask to the
 * sender.
 */
#include "server/main_window_logic.h"

#include <algorithm>

#include "model/caption.h"
#include "server/server_context.h"

bool LabelMainWindow(ServerContext& ctx, int switcherType) {
    return trap(ctx.io.log, QStringLiteral("Error Labeling Form"), QStringLiteral("Setup Error"), [&] {
        // Built before the view is tested, so a failure here touches neither caption nor icon, and
        // the caption is built even when there is no view.
        const QString caption = BuildCaption(ctx.model.settings, ctx.ports.families.types(), switcherType);
        if (ctx.view) {
            ctx.view->setCaption(caption);
            // The icon follows the mode: the emergency picture in QBoot mode.
            ctx.view->setEmergencyIcon(ctx.model.settings.QBootMode);
        }
    });
}

QString EnableMenuCaption(bool serverEnabled) {
    // Names what choosing the item will do, not the present state: an enabled server gets
    // "&Disable". The ampersand marks the menu's shortcut letter.
    return serverEnabled ? QStringLiteral("&Disable") : QStringLiteral("&Enable");
}

QString CommandHistoryLabelText(int maxListSize) {
    return QStringLiteral("Command History - [") + QString::number(maxListSize) + QStringLiteral(" Items]");
}

QString SwitcherLinkLabelText(const Settings& s) {
    // Any nonzero value selects the IP text. Otherwise port 3 with a baud text of 9600 gives
    // "Router Serial Activity [COM 3 - 9600 Baud]".
    if (s.SwitcherLinkIsIP != 0)
        return QStringLiteral("Router IP Activity [IP ") + s.SwitcherIPAddress + QStringLiteral("]");
    return QStringLiteral("Router Serial Activity [COM ") + QString::number(s.SerialPortNumber) +
           QStringLiteral(" - ") + s.BaudRate + QStringLiteral(" Baud]");
}

QString ClientPortLabelText(int clientPort) {
    return QStringLiteral("Processing TCP/IP Message [Port ") + QString::number(clientPort) + QStringLiteral("]");
}

QString ClientPortToolTip(int clientPort) {
    return QStringLiteral("Listening for message on Port ") + QString::number(clientPort);
}

ConnectionCounts CountConnections(const ServerContext& ctx) {
    ConnectionCounts n;
    // Each registry row gets an entry, even at zero, so that the slot loop below can find it and
    // add to it. A negative counter is taken as zero and cannot lower the total.
    for (const ConsolePortEntry& e : ctx.consoleProtocols.entries())
        n.consoles.push_back({e.info, std::max(0, ctx.model.*(e.info->connected))});
    // The console line that counts clients of type t; null when none does.
    auto consoleLineOf = [&n](int t) -> ConsoleConnectionCount* {
        // The first matching row wins. An exitClientType of 0 means the row names no client type,
        // so a slot of type 0 is not matched here. The returned pointer stays valid because
        // n.consoles no longer grows.
        for (ConsoleConnectionCount& c : n.consoles)
            if (c.port->exitClientType != 0 && c.port->exitClientType == t) return &c;
        return nullptr;
    };
    // The slot count is kept within the table: a count beyond it must not
    // read past the records.
    const int last =
        std::min<long long>(ctx.model.ClientSlotCount, static_cast<long long>(ctx.model.ClientTable.size()) - 1);
    // Slot 0 is not counted. With a table of 5 records and a ClientSlotCount of 9, last is 4; with
    // an empty table it is -1 and the loop does not run. The size is made signed before the
    // subtraction, as an unsigned 0 - 1 would wrap.
    for (int slot = 1; slot <= last; ++slot) {
        const ClientInfo& c = ctx.model.ClientTable[static_cast<size_t>(slot)];
        if (!c.InUse) continue;
        // The fixed types are tested before the console rows, so they take precedence, and a type
        // nothing claims still counts as unknown and so still leads to the exit question.
        const int t = c.ClientType;
        if (t == ctKVT)
            ++n.routerControlClients;
        else if (t == ctUDPServer)
            ++n.udpServers;
        else if (t == ctAutomation)
            ++n.automationEngines;
        else if (t >= kFirstPanelClientType && t <= kLastSoftPanelClientType)
            ++n.softPanels;
        else if (ConsoleConnectionCount* line = consoleLineOf(t))
            ++line->count;
        else
            ++n.unknown;
    }
    return n;
}

QString ConfirmExitText(const ConnectionCounts& n) {
    const int total = n.total();
    if (total <= 0) return {};
    const QChar cr(13);
    // The heading follows the total, while each line below follows its own count: one soft panel
    // and two UDP servers give "there are", then "1 Soft Panel" and "2 UDP Server Connections".
    QString text = total == 1 ? QStringLiteral("Logged In, there is currently:")
                              : QStringLiteral("Logged In, there are currently:");
    text += cr;
    struct Kind {
        int count;
        const char* one;
        const char* many;
    };
    // The order of this list is the order of the lines, with the console rows between soft panels
    // and automation engines. Each text brings its own leading space, because the number is joined
    // directly to it.
    std::vector<Kind> kinds = {
        {n.routerControlClients, " Windows Kavinder", " Windows Kavinder"},
        {n.softPanels, " Soft Panel ", " Soft Panels "},
    };
    for (const ConsoleConnectionCount& c : n.consoles)
        kinds.push_back({c.count, c.port->exitLineOne, c.port->exitLineMany});
    kinds.insert(kinds.end(), {
                                  {n.automationEngines, " Automation Engine ", " Automation Engines "},
                                  {n.udpServers, " UDP Server Connection ", " UDP Server Connections "},
                                  {n.unknown, " Unknown Connection ", " Unknown Connections "},
                              });
    for (const Kind& k : kinds) {
        if (k.count <= 0) continue;
        text += QString::number(k.count) + QLatin1String(k.count == 1 ? k.one : k.many) + cr;
    }
    text += cr;
    text += QStringLiteral("Do You Wish To Exit?");
    text += cr;
    text += cr;
    text += QStringLiteral("All connections to the switcher will be closed.");
    text += cr;
    if (n.automationEngines > 0) text += QStringLiteral("Scheduled Events Will Not Run!");
    return text;
}

// ---------------------------------------------------------------------------

ActivityLamps::ActivityLamps(ServerContext& ctx, int offTimeMs, QObject* parent)
    : QObject(parent), ctx_(ctx), offTimeMs_(offTimeMs) {
    tmrLed_.setObjectName(QStringLiteral("tmrLed"));
    tmrLed2_.setObjectName(QStringLiteral("tmrLed2"));
    tmrLed_.setInterval(offTimeMs_);
    tmrLed2_.setInterval(offTimeMs_);
    connect(&tmrLed_, &QTimer::timeout, this, &ActivityLamps::tmrLed_Timer);
    connect(&tmrLed2_, &QTimer::timeout, this, &ActivityLamps::tmrLed2_Timer);
    // The timers repeat by default, so each tick handler has to stop its own. Starting them here,
    // after the connections are made, gives one tick even if no lamp is ever lit.
    tmrLed_.start();
    tmrLed2_.start();
}

void ActivityLamps::show(ServerView::Lamp lamp, bool lit) {
    // Recorded before the view is asked for, so isLit also answers correctly without a window.
    lit_[lamp] = lit;
    if (ctx_.view) ctx_.view->showLamp(lamp, lit);
}

void ActivityLamps::light(ServerView::Lamp lamp) {
    show(lamp, true);
    // start() restarts a running timer: the lamp stays lit a full off-time
    // after the latest activity.
    if (lamp == ServerView::ClientSendLamp || lamp == ServerView::ClientReceiveLamp)
        tmrLed_.start();
    else
        tmrLed2_.start();
}

// Starts the timer even when it is stopped. If 150 ms of a 200 ms wait have passed, the tick now
// comes 200 ms from here, not after the remaining 50.
void ActivityLamps::restartSwitcherTimer() {
    tmrLed2_.stop();
    tmrLed2_.setInterval(offTimeMs_);
    tmrLed2_.start();
}

void ActivityLamps::tmrLed_Timer() {
    show(ServerView::ClientSendLamp, false);
    show(ServerView::ClientReceiveLamp, false);
    tmrLed_.stop();
}

void ActivityLamps::tmrLed2_Timer() {
    // Stopped before the sender runs: if sending lights a switcher lamp, the timer that light()
    // starts must keep running to put it out.
    tmrLed2_.stop();
    show(ServerView::SwitcherSendLamp, false);
    show(ServerView::SwitcherReceiveLamp, false);
    if (ctx_.model.DeferredRequestMask > 0) {
        const quint32 mask = ctx_.model.DeferredRequestMask;
        // Cleared before sending: a send that fails must not repeat the
        // request at every later tick.
        ctx_.model.DeferredRequestMask = 0;
        // A mask set while the sender runs is kept for a later tick, since the clearing is already
        // done.
        if (sender_) sender_(mask);
    }
}

void LightLamp(ActivityLamps* lamps, ServerView* view, ServerView::Lamp lamp) {
    // The view is not called directly when lamps exist, because show() already tells it of the
    // change.
    if (lamps)
        lamps->light(lamp);
    else if (view)
        view->lightLamp(lamp);
}

void LightLamp(ServerContext& ctx, ServerView::Lamp lamp) { LightLamp(ctx.lamps, ctx.view, lamp); }

void RestartSwitcherLampTimer(ServerContext& ctx) {
    if (ctx.lamps) ctx.lamps->restartSwitcherTimer();
}
