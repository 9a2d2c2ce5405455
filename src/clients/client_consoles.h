#pragma once
// The mixing consoles on the client port: their configuration records
// (0xDA) and their shows (0xD7).
//
//   0xDA, sub-type, record count (14-bit), first record (14-bit), words per
//   record A, byte fields per record B, records of A words then B byte
//   fields (each a 14-bit value), checksum, 0xFF
//   0xD7, 127, sub-type, 0, console (14-bit), show (14-bit), show data,
//   checksum, 0xFF; sub-type 5 (show names): 0xD7, 127, 5, 0, entry count
//   (14-bit), label length L, entries of ShowValue1, show number, ShowValue2,
//   ShowValue3 (14-bit each) and L label bytes, checksum, 0xFF
//
// The server keeps the switcher's copy of both (the Tolvex decoders fill
// the console table, the show names and the show files); a client's change
// goes to the switcher, whose own message then updates the server.
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// A client's console configuration: relayed unchanged to a Tolvex or Mereth
// switcher with the event line "KVT Console Config", dropped without a line
// on any other. No field is read and no length is tested. Failures: "KVT
// Check Sum Error" located "KVT Console Config"; "Error Receiving Console
// Config" / "KVT Message Error".
void DecodeClientConsoleConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// The first 256 console records in one message (30 words and 5 byte fields
// each, 10 + 256 * 70 bytes) to every client with the console configuration
// request pending, while the switcher link is up; their bit is cleared.
// Failure: "Error Sending Console Configuration" / "KVT Message Error",
// nothing sent, every bit left set.
void SendClientConsoleConfig(Model& model, Ports& io);
QByteArray BuildClientConsoleConfig(const Model& model);

// A client's show control. Tolvex or Mereth switcher: relayed unchanged
// (restore data of sub-type 20 is never relayed), show names followed by a
// request for them back. A restore request (sub-type 1) sends the show's
// saved file to the switcher as restore data, when the show has a file and
// the switcher speaks the client protocol. The event line names the
// sub-type and, but for show names, the console and the show; a restore
// request for a show without a file writes none. A client's save data is not
// kept: only the switcher's is. Failures: "KVT Check Sum Error" located
// "Console Show Info"; "Error Processing Console Show Control" / "KVT
// Command Error" (also for a show file that cannot be read or is damaged:
// nothing is then sent to the switcher).
void DecodeClientConsoleShowControl(Model& model, Ports& io, const QByteArray& message, int slot);

// The 200 show names (entries 0 to 199, labels of 8 characters, 9 + 200 * 16
// bytes) to every client with the show-name request pending, while the
// switcher link is up; their bit is cleared. Failure (a label longer than 8
// characters among them): "Error Sending Snapshot Alphas" / "KVT Message
// Error", nothing sent, every bit left set.
void SendClientSnapshotAlphas(Model& model, Ports& io);
QByteArray BuildClientSnapshotAlphas(const Model& model);
