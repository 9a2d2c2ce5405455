#pragma once
// Which clients receive a switcher message unchanged, as data.
//
// A rule is applied by PassOnByRule (below; ClientOut::PassOn in the server)
// to client slots 1 to ClientSlotCount. Whether a client gets a message is
// one test, RuleSelects, which the client senders' walks over the table
// make too (clients/client_senders.cpp). Only a client that is in use and
// admitted can receive: a client that has announced its type but not
// completed its login gets nothing. Beyond that a client receives when
//   - the rule's gate is open (link up and/or state complete),
//   - its type is eligible (an empty eligible set admits every type),
//   - it is not a restoring client that the rule skips,
//   - the kind is not owed to it in the answer of a request of its own that
//     the information-request engine has not served yet (the message's
//     request code, ClientInfo::AnswersOwed): it gets the kind there, in its
//     answer's order, and its pending bit stays, and
//   - it is selected: every eligible client, or its type is one of the
//     fixed receivers, or one of the rule's pending codes is set for it, or
//     it is restoring and the rule sends to restoring clients.
// A client of one of the rule's copy types (ForwardRule::alsoTo) receives
// whatever else the rule says, once the gate is open.
// A receiver then has the rule's pending code cleared (on every send, or
// only with the message that ends a table sent in parts); a copy's is kept.
//
// A rule that sends to all (ToAllClients) does not go through RuleSelects:
// SendToAllClients picks its clients itself as it writes (in use, not
// locked, not restoring, admitted or any in pass-through mode, whatever
// they are owed), the same clients whichever message goes to all.
//
// A message passed on whole holds no data byte with bit 7 set: a switcher
// frame runs to its first 0xFF whatever lies between, but a client's reader
// starts a new message at such a byte and loses the frame. Such a frame is
// passed on to nobody (PassesOnWhole); the switcher's frame reader writes
// its error-log line once the decoder has run.
//
// The named rules at the end are those of the switcher messages; a decoder
// whose message needs more (per-client message changes, conditions on its
// own fields) builds on RuleSelects/PassOn or walks the clients itself.
#include <QByteArray>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/request_masks.h"

struct Model;
struct ClientInfo;
class ClientOut;
class EventLog;

// A small set of client types, optionally with every panel type (130 up).
struct ClientTypes {
    std::array<int16_t, 6> types{};
    uint8_t count = 0;
    bool panels = false;

    constexpr ClientTypes() = default;
    constexpr ClientTypes(std::initializer_list<int> list, bool withPanels = false) : panels(withPanels) {
        for (int t : list)
            if (count < types.size()) types[count++] = static_cast<int16_t>(t);
    }
    static constexpr ClientTypes Panels() { return ClientTypes({}, true); }

    constexpr bool empty() const { return count == 0 && !panels; }
    constexpr bool contains(int type) const {
        if (panels && type >= kFirstPanelClientType && type != ctUnknown) return true;
        for (uint8_t i = 0; i < count; ++i)
            if (types[i] == type) return true;
        return false;
    }
};

// A few request codes (up to four): the pending codes a rule selects by.
// More raises "Subscript out of range" (at compile time in a constant rule).
struct RequestCodes {
    std::array<int16_t, 4> codes{kNoRequestCode, kNoRequestCode, kNoRequestCode, kNoRequestCode};
    uint8_t count = 0;

    constexpr RequestCodes() = default;
    constexpr RequestCodes(std::initializer_list<int> list) {
        for (int c : list) {
            if (count == codes.size()) RaiseRuntimeError(kErrSubscript);
            codes[count++] = static_cast<int16_t>(c);
        }
    }

    constexpr bool empty() const { return count == 0; }
    constexpr const int16_t* begin() const { return codes.data(); }
    constexpr const int16_t* end() const { return codes.data() + count; }
    // The code of a set of one; kNoRequestCode for none or several.
    constexpr int only() const { return count == 1 ? codes[0] : kNoRequestCode; }
};

// Client event lines written around each send of a pass-on, with the
// address of the client sent to, each only while a send has just failed
// (Model::LogNextReceive; every send clears it, a send that fails sets it):
// before, when the last send failed; after, when this one did.
struct SendLines {
    const char* before = nullptr;
    const char* after = nullptr;

    constexpr bool empty() const { return !before && !after; }
};

