#pragma once
// The ports: the small interfaces through which protocol code (switchers/*,
// clients/, consoles/*, demo/) reaches everything beyond the model. Protocol
// functions are handed the Model and a Ports bundle, never the server; the
// server implements every port once (server/server_ports.h), but for
// ClientSide, which the client protocol implements, and tests hand in
// recording doubles (tests/support/recording_ports.h).
//
// Everything runs on the event-loop thread. No port call turns the event
// loop except Pacer::TurnEventLoop and OperatorOut::ShowMessageBox, and no
// send waits for a peer.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <span>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"

struct Model;
struct CrosspointRecord;
struct CrosspointLogFields;
class SwitcherFamily;
struct Ports;

// The logs and the activity list. As an ErrorSink it writes the runtime-error
// lines of every trap.
class EventLog : public ErrorSink {
public:
    // Error-log line: the location column (the peer address of client slot
    // when location is empty) and the text.
    virtual void WriteErrorLog(const QString& text, int slot, const QString& location) = 0;
    // A client-side event line located by a client or console address (or a
    // word such as "Soft Panel"): activity row and event-log line.
    virtual void LogIPMessage(const QString& text, const QString& address) = 0;
    // A row of the activity list alone (while QLT recording is on, the same
    // as LogIPMessage).
    virtual void ShowActivity(const QString& text, const QString& address) = 0;
    // A switcher-side event line, located by the switcher's address or port.
    // The text is only read during the call (busy decoders build it in a
    // buffer of their own: base/line_text.h).
    virtual void LogSwitcherEvent(QStringView text) = 0;
    // Switcher-error and system-log lines of codes the switcher reports.
    virtual void WriteSwitcherErrorLog(int code, const QString& location) = 0;
    virtual void WriteSystemLog(int code, const QString& location) = 0;
    // The crosspoint change and detail lines of an output (0-based).
    virtual void LogCrosspointChange(int output, const CrosspointLogFields& before,
                                     const CrosspointLogFields& after) = 0;
    virtual void LogCrosspointDetails(int output, const CrosspointLogFields& record) = 0;
    // A hexadecimal dump of bytes dropped as a fragment (callers test the
    // SaveMsgFragments setting first).
    virtual void LogMessageFragment(const QByteArray& fragment) = 0;
    // Replaces the diagnostic file with exactly the bytes of one message.
    virtual void SaveRawMessage(const QByteArray& message) = 0;
    // Whether an event line written now would be shown or kept anywhere (an
    // activity list is there, or the event log is on). Decoders on busy
    // paths ask first, so that no text is built that nothing takes.
    virtual bool TakesEventLines() { return true; }
    // Log lines may be held back for a moment (the server writes those of a
    // decode slice together): writes them to their files now. Called before
    // one of the log files is read.
    virtual void WriteHeldLines() {}
};

// The clients of the client port: transport only.
class ClientOut {
public:
    virtual ~ClientOut() = default;
    // Writes the whole message to the client of slot, admitted or not. The
    // slot may have been released when it returns (a client that has
    // stopped reading is dropped).
    virtual void SendToClient(const QByteArray& message, int slot) = 0;
    // Writes the one message to the client of each slot in turn, each as
    // SendToClient would (the server keeps its bytes once for all of them).
    // A client that fails or is dropped does not stop the others. With
    // enough, it is asked before each slot after the first whether the
    // caller has done enough for now (its slice is spent): then the slots
    // left get nothing. Returns how many slots were served.
    virtual size_t SendToEach(const QByteArray& message, std::span<const int> recipients,
                              const std::function<bool()>& enough = {}) = 0;
    // SendToEach for a series of messages: all of them, in order, to the
    // client of each slot in turn, so that a client is handed the series at
    // one go (one write when the server gathers its sends), each message's
    // bytes kept once for all the slots. enough is asked as by SendToEach.
    virtual size_t SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                                    const std::function<bool()>& enough = {}) = 0;
    // Writes the message to every connected admitted client not reloading
    // the whole state (in pass-through mode: every client in use).
    virtual void SendToAllClients(const QByteArray& message) = 0;
    // Sends a switcher message unchanged to the clients a forwarding rule
    // selects and clears their pending bit as the rule says (see
    // model/messages/forward_rules.h). endsTable tells a rule that clears on
    // the last part whether this message ends its table.
    virtual ForwardResult PassOn(const QByteArray& message, const ForwardRule& rule, bool endsTable = true) = 0;
    // True while the client socket of slot is connected.
    virtual bool IsConnected(int slot) = 0;
    // Closes the client socket of slot and releases the slot; nothing may
    // touch the record afterwards.
    virtual void Disconnect(int slot) = 0;
};

