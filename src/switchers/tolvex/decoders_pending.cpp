// Stand-ins for the decoders that are not written yet. Each writes one
// error-log line naming its message, so a frame the server cannot decode yet
// is never lost without a trace, and does the request bookkeeping its decoder
// would do: a frame with a good checksum clears the server's outstanding bit
// of the request code it answers, so a switcher that answers every request
// still brings the state picture to complete. A bad checksum clears nothing
// (the real decoders add their own re-request rules).
//
// Each block below belongs to one decoder file. When that file defines its
// decoders, the block is deleted here together with the rows of kAnswers for
// its command bytes (the blocks are separated by their comment lines so that
// they can be removed independently).
#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "switchers/tolvex/decoders.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// Where a message keeps the sub-type that selects the request it answers.
enum class SubType : uint8_t {
    None,    // the message answers one code whatever it carries
    Byte,    // one byte at pos
    Word14,  // a 14-bit number at pos, pos + 1
    Low6,    // the low six bits of the byte at pos (bit 6 is a flag)
};

// One row: a message of this command byte (whose sub-type, when it has one,
// is `value`) answers request `code`. Sub-types without a row answer nothing.
struct AnswerRow {
    uint8_t command;
    SubType form;
    int8_t pos;
    int16_t value;
    int16_t code;
};

constexpr AnswerRow row(uint8_t command, int code) { return {command, SubType::None, 0, 0, static_cast<int16_t>(code)}; }
constexpr AnswerRow sub(uint8_t command, SubType form, int pos, int value, int code) {
    return {command, form, static_cast<int8_t>(pos), static_cast<int16_t>(value), static_cast<int16_t>(code)};
}
constexpr SubType B = SubType::Byte;

// Messages that answer no request have no row: error messages (0xB0),
// notices (0xA4), module upgrade (0xA5), memory data (0xA3), MCU sync (0xC6),
// channel on/off (0xD6) and panel group data (0xCC).
constexpr auto kAnswers = std::to_array<AnswerRow>({
    // Frame inventory, version, description, status and configuration.
    row(0xE1, reqState),
    row(0xE5, reqVersion),
    row(0xE4, reqDescription),  // every sub-type
    sub(0xF0, B, 1, 0, reqStatus),
    sub(0xF0, B, 1, 10, reqNetworkStatus),
    row(0xE2, reqConfiguration),
    row(0xD9, reqDeviceIDInfo),
    // Clock and IP configuration: a clock-rate report (0xEF sub-type 0) answers nothing.
    row(0xED, reqClockInfo),
    sub(0xEF, B, 1, 20, reqClockInfo),
    sub(0xCE, SubType::Low6, 2, 0, reqIPAddrConfigSlot),
    sub(0xCE, SubType::Low6, 2, 1, reqIPAddrConfigPort),
    sub(0xCE, SubType::Low6, 2, 2, reqIPServerConfigSlot),
    sub(0xCE, SubType::Low6, 2, 3, reqIPServerConfigPort),
    sub(0xCE, SubType::Low6, 2, 5, reqMACAddressSlot),
    sub(0xCE, SubType::Low6, 2, 6, reqMACAddressPort),
    sub(0xCE, SubType::Low6, 2, 10, reqIPConnectStatusSlot),
    sub(0xCE, SubType::Low6, 2, 11, reqIPConnectStatusPort),
    // Gains.
    row(0xE3, reqGains),
    row(0xEE, reqGainOffset),
    row(0xE0, reqGains),
    // Channel configuration: supplemental configuration and channel attributes.
    sub(0xD0, SubType::Word14, 1, 0, reqSupplementalConfig),
    sub(0xD0, SubType::Word14, 1, 1, reqSupplementalConfig),
    sub(0xD0, SubType::Word14, 1, 10, reqInputChannelConfig),
    sub(0xD0, SubType::Word14, 1, 12, reqSampleRateConversion),
    sub(0xD0, SubType::Word14, 1, 20, reqOutputChannelConfig),
    sub(0xD0, SubType::Word14, 1, 21, reqOutputChannelConfig),
    // Relays and optos (kind byte: 30 optos, 40 relays) and their sets.
    sub(0xF7, B, 1, 30, reqOptoStates),
    sub(0xF7, B, 1, 40, reqRelayStates),
    row(0xF9, reqOptoRelayConfig),
    row(0xDB, reqOptoRelaySets),
    // Display lists, consoles, shows (show alphas are sub-type 5, at byte 2).
    sub(0xDF, B, 1, 10, reqInputDisplayLists),
    sub(0xDF, B, 1, 20, reqOutputDisplayLists),
    row(0xDA, reqConsoleConfig),
    row(0xCF, reqMixMinusInfo),
    sub(0xD7, B, 2, 5, reqSnapshotAlphas),
    // Transitions (table and changes) and intercom channels.
    sub(0xD2, B, 1, 0, reqTransitionControls),
    sub(0xD2, B, 1, 10, reqTransitionControls),
    row(0xDE, reqIcomAssoc),
    // FX configuration.
    sub(0xC5, B, 1, 0, reqEffectParameterData),
    sub(0xC5, B, 1, 10, reqDSPEffectLocation),
    sub(0xC5, B, 1, 15, reqDSPConsoleAssignment),
    sub(0xC5, B, 1, 20, reqEffectAssignments),
    sub(0xC5, B, 1, 50, reqPluginAllocations),
    sub(0xC5, B, 1, 90, reqPluginBundles),
    sub(0xC5, B, 1, 100, reqBundleInfo),
    // Silence detect: config (0) and status (11); state changes (10) answer nothing.
    sub(0xCB, B, 1, 0, reqSilenceDetectConfig),
    sub(0xCB, B, 1, 11, reqSilenceDetectStatus),
    // ZOR configuration.
    sub(0xCA, B, 1, 0, reqLocalZORConfig),
    sub(0xCA, B, 1, 10, reqRemoteOutputAssoc),
    sub(0xCA, B, 1, 20, reqRemoteZORDefine),
    sub(0xCA, B, 1, 30, reqSystemAlphas),
    // CData, location mutes, LVDS map (kind at byte 2; allocation lists answer
    // nothing), automation events.
    row(0xDC, reqCData),
    row(0xDD, reqLocationMutes),
    sub(0xE6, B, 2, 0, reqLVDSMap),
    row(0xD8, reqAutomationEvents),
});

