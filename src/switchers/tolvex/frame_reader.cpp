#include "switchers/tolvex/frame_reader.h"

#include <QString>
#include <array>
#include <utility>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

using D = TolvexDispatch;

// --- The requests answered per sub-type -------------------------------------

constexpr TolvexSubTypeAnswer sub(TolvexSubType form, int pos, int value, int code) {
    return {form, static_cast<int8_t>(pos), static_cast<int16_t>(value), static_cast<int16_t>(code)};
}
constexpr TolvexSubType kByte = TolvexSubType::Byte;
constexpr TolvexSubType kLow6 = TolvexSubType::Low6;

constexpr auto kStatusAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 0, reqStatus),
    sub(kByte, 1, 10, reqNetworkStatus),
});
// A clock-rate report (sub-type 0) answers nothing.
constexpr auto kClockConfigAnswers = std::to_array<TolvexSubTypeAnswer>({sub(kByte, 1, 20, reqClockInfo)});
constexpr auto kIPConfigAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kLow6, 2, 0, reqIPAddrConfigSlot),
    sub(kLow6, 2, 1, reqIPAddrConfigPort),
    sub(kLow6, 2, 2, reqIPServerConfigSlot),
    sub(kLow6, 2, 3, reqIPServerConfigPort),
    sub(kLow6, 2, 5, reqMACAddressSlot),
    sub(kLow6, 2, 6, reqMACAddressPort),
    sub(kLow6, 2, 10, reqIPConnectStatusSlot),
    sub(kLow6, 2, 11, reqIPConnectStatusPort),
});
// Kind byte: 30 optos, 40 relays.
constexpr auto kRelayOptoStateAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 30, reqOptoStates),
    sub(kByte, 1, 40, reqRelayStates),
});
constexpr auto kDisplayListAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 10, reqInputDisplayLists),
    sub(kByte, 1, 20, reqOutputDisplayLists),
});
// Show alphas are sub-type 5, at byte 2.
constexpr auto kShowControlAnswers = std::to_array<TolvexSubTypeAnswer>({sub(kByte, 2, 5, reqSnapshotAlphas)});
// The transition table and its changes.
constexpr auto kTransitionAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 0, reqTransitionControls),
    sub(kByte, 1, 10, reqTransitionControls),
});
constexpr auto kFXConfigAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 0, reqEffectParameterData),
    sub(kByte, 1, 10, reqDSPEffectLocation),
    sub(kByte, 1, 15, reqDSPConsoleAssignment),
    sub(kByte, 1, 20, reqEffectAssignments),
    sub(kByte, 1, 50, reqPluginAllocations),
    sub(kByte, 1, 90, reqPluginBundles),
    sub(kByte, 1, 100, reqBundleInfo),
});
// Configuration (0) and status (11); state changes (10) answer nothing.
constexpr auto kSilenceDetectAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 0, reqSilenceDetectConfig),
    sub(kByte, 1, 11, reqSilenceDetectStatus),
});
constexpr auto kZORConfigAnswers = std::to_array<TolvexSubTypeAnswer>({
    sub(kByte, 1, 0, reqLocalZORConfig),
    sub(kByte, 1, 10, reqRemoteOutputAssoc),
    sub(kByte, 1, 20, reqRemoteZORDefine),
    sub(kByte, 1, 30, reqSystemAlphas),
});
// Kind at byte 2; allocation lists answer nothing.
constexpr auto kLVDSMapAnswers = std::to_array<TolvexSubTypeAnswer>({sub(kByte, 2, 0, reqLVDSMap)});

constexpr int16_t req(int code) { return static_cast<int16_t>(code); }

