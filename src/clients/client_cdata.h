#pragma once
// CData on the client link (msgCData, 0xDC): the switcher's per-slot card
// data sent to router-control clients, and a client's CData passed on to
// the switcher.
//
// Per-slot message the server sends: 0xDC, 0, 1, 0 (frame), 1 (slots), the
// slot, its feed count F (14-bit, at most 128), then F feeds: word (14-bit),
// source (14-bit), byte, gain count G (at most 3), G gains (14-bit), output
// count O (at most 16), O outputs of byte, aux ID (14-bit), aux gain
// (14-bit), value (28-bit); checksum, 0xFF.
//
// A client asks for CData with request code 33, which the request engine
// passes to the switcher; once the switcher's CData is complete the switcher
// side calls SendClientCData. Each router-control client (type 120) that
// waits for it (code 33 pending) or reloads the whole state gets every slot
// (slots 0 to 20; slot 0 alone from a Mereth device) as a paced transfer on
// its lane (model/paced_transfers.h): one slot a second, its code 33
// cleared with the last slot. The slots are built once when the transfer
// starts; a client that goes, leaves the reload without having asked, or
// finds the state picture incomplete at a step gets no more slots and keeps
// its code pending.
#include <QByteArray>

#include "model/card_data.h"

struct Model;
struct Ports;

inline constexpr int kCDataSlotPauseMs = 1000;

// The one-slot message of slot (0-based) from its stored record.
QByteArray BuildClientCDataSlot(const CDataSlot& record, int slot);

// Starts the CData transfer to every client waiting for it (see above).
// Runtime error: "Error Sending CData" / "KVT Message Error"; nothing is
// sent and every client keeps its code.
void SendClientCData(Model& model, Ports& io);

// A client's 0xDC: relayed unchanged to a Tolvex or Mereth switcher and
// logged ("Received Cdata - <count> slots starting with <first + 1>"); a
// client reloading the whole state whose message reaches slot 20 asks for
// the switcher's CData back. Dropped on other switchers. Failures: "KVT
// Check Sum Error" located "CData"; runtime error "Error Receiving CData" /
// "KVT Message Error".
void DecodeClientCData(Model& model, Ports& io, const QByteArray& message, int slot);
