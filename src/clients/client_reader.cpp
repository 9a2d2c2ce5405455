/*
 * Turns the bytes waiting in one client's receive buffer into at most one dispatched message per
 * call. A table sorted by command byte names the decoder of each message and tells whether it also
 * runs in demonstration mode. The reader asks the frame cutter what stands at the front of the
 * buffer, drops stray and cut-short bytes, applies the login, poll and upgrade-hold rules, and
 * only then removes a complete message and hands it to its decoder or to the simulated switcher.
 * What has to last between calls lives in the model's client record, so a call can stop early and
 * a later one goes on from the same buffer.
 */
#include "clients/client_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "clients/advanced_request.h"
#include "clients/client_alphas.h"
#include "clients/client_automation.h"
#include "clients/client_buttons.h"
#include "clients/client_cdata.h"
#include "clients/client_channel_config.h"
#include "clients/client_channels.h"
#include "clients/client_clock_ip.h"
#include "clients/client_consoles.h"
#include "clients/client_device_ids.h"
#include "clients/client_display_lists.h"
#include "clients/client_file_data.h"
#include "clients/client_inhibits_links.h"
#include "clients/client_fx.h"
#include "clients/client_gains.h"
#include "clients/client_inventory.h"
#include "clients/client_transitions_icom.h"
#include "clients/client_login.h"
#include "clients/info_request.h"
#include "clients/client_maps.h"
#include "clients/client_mutes_lvds.h"
#include "clients/client_notices.h"
#include "clients/client_panel_tables.h"
#include "clients/client_relays_optos.h"
#include "clients/client_salvos.h"
#include "clients/client_serial_demo.h"
#include "clients/client_silence_zor.h"
#include "clients/client_takes.h"
#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "model/family/family_demo.h"
#include "model/receive_buffers.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

