#pragma once
// The main window's logic that does not need a widget: the menu actions the
// window calls, the texts of its labels and of the exit confirmation, and the
// two activity-lamp timers (which also run without a window, because the
// switcher lamp's timer sends the deferred request).
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "server/server_view.h"

struct ConsolePortInfo;
struct ServerContext;
struct Settings;

// What the main window's menus and its close call in the server. Start-up
// fills it; an empty action does nothing.
struct MainWindowActions {
    std::function<void()> enable;                // mnuEnable, mnuDisable: Enable (toggles)
    std::function<void()> disconnectAllClients;  // mnuDisconnectAllClients
    std::function<void()> listClients;           // mnuList: frmClients, modal
    std::function<void()> closeLockedSockets;    // mnuCloseLockedSockets
    std::function<void()> saveDemoConfig;        // mnuSaveDemo: SaveDemoConfig
    std::function<void()> setup;                 // mnuSetup: frmSetup, modal
    std::function<void()> infoRequest;           // mnuInfoRequest: frmInfoRequest, modal
    // mnuPanelPassword ("Panel") and mnuChangePassword ("KVT"): frmChangePassword,
    // modal, with that tag.
    std::function<void(const QString& tag)> changePassword;
    std::function<void()> helpContents;  // mnuContents: OpenHelpTopic(10)
    std::function<void()> about;         // mnuAbout: frmAbout, modal
    // The window closes for good (confirmed, or nothing to confirm): close the
    // help, ShutdownServer, and end the program. Runs at most once.
    std::function<void()> shutdown;
};

// Lamp colours: off is light grey, lit is pure green (0xRRGGBB).
inline constexpr quint32 kLampOffColor = 0xE0E0E0;
inline constexpr quint32 kLampLitColor = 0x00FF00;
// How long a lamp stays lit after the last activity that started its timer.
inline constexpr int kLampOffTimeMs = 200;

// Sets the caption built for switcherType (model/caption.h) and the window
// icon of the mode (the emergency icon in QBoot mode, else the normal one)
// through ctx.view (nothing is shown without a window). The code is passed explicitly so that
// a setting read as an unsupported family is named before it is replaced.
// Returns false after a failure ("Error Labeling Form" / "Setup Error"),
// which leaves the previous caption.
bool LabelMainWindow(ServerContext& ctx, int switcherType);

// Caption of mnuEnable and mnuDisable.
QString EnableMenuCaption(bool serverEnabled);

// Texts of the window's labels, as start-up and the link code set them.
QString CommandHistoryLabelText(int maxListSize);
QString SwitcherLinkLabelText(const Settings& settings);
QString ClientPortLabelText(int clientPort);
QString ClientPortToolTip(int clientPort);

// One console port's live connections: its line in the exit confirmation.
struct ConsoleConnectionCount {
    const ConsolePortInfo* port = nullptr;  // the line's texts
    int count = 0;
};

// Live connections by kind, as the exit confirmation lists them.
struct ConnectionCounts {
    int routerControlClients = 0;
    int softPanels = 0;
    // One per row of the console registry, in its order.
    std::vector<ConsoleConnectionCount> consoles;
    int automationEngines = 0;
    int udpServers = 0;
    int unknown = 0;
    int total() const {
        int n = routerControlClients + softPanels + automationEngines + udpServers + unknown;
        for (const ConsoleConnectionCount& c : consoles) n += c.count;
        return n;
    }
};

// Counts the client slots 1 to ClientSlotCount that are in use by their
// connection type, and the connections of each console port (every console
// connection is accepted with the console type). A client whose type a
// console port names (ConsolePortInfo::exitClientType) counts on that
// port's line.
ConnectionCounts CountConnections(const ServerContext& ctx);

// The text of the " Confirm Exit" box; empty when nothing is connected (the
// window then closes without asking). Lines end with a carriage return.
QString ConfirmExitText(const ConnectionCounts& counts);
inline const QString kConfirmExitTitle = QStringLiteral(" Confirm Exit");

// The two activity-lamp timers, tmrLed (client lamps) and tmrLed2 (switcher
// lamps). Each lamp stays lit from the last activity that started its timer
// until the timer's next tick; the tick turns both lamps of its pair off and
// stops the timer. The switcher timer's tick then sends DeferredRequestMask,
// when set, through the deferred-request sender and clears it.
//
// One instance lives for the whole run, with or without a window; the view,
// when there is one, is told of every lamp change through ctx.view.
class ActivityLamps : public QObject {
    Q_OBJECT
public:
    // Both timers start running, as they do when the window loads.
    explicit ActivityLamps(ServerContext& ctx, int offTimeMs = kLampOffTimeMs, QObject* parent = nullptr);

    // Sends mask as request mask 1 (masks 2 and 3 zero, parameters 0x3FFF and
    // 0); start-up wires it to DispatchInfoRequest.
    void setDeferredRequestSender(std::function<void(quint32 mask1)> sender) { sender_ = std::move(sender); }

    // Lights the lamp and (re)starts its pair's timer.
    void light(ServerView::Lamp lamp);
    // Restarts the switcher timer without lighting a lamp (stop, interval,
    // start): decoders use it to put the deferred request after their work.
    void restartSwitcherTimer();

    bool isLit(ServerView::Lamp lamp) const { return lit_[lamp]; }
    const QTimer& clientTimer() const { return tmrLed_; }
    const QTimer& switcherTimer() const { return tmrLed2_; }

    // The timer ticks (public so that tests can drive them).
    void tmrLed_Timer();
    void tmrLed2_Timer();

private:
    void show(ServerView::Lamp lamp, bool lit);

    ServerContext& ctx_;
    int offTimeMs_;
    QTimer tmrLed_;
    QTimer tmrLed2_;
    bool lit_[4] = {false, false, false, false};
    std::function<void(quint32)> sender_;
};

// Lights a lamp through the lamp timers (ctx.lamps); without them, through
// the window when there is one; else nowhere.
void LightLamp(ActivityLamps* lamps, ServerView* view, ServerView::Lamp lamp);
void LightLamp(ServerContext& ctx, ServerView::Lamp lamp);
// Restarts the switcher lamp timer (see ActivityLamps::restartSwitcherTimer).
void RestartSwitcherLampTimer(ServerContext& ctx);
