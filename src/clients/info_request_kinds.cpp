#include "clients/info_request_kinds.h"

#include "clients/client_alphas.h"      // SendClientStateAlphaTable
#include "clients/client_automation.h"  // SendClientAutomationEvents
#include "clients/client_buttons.h"
#include "clients/client_channel_config.h"
#include "clients/client_clock_ip.h"    // SendClientClockInfo
#include "clients/client_consoles.h"    // SendClientConsoleConfig, SendClientSnapshotAlphas
#include "clients/client_device_ids.h"  // SendClientDeviceIDInfo
#include "clients/client_display_lists.h"
#include "clients/client_fx.h"  // SendClientFXInfo
#include "clients/client_gains.h"
#include "clients/client_inhibits_links.h"
#include "clients/client_inventory.h"   // the inventory reports
#include "clients/client_maps.h"        // SendClientCrosspointMap
#include "clients/client_mutes_lvds.h"  // SendClientLocationMutes, SendClientLVDSMap
#include "clients/client_panel_tables.h"
#include "clients/client_relays_optos.h"
#include "clients/client_salvos.h"
#include "clients/client_silence_zor.h"  // SendClientSilenceDetectInfo, SendClientZORConfig
#include "clients/client_transitions_icom.h"
#include "model/family/switcher_requests.h"
#include "model/messages/forward_rules.h"  // fwd::kMixMinusControl
#include "model/model.h"
#include "model/request_masks.h"
#include "model/ports.h"
#include "model/switcher_family.h"

#include <functional>
#include <utility>

