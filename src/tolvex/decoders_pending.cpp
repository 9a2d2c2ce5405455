// Stand-ins for the decoders that are not written yet. Each writes one
// error-log line naming its message, so a frame the server cannot decode yet
// is never lost without a trace.
//
// Each block below belongs to one decoder file. When that file defines its
// decoders, the block is deleted here (the blocks are separated by their
// comment lines so that they can be removed independently).
#include "tolvex/decoders.h"

// --- Frame inventory
void DecodeTolvexSwitcherState(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Version and description
void DecodeTolvexVersion(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexDescription(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Error messages, notices, module upgrade, memory data
void DecodeTolvexErrorMessage(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexNotice(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexModuleUpgrade(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexMemoryData(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Clock, IP configuration, MCU sync
void DecodeTolvexClockMessage(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexClockConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexIPConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexMCUSync(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Status and configuration
void DecodeTolvexSwitcherStatus(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexSwitcherConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Device ID information
void DecodeTolvexDeviceIDInfo(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Gains and gain offsets
void DecodeTolvexGain(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexGainOffset(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Advanced gain
void DecodeTolvexAdvancedGain(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Channel configuration and attributes
void DecodeTolvexChannelConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Relay and opto state and configuration
void DecodeTolvexRelayOptoState(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexRelayOptoConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Opto/relay sets
void DecodeTolvexOptoRelaySets(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Display lists
void DecodeTolvexDisplayLists(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Console configuration
void DecodeTolvexConsoleConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Channel on/off and mix-minus
void DecodeTolvexChannelOnOff(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexMixMinusControl(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Console show control
void DecodeTolvexConsoleShowControl(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Transition control and intercom channels
void DecodeTolvexTransitionControl(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexIcomChannel(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- FX configuration
void DecodeTolvexFXConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Silence detect
void DecodeTolvexSilenceDetect(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- ZOR configuration
void DecodeTolvexZORConfig(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- CData and location mutes
void DecodeTolvexCData(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexLocationMutes(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- LVDS map and automation events
void DecodeTolvexLVDSMap(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
void DecodeTolvexAutomationEvents(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }

// --- Panel group data on the switcher side (demonstration mode)
void DecodeTolvexPanelGroupData(ServerContext& ctx, const QByteArray& m) { ReportNotYetDecoded(ctx, m); }
