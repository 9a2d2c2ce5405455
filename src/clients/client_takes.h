#pragma once
// A client's take command (msgTake, 0xFE): a take or priority take of a
// source to an output, a sum on or off, a turn-off, a relay or an opto
// command.
//
//   0xFE, TakeCommandWord (14-bit), input (14-bit), output (14-bit),
//   [gain (14-bit) | 24 further bytes], checksum, 0xFF     -- 9, 11 or 33 bytes
//
// A Tolvex or Mereth switcher gets the frame exactly as the client sent it,
// whatever its operation and flags; a Brenfo or Saldin switcher gets the
// parsed command through DispatchTake, whose family encoder sends what that
// family knows. Either way one event line names the operation, the source
// and the output. The decoder changes no table of the state picture: the
// crosspoint record changes when the switcher reports the take back.
//
// Nothing here turns the event loop; nothing is sent back to the client.
#include <QByteArray>
#include <QString>

#include "model/messages/takes.h"

struct Model;
struct Ports;

// Request bits of mask 1 that the end of a restoring client's relays asks
// for (relay states), sent when the switcher lamp's timer next fires.
inline constexpr quint32 kRestoreRelayStatesRequest = 0x10000;

// The event text of a command: "Take - In:0001-->Out:0012", "Turn Off:-->Out:0012",
// "Latch Relay:0001", ...; numbers are shown 1-based with at least four
// digits. Empty for an operation that has no line.
QString TakeEventText(int commandWord, int input, int output);

// The decoder of msgTake (client slot). Failures: "KVT Check Sum Error" or
// "KVT Message Length Error" located "Take Command" (the message is dropped);
// a runtime error "Error Processing Take Command" / "KVT Command Error".
void DecodeClientTake(Model& model, Ports& io, const QByteArray& message, int slot);