// The command bytes of the switcher link. Single bytes first, then the
// framed messages; "reloadsCountdown" marks the messages after which the
// poll cycle waits a full countdown before it re-sends outstanding requests.
// Messages without a request answer none: error messages, notices, module
// upgrades, memory data, MCU sync, channel on/off, panel group data.
constexpr auto kTable = std::to_array<TolvexMessageEntry>({
    // clang-format off
    {0xFF, "EndOfMessage", D::LoneDrop, nullptr, false},
    {0xF5, "msgPoll", D::LoneDrop, nullptr, false},
    {0xF4, "msgAck", D::PollAnswer, nullptr, false},
    {0xFE, "msgTake", D::Decode, &DecodeTolvexTake, false},
    {0xFD, "msgButtonData", D::Decode, &DecodeTolvexButtonData, true, kTolvexRequestChosenByDecoder},
    {0xFC, "msgAlphaTable", D::Decode, &DecodeTolvexAlphaTable, true, kTolvexRequestChosenByDecoder},
    {0xFB, "msgTemplateTable", D::Drop, nullptr, false},
    {0xFA, "msgLinks", D::Decode, &DecodeTolvexLinks, true, kTolvexRequestChosenByDecoder},
    {0xF9, "msgRelayOptoConfig", D::Decode, &DecodeTolvexRelayOptoConfig, true, req(reqOptoRelayConfig)},
    {0xF8, "msgInhibitMap", D::Decode, &DecodeTolvexInhibitMap, true, req(reqInhibits), {}, &fwd::kInhibitMap},
    {0xF7, "msgRelayOptoState", D::Decode, &DecodeTolvexRelayOptoState, false, kNoRequestCode, kRelayOptoStateAnswers},
    {0xF6, "msgCrosspointMap", D::Decode, &DecodeTolvexCrosspointMap, false, req(reqCrosspointMap)},
    {0xF2, "msgInfoRequest", D::Decode, &DecodeTolvexInfoRequest, false},
    {0xF0, "msgSwitcherStatus", D::Decode, &DecodeTolvexSwitcherStatus, false, kNoRequestCode, kStatusAnswers, &fwd::kSwitcherStatus},
    {0xEF, "msgClockConfig", D::Decode, &DecodeTolvexClockConfig, true, kNoRequestCode, kClockConfigAnswers, &fwd::kClock},
    {0xEE, "msgGainOffset", D::Decode, &DecodeTolvexGainOffset, true, req(reqGainOffset), {}, &fwd::kGainOffset},
    {0xED, "msgClockMessage", D::Decode, &DecodeTolvexClockMessage, true, req(reqClockInfo), {}, &fwd::kClock},
    {0xEB, "msgSalvoEvents", D::Decode, &DecodeTolvexSalvoEvents, true, req(reqSalvos), {}, &fwd::kSalvoEvents},
    {0xEA, "msgSalvoExecute", D::Drop, nullptr, false},
    {0xE6, "msgLVDSMap", D::Decode, &DecodeTolvexLVDSMap, false, kNoRequestCode, kLVDSMapAnswers, &fwd::kLVDSMap},
    {0xE5, "msgVersion", D::Decode, &DecodeTolvexVersion, false, req(reqVersion), {}, &fwd::kVersion},
    {0xE4, "msgDescription", D::Decode, &DecodeTolvexDescription, true, req(reqDescription), {}, &fwd::kDescription},  // every sub-type
    {0xE3, "msgGain", D::Decode, &DecodeTolvexGain, false, req(reqGains)},
    {0xE2, "msgSwitcherConfig", D::Decode, &DecodeTolvexSwitcherConfig, false, req(reqConfiguration), {}, &fwd::kSwitcherConfig},
    {0xE1, "msgSwitcherState", D::Decode, &DecodeTolvexSwitcherState, false, req(reqState), {}, &fwd::kSwitcherState},
    {0xE0, "msgAdvancedGain", D::Decode, &DecodeTolvexAdvancedGain, false, req(reqGains)},
    {0xDF, "msgDisplayLists", D::Decode, &DecodeTolvexDisplayLists, true, kNoRequestCode, kDisplayListAnswers},
    {0xDE, "msgIcomChannel", D::Decode, &DecodeTolvexIcomChannel, true, req(reqIcomAssoc), {}, &fwd::kIcomChannel},
    {0xDD, "msgLocationMutes", D::Decode, &DecodeTolvexLocationMutes, false, req(reqLocationMutes), {}, &fwd::kLocationMutes},
    {0xDC, "msgCData", D::Decode, &DecodeTolvexCData, true, req(reqCData)},
    {0xDB, "msgOptoRelaySets", D::Decode, &DecodeTolvexOptoRelaySets, true, req(reqOptoRelaySets)},
    {0xDA, "msgConsoleConfig", D::Decode, &DecodeTolvexConsoleConfig, true, req(reqConsoleConfig), {}, &fwd::kConsoleConfig},
    {0xD9, "msgDeviceIDInfo", D::Decode, &DecodeTolvexDeviceIDInfo, true, req(reqDeviceIDInfo)},
    {0xD8, "msgAutomationEvents", D::Decode, &DecodeTolvexAutomationEvents, true, req(reqAutomationEvents), {}, &fwd::kAutomationEvents},
    {0xD7, "msgConsoleShowControl", D::Decode, &DecodeTolvexConsoleShowControl, true, kNoRequestCode, kShowControlAnswers},
    {0xD6, "msgChannelOnOff", D::Decode, &DecodeTolvexChannelOnOff, false, kNoRequestCode, {}, &fwd::kChannelOnOff},
    {0xD2, "msgTransitionControl", D::Decode, &DecodeTolvexTransitionControl, true, kNoRequestCode, kTransitionAnswers, &fwd::kTransitionControl},
    {0xD0, "msgChannelConfig", D::Decode, &DecodeTolvexChannelConfig, true, kTolvexRequestChosenByDecoder},  // by sub-type: channel_config.h
    {0xCF, "msgMixMinusControl", D::Decode, &DecodeTolvexMixMinusControl, false, req(reqMixMinusInfo), {}, &fwd::kMixMinusControl},
    // clang-format on
    {0xCE, "msgIPConfig", D::Decode, &DecodeTolvexIPConfig, false, kNoRequestCode, kIPConfigAnswers},
    {0xCC, "msgPanelGroupData", D::DemoDecode, &DecodeTolvexPanelGroupData, false},
    {0xCB, "msgSilenceDetect", D::Decode, &DecodeTolvexSilenceDetect, false, kNoRequestCode, kSilenceDetectAnswers},
    {0xCA, "msgZORConfig", D::Decode, &DecodeTolvexZORConfig, false, kNoRequestCode, kZORConfigAnswers},
    {0xC6, "msgMCUSync", D::Decode, &DecodeTolvexMCUSync, false, kNoRequestCode, {}, &fwd::kMCUSync},
    {0xC5, "msgFXConfig", D::Decode, &DecodeTolvexFXConfig, false, kNoRequestCode, kFXConfigAnswers},
    {0xB0, "msgErrorMessage", D::Decode, &DecodeTolvexErrorMessage, false, kNoRequestCode, {}, &fwd::kErrorMessage},
    {0xA5, "msgModuleUpgrade", D::Decode, &DecodeTolvexModuleUpgrade, false, kNoRequestCode, {}, &fwd::kModuleUpgrade},
    {0xA4, "msgNotice", D::Decode, &DecodeTolvexNotice, false, kNoRequestCode, {}, &fwd::kNotice},
    {0xA3, "msgMemoryData", D::Decode, &DecodeTolvexMemoryData, true, kNoRequestCode, {}, &fwd::kMemoryData},
    {0x82, "msgExtendedMessage", D::Decode, &DecodeTolvexExtendedMessage, false},
    // 0x80..0x81 and every code not listed are unknown on this link.
    {0x00, nullptr, D::Drop, nullptr, false},  // sentinel, never matched
});