// clang-format off
constexpr ClientCommand commandTable[] = {
    {0x80, "msgPassword",            "DecodeClientPassword",             &DecodeClientPassword,       true},
    {0x81, "msgConnectionType",      "DecodeClientConnectionType",       &DecodeClientConnectionType, true},
    {0x82, "msgExtendedMessage",     "DecodeClientDemoMessage",          &DecodeClientDemoMessage, false},
    {0xA3, "msgMemoryData",          "DecodeClientFileData",             &DecodeClientFileData, false},
    {0xA4, "msgNotice",              "DecodeClientNotice",               &DecodeClientNotice, true},
    {0xA5, "msgModuleUpgrade",       "DecodeClientModuleUpgrade",        &DecodeClientModuleUpgrade, false},
    {0xC5, "msgFXConfig",            "DecodeClientFXConfig",             &DecodeClientFXConfig, false},
    {0xC6, "msgMCUSync",             "DecodeClientMCUSync",              &DecodeClientMCUSync, false},
    {0xCA, "msgZORConfig",           "DecodeClientZORConfig",            &DecodeClientZORConfig, false},
    {0xCB, "msgSilenceDetect",       "DecodeClientSilenceDetectConfig",  &DecodeClientSilenceDetectConfig, false},
    {0xCC, "msgPanelGroupData",      "DecodePanelGroupData",             &DecodePanelGroupData, false},
    {0xCD, "msgAdvancedInfoRequest", "DecodeClientAdvancedInfoRequest",  &DecodeClientAdvancedInfoRequest, true},
    {0xCE, "msgIPConfig",            "DecodeClientIPConfig",             &DecodeClientIPConfig, false},
    {0xCF, "msgMixMinusControl",     "DecodeClientMixMinusControl",      &DecodeClientMixMinusControl, false},
    {0xD0, "msgChannelConfig",       "DecodeClientChannelConfig",        &DecodeClientChannelConfig, false},
    {0xD2, "msgTransitionControl",   "DecodeClientTransitionControl",    &DecodeClientTransitionControl, false},
    {0xD3, "msgSourceSelect",        "DecodeClientSourceSelect",         &DecodeClientSourceSelect, false},
    {0xD5, "msgLabelOverride",       "DecodeClientLabelOverride",        &DecodeClientLabelOverride, false},
    {0xD6, "msgChannelOnOff",        "DecodeClientChannelOnOff",         &DecodeClientChannelOnOff, false},
    {0xD7, "msgConsoleShowControl",  "DecodeClientConsoleShowControl",   &DecodeClientConsoleShowControl, false},
    {0xD8, "msgAutomationEvents",    "DecodeClientAutomationEvents",     &DecodeClientAutomationEvents, false},
    {0xD9, "msgDeviceIDInfo",        "DecodeClientDeviceIDInfo",         &DecodeClientDeviceIDInfo, false},
    {0xDA, "msgConsoleConfig",       "DecodeClientConsoleConfig",        &DecodeClientConsoleConfig, false},
    {0xDB, "msgOptoRelaySets",       "DecodeClientOptoRelaySets",        &DecodeClientOptoRelaySets, false},
    {0xDC, "msgCData",               "DecodeClientCData",                &DecodeClientCData, false},
    {0xDD, "msgLocationMutes",       "DecodeClientLocationMutes",        &DecodeClientLocationMutes, false},
    {0xDE, "msgIcomChannel",         "DecodeClientIcomChannel",          &DecodeClientIcomChannel, false},
    {0xDF, "msgDisplayLists",        "DecodeClientDisplayLists",         &DecodeClientDisplayLists, false},
    {0xE1, "msgSwitcherState",       "DecodeClientSwitcherState",        &DecodeClientSwitcherState, false},
    {0xE2, "msgSwitcherConfig",      "DecodeClientSwitcherConfig",       &DecodeClientSwitcherConfig, false},
    {0xE3, "msgGain",                "DecodeClientGain",                 &DecodeClientGain, false},
    {0xE4, "msgDescription",         "DecodeClientDescription",          &DecodeClientDescription, false},
    {0xE6, "msgLVDSMap",             "DecodeClientLVDSMap",              &DecodeClientLVDSMap, false},
    {0xE7, "msgMCUOptions",          "DecodeClientMCUOptions",           &DecodeClientMCUOptions, false},
    {0xE9, "msgOptoRelayInitState",  "DecodeClientOptoRelayInitState",   &DecodeClientOptoRelayInitState, false},
    {0xEA, "msgSalvoExecute",        "DecodeClientSalvoExecute",         &DecodeClientSalvoExecute, false},
    {0xEB, "msgSalvoEvents",         "DecodeClientSalvoEvents",          &DecodeClientSalvoEvents, false},
    {0xEC, "msgSerialMessage",       "DecodeClientSerialMessage",        &DecodeClientSerialMessage, false},
    {0xED, "msgClockMessage",        "DecodeClientClockMessage",         &DecodeClientClockMessage, false},
    {0xEE, "msgGainOffset",          "DecodeClientGainOffset",           &DecodeClientGainOffset, false},
    {0xEF, "msgClockConfig",         "DecodeClientClockConfig",          &DecodeClientClockConfig, false},
    {0xF2, "msgInfoRequest",         "ProcessClientInfoRequest",         &ProcessClientInfoRequest, true},
    {0xF6, "msgCrosspointMap",       "DecodeClientCrosspointMap",        &DecodeClientCrosspointMap, false},
    {0xF8, "msgInhibitMap",          "DecodeClientInhibitMap",           &DecodeClientInhibitMap, false},
    {0xF9, "msgRelayOptoConfig",     "DecodeClientRelayOptoConfig",      &DecodeClientRelayOptoConfig, false},
    {0xFA, "msgLinks",               "DecodeClientLinks",                &DecodeClientLinks, false},
    {0xFB, "msgTemplateTable",       "DecodeClientTemplateTable",        &DecodeClientTemplateTable, false},
    {0xFC, "msgAlphaTable",          "DecodeClientAlphaTable",           &DecodeClientAlphaTable, false},
    {0xFD, "msgButtonData",          "DecodeClientButtonData",           &DecodeClientButtonData, false},
    {0xFE, "msgTake",                "DecodeClientTake",                 &DecodeClientTake, false},
};
// clang-format on

