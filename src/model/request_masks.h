#pragma once
// Request tracking: what the server still awaits from the switcher, and what
// each client asked for, in one numbering of request codes (the request
// words, model/request_words.h).
//
// The server's outstanding words are RequestMasks::InfoRequestMask; a client's
// are the PendingMask of its ClientInfo (model/client_table.h). The state picture
// counts as complete once words 1 and 2 are empty after the switcher's first
// answer.
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/enumerators.h"
#include "model/request_words.h"
#include "model/table_parts.h"

struct Model;
struct Ports;
struct ClientInfo;
class ErrorSink;

enum InfoRequestCode : int {
    reqAll = 0,
    reqPassword = 1,
    reqVersion = 2,
    reqStatus = 3,
    reqState = 4,
    reqDescription = 5,
    reqConfiguration = 6,
    reqCrosspointMap = 7,
    reqInputAlphas = 8,
    reqOutputAlphas = 9,
    reqInputLinks = 10,
    reqOutputLinks = 11,
    reqInhibits = 12,
    reqButtons = 13,
    reqSalvos = 14,
    reqGains = 15,
    reqRelayStates = 16,
    reqOptoStates = 17,
    reqClockInfo = 18,
    reqLVDSMap = 19,
    reqInputDisplayLists = 20,
    reqOutputDisplayLists = 21,
    reqGainOffset = 22,
    reqOptoRelayConfig = 23,
    reqOptoAlphas = 24,
    reqRelayAlphas = 25,
    reqTransitionControls = 26,
    reqLocationAlphas = 27,
    reqConsoleAlphas = 28,
    reqSupplementalConfig = 29,
    reqInputChannelConfig = 30,
    reqOutputChannelConfig = 31,
    reqLocationMutes = 32,
    reqCData = 33,
    reqOptoRelaySets = 34,
    reqConsoleConfig = 35,
    reqDeviceIDInfo = 36,
    reqAutomationEvents = 37,
    reqSnapshotAlphas = 38,
    reqMixMinusInfo = 39,
    reqGroupItems = 40,
    reqIcomAssoc = 41,
    reqRemoteCrosspointMap = 42,  // never kept outstanding: nothing answers it
    reqSampleRateConversion = 43,
    reqTemplateAlphas = 45,
    reqGroupAlphas = 46,
    reqLocalInputAlphas = 47,
    reqLocalOutputAlphas = 48,
    reqNetworkStatus = 49,
    reqIPAddrConfigSlot = 50,
    reqIPAddrConfigPort = 51,
    reqIPServerConfigSlot = 52,
    reqIPServerConfigPort = 53,
    reqMACAddressSlot = 54,
    reqMACAddressPort = 55,
    reqIPConnectStatusSlot = 56,
    reqIPConnectStatusPort = 57,
    reqUserGroupData = 58,
    reqPanelButtonTemplates = 59,
    reqPanelInputDisplayLists = 60,
    reqPanelOutputDisplayLists = 61,
    reqPanelOptoDisplayLists = 62,
    reqPanelRelayDisplayLists = 63,
    reqSilenceDetectConfig = 90,
    reqSilenceDetectStatus = 91,
    reqPluginBundles = 100,
    reqPluginAllocations = 101,
    reqEffectAssignments = 102,
    reqEffectParameterData = 103,
    reqBundleInfo = 104,
    reqDSPConsoleAssignment = 105,
    reqDSPEffectLocation = 106,
    reqLocalZORConfig = 200,
    reqRemoteOutputAssoc = 202,
    reqRemoteZORDefine = 205,
    reqSystemAlphas = 210,
};

inline constexpr int kRequestParameterNone = 0x3FFF;
// No request code (messages that answer no request).
inline constexpr int kNoRequestCode = -1;

// ---- The request codes with their texts ---------------------------------------

struct RequestCodeInfo {
    InfoRequestCode code;
    const char* caption;        // tick-box text of the request-status window; null: none
    const char* clientLogText;  // event text when a client asks for it; null: none
};