// Index of every command byte (0x80..0xFF) into kTable, -1 when absent.
constexpr std::array<int8_t, 128> buildIndex() {
    std::array<int8_t, 128> index{};
    for (auto& i : index) i = -1;
    for (size_t k = 0; k < kTable.size(); ++k)
        if (kTable[k].name != nullptr && kTable[k].code >= 0x80) index[kTable[k].code - 0x80] = static_cast<int8_t>(k);
    return index;
}
constexpr std::array<int8_t, 128> kIndex = buildIndex();

// Whether each entry has a decoder exactly where one is called, and a forwarding
// rule only where it is decoded, is checked by the tests: with
// -fsanitize=undefined GCC no longer treats the address of a function or object
// as non-null in a constant expression.
constexpr bool tableIsConsistent() {
    for (size_t a = 0; a + 1 < kTable.size(); ++a) {
        const auto& e = kTable[a];
        if (e.name == nullptr || e.code < 0x80) return false;
        const bool wantsDecoder = e.dispatch == D::Decode || e.dispatch == D::DemoDecode;
        // A message that is not decoded answers nothing; a fixed request and
        // per-sub-type requests exclude each other.
        const bool answers = e.request != kNoRequestCode || !e.subTypes.empty();
        if (!wantsDecoder && answers) return false;
        if (e.request != kNoRequestCode && !e.subTypes.empty()) return false;
        for (size_t b = a + 1; b + 1 < kTable.size(); ++b)
            if (kTable[b].code == e.code) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "every command byte once, named, with bit 7 set, answering only when decoded");

void logFragment(Model& model, Ports& io, const QByteArray& fragment) {
    if (model.settings.SaveMsgFragments) io.log.LogMessageFragment(fragment);
    if (model.HoldCutMessageLines) return;
    io.log.LogCondition(QStringLiteral("Message Fragment (%1 bytes)").arg(fragment.size()),
                        QStringLiteral("Tolvex Command Error"));
}

// The poll answer, the poll and a stray end byte travel alone.
constexpr CommandByteSet loneBytes() {
    CommandByteSet lone;
    for (const TolvexMessageEntry& e : kTable)
        if (e.name != nullptr && (e.dispatch == D::PollAnswer || e.dispatch == D::LoneDrop)) lone.add(e.code);
    return lone;
}

// A stray end byte after a fragment belongs to it. A frame runs to the first
// 0xFF whatever lies between; its decoder's checksum and length tests reject
// two frames run together.
constexpr CutRules kTolvexCut{loneBytes(), FragmentCut::ToCommandByteOrEnd, false, {}};
static_assert(kTolvexCut.singles.contains(0xF4) && kTolvexCut.singles.contains(0xF5) &&
                  kTolvexCut.singles.contains(0xFF) && !kTolvexCut.singles.contains(0xFE),
              "the poll answer, the poll and a stray end byte travel alone");

}  // namespace