// The sub-type of the row's form, or -1 when the frame is too short to hold
// it in front of its checksum and end byte.
int subTypeOf(const FrameReader& r, const AnswerRow& a) {
    const int width = a.form == SubType::Word14 ? 2 : 1;
    if (!r.hasLength(a.pos + width + 2)) return -1;
    switch (a.form) {
    case SubType::None: return 0;
    case SubType::Byte: return r.byte(a.pos);
    case SubType::Word14: return r.u14(a.pos);
    case SubType::Low6: return r.byte(a.pos) & 0x3F;
    }
    return -1;
}

// Clears the server's outstanding bit of the request the frame answers.
void NoteAnswered(Model& model, Ports& io, const QByteArray& m) {
    const FrameReader r(io.log, m);
    if (m.isEmpty() || !r.checksumOk()) return;
    for (const AnswerRow& a : kAnswers) {
        if (a.command != r.command()) continue;
        if (a.form == SubType::None || subTypeOf(r, a) == a.value) {
            ClearRequest(model.requests, a.code);
            return;
        }
    }
}

void StandIn(Model& model, Ports& io, const QByteArray& m) {
    ReportNotYetDecoded(io, m);
    NoteAnswered(model, io, m);
}

}  // namespace

// --- Frame inventory
void DecodeTolvexSwitcherState(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Version and description
void DecodeTolvexVersion(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexDescription(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Error messages, notices, module upgrade, memory data
void DecodeTolvexErrorMessage(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexNotice(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexModuleUpgrade(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexMemoryData(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Clock, IP configuration, MCU sync
void DecodeTolvexClockMessage(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexClockConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexIPConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexMCUSync(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Status and configuration
void DecodeTolvexSwitcherStatus(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexSwitcherConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Device ID information
void DecodeTolvexDeviceIDInfo(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Gains and gain offsets
void DecodeTolvexGain(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexGainOffset(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Advanced gain
void DecodeTolvexAdvancedGain(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Channel configuration and attributes
void DecodeTolvexChannelConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Relay and opto state and configuration
void DecodeTolvexRelayOptoState(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexRelayOptoConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Opto/relay sets
void DecodeTolvexOptoRelaySets(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Display lists
void DecodeTolvexDisplayLists(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Console configuration
void DecodeTolvexConsoleConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Channel on/off and mix-minus
void DecodeTolvexChannelOnOff(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexMixMinusControl(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Console show control
void DecodeTolvexConsoleShowControl(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Transition control and intercom channels
void DecodeTolvexTransitionControl(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexIcomChannel(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- FX configuration
void DecodeTolvexFXConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Silence detect
void DecodeTolvexSilenceDetect(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- ZOR configuration
void DecodeTolvexZORConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- CData and location mutes
void DecodeTolvexCData(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexLocationMutes(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- LVDS map and automation events
void DecodeTolvexLVDSMap(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexAutomationEvents(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Panel group data on the switcher side (demonstration mode)
void DecodeTolvexPanelGroupData(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