enum class ForwardGate : uint8_t {
    None,                // whatever the link and the state
    LinkUp,              // element 0 of SwitcherLinkFlags is 1
    DataReady,           // SwitcherDataReady
    LinkUpAndDataReady,  // both
    Never,               // the message goes to no client
};

enum class RestoringClients : uint8_t {
    Include,        // treated like any other client
    Skip,           // never sent to (the skip is reported)
    AlwaysReceive,  // receive whenever eligible, whatever else the rule selects
};

enum class ClearPending : uint8_t {
    OnSend,      // each receiver's bit is cleared
    OnLastPart,  // only with the message that ends the table
};

struct ForwardRule {
    ForwardGate gate = ForwardGate::Never;
    bool broadcast = false;  // SendToAllClients: every admitted client not restoring
    ClientTypes eligible;    // empty: every type
    bool everyEligible = false;
    ClientTypes receivers;
    RequestCodes pendingCodes;
    RestoringClients restoring = RestoringClients::Include;
    int16_t clearCode = kNoRequestCode;
    ClearPending clear = ClearPending::OnSend;
    // The request code of the kind the message is, for a rule that clears
    // none and selects by none (OwedAs): a client owed that kind in its own
    // answer is skipped. Otherwise the code it clears, or the one code it
    // selects by, tells.
    int16_t kind = kNoRequestCode;
    // Clients of these types get a copy, under the same gate, whatever else
    // the rule says (its eligible types, the kind owed, restoring): nothing
    // of theirs is cleared and no send line is written for them.
    ClientTypes alsoTo;
    // Lines around each send to a client the rule selects (none: the
    // message goes to all of them in one call).
    SendLines lines;
};

// Who received a pass-on, and what was seen of clients reloading the whole
// state (the restore variants of the decoders rely on these).
struct ForwardResult {
    std::vector<int> sentTo;         // slots sent to, in slot order (empty for a broadcast)
    bool broadcast = false;          // handed to SendToAllClients
    bool withheld = false;           // holds a data byte with bit 7 set: sent to nobody
    bool restoringSeen = false;      // some client in use is in RestoreMode
    bool restoringReceived = false;  // a restoring client received the message
    bool restoringSkipped = false;   // a restoring client met the condition but was skipped
};

// True when message may be passed on whole: it holds no data byte with bit
// 7 set. Otherwise notes the first such byte in model.withheldFrame (the
// first frame withheld in a decoding stays noted) and returns false.
// Every pass-on of a switcher frame asks it first.
bool PassesOnWhole(Model& model, const QByteArray& message);

// A decoder has written a line that shows the frame being decoded as
// faulty (a failed checksum): it stands for the frame's line (above).
void NoteFrameReported(Model& model);
// A decoder wrote its refused-value line for value: one with bit 7 set
// stands for the frame's line.
void NoteRefusedValue(Model& model, int value);

// Whether the rule selects the client (its gate aside): the one test of
// whether a client gets a message, for the pass-on, the decoders that build
// a message per client instead of passing the raw one, and the client
// senders.
bool RuleSelects(const ForwardRule& rule, const ClientInfo& client);
// Whether the rule's gate is open now.
bool GateOpen(const Model& model, ForwardGate gate);

// Whether a client in use of one of the types holds a slot (1 to
// ClientSlotCount), admitted or not: the decoders' test of whether a report
// is wanted at all.
bool AnyClientOf(const Model& model, ClientTypes types);
// A router-control client (type 120) holds a slot.
inline bool RouterControlClientPresent(const Model& model) { return AnyClientOf(model, ClientTypes{ctKVT}); }
// A panel or other device client (type 130 and above) holds a slot.
inline bool PanelClientPresent(const Model& model) { return AnyClientOf(model, ClientTypes::Panels()); }

// Sends the raw message, unchanged, through clients to the clients the rule
// selects and clears their pending bit as the rule says; a message that does not pass on whole (PassesOnWhole) goes to
// nobody and clears nothing. endsTable tells a rule that clears on the last
// part whether this message ends its table. The rule's send lines go to
// log. A send may release the slot it writes to, so records are looked up
// afresh after each send.
ForwardResult PassOnByRule(Model& model, ClientOut& clients, EventLog& log, const QByteArray& message,
                           const ForwardRule& rule, bool endsTable = true);

// --- Rule shapes -----------------------------------------------------------

// The message goes to no client.
inline constexpr ForwardRule kNoForward{};