// Every meaningful code, one row per enumerator of InfoRequestCode, in code
// order, which is the order the request-status window shows them. A new
// request code is an enumerator and its row here (checked below), its kind
// of the client information-request engine (clients/info_request.cpp) and
// the answers of the switcher families.
inline constexpr auto kRequestCodes = std::to_array<RequestCodeInfo>({
    {reqAll, "All", "System Info Request"},
    {reqPassword, "Password", nullptr},
    {reqVersion, "Version", "Version Info Request"},
    {reqStatus, "Status", "System Status Request"},
    {reqState, "State", "State Info Request"},
    {reqDescription, "Description", "Physical Description Request"},
    {reqConfiguration, "Configuration", "System Config Request"},
    {reqCrosspointMap, "Crosspoint Map", "Crosspoint Map Request"},
    {reqInputAlphas, "Input Alphas", "Source Alphas Request"},
    {reqOutputAlphas, "Output Alphas", "Destination Alphas Request"},
    {reqInputLinks, "Input Links", "Source Links Request"},
    {reqOutputLinks, "Ouput Links", "Destination Links Request"},
    {reqInhibits, "Inhibits", "Inhibit Map Request"},
    {reqButtons, "Buttons", "Button Table Request"},
    {reqSalvos, "Salvos", "Salvo Events Request"},
    {reqGains, "Gains", "System Gain Request"},
    {reqRelayStates, "Relay States", "Relay State Request"},
    {reqOptoStates, "Opto States", "Opto State Request"},
    {reqClockInfo, "Clock Info", "System Clock Request"},
    {reqLVDSMap, "LVDS Map", "LVDS Map Request"},
    {reqInputDisplayLists, "Input Display Lists", "Source Display List Request"},
    {reqOutputDisplayLists, "Output Display Lists", "Destination Display List Request"},
    {reqGainOffset, "Gain Offset", "System Gain Offset Request"},
    {reqOptoRelayConfig, "Opto/Relay Configuration", "Opto and Relay Config Request"},
    {reqOptoAlphas, "Opto Alphas", "Opto Alphas Request"},
    {reqRelayAlphas, "Relay Alphas", "Relay Alphas Request"},
    {reqTransitionControls, "Transition Controls", "Transition Control Request"},
    {reqLocationAlphas, "Location Alphas", "Location Alphas Request"},
    {reqConsoleAlphas, "Console Alphas", "Console Alphas Request"},
    {reqSupplementalConfig, "Supplemental Configuration", "Supplemental Configuration Request"},
    {reqInputChannelConfig, "Input Channel Configuration", "Input Channel Configuration Request"},
    {reqOutputChannelConfig, "Output Channel Configuration", "Output Channel Configuration Request"},
    {reqLocationMutes, "Location Mutes", "Location Mutes Request"},
    {reqCData, "CDATA", "CData Request"},
    {reqOptoRelaySets, "Opto/Relay Sets", "Opto Relay Sets Request"},
    {reqConsoleConfig, "Console Configuration", "Console Configuration Request"},
    {reqDeviceIDInfo, "Device ID Info", "Device ID Info Request"},
    {reqAutomationEvents, "Automation Events", "System Automation Event Request"},
    {reqSnapshotAlphas, "Console Snapshot Alphas", "Snapshot Alphas Request"},
    {reqMixMinusInfo, "Mix Minus Info", "Mix Minus Info Request"},
    {reqGroupItems, "Group Items", "Group Item Request"},
    {reqIcomAssoc, "Icom Assoc", "Intercom Configuration Request"},
    {reqRemoteCrosspointMap, "Remote Crosspoint Map", nullptr},
    {reqSampleRateConversion, "Sample Rate Conversion", "Sample Rate Conversion Request"},
    {reqTemplateAlphas, "Template Alphas", "Template Alphas Request"},
    {reqGroupAlphas, "Group Alphas", "Group Alphas Request"},
    {reqLocalInputAlphas, "Local Input Alphas", "Local Source Alphas Request"},
    {reqLocalOutputAlphas, "Local Output Alphas", "Local Destination Alphas Request"},
    {reqNetworkStatus, "Network Status", "Network Status Request"},
    {reqIPAddrConfigSlot, "IP Addr Config(Slot)", "IP Slot Configuration Info Request"},
    {reqIPAddrConfigPort, "IP Addr Config(Port)", nullptr},
    {reqIPServerConfigSlot, "IP Server Config(Slot)", "IP Port Configuration Info Request"},
    {reqIPServerConfigPort, "IP Server Config(Port)", nullptr},
    {reqMACAddressSlot, "MAC Address Info(Slot)", "MAC Address Info Request"},
    {reqMACAddressPort, "MAC Address Info(Port)", nullptr},
    {reqIPConnectStatusSlot, "IP Connect Status(Slot)", "IP COnnections Status Request"},
    {reqIPConnectStatusPort, "IP Connect Status(Port)", nullptr},
    {reqUserGroupData, nullptr, "User Group Data Request"},
    {reqPanelButtonTemplates, nullptr, "Panel Button Templates Request"},
    {reqPanelInputDisplayLists, nullptr, "Panel Input Display Lists Request"},
    {reqPanelOutputDisplayLists, nullptr, "Panel Output Display Lists Request"},
    {reqPanelOptoDisplayLists, nullptr, "Panel Opto Display Lists Request"},
    {reqPanelRelayDisplayLists, nullptr, "Panel Relay Display Lists Request"},
    {reqSilenceDetectConfig, "Silence Detect Config", "Silence Detect Config Info Request"},
    {reqSilenceDetectStatus, "Silence Detect Status", "Silence Detect Status Info Request"},
    {reqPluginBundles, "Plugin Bundles", nullptr},
    {reqPluginAllocations, "Plugin Allocations", "FX Allocation Info Request"},
    {reqEffectAssignments, "Effect Assignments", "FX Assignment Info Request"},
    {reqEffectParameterData, "Effect Parameter Data", "FX Parameter Info Request"},
    {reqBundleInfo, "Bundle Info", "FX Bundle Compliment Request"},
    {reqDSPConsoleAssignment, "DSP Console Assignment", "FX Console Assignment Info Request"},
    {reqDSPEffectLocation, "DSP Effect Location", "FX Location Info Request"},
    {reqLocalZORConfig, "Local ZOR Config", "Local ZOR Config Info Request"},
    {reqRemoteOutputAssoc, "Remote Output Assoc", "Remote Output Assoc. Request"},
    {reqRemoteZORDefine, "Remote ZOR Define", "Remote ZOR Data Request"},
    {reqSystemAlphas, "System Alphas", "System Alpha Request"},
});