constexpr bool StrictlyAscending() {
    // Starts at the second row and compares each code with the one before it. Equal codes fail as
    // well, so a command byte entered twice is caught along with a misplaced row.
    for (size_t i = 1; i < std::size(commandTable); ++i)
        if (commandTable[i - 1].code >= commandTable[i].code) return false;
    return true;
}
// Evaluated at compile time, so a row added out of order stops the build. At run time the binary
// search could miss such a row and its message would be logged as an unknown command.
static_assert(StrictlyAscending(), "the client command table is looked up by binary search");

// The poll and the poll answer travel alone. A command byte inside a message
// means it was cut short; the connection type is not looked at: its
// four-byte form carries the type as one raw byte, which may have bit 7 set.
constexpr CutRules kClientCut{{msgPoll, msgAck}, FragmentCut::ToCommandByte, true, {msgConnectionType}};

// The count stands directly before the word: three stray bytes give "Message Fragment (3bytes)".
void LogFragment(Ports& io, int slot, qsizetype count) {
    io.log.WriteErrorLog(QStringLiteral("Message Fragment (%1bytes)").arg(count), slot,
                         QStringLiteral("KVT Command Error"));
}

}  // namespace

// The span points at a compile-time table with static storage, so callers may keep it for the life
// of the program.
std::span<const ClientCommand> ClientCommandTable() { return commandTable; }

const ClientCommand* FindClientCommand(uint8_t code) {
    // Finds the first row whose code is not below the wanted one, which need not be a match: 0xD1
    // has no row and lands on the row of 0xD2.
    const auto it = std::lower_bound(std::begin(commandTable), std::end(commandTable), code,
                                     [](const ClientCommand& row, uint8_t c) { return row.code < c; });
    // The end test must come first. A code above the last row, such as 0xFF, yields the end
    // position, which must not be read. The comparison of codes then turns a near miss into
    // nullptr.
    return it != std::end(commandTable) && it->code == code ? &*it : nullptr;
}

