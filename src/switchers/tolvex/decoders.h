#pragma once
// The decoders of the messages a Tolvex or Mereth switcher sends, one per
// command byte. The frame reader (frame_reader.h) hands each of them one
// whole frame, command byte and end byte included; the demonstration
// loop-back hands them the server's own commands the same way.
//
// Contract of every decoder: it reads the frame through a FrameReader, keeps
// no state of its own between calls, traps its own runtime failures (the
// shared steps are in decoder_skeleton.h) and never touches a socket other
// than through the send operations.
//
// A decoder that is not written yet is defined in decoders_pending.cpp: it
// writes one error-log line naming the message (ReportNotYetDecoded), so no
// frame is lost silently, and on a good checksum it clears the outstanding
// request the message answers, so the state picture can still complete. A
// decoder's own file takes over its definition; its stub and its rows of the
// answer table are then removed from decoders_pending.cpp.
#include <QByteArray>

struct ServerContext;

using TolvexDecoder = void (*)(ServerContext& ctx, const QByteArray& message);

// Error-log line "Message Not Decoded (<n> bytes)" located by the message's
// name from the dispatch table ("Unknown Message" for a code it lacks).
void ReportNotYetDecoded(ServerContext& ctx, const QByteArray& message);

// Crosspoints and takes.
void DecodeTolvexCrosspointMap(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexTake(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexExtendedMessage(ServerContext& ctx, const QByteArray& message);

// Labels, inhibits, links, buttons, salvos.
void DecodeTolvexAlphaTable(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexInhibitMap(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexLinks(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexButtonData(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexSalvoEvents(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexInfoRequest(ServerContext& ctx, const QByteArray& message);

// Frame inventory, version, description, status and configuration.
void DecodeTolvexSwitcherState(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexVersion(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexDescription(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexSwitcherStatus(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexSwitcherConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexDeviceIDInfo(ServerContext& ctx, const QByteArray& message);

// Errors, notices, module upgrade, memory data.
void DecodeTolvexErrorMessage(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexNotice(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexModuleUpgrade(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexMemoryData(ServerContext& ctx, const QByteArray& message);

// Clock, IP configuration, MCU sync.
void DecodeTolvexClockMessage(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexClockConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexIPConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexMCUSync(ServerContext& ctx, const QByteArray& message);

// Gains.
void DecodeTolvexGain(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexGainOffset(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexAdvancedGain(ServerContext& ctx, const QByteArray& message);

// Channel configuration and attributes.
void DecodeTolvexChannelConfig(ServerContext& ctx, const QByteArray& message);

// Relays, optos and their sets.
void DecodeTolvexRelayOptoState(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexRelayOptoConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexOptoRelaySets(ServerContext& ctx, const QByteArray& message);

// Display lists, consoles, shows.
void DecodeTolvexDisplayLists(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexConsoleConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexChannelOnOff(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexMixMinusControl(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexConsoleShowControl(ServerContext& ctx, const QByteArray& message);

// Transitions and intercom channels.
void DecodeTolvexTransitionControl(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexIcomChannel(ServerContext& ctx, const QByteArray& message);

// FX, silence detect, ZOR.
void DecodeTolvexFXConfig(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexSilenceDetect(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexZORConfig(ServerContext& ctx, const QByteArray& message);

// CData, location mutes, LVDS map, automation events.
void DecodeTolvexCData(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexLocationMutes(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexLVDSMap(ServerContext& ctx, const QByteArray& message);
void DecodeTolvexAutomationEvents(ServerContext& ctx, const QByteArray& message);

// Panel group data arriving on the switcher side (only in demonstration
// mode; the reader drops 0xCC otherwise). Hands the frame to the client
// protocol's panel-group decoder with no client (slot 0x3FFF).
void DecodeTolvexPanelGroupData(ServerContext& ctx, const QByteArray& message);