// The row of a code; null for a code without meaning (44 and every unlisted one).
constexpr const RequestCodeInfo* FindRequestCode(int code) {
    for (const RequestCodeInfo& info : kRequestCodes)
        if (info.code == code) return &info;
    return nullptr;
}

// One past the highest code a request word holds.
inline constexpr int kRequestCodeLimit = FirstRequestCode(kRequestWordCount) + kRequestBitsPerWord;

static_assert(
    [] {
        for (std::size_t i = 0; i < kRequestCodes.size(); ++i) {
            if (!RequestBitOf(kRequestCodes[i].code).valid()) return false;
            if (i > 0 && kRequestCodes[i - 1].code >= kRequestCodes[i].code) return false;
        }
        return true;
    }(),
    "every request code once, in code order, each in a request word");
static_assert(EnumeratorsMatchRows<InfoRequestCode, kRequestCodeLimit>([](int code) {
                  // Compared by code, not by a row's address: a sanitizer
                  // build cannot fold an address comparison at compile time.
                  for (const RequestCodeInfo& info : kRequestCodes)
                      if (info.code == code) return true;
                  return false;
              }),
              "a row of kRequestCodes for every InfoRequestCode enumerator, and for nothing else");

// Every meaningful code, in the order the request-status window shows them.
constexpr std::span<const RequestCodeInfo> RequestCodeTable() { return kRequestCodes; }
// Caption and client log text of a code; empty when it has none.
QString RequestCaption(int code);
QString RequestLogText(int code);

