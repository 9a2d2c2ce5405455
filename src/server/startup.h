#pragma once
// Start-up of the server and the object that holds its running parts.
//
// Form_Load brings the server up in four stages, each guarded on its own:
//   1. InitServer: the server state to its start values, the program folder,
//      leftovers of interrupted file writes removed, Status.ndf reset, the settings, the switcher family's state tables
//      (and, in demonstration mode, the simulated switcher), the labels of
//      the main window, its z-order and the multi-panel profile;
//   2. the client port listens;
//   3. each console port (QLT, Logitek) listens when enabled (closed otherwise);
//   4. outside demonstration mode, the serial port opens or the TCP
//      connection to the switcher is started.
// After stage 1 the limit on open descriptors is raised for a full client
// table (RaiseOpenFileLimit); after stage 3 a limit too low for it is told
// (TellClientsServed).
// A failing stage ends start-up: stage 1 with the error-log line "Form Load
// Error" ("Serial/IP Error"), stages 2 and 3 with the "IP Error" box (for
// stage 3 naming the first console port that could not be opened; every
// enabled one is tried), stage 4 with the "Serial Error" box. Whatever was opened before stays open and
// the timers keep running, so the poll cycle still serves (and in IP mode
// keeps trying the switcher). Only a complete start-up minimises the window
// to the notification area when StartInTaskBar is set.
//
// Everything runs on the event-loop thread. Form_Load turns the loop only
// inside a message box (a modal box runs its own loop), so timer ticks and
// socket events may run while a failure box is open and see the state
// start-up has reached.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "server/main_window_logic.h"

struct Model;
class ErrorSink;
struct ServerContext;
class Connections;
class DecodeTimers;
class SwitcherLink;
class PollCycle;
class MessageBoxes;
class HeadlessMessageBoxes;

// Titles and texts of the start-up boxes (lines joined by a carriage return).
inline const QString kIPErrorTitle = QStringLiteral("IP Error");
inline const QString kSerialErrorTitle = QStringLiteral("Serial Error");
// The box of a port that cannot be opened. Its first line says the port
// "may already be in use" (a device: "may not exist or is already in use")
// where that is what happened or the system gave no reason; any other
// reason the system gave is named instead:
//   Error opening IP Port.  Port 80: Permission denied.
// systemError: the errno of the failed listen (0: none known); reason: the
// system's text, empty where the sentence covers the failure.
QString OpenIPPortErrorText(qint64 port, int systemError = 0);
QString OpenSerialPortErrorText(int serialPortNumber, const QString& reason = QString());

// The services of the demonstration mode that start-up and the menu call
// (the demonstration mode's own by default; tests may replace them).
struct StartupHooks {
    // StartDemoMode: builds the simulated switcher on the family's tables;
    // ends with words 1 and 2 of InfoRequestMask 0 and
    // AwaitingSwitcherData False, so the state counts as complete at the
    // first switcher tick.
    std::function<void(ServerContext&)> startDemoMode;
    // SaveDemoConfig: writes the simulated system to DemoConfig.sav.
    std::function<void(ServerContext&)> saveDemoConfig;
};
StartupHooks DefaultStartupHooks();

// Reads the settings file (storage/settings.h) and shows what the window
// shows of it: status-bar panels 3 (soft-panel support) and 2 (the event
// log, or "DEMO MODE"), the caption of the type as read, and the box of an
// unsupported type. A file that is missing or cannot be read is one line on
// standard error, naming it (and the system's reason). Returns false when
// some value (or the file) could not be read.
bool LoadSettingsAndShow(ServerContext& ctx);
// Writes the settings back (storage/settings.h: SaveSettings, against the
// baseline of the load) and tells, in one line each, the keys it kept as
// the operator changed them in the file meanwhile, and the access of other
// users it withdrew. Returns what SaveSettings returns.
bool SaveSettingsAndTell(ServerContext& ctx);

// The start values of the server state, in this order: BetaBuild,
// SwitcherDataReady, MaxListSize 25,
// WindowZOrder -1, the link flags, RequestCountdown, AwaitingSwitcherData,
// SoftPanelChangeCounter, PacketSize 16383, the salvo tables emptied, one
// frame (a failure to size it goes to log).
void SetStartValues(Model& model, ErrorSink& log);

// Removes the temporary files that an interrupted whole-file write of this
// server left in the program folder (model.AppFolder, ending in '/'): those
// of the settings file, the multi-panel profile, the demonstration
// configuration and the show files (see RemoveAtomicWriteLeftovers). Any
// other file stays.
void RemoveLeftoversOfInterruptedWrites(const Model& model);

