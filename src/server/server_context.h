#pragma once
// The server context: the one object that owns the running server's model,
// the services that act on it and the registrations of its running parts.
// Every server entry point receives it explicitly; there are no global
// singletons.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "clients/client_protocol.h"
#include "model/ports.h"
#include "server/console_listeners.h"
#include "server/console_registry.h"
#include "server/first_contact.h"
#include "server/send_ops.h"
#include "server/server_ports.h"
#include "storage/file_write_watch.h"
#include "storage/log_files.h"
#include "storage/settings.h"

class QIODevice;
class CommandHistory;      // the activity list of the main window
class MessageBoxes;        // modal boxes (or their headless stand-in)
class ServerView;          // caption, status bar, lamps of the main window
class Connections;         // the sockets of the client port and the console ports
class DecodeTimers;        // the decode turns and the stale-buffer timer
class SwitcherLinkWriter;  // the switcher link as the senders see it
class ActivityLamps;       // the activity-lamp timers (server/main_window_logic.h)
class SwitcherLink;        // wscktSwitcher and MSComm1 (server/switcher_link.h)
class PollCycle;           // the poll timer tmrPoll (server/poll_cycle.h)

struct ServerContext {
    ServerContext() : ServerContext(nullptr) {}
    // Runs on externalClock (tests); null: the context's own steady clock.
    // Writes its log lines to externalLog (tests: a recording log) when one
    // is given; null: to its own logs (ports.log, the log files).
    explicit ServerContext(Clock* externalClock, EventLog* externalLog = nullptr);
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    // The plain state of the running server.
    Model model;

    std::unique_ptr<Clock> ownedClock;
    Clock* clock;

    // Where event lines are shown; null when nothing shows them.
    CommandHistory* history = nullptr;
    MessageBoxes* boxes = nullptr;
    ServerView* view = nullptr;

    // --- Activity-lamp timers (main window) ---
    // tmrLed and tmrLed2; they run with or without a window, since the
    // switcher lamp's timer sends DeferredRequestMask. Null until start-up
    // (or the main window, when start-up made none) creates them.
    ActivityLamps* lamps = nullptr;

    // --- Connection layer: sockets, decode timing ---
    // ServerModule builds the connections, decode timers, switcher link and
    // poll cycle and puts them here; they reach each other through these
    // fields. A test may build only some of them, so each may be null.
    // The sockets of the client port and of each console port of the
    // registry; null when no network layer runs (then sends to clients go
    // nowhere).
    Connections* connections = nullptr;
    // The decode turns that data arrival starts; null when none run.
    DecodeTimers* decodeTimers = nullptr;
    // What the sends to the switcher are written through: the switcher link
    // (below) as the senders see it, or a test's stand-in. Null until a link
    // exists, and then SendToSwitcher sends nothing.
    SwitcherLinkWriter* switcherLinkWriter = nullptr;

    // The poll cycle with its timer tmrPoll; null until start-up creates it.
    // Disabling the server stops it, enabling starts it again.
    PollCycle* pollCycle = nullptr;
    // The request-status window's refresh: ticks the window's boxes and
    // copies the outstanding words into requests.ShownRequestMask; while
    // empty the refresh does nothing.
    std::function<void()> UpdateRequestStatus;

    // The switcher link: its socket and serial port and their events; null
    // while none exists (then the link functions change only the link flags).
    SwitcherLink* switcherLink = nullptr;
    // First contact with the switcher, fed by the decode turns
    // (server/first_contact.h).
    FirstContact firstContact{model, io};

    // The client protocol the server drives (its own by default; tests may
    // hand in a double), and the console protocols of the console ports.
    // The bundle's client side is always the server's own client protocol.
    ClientPortProtocol ownClientProtocol;
    ClientProtocol* clientProtocol = &ownClientProtocol;
    ConsoleRegistry consoleProtocols;
    // The console ports whose listener could not be opened, told once per
    // outage (server/console_listeners.h).
    ConsoleListenerOutages consoleListenerOutages;

    // The port implementations, and the bundle protocol code is handed.
    ServerPorts ports;
    Ports io;
    // Points io at the registry's family of the SwitcherType setting. Called
    // whenever the setting changes: at start-up once the settings are read,
    // when the set-up dialog changes the family, and by tests that set it.
    void BindFamily();

    // The send state: what the current turn gathered for the clients, what
    // writing it costs and the busy rule over the output queues
    // (server/send_ops.h). Made after the ports, whose log it writes to.
    Sends sends{{model, io.log, clock, connections, switcherLinkWriter, lamps, view}};

    // The settings file's entries: the switcher types of the family registry
    // and the settings rows of the console ports, put together once.
    SettingsFileLayout settingsFile{ports.families.types(), consoleProtocols.settingsRows()};
    // What the file held when the server read it, so that a save keeps the
    // operator's changes made on disk meanwhile (storage/settings.h).
    SettingsFileBaseline settingsBaseline;

    // Nobody is at a window (--headless): no one reads a box or chooses a
    // menu item. What a box would show also goes to the error log, a
    // locked client socket is closed by itself, a serial switcher port that
    // cannot be opened is tried again, and the lines nothing else would show
    // (server/notices.h) go to standard error too.
    bool headless = false;
    // Where the server's lines for a service manager go: standard error
    // when null (tests hand in a buffer).
    QIODevice* standardError = nullptr;
    // The logs and the settings file that cannot be written, told on
    // standard error (storage/file_write_watch.h).
    FileWriteWatch fileWrites{standardError};

    // The logs of the program folder, kept open between lines.
    LogFiles logFiles{&fileWrites};
};