// ---- Request words -------------------------------------------------------------

struct AdvancedRequestEntry {
    qint16 RequestCode = 0;
    qint16 Parameter1 = kRequestParameterNone;  // 0x3FFF: none
    qint16 Parameter2 = kRequestParameterNone;
};

// Initial words of the family set-ups (the same values go to AllRequestMask).
inline constexpr quint32 kTolvexRequestWord1 = 0x0FFFFFFC;  // codes 2 to 27
inline constexpr quint32 kMerethRequestWord2 = RequestWordFor(
    2, {reqConsoleAlphas, reqSupplementalConfig, reqInputChannelConfig, reqOutputChannelConfig, reqLocationMutes,
        reqConsoleConfig, reqDeviceIDInfo, reqAutomationEvents, reqSnapshotAlphas, reqMixMinusInfo, reqGroupItems,
        reqSampleRateConversion, reqTemplateAlphas, reqGroupAlphas, reqLocalInputAlphas, reqLocalOutputAlphas});
inline constexpr quint32 kTolvexRequestWord2 =
    kMerethRequestWord2 | RequestWordFor(2, {reqIPAddrConfigSlot, reqIPServerConfigSlot, reqMACAddressSlot});
inline constexpr quint32 kTolvexRequestWord3 = 0;
inline constexpr quint32 kMerethRequestWord4 = RequestWordFor(
    4, {reqPluginAllocations, reqEffectAssignments, reqEffectParameterData, reqBundleInfo, reqDSPConsoleAssignment});
inline constexpr quint32 kTolvexRequestWord4 =
    kMerethRequestWord4 | RequestWordFor(4, {reqSilenceDetectConfig, reqSilenceDetectStatus, reqDSPEffectLocation});
inline constexpr quint32 kTolvexRequestWord5 =
    RequestWordFor(5, {reqLocalZORConfig, reqRemoteOutputAssoc, reqRemoteZORDefine, reqSystemAlphas});
inline constexpr quint32 kMerethRequestWord1 = kTolvexRequestWord1 & ~RequestWordFor(1, {reqSalvos});
inline constexpr quint32 kMerethRequestWord3 = 0;

// Word 1 values that make the client information-request engine pass the whole request on to the
// switcher instead of answering it (a client reloading the switcher).
inline constexpr quint32 kReloadRequestWord = 0x04CF80FC;        // codes 2-7, 15-19, 22, 23, 26
inline constexpr quint32 kReloadRequestWordNoLVDS = 0x04C780FC;  // the same without code 19

// What the alpha-table decoder asks again when the input or output count grows.
inline constexpr quint32 kInputsGrownWord1 =
    RequestWordFor(1, {reqCrosspointMap, reqInputLinks, reqInhibits, reqOptoStates, reqLVDSMap, reqInputDisplayLists,
                       reqOptoRelayConfig, reqOptoAlphas});
inline constexpr quint32 kInputsGrownWord2 =
    RequestWordFor(2, {reqInputChannelConfig, reqMixMinusInfo, reqLocalInputAlphas});
inline constexpr quint32 kOutputsGrownWord1 =
    RequestWordFor(1, {reqStatus, reqState, reqOutputLinks, reqInputDisplayLists});

// Give-ups after a re-send: kinds a switcher may leave unanswered.
inline constexpr quint32 kBrenfoGiveUpWord1 = RequestWordFor(1, {reqRelayStates, reqOptoStates});  // 0x30000
inline constexpr quint32 kTolvexGiveUpWord1 =
    RequestWordFor(1, {reqLVDSMap, reqTransitionControls, reqLocationAlphas});  // ~0x03F7FFFF
