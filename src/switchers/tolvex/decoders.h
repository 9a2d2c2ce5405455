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

#include <QByteArray>

struct Model;
struct Ports;

using TolvexDecoder = void (*)(Model& model, Ports& io, const QByteArray& message);

// Crosspoints and takes.
void DecodeTolvexCrosspointMap(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexTake(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexExtendedMessage(Model& model, Ports& io, const QByteArray& message);

// Labels, inhibits, links, buttons, salvos.
void DecodeTolvexAlphaTable(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexInhibitMap(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexLinks(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexButtonData(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexSalvoEvents(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexInfoRequest(Model& model, Ports& io, const QByteArray& message);

// Frame inventory, version, description, status and configuration.
void DecodeTolvexSwitcherState(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexVersion(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexDescription(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexSwitcherStatus(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexSwitcherConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexDeviceIDInfo(Model& model, Ports& io, const QByteArray& message);

// Errors, notices, module upgrade, memory data.
void DecodeTolvexErrorMessage(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexNotice(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexModuleUpgrade(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexMemoryData(Model& model, Ports& io, const QByteArray& message);

// Clock, IP configuration, MCU sync.
void DecodeTolvexClockMessage(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexClockConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexIPConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexMCUSync(Model& model, Ports& io, const QByteArray& message);

// Gains.
void DecodeTolvexGain(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexGainOffset(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexAdvancedGain(Model& model, Ports& io, const QByteArray& message);

// Channel configuration and attributes.
void DecodeTolvexChannelConfig(Model& model, Ports& io, const QByteArray& message);

// Relays, optos and their sets.
void DecodeTolvexRelayOptoState(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexRelayOptoConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexOptoRelaySets(Model& model, Ports& io, const QByteArray& message);

// Display lists, consoles, shows.
void DecodeTolvexDisplayLists(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexConsoleConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexChannelOnOff(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexMixMinusControl(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexConsoleShowControl(Model& model, Ports& io, const QByteArray& message);

// Transitions and intercom channels.
void DecodeTolvexTransitionControl(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexIcomChannel(Model& model, Ports& io, const QByteArray& message);

// FX, silence detect, ZOR.
void DecodeTolvexFXConfig(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexSilenceDetect(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexZORConfig(Model& model, Ports& io, const QByteArray& message);

// CData, location mutes, LVDS map, automation events.
void DecodeTolvexCData(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexLocationMutes(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexLVDSMap(Model& model, Ports& io, const QByteArray& message);
void DecodeTolvexAutomationEvents(Model& model, Ports& io, const QByteArray& message);

// Panel group data arriving on the switcher side (only in demonstration
// mode; the reader drops 0xCC otherwise). Hands the frame to the client
// protocol's panel-group decoder with no client (slot 0x3FFF).
void DecodeTolvexPanelGroupData(Model& model, Ports& io, const QByteArray& message);
