#pragma once
// The switcher's hardware inventory on the client port: state (0xE1),
// configuration (0xE2), description (0xE4), version (0xE5) and status
// (0xF0) reports, built from the frame inventory of the state picture, and
// the client decoders of 0xE1, 0xE2 and 0xE4.
//
// Every report lists frames 0 to FrameCount - 1, in each its slots 0 to
// SlotCount - 1, ports 0 to PortCount - 1 and addresses 0 to
// AddressCount - 1, each list preceded by its count and its first number
// (written as 0). FrameCount may exceed the 12 frame records; a report then
// lists the 12 frames the table holds and says so in its frame count. A
// table whose counts exceed its records (more than 21 slots, 32 ports, 8
// addresses or 16 version entries), a negative number in a 14-bit field or
// a text longer than 255 characters ends a sender while it builds: nothing
// is sent.
//
//   0xE1  0xE1, 0, F, 0; per frame state, S, 0; per slot state, P, 0; per
//         port state, A, 0; per address state
//   0xE2  0xE2, 0, F, 0; per frame S, 0; per slot first input, output, opto,
//         relay (14-bit), P, 0; per port A; per address input, output, opto,
//         relay (14-bit)
//   0xE4  0xE4, 1, first frame 0, F; per frame first and last channel (14-bit)
//   0xE5  0xE5, 0, F, 0; per frame type (14-bit), S, 0; per slot card type
//         (14-bit), text, V, 0, V times (version word (14-bit), text), P, 0;
//         per port type (14-bit), A, 0; per address device type (14-bit), text
//   0xF0  0xF0, 0, F, 0; per frame status, S, 0; per slot status, status
//         word (14-bit), P, 0; per port status, A, 0; per address status
//   0xF0  network status, 72 bytes: 0xF0, 10, 1, two values, 8 units of
//         (value, 2, two pairs of a byte and a 14-bit value)
// A text is a length byte and one byte per character; an empty text goes as
// "Not Defined     ".
//
// Recipients: the version report goes to every admitted client, the others
// to every router-control client (type 120), each while the switcher link
// is up; the request bit of the kind is cleared in each recipient whether or
// not it asked. Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// The reports as sent (the senders add nothing to them).
QByteArray BuildClientSwitcherState(const Model& model);
QByteArray BuildClientSwitcherConfig(const Model& model);
QByteArray BuildClientDescription(const Model& model);
QByteArray BuildClientVersionInfo(const Model& model);
QByteArray BuildClientSwitcherStatus(const Model& model);
QByteArray BuildClientNetworkStatus(const Model& model);

// The switcher description (0xE4, channel ranges) to every router-control
// client while the link is up, each then marked DescriptionSent with
// request code 5 cleared; answered from the state picture for every
// switcher family but pass-through, where nothing is built or sent.
// Failure: "Error Sending Description".
void SendClientDescription(Model& model, Ports& io);
// The state report, after the description to any router-control client that
// has not had it. Failures, by phase: "Error Sending State to KVT - Socket
// Error " (the description), "... - Decode Error " (the build), "... -
// Socket Error 2" (the sends).
void SendClientSwitcherState(Model& model, Ports& io);
// Failure: "Error Sending Switcher Configuration".
void SendClientSwitcherConfig(Model& model, Ports& io);
// To every admitted client (request code 2). Failure: "Error Sending Version Info".
void SendClientVersionInfo(Model& model, Ports& io);
// Failure: "Error Sending Status".
void SendClientSwitcherStatus(Model& model, Ports& io);
// Failure: "Error Sending Network Status".
void SendClientNetworkStatus(Model& model, Ports& io);

// A client's state message: relayed unchanged to a Tolvex or Mereth
// switcher ("State Message"); for the other families its states are stored
// in the frame inventory (the counts only drive the walk) and the family
// sends its own state message.
void DecodeClientSwitcherState(Model& model, Ports& io, const QByteArray& message, int slot);
// A client's configuration: relayed unchanged (without a checksum test) to
// a Tolvex or Mereth switcher ("Config Message"); for a Saldin switcher its
// card 0 becomes the system's slot configuration; a Brenfo switcher takes
// nothing from it.
void DecodeClientSwitcherConfig(Model& model, Ports& io, const QByteArray& message, int slot);
// A client's description: relayed unchanged to a Tolvex or Mereth switcher
// ("Description Message"); dropped on the other families.
void DecodeClientDescription(Model& model, Ports& io, const QByteArray& message, int slot);