inline constexpr quint32 kTolvexGiveUpWord2 =
    RequestWordFor(2, {reqDeviceIDInfo, reqAutomationEvents, reqSnapshotAlphas, reqMixMinusInfo});  // 0xF00

// Version thresholds of the gated codes.
inline const char* const SilenceDetectVersionGate = "01.00.9999";  // codes 90 and 91
inline const char* const Word5ListVersionGate = "02.02.9999";      // word 5 in the advanced list
inline const char* const Word5KeepVersionGate = "02.03.0000";      // word 5 kept outstanding at all

// The tables the switcher sends in parts (model/table_parts.h): the
// crosspoint map and the inhibits. The one list of them.
inline constexpr std::array<int, 2> kPagedTableCodes{reqCrosspointMap, reqInhibits};

// The parts come of each of them, in the order of the list.
class PagedTables {
public:
    // The parts of a request code; null for a table that comes whole.
    TableParts* of(int code) { return const_cast<TableParts*>(std::as_const(*this).of(code)); }
    const TableParts* of(int code) const {
        for (size_t i = 0; i < kPagedTableCodes.size(); ++i)
            if (kPagedTableCodes[i] == code) return &parts_[i];
        return nullptr;
    }

private:
    std::array<TableParts, kPagedTableCodes.size()> parts_;
};

struct RequestMasks {
    // The server's outstanding requests to the switcher.
    RequestWords InfoRequestMask;
    // What a request for everything makes outstanding; loaded by the family set-up.
    RequestWords AllRequestMask;
    // The outstanding words as the request-status window last showed them.
    RequestWords ShownRequestMask;
    // Asked again when a source / destination alpha table grows the count.
    RequestWords InputsGrownRequestMask;
    RequestWords OutputsGrownRequestMask;

    // Switcher phases of the poll cycle left until the outstanding requests
    // are sent again; reloaded with StatePicture::PollRetryLimit.
    qint16 RequestCountdown = 0;

    // Built by BuildRequestList; its first n entries go out as one advanced
    // information request.
    std::vector<AdvancedRequestEntry> AdvancedRequestList;

    // The parts come of the tables the switcher sends in parts, since each
    // was asked for (DispatchInfoRequest forgets them; a request that asks
    // again for what is missing, AskAgainForMissing, keeps them).
    PagedTables pages;
};

// The server's outstanding bit of a code (codes outside every word: false /
// nothing).
bool IsRequestOutstanding(const RequestMasks& masks, int code);
void MarkRequestOutstanding(RequestMasks& masks, int code);
void ClearRequest(RequestMasks& masks, int code);

// A client's pending bit of a code.
bool IsClientPending(const ClientInfo& client, int code);
void SetClientPending(ClientInfo& client, int code);
void ClearClientPending(ClientInfo& client, int code);
bool HasPendingRequests(const ClientInfo& client);
// All five pending words to 0 (a released slot asks for nothing).
void ClearPendingMasks(ClientInfo& client);
// Whether the information-request engine still owes the client's
// connection the kind of code in a request's answer (ClientInfo::AnswersOwed);
// false for a code without a bit.
bool IsAnswerOwed(const ClientInfo& client, int code);
// Sets the code's pending bit of every in-use client in RestoreMode, so the
// poll cycle replays the table to it from the state picture.
void MarkPendingForRestoringClients(Model& model, int code);

// Loads the initial words of a family into the outstanding and the "All"
// words, and the grown-count words. Mereth leaves word 5 of both as it was.
void LoadTolvexRequestWords(RequestMasks& masks);
void LoadMerethRequestWords(RequestMasks& masks);

// ---- Sending, countdown and completeness ------------------------------------------

