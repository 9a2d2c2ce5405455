#pragma once
// Channel configuration on the client port: msgChannelConfig (0xD0), one
// command byte for the supplemental configuration of the frame inventory
// (sub-types 0 and 1), the input channel attributes (10), the sample-rate
// conversion flags (12) and the output channel attributes (20 and 21),
// told apart by the 14-bit sub-type in bytes 1-2.
//
// A client's message is relayed unchanged to a Tolvex or Mereth switcher
// (the attribute tables are then asked back; the switcher's own report
// updates the state picture) and dropped without a line for any other
// switcher. The server sends the whole tables from the state picture:
//
//   sub-type 1:  0xD0, 1, 0, frame count, 0, then depth first per frame its
//                location (14-bit), slot count, 0; per slot its port count,
//                0; per port its type (14-bit) and address count; per
//                address a 46-byte entry (type word, 28-bit value as four
//                bytes, location, console, device IDs 1 and 2, input and
//                output display lists, template, input, mix-minus on and
//                off line, poll pacing -- 14-bit each -- key count, 8 and
//                the eight auxiliary values)
//   sub-type 10: 0xD0, 10, 0, n, 0, 0, then per input 11, the eleven
//                attribute words, 0                 -- 24 n + 9 bytes
//   sub-type 12: 0xD0, 12, 0, n, 0, 0, one byte per input -- n + 9 bytes
//   sub-type 20: 0xD0, 20, 0, n, 0, 0, then per output 9, the nine
//                attribute words, 1, the relay control -- 21 n + 9 bytes
//
// Each table is one message, built once for all its recipients. A stored
// value that does not fit its field (a word outside 0..16383, a count beyond
// its table) ends the sender in its trap before anything is sent. Nothing
// here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// The reader's decoder of 0xD0: hands the whole message to the decoder of
// its sub-type; any other sub-type is ignored without a line. No trap of its
// own (a failure reading the sub-type goes to the reader's).
void DecodeClientChannelConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// Request code 29: every router-control client receives the supplemental
// configuration while the switcher link is up, and has the code cleared,
// whether or not it asked. Failure: "Error Sending Supplemental
// Configuration".
void SendClientSupplementalConfig(Model& model, Ports& io);
// Request codes 30, 43 and 31: each client with the code pending receives
// the table while the switcher link is up and has the code cleared.
// Failures: "Error Sending Input Attributes", "Error Sending Sample Rate
// Conversion", "Error Sending Output Attributes" (all "KVT Message Error").
void SendClientInputChannelAttributes(Model& model, Ports& io);
void SendClientSampleRateConversion(Model& model, Ports& io);
void SendClientOutputChannelAttributes(Model& model, Ports& io);

// The messages the senders send.
QByteArray BuildClientSupplementalConfig(const Model& model);
QByteArray BuildClientInputChannelAttributes(const Model& model);
QByteArray BuildClientSampleRateConversion(const Model& model);
QByteArray BuildClientOutputChannelAttributes(const Model& model);