std::span<const TolvexMessageEntry> TolvexMessageTable() {
    return std::span<const TolvexMessageEntry>(kTable.data(), kTable.size() - 1);
}

const TolvexMessageEntry* FindTolvexMessage(uint8_t code) {
    if (code < 0x80) return nullptr;
    const int k = kIndex[code - 0x80];
    return k < 0 ? nullptr : &kTable[static_cast<size_t>(k)];
}

const TolvexMessageEntry& TolvexEntryOf(const QByteArray& message) {
    const TolvexMessageEntry* entry = message.isEmpty() ? nullptr : FindTolvexMessage(static_cast<uint8_t>(message[0]));
    return entry != nullptr ? *entry : kTable.back();
}

const ForwardRule& ForwardRuleOf(const TolvexMessageEntry& entry) {
    return entry.forward != nullptr ? *entry.forward : kNoForward;
}

int AnsweredRequest(const TolvexMessageEntry& entry, const FrameReader& r) {
    if (entry.request != kNoRequestCode)
        return entry.request == kTolvexRequestChosenByDecoder ? kNoRequestCode : entry.request;
    for (const TolvexSubTypeAnswer& a : entry.subTypes) {
        const int width = a.form == TolvexSubType::Word14 ? 2 : 1;
        if (!r.hasLength(a.pos + width + 2)) return kNoRequestCode;
        int value = 0;
        switch (a.form) {
        case TolvexSubType::Byte: value = r.byte(a.pos); break;
        case TolvexSubType::Word14: value = r.u14(a.pos); break;
        case TolvexSubType::Low6: value = r.byte(a.pos) & 0x3F; break;
        }
        if (value == a.value) return a.code;
    }
    return kNoRequestCode;
}