// Keeps the outstanding words after an information request for words 1 to 3
// of sent (4 and 5 travel only as advanced requests and are not read here)
// went to a Tolvex-family switcher. Word 1 == 1 (a request for everything):
// all five words := the "All" words, the advanced list of words 4 and 5 is
// built (BuildRequestList) and the countdown reloaded; otherwise the three
// words are added. Code 42 is cleared from word 2 either way. Returns the
// number of entries of AdvancedRequestList that the caller sends next as an
// advanced request (after a request for everything, also none), or -1 when
// no advanced request is due. Sends nothing itself.
int NoteInfoRequestSent(Model& model, ErrorSink& log, bool versionGatedCodes, const RequestWords& sent);

// Marks one code of an advanced request outstanding: 0..27 word 1, 28..55
// word 2, 56..83 word 3, 84..111 word 4, 196..213 word 5; other codes mark
// nothing. Returns whether a bit was marked.
bool MarkAdvancedRequestOutstanding(RequestMasks& masks, int code);

// Fills AdvancedRequestList with one entry per set bit 1 to 28 of the five
// words (bit 0 is never listed), word by word, both parameters 0x3FFF, and
// returns the number of entries. With versionGatedCodes (every switcher but a
// Mereth device) codes 90 and 91 are listed for a switcher newer than
// "01.00.9999" and word 5 for one newer than "02.02.9999"; without, neither.
// A failure logs "Error determining request values" / "Switcher Message
// Error" and returns the count reached.
int BuildRequestList(Model& model, ErrorSink& log, bool versionGatedCodes, const RequestWords& masks);

// The information request as the server asks it: in demonstration mode word
// 1 of the outstanding words becomes 0 and nothing is sent, whatever the
// family; otherwise the family's SendInfoRequest (words 1 to 3 of words).
void DispatchInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2);
// The same request for what is still missing of the tables of words: the
// parts of a table sent in parts that came whole since it was asked for
// still count, so that a table counts once every part has come in some
// answer (over a noisy line no long answer may come clean).
void AskAgainForMissing(Model& model, Ports& io, const RequestWords& words);

// RequestCountdown := state.PollRetryLimit (after a request for everything
// and after the switcher messages that end a long transfer).
void ReloadRequestCountdown(Model& model);

// One switcher phase of the re-send countdown; does nothing in demonstration
// mode, during a module upgrade or before the switcher's first answer.
// Counts down; when the countdown runs out it is reloaded, words 1 to 3 are
// sent again through the configured family (then the family's give-ups
// apply, RequestRules::ApplyRequestGiveUps) and words 4 and 5 go out as
// advanced requests, each alone. True when it sent anything.
bool RunRequestCountdown(Model& model, Ports& io);

// Sends words 1 to 3 of the outstanding words again through the configured
// family (AskAgainForMissing), when any is set, and then applies the
// family's give-ups
// (RequestRules::ApplyRequestGiveUps). Part of the countdown's re-send, and
// first contact's once an answer stopped short.
void ResendOutstandingRequests(Model& model, Ports& io);

// Every switcher phase: a switcher not newer than "02.03.0000" is not asked
// for word 5, which is emptied.
void ApplyWord5VersionGate(Model& model, ErrorSink& log);

// True when the state picture counts as complete: the switcher has answered
// and nothing of words 1 and 2 is outstanding.
bool StatePictureComplete(const Model& model);
// A good page of a table the switcher sends in parts (outputs first to
// first + count - 1) came. True when the table is outstanding and now
// received: every part of it has come since it was asked for (a table that
// comes whole: with any good message); the caller clears its bit.
bool TablePartCame(Model& model, int code, int first, int count);
// Tables sent in parts that are outstanding and whole for the output count
// as it now stands (the switcher told it after the parts came) count as
// received: their bits are cleared. True when any was.
bool SettlePagedTables(Model& model);
// True when none of the five outstanding words holds a code.
bool NothingOutstanding(const RequestMasks& masks);