// Every eligible client of the given types.
constexpr ForwardRule ToTypes(ClientTypes types, ForwardGate gate, int clearCode = kNoRequestCode,
                              RestoringClients restoring = RestoringClients::Include) {
    ForwardRule r;
    r.gate = gate;
    r.eligible = types;
    r.everyEligible = true;
    r.clearCode = static_cast<int16_t>(clearCode);
    r.restoring = restoring;
    return r;
}

// Every router-control client, clearing code.
constexpr ForwardRule ToRouterControl(ForwardGate gate, int clearCode = kNoRequestCode,
                                      RestoringClients restoring = RestoringClients::Include) {
    return ToTypes(ClientTypes{ctKVT}, gate, clearCode, restoring);
}

// Clients that asked for code (and the fixed receivers), clearing it.
constexpr ForwardRule ToRequesters(int code, ForwardGate gate, ClientTypes receivers = {},
                                   RestoringClients restoring = RestoringClients::Include,
                                   ClearPending clear = ClearPending::OnSend) {
    ForwardRule r;
    r.gate = gate;
    r.receivers = receivers;
    r.pendingCodes = {code};
    r.restoring = restoring;
    r.clearCode = static_cast<int16_t>(code);
    r.clear = clear;
    return r;
}

// The rule, for a message that is the kind of request code `code`
// (kNoRequestCode: of none) though the rule clears and selects by no code:
// a client the information-request engine owes that kind in its own answer
// gets it there, in its place, and not here.
constexpr ForwardRule OwedAs(ForwardRule r, int code) {
    r.kind = static_cast<int16_t>(code);
    return r;
}

// Every admitted client not reloading the whole state.
constexpr ForwardRule ToAllClients(ForwardGate gate) {
    ForwardRule r;
    r.gate = gate;
    r.broadcast = true;
    return r;
}

constexpr ForwardRule Restricted(ForwardRule r, ClientTypes eligible) {
    r.eligible = eligible;
    return r;
}

// --- The rules of the switcher messages -----------------------------------

