#pragma once
// Inhibit maps and links on the client port.
//
// msgInhibitMap (0xF8): 0xF8, sub-type (1 as the server sends it), row count
// N (14-bit), first output F (14-bit), N rows, checksum, 0xFF. A row is its
// run count R (14-bit) and R runs of two bytes: the low 7 bits of the run's
// length, then the inhibit value in bit 6 (1 inhibited) with the length's
// bits 7 to 12 in bits 0 to 5. The runs of a row cover its inputs from the
// first on.                            -- 8 + sum over the rows of (2 + 2R) bytes
//
// msgLinks (0xFA): 0xFA, type (10 source links, 20 destination links),
// entry count N (14-bit), first entry F (14-bit), N link bytes, checksum,
// 0xFF.                                                       -- N + 8 bytes
//
// Nothing here turns the event loop.
#include <QByteArray>
#include <vector>

#include "model/inhibit_map.h"

struct Model;
struct Ports;
struct SendCursor;

// Longest run one run field can describe (13 bits).
inline constexpr int kClientInhibitRunLimit = 8191;

// One inhibit row in its wire form (run count and runs) for outputs with
// `inputs` inputs; a longer stretch of one value than a run can describe
// goes as several runs.
QByteArray EncodeInhibitRow(const InhibitMap& map, int output, int inputs);

// The decoder of a client's inhibit rows. Tolvex or Mereth switcher: relayed
// unchanged, logged, and asked back: a single row alone (unless the client
// reloads the whole state), or the whole map when the rows reach the end of
// the local frame (a reloading client then also gets its inhibit bit set, so
// the poll cycle replays the map to it). Brenfo or Saldin switcher: the rows
// become '0'/'1' strings (at most one character per input) handed to the
// family, row k for output k whatever the first output was. Failures: "KVT
// Check Sum Error" / "KVT Message Length Error" located "Inhibit Map";
// "Error Processing Inhibit Map" / "KVT Command Error" (rows the message
// cannot hold, no rows for the family).
void DecodeClientInhibitMap(Model& model, Ports& io, const QByteArray& message, int slot);

// The inhibit rows of the local frame's outputs (its first output up to the
// end of the frame, capped at the output count), in pages of 32 rows, to
// the clients with the inhibit request pending and, while
// PanelInhibitBroadcast is set, to every panel client; only while the link
// is up. The request bit clears with the last page; the flag is cleared at
// the end. A page holds 32 rows where the switcher has the outputs, fewer on
// a last page that reaches past the last output. Failure: "Error Sending
// Inhibit Map" / "KVT Message Error": pages sent stay sent, bits not cleared
// stay set, the flag stays set. With a cursor, the pages go over several
// calls (clients/client_senders.h).
void SendClientInhibitMap(Model& model, Ports& io, SendCursor* cursor = nullptr);

// The decoder of a client's link table. Every switcher type: the length must
// be N + 8. Tolvex or Mereth: relayed, logged, and both link tables asked
// back. Brenfo or Saldin: entries F to N - 1 (the ones below F as 0) handed
// to the family with the type. Failures: "KVT Check Sum Error" / "KVT
// Message Length Error" located "Source Links" (type 10) or "Destination
// Links" (any other); "Error Receiving Links" / "KVT Message Error".
void DecodeClientLinks(Model& model, Ports& io, const QByteArray& message, int slot);

// One link table (type 10: InputCount entries; type 20: OutputCount entries;
// any other type sends nothing), each entry's low 7 bits, to the clients
// with either link request pending, while the link is up; only the bit of
// the table sent is cleared. Failure: "Error Sending Links" / "KVT Message
// Error": nothing sent, no bit cleared.
void SendClientLinks(Model& model, Ports& io, const std::vector<qint16>& links, int linkType, int first);
