#include "switchers/tolvex/frame_reader.h"

#include <QString>
#include <array>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

using D = TolvexDispatch;

// The command bytes of the switcher link. Single bytes first, then the
// framed messages; "reloadsCountdown" marks the messages after which the
// poll cycle waits a full countdown before it re-sends outstanding requests.
constexpr std::array<TolvexMessageEntry, 51> kTable{{
    {0xFF, "EndOfMessage", D::LoneDrop, nullptr, false},
    {0xF5, "msgPoll", D::LoneDrop, nullptr, false},
    {0xF4, "msgAck", D::PollAnswer, nullptr, false},
    {0xFE, "msgTake", D::Decode, &DecodeTolvexTake, false},
    {0xFD, "msgButtonData", D::Decode, &DecodeTolvexButtonData, true},
    {0xFC, "msgAlphaTable", D::Decode, &DecodeTolvexAlphaTable, true},
    {0xFB, "msgTemplateTable", D::Drop, nullptr, false},
    {0xFA, "msgLinks", D::Decode, &DecodeTolvexLinks, true},
    {0xF9, "msgRelayOptoConfig", D::Decode, &DecodeTolvexRelayOptoConfig, true},
    {0xF8, "msgInhibitMap", D::Decode, &DecodeTolvexInhibitMap, true},
    {0xF7, "msgRelayOptoState", D::Decode, &DecodeTolvexRelayOptoState, false},
    {0xF6, "msgCrosspointMap", D::Decode, &DecodeTolvexCrosspointMap, false},
    {0xF2, "msgInfoRequest", D::Decode, &DecodeTolvexInfoRequest, false},
    {0xF0, "msgSwitcherStatus", D::Decode, &DecodeTolvexSwitcherStatus, false},
    {0xEF, "msgClockConfig", D::Decode, &DecodeTolvexClockConfig, true},
    {0xEE, "msgGainOffset", D::Decode, &DecodeTolvexGainOffset, true},
    {0xED, "msgClockMessage", D::Decode, &DecodeTolvexClockMessage, true},
    {0xEB, "msgSalvoEvents", D::Decode, &DecodeTolvexSalvoEvents, true},
    {0xEA, "msgSalvoExecute", D::Drop, nullptr, false},
    {0xE6, "msgLVDSMap", D::Decode, &DecodeTolvexLVDSMap, false},
    {0xE5, "msgVersion", D::Decode, &DecodeTolvexVersion, false},
    {0xE4, "msgDescription", D::Decode, &DecodeTolvexDescription, true},
    {0xE3, "msgGain", D::Decode, &DecodeTolvexGain, false},
    {0xE2, "msgSwitcherConfig", D::Decode, &DecodeTolvexSwitcherConfig, false},
    {0xE1, "msgSwitcherState", D::Decode, &DecodeTolvexSwitcherState, false},
    {0xE0, "msgAdvancedGain", D::Decode, &DecodeTolvexAdvancedGain, false},
    {0xDF, "msgDisplayLists", D::Decode, &DecodeTolvexDisplayLists, true},
    {0xDE, "msgIcomChannel", D::Decode, &DecodeTolvexIcomChannel, true},
    {0xDD, "msgLocationMutes", D::Decode, &DecodeTolvexLocationMutes, false},
    {0xDC, "msgCData", D::Decode, &DecodeTolvexCData, true},
    {0xDB, "msgOptoRelaySets", D::Decode, &DecodeTolvexOptoRelaySets, true},
    {0xDA, "msgConsoleConfig", D::Decode, &DecodeTolvexConsoleConfig, true},
    {0xD9, "msgDeviceIDInfo", D::Decode, &DecodeTolvexDeviceIDInfo, true},
    {0xD8, "msgAutomationEvents", D::Decode, &DecodeTolvexAutomationEvents, true},
    {0xD7, "msgConsoleShowControl", D::Decode, &DecodeTolvexConsoleShowControl, true},
    {0xD6, "msgChannelOnOff", D::Decode, &DecodeTolvexChannelOnOff, false},
    {0xD2, "msgTransitionControl", D::Decode, &DecodeTolvexTransitionControl, true},
    {0xD0, "msgChannelConfig", D::Decode, &DecodeTolvexChannelConfig, true},
    {0xCF, "msgMixMinusControl", D::Decode, &DecodeTolvexMixMinusControl, false},
    {0xCE, "msgIPConfig", D::Decode, &DecodeTolvexIPConfig, false},
    {0xCC, "msgPanelGroupData", D::DemoDecode, &DecodeTolvexPanelGroupData, false},
    {0xCB, "msgSilenceDetect", D::Decode, &DecodeTolvexSilenceDetect, false},
    {0xCA, "msgZORConfig", D::Decode, &DecodeTolvexZORConfig, false},
    {0xC6, "msgMCUSync", D::Decode, &DecodeTolvexMCUSync, false},
    {0xC5, "msgFXConfig", D::Decode, &DecodeTolvexFXConfig, false},
    {0xB0, "msgErrorMessage", D::Decode, &DecodeTolvexErrorMessage, false},
    {0xA5, "msgModuleUpgrade", D::Decode, &DecodeTolvexModuleUpgrade, false},
    {0xA4, "msgNotice", D::Decode, &DecodeTolvexNotice, false},
    {0xA3, "msgMemoryData", D::Decode, &DecodeTolvexMemoryData, true},
    {0x82, "msgExtendedMessage", D::Decode, &DecodeTolvexExtendedMessage, false},
    // 0x80..0x81 and every code not listed are unknown on this link.
    {0x00, nullptr, D::Drop, nullptr, false},  // sentinel, never matched
}};