namespace fwd {

// Crosspoint map: every admitted client not restoring, while the state is
// complete (the router-control bookkeeping around it is the decoder's).
inline constexpr ForwardRule kCrosspointMap = ToAllClients(ForwardGate::DataReady);
// Its copy of their own: each router-control client reloading the state.
inline constexpr ForwardRule kCrosspointMapRestoring = [] {
    ForwardRule r =
        ToTypes(ClientTypes{ctKVT}, ForwardGate::DataReady, kNoRequestCode, RestoringClients::AlwaysReceive);
    r.everyEligible = false;
    return r;
}();

// Alpha table of request code `code`: panels and the clients that asked.
constexpr ForwardRule AlphaTable(int code) { return ToRequesters(code, ForwardGate::LinkUp, ClientTypes::Panels()); }
// Salvo names travel with the salvo code and clear nothing.
constexpr ForwardRule SalvoAlphaTable() {
    ForwardRule r = ToRequesters(reqSalvos, ForwardGate::LinkUp, ClientTypes::Panels());
    r.clearCode = kNoRequestCode;
    return r;
}
// A table type the server does not know: panels only.
inline constexpr ForwardRule kUnknownAlphaTable = [] {
    ForwardRule r;
    r.gate = ForwardGate::LinkUp;
    r.receivers = ClientTypes::Panels();
    return r;
}();

// Inhibit map: panels and requesters; the bit clears with the last part.
inline constexpr ForwardRule kInhibitMap = ToRequesters(reqInhibits, ForwardGate::LinkUp, ClientTypes::Panels(),
                                                        RestoringClients::Include, ClearPending::OnLastPart);

// Links of reqInputLinks or reqOutputLinks: clients that asked for
// either table, multi-panels and output-level controls; restoring clients
// are skipped; the message's own code is cleared.
constexpr ForwardRule Links(int code) {
    ForwardRule r =
        ToRequesters(code, ForwardGate::LinkUp, ClientTypes{ctQuorrelEx, ctOutputLevelControl}, RestoringClients::Skip);
    r.pendingCodes = {reqInputLinks, reqOutputLinks};
    return r;
}

// Button templates and template detail (reqButtons) and group items
// (reqGroupItems):
// requesters, the bit clearing with the part that ends the table.
inline constexpr ForwardRule kButtonTemplates =
    ToRequesters(reqButtons, ForwardGate::LinkUp, {}, RestoringClients::Include, ClearPending::OnLastPart);
inline constexpr ForwardRule kButtonTemplatesWithRouterControl = ToRequesters(
    reqButtons, ForwardGate::LinkUp, ClientTypes{ctKVT}, RestoringClients::Include, ClearPending::OnLastPart);
inline constexpr ForwardRule kGroupItems =
    ToRequesters(reqGroupItems, ForwardGate::LinkUp, {}, RestoringClients::Include, ClearPending::OnLastPart);
inline constexpr ForwardRule kSalvoEvents = ToRequesters(reqSalvos, ForwardGate::LinkUp, ClientTypes::Panels());

// Inventory, version, description, status, clock and the like: every
// router-control client while the state is complete.
inline constexpr ForwardRule kSwitcherState = ToRouterControl(ForwardGate::DataReady, reqState);
inline constexpr ForwardRule kVersion = ToRouterControl(ForwardGate::DataReady, reqVersion);
inline constexpr ForwardRule kDescription = ToRouterControl(ForwardGate::DataReady, reqDescription);
inline constexpr ForwardRule kSwitcherStatus = ToRouterControl(ForwardGate::DataReady, reqStatus);
inline constexpr ForwardRule kSwitcherConfig =
    ToRouterControl(ForwardGate::DataReady, reqConfiguration, RestoringClients::Skip);
inline constexpr ForwardRule kClock = ToRouterControl(ForwardGate::DataReady, reqClockInfo);
constexpr ForwardRule IPConfig(int code) { return ToRouterControl(ForwardGate::DataReady, code); }
inline constexpr ForwardRule kIPConfigUnlisted = ToRouterControl(ForwardGate::DataReady);
inline constexpr ForwardRule kMCUSync = ToRouterControl(ForwardGate::DataReady);

// Device ID information: mode 0 to requesters and restoring clients of any
// type; modes 1 to 3 to router-control clients and multi-panels.
inline constexpr ForwardRule kDeviceIdTable =
    ToRequesters(reqDeviceIDInfo, ForwardGate::LinkUp, {}, RestoringClients::AlwaysReceive);
inline constexpr ForwardRule kDeviceIdChanges = ToTypes(ClientTypes{ctKVT, ctQuorrelEx}, ForwardGate::LinkUp);

// Events: error messages, notices, memory data and the LVDS map go out
// whatever the state; module upgrades while it is complete.
inline constexpr ForwardRule kErrorMessage = ToRouterControl(ForwardGate::None);
inline constexpr ForwardRule kNotice = ToRouterControl(ForwardGate::None);
inline constexpr ForwardRule kModuleUpgrade = ToRouterControl(ForwardGate::DataReady);
inline constexpr ForwardRule kMemoryData = ToTypes(ClientTypes{ctKVT, ctMemoryRecall}, ForwardGate::None);
inline constexpr ForwardRule kLVDSMap = ToRouterControl(ForwardGate::None);

// Gains: router-control, output-level, multi-panel and console clients.
inline constexpr ForwardRule kGain =
    ToTypes(ClientTypes{ctKVT, ctOutputLevelControl, ctQuorrelEx, ctConsole}, ForwardGate::DataReady, reqGains);
// In demonstration mode each multi-panel gets the gain message as a copy of
// its own, whatever the state (the decoder sets its mode byte).
inline constexpr ForwardRule kGainDemoPanel = [] {
    ForwardRule r;
    r.gate = ForwardGate::None;
    r.alsoTo = ClientTypes{ctQuorrelEx};
    return r;
}();
inline constexpr ForwardRule kGainOffset = ToRouterControl(ForwardGate::DataReady, reqGainOffset);

// Channel configuration.
inline constexpr ForwardRule kSupplementalConfig =
    ToRouterControl(ForwardGate::DataReady, reqSupplementalConfig, RestoringClients::Skip);
inline constexpr ForwardRule kInputChannelAttributes =
    ToRequesters(reqInputChannelConfig, ForwardGate::LinkUp, {}, RestoringClients::AlwaysReceive);
inline constexpr ForwardRule kSampleRateConversion =
    ToRequesters(reqSampleRateConversion, ForwardGate::LinkUp, {}, RestoringClients::AlwaysReceive);
inline constexpr ForwardRule kOutputChannelAttributes =
    Restricted(ToRequesters(reqOutputChannelConfig, ForwardGate::DataReady, {}, RestoringClients::AlwaysReceive),
               ClientTypes{ctKVT});

// Relays and optos: the state (reqRelayStates, reqOptoStates) to router-control,
// multi-panel and output-status clients not restoring, each send between the
// lines of a failed send; a tally (a report of a few entries rather than the
// table) to every automation client too.
constexpr ForwardRule RelayOptoState(int code, bool tally = false) {
    ForwardRule r =
        ToTypes(ClientTypes{ctKVT, ctQuorrelEx, ctOutputStatus}, ForwardGate::DataReady, code, RestoringClients::Skip);
    r.lines = {"Atempting to Send Relay/Opto state", "Failed to Send Relay/Opto state"};
    if (tally) r.alsoTo = ClientTypes{ctAutomation};
    return r;
}
inline constexpr ForwardRule kRelayOptoConfig =
    ToTypes(ClientTypes{ctKVT, ctUDPServer, ctQuorrelEx}, ForwardGate::DataReady, reqOptoRelayConfig);
inline constexpr ForwardRule kOptoRelaySets =
    Restricted(ToRequesters(reqOptoRelaySets, ForwardGate::DataReady), ClientTypes{ctKVT});

// Display lists of request code `code`: requesters; the bit clears with the
// last message of a series.
constexpr ForwardRule DisplayLists(int code) {
    return ToRequesters(code, ForwardGate::LinkUp, {}, RestoringClients::Include, ClearPending::OnLastPart);
}

// Consoles.
inline constexpr ForwardRule kConsoleConfig = ToRouterControl(ForwardGate::DataReady, reqConsoleConfig);
inline constexpr ForwardRule kChannelOnOff = ToTypes(ClientTypes{ctTurretPanel}, ForwardGate::LinkUp);
inline constexpr ForwardRule kMixMinusControl = ToRouterControl(ForwardGate::LinkUp, reqMixMinusInfo);
inline constexpr ForwardRule kShowAlphas =
    ToRequesters(reqSnapshotAlphas, ForwardGate::LinkUp, {}, RestoringClients::AlwaysReceive);
inline constexpr ForwardRule kShowControl = ToTypes(ClientTypes{}, ForwardGate::None);

// Transitions and intercom channels: no pending bit.
inline constexpr ForwardRule kTransitionControl = ToRouterControl(ForwardGate::DataReady);
inline constexpr ForwardRule kIcomChannel = ToTypes(ClientTypes{ctKVT, ctIntercomPanel}, ForwardGate::DataReady);

// FX configuration: the request code of the sub-type is cleared.
constexpr ForwardRule FXConfig(int code) { return ToRouterControl(ForwardGate::DataReady, code); }

// Silence detect: the configuration (reqSilenceDetectConfig) to router-control,
// automation, output-status and multi-panel clients that asked for it, are
// output-status clients or are restoring, while the link is up and the state
// complete; the other sub-types to all of those types (the status clears
// reqSilenceDetectStatus).
inline constexpr ForwardRule kSilenceDetectConfig =
    Restricted(ToRequesters(reqSilenceDetectConfig, ForwardGate::LinkUpAndDataReady, ClientTypes{ctOutputStatus},
                            RestoringClients::AlwaysReceive),
               ClientTypes{ctKVT, ctAutomation, ctOutputStatus, ctQuorrelEx});
constexpr ForwardRule SilenceDetectOther(int clearCode = kNoRequestCode) {
    return ToTypes(ClientTypes{ctKVT, ctAutomation, ctOutputStatus, ctQuorrelEx}, ForwardGate::DataReady, clearCode);
}

// ZOR configuration: the local table to every router-control client, the
// others to those that asked; no bit is cleared here.
inline constexpr ForwardRule kZORLocal = ToRouterControl(ForwardGate::DataReady);
constexpr ForwardRule ZORRequested(int code) {
    ForwardRule r = Restricted(ToRequesters(code, ForwardGate::DataReady), ClientTypes{ctKVT});
    r.clearCode = kNoRequestCode;
    return r;
}

// Location mutes and automation events.
inline constexpr ForwardRule kLocationMutes = ToRouterControl(ForwardGate::DataReady, reqLocationMutes);
inline constexpr ForwardRule kAutomationEvents =
    ToRequesters(reqAutomationEvents, ForwardGate::LinkUp, {}, RestoringClients::AlwaysReceive);

}  // namespace fwd