// The operator's side of the server: the activity lamps and the message
// boxes of the main window (or their headless stand-ins).
class OperatorOut {
public:
    virtual ~OperatorOut() = default;
    // Activity: restarts the switcher lamp's timer without lighting it, so
    // that the deferred request it sends comes after the caller's work.
    virtual void RestartSwitcherLampTimer() = 0;
    // A modal box with an OK button for the operator (headless: its title
    // and text on standard error). While it is open the event loop turns.
    virtual void ShowMessageBox(const QString& text, const QString& title) = 0;
};

// What the switcher side hands the client protocol: tables a switcher
// decoder received or stored that the client protocol decodes or sends on
// in the clients' form. The client protocol implements it
// (clients/client_protocol.h); the server hands its own in the bundle.
// The client slot of panel data that came from the switcher side.
inline constexpr int kFromSwitcherSide = 0x3FFF;
class ClientSide {
public:
    virtual ~ClientSide() = default;
    // Panel button templates (a whole 0xFD frame of sub-type 82); client is
    // the slot it came from, kFromSwitcherSide when it comes from the switcher side.
    virtual void PanelButtonTemplates(Model&, Ports&, const QByteArray& message, int client) = 0;
    // The multi-panel display lists (a whole 0xDF frame of list type 11, 21,
    // 31 or 41) and user groups (a whole 0xCC frame), as PanelButtonTemplates.
    virtual void PanelDisplayLists(Model&, Ports&, const QByteArray& message, int client) = 0;
    virtual void PanelGroupData(Model&, Ports&, const QByteArray& message, int client) = 0;
    // The stored CData table, to the paced sender: one message per slot to
    // each router-control client that waits for it.
    virtual void SendCData(Model&, Ports&) = 0;
    // A switcher decoder has completed a table of request code `code`: each
    // client in RestoreMode gets the code set pending and the request engine
    // run for that code alone (answered by the engine's next pass, from the
    // event loop).
    virtual void ServeRestoringClients(Model&, Ports&, int code) = 0;

    // For a switcher family whose messages the clients do not speak (Brenfo,
    // Saldin): once its decoder has stored what the switcher reported, the
    // client protocol's own senders pass it on in the clients' form.
    // One take as the clients' 9-byte take message, to every admitted
    // client not reloading the whole state.
    virtual void SendTake(Model&, Ports&, int output, int input, int commandWord) = 0;
    // The state picture's names of a table type (10 sources, 20
    // destinations, 50 salvos), to the clients waiting for them and, while
    // PanelAlphaBroadcast is set, to every panel client.
    virtual void SendLabelTable(Model&, Ports&, int tableType) = 0;
    // The state picture's table of a request code, sent as the
    // information-request engine answers that code: the sender's own
    // recipients, link gate and request bits.
    virtual void SendRequestedTable(Model&, Ports&, int requestCode) = 0;
};

// The switcher link (TCP socket or serial port, as configured).
class SwitcherOut {
public:
    virtual ~SwitcherOut() = default;
    // Writes bytes to the switcher; nothing when the link is closed or absent.
    virtual void SendToSwitcher(const QByteArray& message) = 0;
};

// The connections of one console protocol (its port): each protocol defines
// one, and the server finds the protocol's registry row, socket table and
// connection records by it. Told apart by address, not by name.
struct ConsoleKind {
    const char* name;
};
enum class WriteOutcome : uint8_t {
    Sent,    // every byte went out (to a console: or waits in its output queue)
    Failed,  // the socket reported an error
    Busy,    // its output queue overflowed and the connection was dropped
    Closed,  // no connected socket
};
class ConsoleOut {
public:
    virtual ~ConsoleOut() = default;
    // Writes bytes to one console connection without blocking: what the
    // socket does not take at once waits, in order, in the connection's
    // bounded output queue. A console whose queue overflows (it stopped
    // reading) is dropped: its socket closed and its record released through
    // its protocol, before Write returns. Never turns the event loop.
    virtual WriteOutcome Write(const ConsoleKind& console, int slot, const QByteArray& bytes) = 0;
    // Closes one console connection's socket (its record is the protocol's).
    virtual void Close(const ConsoleKind& console, int slot) = 0;
    // A connection count changed: the connection total and its status panel
    // are brought up to date.
    virtual void ConnectionCountsChanged() = 0;
};

// What made a relay or opto change known: a take, or an entry of the
// switcher's state report.
enum class RelayOptoCause : uint8_t { Take, StateReport };

