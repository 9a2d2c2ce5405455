#pragma once
// Gains and gain offsets on the client port.
//
//   0xE3 gain: kind, stage, count n (14-bit), first channel (14-bit), n
//        gains (14-bit; stage 10: gain and source per entry), checksum, 0xFF
//   0xEE gain offset: 0, input offset, output offset (14-bit each, sign in
//        bit 13, magnitude in bits 0-12), checksum, 0xFF -- 8 bytes
//
// A Tolvex or Mereth switcher gets a client's gain and offset messages
// unchanged and reports the new values itself; a gain message of kind 4
// asks the gain tables back. A Brenfo or Saldin switcher has no gains: only
// the trim lines of a gain message are written, and an offset message is
// kept in the server's own offsets. Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

void DecodeClientGain(Model& model, Ports& io, const QByteArray& message, int slot);
void DecodeClientGainOffset(Model& model, Ports& io, const QByteArray& message, int slot);

// The gain tables (request code 15), Tolvex and Mereth only: five messages
// of kind 1 from channel 0 -- input stages 0 and 1, output stages 2 and 3,
// the DSP output gains (stage 15) -- to each client with the code pending
// while the switcher link is up; the code is cleared with the last one.
// With another switcher nothing is sent and the codes stay pending.
// Failure: "Error Sending Gain" / "KVT Message Error".
void SendClientGains(Model& model, Ports& io);

// The gain offsets (request code 22) to each client with the code pending,
// while the switcher link is up; the code is cleared after each send.
// Failure: "Error Sending Gain Offset" / "KVT Message Error".
void SendClientGainOffset(Model& model, Ports& io);

// The messages the senders send (a stored value that does not fit its field
// raises Overflow).
QByteArray BuildClientGainTable(const Model& model, int stage);
QByteArray BuildClientGainOffset(const Model& model);
