#pragma once
// The model: every plain state field of the running server, in one object.
// Protocol code is handed it (with the ports, model/ports.h) and reads and
// changes it directly; it holds no service, socket, timer or window.
#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "model/automation_events.h"
#include "model/card_data.h"
#include "model/client_table.h"
#include "model/console_connections.h"
#include "model/paced_transfers.h"
#include "model/panel_tables.h"
#include "model/request_masks.h"
#include "model/settings.h"
#include "model/state_picture.h"
#include "model/switcher_errors.h"

// The information-request engine's runs waiting for their pass and the
// pass under way (clients/info_request.cpp): kept with the model, since a
// pass goes on over many turns of the event loop; opaque everywhere else.
struct InfoRequestPasses;

// A switcher frame a pass-on withheld for a data byte with bit 7 set, noted
// in the model (Model::withheldFrame, by PassesOnWhole of
// model/messages/forward_rules.h) while its decoder runs. The switcher's
// frame reader writes one error-log line for it afterwards, unless the
// decoder has reported the frame as faulty already (a refused state, status
// or clock value with bit 7 set, a failed checksum): that line stands for
// the frame.
struct WithheldFrame {
    qsizetype at = -1;  // the first such byte's position; -1: nothing withheld
    int value = 0;      // its value
    bool reported = false;
};

struct Model {
    Model() = default;
    // A model is copied only on purpose, through CopyFrom (a kept start state
    // brought back, say): passing one by value by mistake does not compile.
    void CopyFrom(const Model& other) { *this = other; }

private:
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;

public:
    // Program folder, with a trailing '/': the prefix of every file name.
    QString AppFolder;

    Settings settings;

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
    // The client slot whose notice began the module-upgrade hold: the hold
    // ends when that slot is released, for an upgrade no one is left to
    // finish would hold every other client for good.
    int ModuleUpgradeSlot = 0;
    bool SuspendPollWatchdog = false;
    // First contact's episode of a state incomplete after an answer stopped
    // short and was asked again: the family's reader writes no more lines
    // about messages cut short (the first was written, and the episode's
    // notice names what is missing). Set at the episode's first re-ask,
    // cleared once the state is whole.
    bool HoldCutMessageLines = false;
    // The switcher frame being decoded, when a pass-on withheld it (a data
    // byte with bit 7 set): set by PassesOnWhole, read and reset by the
    // Tolvex frame reader around each decoder.
    WithheldFrame withheldFrame;
    bool ClientRefreshRequested = false;
    QByteArray SwitcherRxBuffer;
    quint32 DeferredRequestMask = 0;

    StatePicture state;
    RequestMasks requests;

    // ---- Multi-panel profile (storage/quorrel.h) ----
    // The profile name, display lists, user groups and button templates of
    // the multi-panel soft panels; loaded by LoadQuorrelData, written by
    // SaveQuorrelData.
    PanelTables panels;

    // Console connections: index = socket index in its array, 0 unused.
    std::vector<ConsoleConnection> QLTConnections{1};
    int QLTSlotCount = 0;
    std::vector<ConsoleConnection> LogitekConnections{1};
    int LogitekSlotCount = 0;
    // Set when a send found a client busy: the next client read writes its
    // "Receiving Data" / "Successfully Received Data" event lines.
    bool LogNextReceive = false;

    // --- Client protocol ---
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

    // True in a beta build (the program's version text holds an "a"): the
    // family set-ups then allow a hundred times more missed polls.
    bool BetaBuild = false;

    // The request-status window: InfoRequestFormOpen is True while it is
    // loaded; the poll cycle then refreshes it whenever the outstanding
    // request words differ from requests.ShownRequestMask.
    bool InfoRequestFormOpen = false;
    // Change counter of the soft-panel crosspoint files (0 at start, 255 wraps to 0).
    quint8 SoftPanelChangeCounter = 0;

    // --- Switcher link, enable/disable and shutdown ---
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
    // ShutdownServer has run: it runs once.
    bool ShutdownDone = false;

    // --- Console texts set at start-up ---
    // RouterPrompt: the QLT prompt (clear screen, cursor home, "CVN READY>");
    // LogitekFrameHeader: the three bytes that open every Logitek frame.
    QByteArray RouterPrompt;
    QByteArray LogitekFrameHeader;

    // --- Switcher reports, CData, automation events, paced transfers ---
    // The last switcher error logged (repeat suppression).
    LastSwitcherError lastSwitcherError;
    // The switcher's CData and its list of automation events.
    CDataStore cdata;
    AutomationEvents automation;
    // Transfers to clients sent in paced steps (log files, CData); a
    // released client slot's lane is stopped.
    PacedTransfers transfers;
    // Made by the engine's first request; null until then.
    std::shared_ptr<InfoRequestPasses> infoRequests;
};