// What happened to the state picture and the link, for whoever follows it:
// the console protocols, the client protocol's tallies and the server's
// soft-panel files subscribe; the server fans every event out to them. Each
// event states when it is raised. Every method has an empty default, so a
// subscriber overrides what it follows.
class StateEvents {
public:
    virtual ~StateEvents() = default;
    // A take the switcher reported, or a one-output crosspoint map, was
    // stored for an output (whether or not it changed the record); the record
    // is stored when this is raised. Every family raises it, whoever listens.
    virtual void CrosspointChanged(Model&, Ports&, int /*output*/) {}
    // Whether anyone wants the record as it was before such a change (the
    // next event). The decoders that replace or edit a record in place ask
    // before each change and keep a copy of the record, a large one, only
    // when the answer is yes: answer from what is at hand (a count of
    // connections), for it is asked on every take.
    virtual bool WantsCrosspointBefore(const Model&) const { return false; }
    // The same change with the record before and after it, raised by the
    // Tolvex take (after CrosspointChanged) and one-output map (before the
    // record is stored, so before CrosspointChanged) decoders when
    // WantsCrosspointBefore answered yes.
    virtual void CrosspointSumsChanged(Model&, Ports&, int /*output*/, const CrosspointRecord& /*before*/,
                                       const CrosspointRecord& /*after*/) {}
    // A page of the crosspoint map was stored, raised while soft-panel
    // support is on.
    virtual void CrosspointMapChanged(Model&, Ports&) {}
    // A relay (kind 40) or opto (kind 30) changed to state (relays 0
    // released, 1 latched, 2 momentary; optos 0 off, 1 on): raised by a take
    // (the clients that follow relays and optos get its one-entry tally) and
    // for each entry of a state report of fewer than 32 entries (the report
    // itself is passed on to the clients); number is 0-based.
    virtual void RelayOptoChanged(Model&, Ports&, int /*kind*/, int /*number*/, int /*state*/, RelayOptoCause) {}
    // Source (10) or destination (20) names changed after the initial
    // download (no information request of word 1 outstanding).
    virtual void LabelsChanged(Model&, Ports&, int /*tableType*/) {}
    // Inhibit strings of outputs first .. first + count - 1 were stored,
    // raised while soft-panel support is on.
    virtual void InhibitsChanged(Model&, Ports&, int /*firstOutput*/, int /*count*/) {}
    // The switcher reported gains of a stage (0-3 input and output stages,
    // 10-13 DSP mix gains, 15-16 DSP output gain; any other stage too): raised
    // by the gain message once it has passed its length test, for each
    // channel first .. first + count - 1 it names (for the DSP mix stages the
    // output and the count of its entries), whatever the stage stored. The
    // advanced gain message raises none.
    virtual void GainChanged(Model&, Ports&, int /*stage*/, int /*channel*/) {}
    // A console channel event (state 0 off, 1 on, 2 cue off, 3 cue on, 4
    // cough off, 5 cough on; other values as reported) of a channel and a
    // console (0-based as they travel; 256 and above: no console), raised
    // for each event of a switcher's or a client's channel on/off message.
    virtual void ChannelOnOffChanged(Model&, Ports&, int /*channel*/, int /*console*/, int /*state*/) {}
    // The multi-panel profile name changed.
    virtual void ProfileNameChanged(Model&, Ports&) {}
};

// Time for work that waits while the server goes on serving.
class Pacer {
public:
    virtual ~Pacer() = default;
    // Runs fn once, ms milliseconds from now, from the event loop.
    virtual void After(int ms, std::function<void()> fn) = 0;
    // Gives the event loop one turn. Anything may run meanwhile, also the
    // release or reuse of any client slot.
    virtual void TurnEventLoop() = 0;

    // Long work in steps, without nesting the event loop: a step that has
    // done its share hands the rest to Yield and returns; next runs from
    // the event loop once what waits now (sockets, timers, other
    // connections' turns) has had its turn. Anything may run meanwhile, as
    // in TurnEventLoop. Continuations run in the order they were handed in.
    virtual void Yield(std::function<void()> next) = 0;
    // Runs fn from the event loop as soon as the handler running now has
    // returned to it (work that collects what the same turn brings, then
    // runs once for all of it). In the order handed in, with Yield.
    virtual void Defer(std::function<void()> fn) = 0;
    // True once the step running now has had its time slice: it then hands
    // the rest to Yield. False outside a step that Yield or Defer ran.
    virtual bool SliceSpent() = 0;
};

// The bundle handed to protocol code.
struct Ports {
    EventLog& log;
    OperatorOut& operatorOut;
    ClientOut& clients;
    ClientSide& clientSide;
    SwitcherOut& switcher;
    StateEvents& events;
    Pacer& pacer;
    ConsoleOut& consoles;
    const Clock& clock;
    // The family of the configured switcher type (model/switcher_family.h).
    // The server points it at the family registry's family of the
    // SwitcherType setting whenever the setting changes (start-up, the
    // set-up dialog); a copy of the bundle keeps the family it was made with.
    // Never null.
    SwitcherFamily* configuredFamily;
    // The simulated switcher of demonstration mode: whatever the configured
    // type, it speaks the client protocol, so a client's commands go to the
    // family that decodes that protocol (the Tolvex family). Never null.
    SwitcherFamily* simulatorFamily;

    SwitcherFamily& family() const { return *configuredFamily; }
    SwitcherFamily& simulatedSwitcher() const { return *simulatorFamily; }
};
