#pragma once
// The server context: the one object that owns the module state of the
// running server. Every entry point receives it explicitly; there are no
// global singletons.
#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "clients/client_links.h"
#include "model/client_table.h"
#include "base/clock.h"
#include "storage/quorrel.h"  // multi-panel profile tables (PanelTables)

#include "model/console_connections.h"
#include "storage/settings.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

class CommandHistory;  // the activity list of the main window
class MessageBoxes;    // modal boxes (or their headless stand-in)
class ServerView;      // caption, status bar, lamps of the main window
class Connections;         // client, QLT and Logitek socket arrays
class DecodeTimers;        // the two 1 ms decode timers
class SwitcherLinkWriter;  // the switcher link as the senders see it
class ActivityLamps;   // the activity-lamp timers (core/main_window_logic.h)
class SwitcherLink;    // wscktSwitcher and MSComm1 (core/switcher_link.h)
class PollCycle;       // the poll timer tmrPoll (core/poll_cycle.h)

struct ServerContext {
    ServerContext() : ownedClock(std::make_unique<SteadyClock>()), clock(ownedClock.get()) {}
    explicit ServerContext(Clock* externalClock) : clock(externalClock) {}
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    std::unique_ptr<Clock> ownedClock;
    Clock* clock;

    // Program folder, with a trailing '/': the prefix of every file name.
    QString AppFolder;

    Settings settings;

    // Where event lines are shown; null when nothing shows them.
    CommandHistory* history = nullptr;
    MessageBoxes* boxes = nullptr;
    ServerView* view = nullptr;

    // Client connections: index = client socket index, 0 unused.
    std::vector<ClientInfo> ClientTable{1};
    int ClientSlotCount = 0;
    int ClientsConnected = 0;
    int TotalConnections = 0;
    int QLTConnected = 0;
    int LogitekConnected = 0;

    // Switcher link and state flags.
    std::array<int, 3> SwitcherLinkFlags{0, 0, 0};  // [0] == 1 while the link is up
    bool SwitcherDataReady = false;
    bool AwaitingSwitcherData = true;
    bool ModuleUpgradeActive = false;
    bool SuspendPollWatchdog = false;
    bool ClientRefreshRequested = false;
    QByteArray SwitcherRxBuffer;
    int DecodeIdleTicks = 0;
    quint32 DeferredRequestMask = 0;

    StatePicture state;
    RequestMasks requests;

    // ---- Multi-panel profile (storage/quorrel.h) ----
    // The profile name, display lists, user groups and button templates of
    // the multi-panel soft panels; loaded by LoadQuorrelData, written by
    // SaveQuorrelData.
    PanelTables panels;

    // --- Activity-lamp timers (main window) ---
    // tmrLed and tmrLed2; they run with or without a window, since the
    // switcher lamp's timer sends DeferredRequestMask. Null until start-up
    // (or the main window, when start-up made none) creates them.
    ActivityLamps* lamps = nullptr;

    // --- Connection layer: sockets, console tables, decode timing ---
    // The socket arrays of the three ports; null when no network layer runs
    // (then sends to clients go nowhere).
    Connections* connections = nullptr;
    // The decode timers that data arrival starts; null when none run.
    DecodeTimers* decodeTimers = nullptr;
    // The switcher link's writer (TCP socket or serial port); null until a
    // link exists, and then SendToSwitcher sends nothing.
    SwitcherLinkWriter* switcherLink = nullptr;
    // Console connections: index = socket index in its array, 0 unused.
    std::vector<ConsoleConnection> QLTConnections{1};
    int QLTSlotCount = 0;
    std::vector<ConsoleConnection> LogitekConnections{1};
    int LogitekSlotCount = 0;
    // Set when a send found a client busy: the next client read writes its
    // "Receiving Data" / "Successfully Received Data" event lines.
    bool LogNextReceive = false;
    // DecodeIdleTicks (above) counts window-timer ticks of 15.625 ms of
    // ctx.clock time, whatever rate the decode timers really tick at: a
    // client buffer goes stale after about 3.1 s, the switcher buffer after
    // about 7.8 s. Whatever resets it writes 0 there.

    // --- Client protocol (clients module) ---
    // One-shot flags that widen the next alpha-table / inhibit-map send to
    // every admitted panel client (type 130 and above); set by the label and
    // inhibit decoders, cleared by the send they widened.
    bool PanelAlphaBroadcast = false;
    bool PanelInhibitBroadcast = false;
    // --- Request for everything (set by the information-request engine) ---
    // True from a client's request for everything until the state picture
    // is complete again (cleared there). Kept apart from the re-send
    // countdown (RequestMasks::RequestCountdown), which it never changes.
    bool FullStateRequested = false;
    // Services of other modules that the client protocol calls; tests replace
    // members with recording doubles.
    ClientLinks clientLinks;

    // --- Read by the state-picture set-up (added with the Tolvex state tables).
    // True in a beta build (the program's version text holds an "a"): the
    // family set-ups then allow a hundred times more missed polls.
    bool BetaBuild = false;

    // --- Poll cycle and soft-panel files (core/poll_cycle.h, storage/soft_panel_files.h) ---
    // The poll cycle with its timer tmrPoll; null until start-up creates it.
    // Disabling the server stops it, enabling starts it again.
    PollCycle* pollCycle = nullptr;
    // The request-status window: InfoRequestFormOpen is True while it is
    // loaded; the poll cycle then calls UpdateRequestStatus whenever the
    // outstanding request words differ from requests.ShownRequestMask1..5.
    // The hook ticks the window's boxes and copies the words into the Shown
    // words; while empty the refresh does nothing.
    bool InfoRequestFormOpen = false;
    std::function<void()> UpdateRequestStatus;
    // Change counter of the soft-panel crosspoint files (0 at start, 255 wraps to 0).
    quint8 SoftPanelChangeCounter = 0;

    // --- Switcher link, enable/disable and shutdown ---
    // (core/switcher_link.h, core/shutdown.h, families/*.h)
    // The TCP connection to the switcher is up.
    bool SwitcherTcpConnected = false;
    // Set when the switcher closes the TCP connection and when the server is
    // disabled; the poll cycle sends one extra full request once the link is
    // back, and clears it.
    bool SwitcherReconnected = false;
    // Poll ticks until the next connection attempt to a TCP switcher: the
    // poll cycle counts it down and reloads it; the switcher closing the
    // connection sets it to 0, so the next tick tries at once.
    qint16 ReconnectCountdown = 0;
    // False while the operator has taken the server out of service.
    bool ServerEnabled = true;
    // The switcher link's socket and serial port; null while none exists
    // (then the link functions change only the flags above).
    SwitcherLink* switcherLinkControl = nullptr;
    // ShutdownServer has run: it runs once.
    bool ShutdownDone = false;
    // The stand-in Brenfo / Saldin senders have written their one
    // "not supported yet" line.
    bool BrenfoUnsupportedLogged = false;
    bool SaldinUnsupportedLogged = false;

    // --- Console texts set at start-up (core/startup.h) ---
    // RouterPrompt: the QLT prompt (clear screen, cursor home, "CVN READY>");
    // LogitekFrameHeader: the three bytes that open every Logitek frame.
    QByteArray RouterPrompt;
    QByteArray LogitekFrameHeader;
};
