#pragma once
// Location mutes (msgLocationMutes, 0xDD) and the LVDS map (msgLVDSMap,
// 0xE6) on the client link: a client's changes go to a Tolvex or Mereth
// switcher unchanged (the switcher reports the new table itself; other
// switchers have neither table), and the whole tables go to the clients
// that ask for them (request codes 32 and 19, pending-bit rule).
//
// Location mutes as sent: 0xDD, 0, outputs (14-bit), 0 (14-bit), then per
// output its mute count (one byte) and that many locations (14-bit);
// checksum, 0xFF.
// LVDS map as sent: 0xE6, 127, 0, inputs (14-bit), 0 (14-bit), then per
// input bus, time slot, state, frame, external flag (one byte each);
// checksum, 0xFF; 9 + 5 * inputs bytes.
#include <QByteArray>

struct Model;
struct Ports;

// The whole tables as the senders build them. A stored mute count above 8 or
// an input count above the LVDS table raises a runtime error.
QByteArray BuildClientLocationMutes(const Model& model);
QByteArray BuildClientLVDSMap(const Model& model);

// To every client with request code 32 (19) pending while the switcher link
// is up, clearing it. Runtime errors: "Error Sending Location Mutes" ("Error
// Sending LVDS Map") / "KVT Message Error"; nothing is sent.
void SendClientLocationMutes(Model& model, Ports& io);
void SendClientLVDSMap(Model& model, Ports& io);

// Failures: "KVT Check Sum Error" located "KVT Location Mutes" ("KVT LVDS
// Map"); runtime error "Error Receiving Location Mutes" ("Error Receiving
// LVDS Map") / "KVT Message Error".
void DecodeClientLocationMutes(Model& model, Ports& io, const QByteArray& message, int slot);
void DecodeClientLVDSMap(Model& model, Ports& io, const QByteArray& message, int slot);