// The order of the tests is part of the behaviour. The login gate stands before the poll answer,
// so a client not yet admitted gets no answer to its poll. The upgrade hold stands after the poll
// but before the tests for incomplete and cut-short messages, so polls at the front are still
// answered during a hold while partial messages are left alone too.
void DecodeClientMessage(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Decoding Message"), QStringLiteral("KVT Command Error"), [&] {
        // Slot numbers of clients start at 1. The error is raised inside the trap, so a bad slot
        // ends as a log entry before any buffer is looked at.
        if (slot < 1) RaiseRuntimeError(kErrSubscript);
        // Only a dropped fragment or a cut-short message leads to another pass; every other path
        // returns. One call may therefore clear several pieces of debris, each with its own log
        // line, before it reaches a message.
        for (;;) {
            ClientInfo& c = checkedAt(model.ClientTable, slot);
            // This only classifies the front of the buffer. The bytes stay there until they are
            // taken off below, which is what lets the hold and the incomplete case return without
            // losing anything.
            const Unit unit = NextUnit(c.RxBuffer, kClientCut);

            // Whatever stands before the first command byte is a fragment.
            if (unit.kind == UnitKind::Empty) return;
            if (unit.kind == UnitKind::Fragment) {
                // When the fragment is the whole buffer there is nothing left to look at and the
                // call ends. Otherwise only the stray part goes: with 2 stray bytes in a buffer of
                // 7, those 2 are dropped and logged, and the next pass starts on the remaining 5.
                if (unit.length == c.RxBuffer.size()) {
                    c.RxBuffer.clear();
                    // The length comes from the unit, since the buffer has just been emptied and
                    // its size is now 0.
                    LogFragment(io, slot, unit.length);
                    return;
                }
                TakeClientBytes(model, io, unit.length, slot);
                LogFragment(io, slot, unit.length);
                continue;
            }
            // The buffer is neither empty nor led by a fragment here, so its first byte is a
            // command byte. The cast matters where char is signed: 0xFE would otherwise read as -2
            // and match no message constant.
            const uint8_t cmd = static_cast<uint8_t>(c.RxBuffer[0]);

            // Login gate: before admission only the login messages pass; any
            // other command byte is dropped alone, its data bytes then follow
            // as a fragment.
            if (!c.Admitted && cmd != msgPassword && cmd != msgConnectionType) {
                // The idle count is not reset on this path, so traffic before admission does not
                // make the client look active, and a poll is dropped here as well.
                TakeClientBytes(model, io, 1, slot);
                return;
            }

            // The one-byte poll and poll answer (no checksum, no end byte).
            if (unit.kind == UnitKind::Single) {
                TakeClientBytes(model, io, 1, slot);
                // The poll and the poll answer both reset the idle count, but only the poll gets a
                // reply.
                c.IdleSeconds = 0;
                if (cmd == msgPoll) {
                    // A client owed a reload hears "not ready" once.
                    const bool reloadOwed = std::exchange(c.ReloadOwed, false);
                    // All three conditions must hold for an acknowledgement. With the switcher
                    // data complete and a reload owed, this poll is answered "not ready" and the
                    // next one is acknowledged. The exchange above has cleared the flag by now
                    // even when the data alone would have caused "not ready", so one such answer
                    // settles both.
                    const bool ready = !model.AwaitingSwitcherData && model.SwitcherDataReady && !reloadOwed;
                    io.clients.SendToClient(QByteArray(1, static_cast<char>(ready ? msgAck : msgNotReady)), slot);
                }
                return;
            }

            // Module-upgrade hold: only the upgrading router-control client's
            // notices and upgrade data go on; everything else waits, untouched,
            // at the front of its buffer.
            if (model.ModuleUpgradeActive &&
                !((cmd == msgNotice || cmd == msgModuleUpgrade) && c.ClientType == ctKVT)) {
                // Polls queued behind the held message cannot be read, so the idle count is reset
                // here on each call; otherwise it would go on rising for a client that is merely
                // made to wait.
                c.IdleSeconds = 0;
                return;
            }

            // Not complete yet: the next bytes to arrive complete it.
            if (unit.kind == UnitKind::Incomplete) return;

            // Cut short: drop what stands before the command byte inside it
            // and go on with the message that byte starts.
            if (unit.kind == UnitKind::CutShort) {
                // The line names the command that was cut off, not the one that interrupted it. If
                // 0xEA and two data bytes are followed by 0xFE, then 0xEA is logged, three bytes
                // are dropped, and the next pass begins at 0xFE.
                io.log.WriteErrorLog(QStringLiteral("Incomplete Message ") + HexByte(cmd), slot, QStringLiteral("KVT"));
                TakeClientBytes(model, io, unit.length, slot);
                continue;
            }

            // The message leaves the buffer before it is dispatched. If a decoder turns the event
            // loop and the reader runs again for this slot, it finds the following message at the
            // front instead of decoding this one twice.
            const QByteArray message = TakeClientBytes(model, io, unit.length, slot);
            if (message.isEmpty()) return;
            // From here on the record is not touched: a decoder may release
            // the slot.

            const ClientCommand* row = FindClientCommand(cmd);
            // Demonstration mode: the simulated switcher takes the command as
            // if the switcher had reported it, whatever the family (a Brenfo
            // or Saldin demonstration answers a take as a Tolvex switcher
            // does, with the one-output map). Only the login, notice and
            // request messages are the server's own.
            if (model.settings.DemoMode && !(row && row->decodedInDemo)) {
                // A command byte without a table row also takes this path, so in demonstration
                // mode it does not reach the unknown-command line below. The slot is not handed
                // over, only the message.
                io.simulatedSwitcher().demo().SimulateClientMessage(model, io, message);
                return;
            }
            if (!row) {
                // The message is already out of the buffer, so an unknown command is logged once
                // and cannot block what follows it.
                io.log.WriteErrorLog(QStringLiteral("Unknown Command ") + HexByte(cmd), slot, QString());
                return;
            }
            if (!row->handler) {
                // Unlike an unknown command, this one has a row, so the line can also give the
                // message name.
                io.log.WriteErrorLog(QStringLiteral("Message Not Handled ") + HexByte(cmd), slot,
                                     QString::fromLatin1(row->message));
                return;
            }
            // The decoder runs inside the trap of this call, so an error it lets through is logged
            // under this reader's texts.
            row->handler(model, io, message, slot);
            return;
        }
    });
}
