#pragma once
// Client identification and login on the client port.
//
// At accept the server core sends the connection-type request, the switcher
// type and, in demonstration or emergency mode, a mode notice. The client
// answers with its connection type (0x81); by type and configured passwords it
// is admitted at once or asked for a password (0x80). Until it is admitted the
// reader passes only 0x80 and 0x81 (client_reader.h).
//
// Passwords and profile names are never written to a log or an event line.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "model/client_table.h"  // ctUnknown: not identified yet

struct Model;
struct Ports;

// Client-only messages of the login exchange.
inline constexpr uint8_t msgPassword = 0x80;
inline constexpr uint8_t msgConnectionType = 0x81;
// Notices of the server to a client (the codes below).
inline constexpr uint8_t msgNotice = 0xA4;

// Notice codes on the client link (msgNotice, 0xA4).
enum NoticeCode : int {
    ncHoldTimeOut = 100,
    ncTimeOutOk = 110,
    ncSystemRestore = 120,
    ncMcuRestore = 125,
    ncDemoMode = 150,
    ncEmergencyMode = 155,
    ncModuleUpgrade = 160,
    ncUpgradeComplete = 170,
    ncDeviceIdPending = 200,
};

// How a client of a given type gets admitted.
enum class Admission {
    AtOnce,
    ByKVTPassword,    // at once while KVTPassword is empty
    ByPanelPassword,  // at once while PanelPassword is empty
    Never,            // asked for a password that no reply can satisfy
};

// The event text written when a client announces type, and its admission.
struct ClientTypeInfo {
    QString eventText;
    Admission admission;
};
ClientTypeInfo DescribeClientType(int type);

// --- Messages sent to one client (no admission needed) ---

// 81 64 00 64 FF: asks a new client for its connection type.
void SendClientTypeRequest(Model& model, Ports& io, int slot);
// msgVersion (0xE5) kind 1 carrying SwitcherType.
void SendClientSwitcherType(Model& model, Ports& io, int slot);
// msgNotice (0xA4) with the code and no values.
void SendClientNotice(Model& model, Ports& io, int slot, int code);
// The 13-byte msgInfoRequest that asks for the password.
void SendClientPasswordRequest(Model& model, Ports& io, int slot);
// 80 15 00 15 FF (accepted) or 80 14 00 14 FF (refused), to a multi-panel.
void SendClientPasswordResponse(Model& model, Ports& io, bool accepted, int slot);
// The multi-panel profile name in a kind-5 msgPassword, to an admin panel.
void SendClientProfileName(Model& model, Ports& io, int slot);

// The byte strings the senders above write (for builders and tests).
QByteArray BuildClientTypeRequest();
QByteArray BuildClientSwitcherType(int switcherType);
QByteArray BuildClientNotice(int code);
QByteArray BuildClientPasswordRequest();
QByteArray BuildClientPasswordResponse(bool accepted);
QByteArray BuildClientProfileName(const QString& name);

// --- Decoders (called by the reader with the cut message) ---

// 0x81: identifies the client and admits it or asks for a password. May be
// sent again at any time; each one is decoded afresh.
void DecodeClientConnectionType(Model& model, Ports& io, const QByteArray& message, int slot);
// 0x80: the password reply (or, from an admin panel, a new profile name). May
// release the slot (cancel, too many wrong passwords); the caller must not
// touch the record afterwards.
void DecodeClientPassword(Model& model, Ports& io, const QByteArray& message, int slot);
