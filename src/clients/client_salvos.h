#pragma once
// Salvos on the client port: named, numbered sets of switcher events fired
// together.
//
// msgSalvoEvents (0xEB): 0xEB, sub-type (50 as the server sends it), salvo
// count (14-bit), event count of all salvos (14-bit), then per salvo its key
// (14-bit), its event count n (14-bit) and n events of 13 bytes (three
// bytes, five 14-bit words); checksum, 0xFF.
//                               -- 8 + sum over the salvos of (4 + 13n) bytes
// msgSalvoExecute (0xEA): 0xEA, one byte, salvo number (14-bit, 0-based),
// checksum, 0xFF.                                                 -- 6 bytes
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// A client's salvo table. Tolvex or Mereth switcher: relayed, logged "Salvo
// Events" and the salvos asked back (no length test). Brenfo or Saldin: the
// table replaces the upload tables (SalvoCountUpload, SalvoEventCountUpload,
// SalvoEventUpload, each event named from the salvo names by display
// position) and, when its length is right, goes to the family. Failures:
// "KVT Check Sum Error" / "KVT Message Length Error" located "Salvo Events";
// "Error Receiving Salvo Events" / "KVT Message Error" (a message that ends
// before its salvos or carries more events than it counts, a key above 255,
// a salvo without a name position; nothing is dispatched).
void DecodeClientSalvoEvents(Model& model, Ports& io, const QByteArray& message, int slot);

// A client fires a salvo: exactly 6 bytes; the event line "Salvo Execute
// Number <n + 1>" is written before the command goes out (relayed to a
// Tolvex or Mereth switcher, the salvo number to the family otherwise).
// Failures: "KVT Check Sum Error" / "KVT Message Length Error" located
// "Salvo Execute"; "Error Receiving Salvo Execute" / "KVT Message Error".
void DecodeClientSalvoExecute(Model& model, Ports& io, const QByteArray& message, int slot);

// The salvo names (with PanelAlphaBroadcast set, so every panel gets them),
// then the salvo table: one block per salvo number in ascending order, each
// with that salvo's events in table order and the key of its last event; a
// number without events has no block. To every panel client and every
// client with the salvo request pending, while the link is up; the request
// bit is cleared. Failure: "Error Sending Salvos Events" / "KVT Message
// Error" (the names may already have gone).
void SendClientSalvoEvents(Model& model, Ports& io);
