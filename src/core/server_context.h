#pragma once
// The server context: the one object that owns the module state of the
// running server. Every entry point receives it explicitly; there are no
// global singletons.
#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "core/client_table.h"
#include "core/clock.h"
#include "storage/settings.h"
#include "tolvex/request_masks.h"
#include "tolvex/state_picture.h"

class CommandHistory;  // the activity list of the main window
class MessageBoxes;    // modal boxes (or their headless stand-in)
class ServerView;      // caption, status bar, lamps of the main window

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

    // --- Read by the state-picture set-up (added with the Tolvex state tables).
    // True in a beta build (the program's version text holds an "a"): the
    // family set-ups then allow a hundred times more missed polls.
    bool BetaBuild = false;
};