namespace {

// The start of a frame that nothing can complete: no end byte has come, and
// a byte that travels alone (the poll answer, say) came after its command
// byte, which no frame holds; line noise leaves such a start, and the
// switcher speaks whole messages behind it. The length of it; 0 when the
// front is no such start.
qsizetype AbandonedStart(const QByteArray& buffer) {
    if (buffer.contains(static_cast<char>(kEndOfMessage))) return 0;
    for (qsizetype i = 1; i < buffer.size(); ++i)
        if (kTolvexCut.singles.contains(static_cast<uint8_t>(buffer[i]))) return i;
    return 0;
}

// CutTolvexUnit into `into`: false when nothing is to be acted on. What it
// cut that is no message goes to read.foreign; the start of a frame left in
// place to read.arriving.
bool cutUnitInto(Model& model, Ports& io, QByteArray& buffer, QByteArray& into, SwitcherRead& read) {
    // Fragments in front of the first command byte are cut and logged; the
    // unit behind them is taken in the same call.
    for (;;) {
        if (buffer.isEmpty()) return false;
        const Unit unit = NextUnit(buffer, kTolvexCut);
        switch (unit.kind) {
        case UnitKind::Fragment:
            read.foreign += unit.length;
            logFragment(model, io, TakeFront(buffer, unit.length));
            continue;
        case UnitKind::Single:
        case UnitKind::Frame: TakeFrontInto(buffer, unit.length, into); return true;
        case UnitKind::Incomplete:
            if (const qsizetype abandoned = AbandonedStart(buffer)) {
                read.foreign += abandoned;
                logFragment(model, io, TakeFront(buffer, abandoned));
                continue;
            }
            read.arriving = buffer.size();  // the rest of it is on its way
            return false;
        case UnitKind::Empty:
        case UnitKind::CutShort: return false;  // not by these rules
        }
        return false;
    }
}

// What a frame of this entry is, for the report of the reader.
SwitcherRead::Message MessageKindOf(const TolvexMessageEntry& entry) {
    if (entry.dispatch == TolvexDispatch::PollAnswer) return SwitcherRead::Message::PollAnswer;
    const bool answers = entry.request != kNoRequestCode || !entry.subTypes.empty();
    return answers ? SwitcherRead::Message::Answer : SwitcherRead::Message::Report;
}

// The line of a frame of command byte code that a pass-on withheld.
[[gnu::noinline]] void logWithheldFrame(Ports& io, uint8_t code, const WithheldFrame& held) {
    io.log.WriteErrorLog(QStringLiteral("Message ") + HexByte(code) + QStringLiteral(" Not Passed On - Byte ") +
                             QString::number(held.at) + QStringLiteral(" (") + QString::number(held.value) +
                             QLatin1Char(')'),
                         0, QStringLiteral("Switcher"));
}

// Runs the decoder of entry on unit with a fresh withheld-frame note (the
// one of a decoding this one runs inside is kept aside), then writes the
// line of a frame its pass-on withheld, unless the decoder's own line for
// the value stands for it.
inline void decodeNoting(Model& model, Ports& io, const TolvexMessageEntry& entry, const QByteArray& unit) {
    struct Noting {
        Model& model;
        WithheldFrame outer;
        explicit Noting(Model& m) : model(m), outer(std::exchange(m.withheldFrame, WithheldFrame{})) {}
        ~Noting() { model.withheldFrame = outer; }
    } noting(model);
    entry.decoder(model, io, unit);
    const WithheldFrame& held = model.withheldFrame;
    if (held.at >= 0 && !held.reported) [[unlikely]]
        logWithheldFrame(io, entry.code, held);
}

// The frames handed to the decoders (one reader per process: the server
// runs one switcher link on one thread).
CutBuffers& unitBuffers() {
    static CutBuffers buffers;
    return buffers;
}

}  // namespace

QByteArray CutTolvexUnit(Model& model, Ports& io, QByteArray& rx) {
    QByteArray unit;
    SwitcherRead read;
    return cutUnitInto(model, io, rx, unit, read) ? unit : QByteArray();
}

SwitcherRead DecodeTolvexMessage(Model& model, Ports& io, QByteArray& rx) {
    SwitcherRead read;
    // Only an answer completes a part of the state (a report, the take above
    // all, is read without looking at the request words): what it cleared,
    // even when its decoding stopped at a fault.
    RequestWords before;
    trap(io.log, QStringLiteral("Error Decoding Message"), QStringLiteral("Tolvex Command Error"), [&] {
        CutBuffers::Level level(unitBuffers());
        QByteArray& unit = level.buffer();
        if (!cutUnitInto(model, io, rx, unit, read)) return;
        const uint8_t code = static_cast<uint8_t>(unit.at(0));
        const TolvexMessageEntry* entry = FindTolvexMessage(code);
        // The server's own poll and a stray end byte (LoneDrop) are no
        // switcher's; neither is a command byte the link has no message for.
        if (entry == nullptr || entry->dispatch == TolvexDispatch::LoneDrop) {
            read.foreign += unit.size();
            if (entry == nullptr)
                io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + QString::number(code, 16).toUpper(), 0,
                                     QStringLiteral("Switcher"));
            return;
        }
        read.message = MessageKindOf(*entry);
        if (read.message == SwitcherRead::Message::Answer) before = model.requests.InfoRequestMask;
        switch (entry->dispatch) {
        case TolvexDispatch::PollAnswer: return;  // first contact counts it
        case TolvexDispatch::LoneDrop:
        case TolvexDispatch::Drop: return;  // dropped without a line
        case TolvexDispatch::Decode: decodeNoting(model, io, *entry, unit); break;
        case TolvexDispatch::DemoDecode:
            if (!model.settings.DemoMode) return;
            decodeNoting(model, io, *entry, unit);
            break;
        }
        if (entry->reloadsCountdown) ReloadRequestCountdown(model);
    });
    if (read.message == SwitcherRead::Message::Answer) read.completed = before.without(model.requests.InfoRequestMask);
    return read;
}