// Index of every command byte (0x80..0xFF) into kTable, -1 when absent.
constexpr std::array<int8_t, 128> buildIndex() {
    std::array<int8_t, 128> index{};
    for (auto& i : index) i = -1;
    for (size_t k = 0; k < kTable.size(); ++k)
        if (kTable[k].name != nullptr && kTable[k].code >= 0x80) index[kTable[k].code - 0x80] = static_cast<int8_t>(k);
    return index;
}
constexpr std::array<int8_t, 128> kIndex = buildIndex();

constexpr bool tableIsConsistent() {
    for (size_t a = 0; a + 1 < kTable.size(); ++a) {
        const auto& e = kTable[a];
        if (e.name == nullptr || e.code < 0x80) return false;
        const bool wantsDecoder = e.dispatch == D::Decode || e.dispatch == D::DemoDecode;
        if (wantsDecoder != (e.decoder != nullptr)) return false;
        for (size_t b = a + 1; b + 1 < kTable.size(); ++b)
            if (kTable[b].code == e.code) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "every command byte once, with a decoder exactly where one is called");

void logFragment(Model& model, Ports& io, const QByteArray& fragment) {
    if (model.settings.SaveMsgFragments) io.log.LogMessageFragment(fragment);
    io.log.LogCondition(QStringLiteral("Message Fragment (%1 bytes)").arg(fragment.size()),
                        QStringLiteral("Tolvex Command Error"));
}

// The poll answer, the poll and a stray end byte travel alone.
bool travelsAlone(uint8_t code) {
    const TolvexMessageEntry* entry = FindTolvexMessage(code);
    return entry != nullptr &&
           (entry->dispatch == TolvexDispatch::PollAnswer || entry->dispatch == TolvexDispatch::LoneDrop);
}

// A stray end byte after a fragment belongs to it. A frame runs to the first
// 0xFF whatever lies between; its decoder's checksum and length tests reject
// two frames run together.
constexpr CutRules kTolvexCut{&travelsAlone, true};

}  // namespace

std::span<const TolvexMessageEntry> TolvexMessageTable() {
    return std::span<const TolvexMessageEntry>(kTable.data(), kTable.size() - 1);
}

const TolvexMessageEntry* FindTolvexMessage(uint8_t code) {
    if (code < 0x80) return nullptr;
    const int k = kIndex[code - 0x80];
    return k < 0 ? nullptr : &kTable[static_cast<size_t>(k)];
}

QByteArray CutTolvexUnit(Model& model, Ports& io) {
    QByteArray& buffer = model.SwitcherRxBuffer;

    // Fragments in front of the first command byte are cut and logged; the
    // unit behind them is taken in the same call.
    for (;;) {
        if (buffer.isEmpty()) return {};
        if (buffer.size() - 1 > TolvexBufferLimit) {
            buffer.clear();
            io.log.LogCondition(QStringLiteral("Buffer Overflow"), QStringLiteral("Tolvex Command Error"));
            return {};
        }
        const Unit unit = NextUnit(buffer, kTolvexCut);
        switch (unit.kind) {
        case UnitKind::Fragment:
            logFragment(model, io, TakeFront(buffer, unit.length));
            continue;
        case UnitKind::Single:
        case UnitKind::Frame: return TakeFront(buffer, unit.length);
        case UnitKind::Empty:
        case UnitKind::Incomplete: return {};  // incomplete: wait for more bytes
        }
        return {};
    }
}

void DecodeTolvexMessage(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Decoding Message"), QStringLiteral("Tolvex Command Error"), [&] {
        const QByteArray unit = CutTolvexUnit(model, io);
        if (unit.isEmpty()) return;
        const uint8_t code = static_cast<uint8_t>(unit[0]);
        const TolvexMessageEntry* entry = FindTolvexMessage(code);
        if (entry == nullptr) {
            io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + QString::number(code, 16).toUpper(), 0,
                          QStringLiteral("Switcher"));
            return;
        }
        switch (entry->dispatch) {
        case TolvexDispatch::PollAnswer:
            model.SwitcherLinkFlags[2] = 0;  // missed polls
            model.SuspendPollWatchdog = false;
            return;
        case TolvexDispatch::LoneDrop:
        case TolvexDispatch::Drop:
            return;  // dropped without a line
        case TolvexDispatch::Decode:
            entry->decoder(model, io, unit);
            break;
        case TolvexDispatch::DemoDecode:
            if (!model.settings.DemoMode) return;
            entry->decoder(model, io, unit);
            break;
        }
        if (entry->reloadsCountdown) ReloadRequestCountdown(model);
    });
}

void ReportNotYetDecoded(Ports& io, const QByteArray& message) {
    const TolvexMessageEntry* entry = message.isEmpty() ? nullptr : FindTolvexMessage(static_cast<uint8_t>(message[0]));
    io.log.WriteErrorLog(QStringLiteral("Message Not Decoded (%1 bytes)").arg(message.size()), 0,
                  entry != nullptr ? QString::fromLatin1(entry->name) : QStringLiteral("Unknown Message"));
}
