#pragma once
// Crosspoint maps and takes as the clients see them: which sources feed each
// output.
//
// msgCrosspointMap (0xF6) in the form the server builds (format byte 0x4A):
//   0xF6, 0x4A, output count (14-bit), first output (14-bit), per output:
//   entry count (14-bit), priority level (byte), the source entries (kind 0)
//   then the DSP entries (kind 10), each kind, number, gain, third value
//   (14-bit each); checksum; 0xFF.
//
// The builder itself is shared with the Tolvex side (model/messages/client_crosspoint_map.h),
// which also sends the one-output map after every take the switcher reports.
//
// Nothing here turns the event loop.
#include <QByteArray>
#include <vector>

#include "model/messages/client_crosspoint_map.h"

struct SendCursor;

struct Model;
struct Ports;

// The whole map (outputs 0 to OutputCount - 1) to one client, then its
// crosspoint-map request bit (code 7) is cleared, and only that bit. No test
// of the link, the state or the client's type: the caller decides when the
// map is due. Normally one message however long; an output whose record
// cannot be described is left out (with the builder's error line) and the
// outputs around it go as maps of their own, so one bad record never keeps
// the rest of the map from the client. Failure: "Error Sending Crosspoint" /
// "Switcher Command Error", and the bit stays set.
//
// The information-request engine answers request code 7 with it; the second
// form builds the map once and sends it to the client of each slot in turn
// (a slot that is no client fails before anything is built or sent), over
// several calls with a cursor (clients/client_senders.h).
void SendClientCrosspointMap(Model& model, Ports& io, int slot);
void SendClientCrosspointMap(Model& model, Ports& io, const std::vector<int>& clientSlots,
                             SendCursor* cursor = nullptr);

// One take as the 9-byte msgTake (0xFE, command word, input, output) to every
// admitted client not reloading the whole state (SendToAllClients). Callers
// pass command word 4 (take). Failure: "Error Sending Take" / "KVT Message
// Error", nothing sent.
void SendClientTake(Model& model, Ports& io, int output, int input, int commandWord);

// The decoder of a crosspoint map a client sends. Tolvex or Mereth switcher:
// relayed unchanged, event line "Received Crosspoint Map", the map asked
// back. Brenfo or Saldin switcher: only its layout is checked ("Message
// Length Error" located "Crosspoint Map"); nothing is stored or sent.
void DecodeClientCrosspointMap(Model& model, Ports& io, const QByteArray& message, int slot);
