#pragma once
// What the server core calls in the client protocol: the decoder of one
// client message and the greetings sent to a new connection.
#include <QtGlobal>

struct ServerContext;

// Notice codes sent to a new client to announce the server's mode.
inline constexpr int ncDemoMode = 150;
inline constexpr int ncEmergencyMode = 155;

// Takes at most one message (or one single byte) off the front of the
// slot's RxBuffer and handles it; an incomplete message stays for a later
// call. Handles and logs its own failures. Called once per decode tick for
// each slot whose buffer is not empty.
void DecodeClientMessage(ServerContext& ctx, int slot);

// The connection-type request 81 64 00 64 FF, to one client.
void SendClientTypeRequest(ServerContext& ctx, int slot);
// msgVersion (E5) carrying the switcher type as a 14-bit number.
void SendClientSwitcherType(ServerContext& ctx, int slot);
// msgNotice (A4) carrying code as a 14-bit number.
void SendClientNotice(ServerContext& ctx, int slot, int code);