namespace {

constexpr quint32 kNetworkStatusAlone = RequestWordFor(2, {reqNetworkStatus});  // 0x200000
constexpr quint32 kDeviceIdBit = RequestWordFor(2, {reqDeviceIDInfo});          // word 2, bit 8

using Answer = std::function<void(Model&, Ports&, InfoRequestRun&)>;
using Condition = bool (*)(Model&, Ports&, InfoRequestRun&);

// Kinds are keyed by the request code enumeration: every code has its row of
// the request-code table (model/request_masks.h).
InfoRequestKind Kind(InfoRequestCode code, Answer run, bool yield, Condition condition = nullptr) {
    return InfoRequestKind{code, condition, std::move(run), yield};
}

// --- Conditions beyond the gate ---

bool InhibitsLoaded(Model& model, Ports&, InfoRequestRun&) {
    return !IsRequestOutstanding(model.requests, reqInhibits);
}
bool ButtonsLoaded(Model& model, Ports&, InfoRequestRun&) { return !IsRequestOutstanding(model.requests, reqButtons); }
bool InputListsLoaded(Model& model, Ports&, InfoRequestRun&) {
    return !IsRequestOutstanding(model.requests, reqInputDisplayLists);
}
bool OutputListsLoaded(Model& model, Ports&, InfoRequestRun&) {
    return !IsRequestOutstanding(model.requests, reqOutputDisplayLists);
}
// CData is asked from the switcher once per client: not while an earlier
// request of this client still waits for it.
bool CDataNotAwaited(Model& model, Ports&, InfoRequestRun& run) {
    const ClientInfo* c = run.client(model);
    return c && !c->PendingMask.test(reqCData);
}

// --- Answers the engine gives itself ---

void AnswerDescription(Model& model, Ports& io, InfoRequestRun&) { SendClientDescription(model, io); }

// The network status alone (outside demonstration mode) is asked from the
// switcher afresh; with other codes it is sent from the state picture (once
// for every asker: its rule reaches every router-control client).
void AnswerNetworkStatus(Model& model, Ports& io, InfoRequestRun& run) {
    bool fromPicture = false;
    for (InfoRequestRun* asker : run.askers()) {
        const quint32 word2 = asker->word(model, 2);
        if (word2 == kNetworkStatusAlone && !model.settings.DemoMode)
            io.family().requests().SendInfoRequest(model, io, RequestWords(0, word2, 0, 0, 0), 0, 0);
        else
            fromPicture = true;
    }
    if (fromPicture) SendClientNetworkStatus(model, io);
}

// A client that announced a device-ID request gets the output channel
// configuration from the switcher, together with the device IDs; the other
// askers get it from the state picture.
void AnswerOutputChannelConfig(Model& model, Ports& io, InfoRequestRun& run) {
    bool fromPicture = false;
    for (InfoRequestRun* asker : run.askers()) {
        ClientInfo* c = asker->client(model);
        if (!c || !c->DeviceIdRequestPending) {
            fromPicture = true;
            continue;
        }
        c->DeviceIdRequestPending = false;
        const quint32 word2 = asker->word(model, 2);
        DispatchInfoRequest(model, io, RequestWords(0, word2, 0, 0, 0), kRequestParameterNone, kRequestParameterNone);
        if (word2 & kDeviceIdBit) asker->eventLine(model, io, QStringLiteral("Device ID Info Request"));
    }
    if (fromPicture) SendClientOutputChannelAttributes(model, io);
}

// The whole device-ID table, to each asking client alone.
void AnswerDeviceIds(Model& model, Ports& io, InfoRequestRun& run) {
    SendClientDeviceIDInfo(model, io, 0, kDeviceIdCount - 1, run.askerSlots(), run.cursor());
}

// A report that its sender sends to whom its rule says.
Answer Report(void (*sender)(Model&, Ports&)) {
    return [sender](Model& model, Ports& io, InfoRequestRun&) { sender(model, io); };
}

// The same for a sender of one table among several (an alpha table, display
// lists, relay or opto states): its table fixed in the kind.
Answer Report(void (*sender)(Model&, Ports&, int), int arg) {
    return [sender, arg](Model& model, Ports& io, InfoRequestRun&) { sender(model, io, arg); };
}

// Senders of paged tables, which go on over several steps with the run's
// cursor.
Answer Report(void (*sender)(Model&, Ports&, SendCursor*)) {
    return [sender](Model& model, Ports& io, InfoRequestRun& run) { sender(model, io, run.cursor()); };
}
Answer Report(void (*sender)(Model&, Ports&, int, SendCursor*), int arg) {
    return [sender, arg](Model& model, Ports& io, InfoRequestRun& run) { sender(model, io, arg, run.cursor()); };
}

// The switcher's mix-minus answer goes to every router-control client: it
// is asked for each asker unless an answer is awaited already (that one
// reaches the asker too, in its place: the rest of the asker's answer waits
// for it, MixMinusAnswerAwaited), so askers that come together and askers
// that come one after the other ask the switcher alike.
void AnswerMixMinus(Model& model, Ports& io, InfoRequestRun& run) {
    for (size_t n = run.askers().size(); n > 0 && !IsRequestOutstanding(model.requests, reqMixMinusInfo); --n)
        io.family().requests().SendInfoRequest(model, io, RequestWords::Of({reqMixMinusInfo}), kRequestParameterNone,
                                               0);
}

// The switcher's mix-minus answer reaches every router-control client by
// its forwarding rule while the link is up: a router-control asker is still
// to receive it while it is awaited from the switcher (not in demonstration
// mode, where nothing answers it).
bool MixMinusAnswerAwaited(Model& model, InfoRequestRun& run) {
    const ClientInfo* c = run.client(model);
    return c && fwd::kMixMinusControl.eligible.contains(c->ClientType) && !model.settings.DemoMode &&
           model.SwitcherLinkFlags[0] == 1 && IsRequestOutstanding(model.requests, reqMixMinusInfo);
}

void AnswerCrosspointMap(Model& model, Ports& io, InfoRequestRun& run) {
    SendClientCrosspointMap(model, io, run.askerSlots(), run.cursor());
}
void AnswerTransitionControl(Model& model, Ports& io, InfoRequestRun& run) {
    SendClientTransitionControl(model, io, run.askerSlots(), run.cursor());
}

Answer LinkTable(int linkType) {
    return [linkType](Model& model, Ports& io, InfoRequestRun&) {
        SendClientLinks(model, io, linkType == 10 ? model.state.SourceLinks : model.state.DestinationLinks, linkType,
                        0);
    };
}

// The relays first: the request bit clears with the optos.
void AnswerRelayOptoConfig(Model& model, Ports& io, InfoRequestRun&) {
    SendClientRelayOptoConfig(model, io, kRelayTable);
    SendClientRelayOptoConfig(model, io, kOptoTable);
}

// Each asker's own list: each sends its list at its end.
Answer AdvancedEntry(int code) {
    return [code](Model&, Ports&, InfoRequestRun& run) {
        for (InfoRequestRun* asker : run.askers()) asker->appendAdvanced(code);
    };
}

// Consoles, shows, FX, silence detection and ZOR from the state picture.
void AnswerConsoleConfig(Model& model, Ports& io, InfoRequestRun&) { SendClientConsoleConfig(model, io); }
void AnswerSnapshotAlphas(Model& model, Ports& io, InfoRequestRun&) { SendClientSnapshotAlphas(model, io); }
Answer FXInfo(int code) {
    return [code](Model& model, Ports& io, InfoRequestRun&) { SendClientFXInfo(model, io, code); };
}
Answer SilenceDetectInfo(int subType) {
    return [subType](Model& model, Ports& io, InfoRequestRun& run) {
        SendClientSilenceDetectInfo(model, io, subType, run.askerSlots(), run.cursor());
    };
}
Answer ZORConfig(int subType) {
    return [subType](Model& model, Ports& io, InfoRequestRun& run) {
        SendClientZORConfig(model, io, subType, run.askerSlots(), run.cursor());
    };
}

// CData comes from the switcher, asked once for each asker (each has its
// bit clear: the kind's condition), whether the askers share a pass or not;
// each client's bit waits for it and the CData sender serves it. The whole
// of word 2 goes into the client's pending word with it: kinds of word 2
// answered earlier in this run are owed again and reach the client when the
// switcher passes those tables on.
void AnswerCData(Model& model, Ports& io, InfoRequestRun& run) {
    for (InfoRequestRun* asker : run.askers()) {
        DispatchInfoRequest(model, io, RequestWords::Of({reqCData}), kRequestParameterNone, kRequestParameterNone);
        const quint32 word2 = asker->word(model, 2);
        if (ClientInfo* c = asker->client(model)) c->PendingMask.word(2) |= word2;
    }
}

std::vector<InfoRequestKind> BuildKinds() {
    constexpr bool kYield = true;     // yield after the answer
    constexpr bool kNoYield = false;  // no yield
    std::vector<InfoRequestKind> k;
    k.push_back(Kind(reqDescription, &AnswerDescription, kNoYield));
    k.push_back(Kind(reqVersion, Report(&SendClientVersionInfo), kNoYield));
    k.push_back(Kind(reqState, Report(&SendClientSwitcherState), kNoYield));
    k.push_back(Kind(reqStatus, Report(&SendClientSwitcherStatus), kNoYield));
    k.push_back(Kind(reqNetworkStatus, &AnswerNetworkStatus, kNoYield));
    k.push_back(Kind(reqConfiguration, Report(&SendClientSwitcherConfig), kNoYield));
    k.push_back(Kind(reqInputAlphas, Report(&SendClientStateAlphaTable, 10), kNoYield));
    k.push_back(Kind(reqOutputAlphas, Report(&SendClientStateAlphaTable, 20), kNoYield));
    k.push_back(Kind(reqOptoAlphas, Report(&SendClientStateAlphaTable, 30), kNoYield));
    k.push_back(Kind(reqRelayAlphas, Report(&SendClientStateAlphaTable, 40), kNoYield));
    k.push_back(Kind(reqLocationAlphas, Report(&SendClientStateAlphaTable, 60), kNoYield));
    k.push_back(Kind(reqConsoleAlphas, Report(&SendClientStateAlphaTable, 70), kNoYield));
    k.push_back(Kind(reqTemplateAlphas, Report(&SendClientStateAlphaTable, 80), kNoYield));
    k.push_back(Kind(reqGroupAlphas, Report(&SendClientStateAlphaTable, 81), kNoYield));
    k.push_back(Kind(reqLocalInputAlphas, Report(&SendClientStateAlphaTable, 12), kNoYield));
    k.push_back(Kind(reqLocalOutputAlphas, Report(&SendClientStateAlphaTable, 22), kNoYield));
    k.push_back(Kind(reqInputLinks, LinkTable(10), kNoYield));
    k.push_back(Kind(reqOutputLinks, LinkTable(20), kNoYield));
    k.push_back(Kind(reqCrosspointMap, &AnswerCrosspointMap, kYield));
    k.push_back(Kind(reqTransitionControls, &AnswerTransitionControl, kYield));
    k.push_back(Kind(reqGains, Report(&SendClientGains), kYield));
    k.push_back(Kind(reqClockInfo, Report(&SendClientClockInfo), kNoYield));
    k.push_back(Kind(reqGainOffset, Report(&SendClientGainOffset), kNoYield));
    k.push_back(Kind(reqInputDisplayLists, Report(&SendClientDisplayLists, 10), kYield, &InputListsLoaded));
    k.push_back(Kind(reqOutputDisplayLists, Report(&SendClientDisplayLists, 20), kYield, &OutputListsLoaded));
    k.push_back(Kind(reqRelayStates, Report(&SendClientRelayOptoState, kRelayTable), kNoYield));
    k.push_back(Kind(reqOptoStates, Report(&SendClientRelayOptoState, kOptoTable), kNoYield));
    k.push_back(Kind(reqOptoRelayConfig, &AnswerRelayOptoConfig, kYield));
    k.push_back(Kind(reqLVDSMap, Report(&SendClientLVDSMap), kYield));
    k.push_back(Kind(reqOptoRelaySets, Report(&SendClientOptoRelaySets), kNoYield));
    k.push_back(Kind(reqSupplementalConfig, Report(&SendClientSupplementalConfig), kYield));
    k.push_back(Kind(reqInputChannelConfig, Report(&SendClientInputChannelAttributes), kYield));
    k.push_back(Kind(reqSampleRateConversion, Report(&SendClientSampleRateConversion), kNoYield));
    k.push_back(Kind(reqOutputChannelConfig, &AnswerOutputChannelConfig, kYield));
    k.push_back(Kind(reqLocationMutes, Report(&SendClientLocationMutes), kYield));
    k.push_back(Kind(reqConsoleConfig, &AnswerConsoleConfig, kYield));
    k.push_back(Kind(reqIcomAssoc, Report(&SendClientIcomChannels), kYield));
    InfoRequestKind mixMinus = Kind(reqMixMinusInfo, &AnswerMixMinus, kYield);
    mixMinus.awaits = &MixMinusAnswerAwaited;
    k.push_back(mixMinus);
    for (InfoRequestCode code : {reqIPAddrConfigSlot, reqIPServerConfigSlot, reqMACAddressSlot, reqIPConnectStatusSlot})
        k.push_back(Kind(code, AdvancedEntry(code), kYield));
    k.push_back(Kind(reqAutomationEvents, Report(&SendClientAutomationEvents), kYield));
    k.push_back(Kind(reqSnapshotAlphas, &AnswerSnapshotAlphas, kYield));
    for (InfoRequestCode code : {reqPluginAllocations, reqEffectAssignments, reqBundleInfo, reqDSPConsoleAssignment,
                                 reqDSPEffectLocation, reqEffectParameterData})
        k.push_back(Kind(code, FXInfo(code), kYield));
    k.push_back(Kind(reqSilenceDetectConfig, SilenceDetectInfo(0), kYield));
    k.push_back(Kind(reqSilenceDetectStatus, SilenceDetectInfo(11), kYield));
    k.push_back(Kind(reqLocalZORConfig, ZORConfig(0), kYield));
    k.push_back(Kind(reqRemoteOutputAssoc, ZORConfig(10), kYield));
    k.push_back(Kind(reqRemoteZORDefine, ZORConfig(20), kYield));
    k.push_back(Kind(reqSystemAlphas, ZORConfig(30), kYield));
    k.push_back(Kind(reqInhibits, Report(&SendClientInhibitMap), kYield, &InhibitsLoaded));
    k.push_back(Kind(reqButtons, Report(&SendClientButtonTable), kYield, &ButtonsLoaded));
    k.push_back(Kind(reqGroupItems, Report(&SendClientGroupItems), kYield));
    k.push_back(Kind(reqSalvos, Report(&SendClientSalvoEvents), kNoYield));
    k.push_back(Kind(reqPanelInputDisplayLists, Report(&SendClientPanelDisplayLists, 11), kNoYield));
    k.push_back(Kind(reqPanelOutputDisplayLists, Report(&SendClientPanelDisplayLists, 21), kNoYield));
    k.push_back(Kind(reqPanelOptoDisplayLists, Report(&SendClientPanelDisplayLists, 31), kNoYield));
    k.push_back(Kind(reqPanelRelayDisplayLists, Report(&SendClientPanelDisplayLists, 41), kNoYield));
    k.push_back(Kind(reqUserGroupData, Report(&SendClientPanelGroupData), kNoYield));
    k.push_back(Kind(reqPanelButtonTemplates, Report(&SendClientPanelButtonTemplates), kNoYield));
    k.push_back(Kind(reqDeviceIDInfo, &AnswerDeviceIds, kNoYield));
    k.push_back(Kind(reqCData, &AnswerCData, kNoYield, &CDataNotAwaited));
    return k;
}

}  // namespace

const std::vector<InfoRequestKind>& InfoRequestKinds() {
    static const std::vector<InfoRequestKind> kinds = BuildKinds();
    return kinds;
}
