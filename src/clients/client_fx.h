#pragma once
// DSP effects (FX) configuration on the client port (0xC5, sub-type in
// byte 1). A client's change goes to a Tolvex-family switcher, which is then
// asked for the changed table; the FX tables of the state picture are served
// to the router-control clients that ask for them, in the switcher's own
// layouts:
//   50 plugin allocations   0xC5, 50, card count, first card 0, per card:
//                           count (14-bit), per allocation Word1, Word2,
//                           item count m, m items (14-bit each)
//   20 effect assignments   the same with Word1, Word2, Word3, item count m
//   15 console assignments  0xC5, 15, card count, first card 0, per card: port
//                           count, per port: address count, per address: pair
//                           count g, g pairs of two 14-bit words
//   100 bundle list         0xC5, 100, count (14-bit), pairs of 14-bit words
//   10 effect locations     0xC5, 10, count (14-bit), entries of 0 (14-bit),
//                           effect number (14-bit), location index, value,
//                           location bytes A and B (one byte each)
//   0 effect parameters     0xC5, 0, count (14-bit), per effect: effect
//                           number (14-bit), parameter count p, p parameters
//                           (14-bit each); all 512 records of the table
// each followed by the checksum and 0xFF.
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// Ignored without a line until the state tables are set up. Tolvex or
// Mereth switcher: relayed, logged "Received " + the sub-type's name, and
// for the sub-types that change a table (0, 10, 15, 20, 50) that table is
// asked back with an advanced request. Any other switcher: dropped.
// Failures: "KVT Check Sum Error" located "FX Config Message"; "Error
// Receiving DSP FX Config Message" / "KVT Message Error".
void DecodeClientFXConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// The FX table of a request code (101 allocations, 102 assignments, 103
// parameters, 104 bundles, 105 console assignments, 106 effect locations)
// to every router-control client with that code pending, while the
// switcher link is up; each one's bit is cleared. A table the walk cannot
// send whole (counts beyond the tables) sends nothing: "Error Sending
// Switcher Configuration" / "KVT Message Error", every bit left set.
void SendClientFXInfo(Model& model, Ports& io, int requestCode);
QByteArray BuildClientFXInfo(const Model& model, int requestCode);