// Stage 1. Sets the start values (SetStartValues, then the switcher lamps
// off and ServerEnabled), then AppFolder: the folder
// already in ctx.model.AppFolder (the program's folder when empty) with a trailing
// '/' added unless it ends in one. Then removes the leftovers of interrupted
// file writes (RemoveLeftoversOfInterruptedWrites), writes 0 into byte 0 of an existing
// Status.ndf (a missing one stays missing), reads the settings, sets up the
// configured family (1001 Saldin, 1201 Brenfo, 1301 Tolvex, 1351 Mereth;
// pass-through sets up nothing), starts the demonstration mode when set and
// shows or hides "Save Demo Configuration", sets the three labels, places
// the window in the z-order, replaces a client port outside 1 to 65535 by
// 1250 (the label keeps the value it was built from) and loads the
// multi-panel profile. Has no trap of its own: a failure ends it there and
// goes to the caller.
void InitServer(ServerContext& ctx, const StartupHooks& hooks = DefaultStartupHooks());

// Descriptors the server needs beside those of its connections: the
// standard streams, the event loop's own, the listeners and their spare
// descriptors, the switcher link, the logs and their reserve, and files
// being written, with room to spare.
inline constexpr int kDescriptorsBesideConnections = 64;

// Start-up, after the settings are read: a process often starts with a soft
// limit on open descriptors (RLIMIT_NOFILE) of 1024, too few for a full
// client table; as servers do, it is raised to what a full client table,
// every console port's connections and the rest of the server need, within
// the hard limit.
void RaiseOpenFileLimit(ServerContext& ctx, const Connections& connections);

// Start-up, once the client and console ports listen: when the limit on open
// descriptors stays too low for a full client table, one line says how many
// clients can be served, in the error log and on standard error:
//   Open File Limit: 1100 descriptors: 524 of 1024 clients can be served
// The number is the descriptors free below the limit now, less what the
// server opens later beside its clients: the connections of every enabled
// console port (and its listener when it is not open yet), the switcher
// link, the logs not open yet and a file being written. Returns that number
// (the full table when the limit allows it). The slots counted are those of
// the server's connections.
int TellClientsServed(ServerContext& ctx, const Connections& connections);

// How far start-up came.
enum class StartupResult {
    Complete,            // every stage ran (stage 4 skipped in demonstration mode counts)
    ServerStateFailed,   // stage 1
    ClientPortFailed,    // stage 2
    ConsolePortsFailed,  // stage 3
    SwitcherLinkFailed,  // stage 4
};

// A headless server that cannot serve its client port serves nothing: it
// ends with this status, so that a service manager sees the failure (and
// restarts it). Every other start-up failure leaves it serving what it could
// open. Returns 0 when the server goes on.
inline constexpr int kExitClientPortUnavailable = 2;
int HeadlessExitStatus(StartupResult result);

// The start-up sequence over the server's parts (those in ctx too: the
// connections, switcher link and poll cycle it is handed; the lamps, boxes
// and view). Starts the poll timer first, as the window's timers run from
// its loading on. Run once.
StartupResult Form_Load(ServerContext& ctx, Connections& connections, SwitcherLink& switcherLink, PollCycle& pollCycle,
                        const StartupHooks& hooks = DefaultStartupHooks());

// The running server: builds the message boxes, the lamp timers, the
// connections of the client port and the console ports, the decode timers,
// the switcher link and the poll cycle, puts each in the context (the parts
// reach each other there) and takes them out again before any of them is
// destroyed; and builds what the main window's menus call. The window itself
// (when there is one) is made by the program with actions() and registered
// as ctx.view / ctx.history.
//
// The context must outlive this object.
class ServerModule : public QObject {
    Q_OBJECT
public:
    explicit ServerModule(ServerContext& ctx, StartupHooks hooks = DefaultStartupHooks(), QObject* parent = nullptr);
    ~ServerModule() override;

    // Replaces the message boxes (the headless ones by default) and
    // registers them as ctx.boxes.
    void setMessageBoxes(std::unique_ptr<MessageBoxes> boxes);
    // The default boxes while they are in use (they record what they showed);
    // null after setMessageBoxes.
    HeadlessMessageBoxes* headlessBoxes() const { return headless_; }

    // What the main window's menus and its close call; the operator dialogs
    // are left empty for the widget side to add. shutdown runs shutdown()
    // below.
    MainWindowActions actions();

    // Form_Load on the parts of this server.
    StartupResult start();

    // The orderly shutdown (close the help, ShutdownServer) followed by
    // finished(). Runs once; a later call does nothing.
    void shutdown();
    bool hasShutDown() const { return shutDown_; }

    ServerContext& context() { return ctx_; }
    Connections& connections() { return *connections_; }
    DecodeTimers& decodeTimers() { return *decodeTimers_; }
    ActivityLamps& lamps() { return *lamps_; }
    SwitcherLink& switcherLink() { return *switcherLink_; }
    PollCycle& pollCycle() { return *pollCycle_; }

signals:
    // The shutdown has run: the program should end now (status 0).
    void finished();

private:
    ServerContext& ctx_;
    StartupHooks hooks_;
    std::unique_ptr<MessageBoxes> boxes_;
    HeadlessMessageBoxes* headless_ = nullptr;
    std::unique_ptr<ActivityLamps> lamps_;
    std::unique_ptr<Connections> connections_;
    std::unique_ptr<DecodeTimers> decodeTimers_;
    std::unique_ptr<SwitcherLink> switcherLink_;
    std::unique_ptr<PollCycle> pollCycle_;
    bool shutDown_ = false;
};
