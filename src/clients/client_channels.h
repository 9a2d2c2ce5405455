#pragma once
// Console channel control from the client port: channel events (0xD6),
// label overrides (0xD5), source selections and mode changes (0xD3) and
// mix-minus control (0xCF). The server keeps no table for them; it passes
// them on to a Tolvex-family switcher and adds what the rest of the system
// needs (QLT notices, copies to repeater clients, the mix-minus list asked
// back).
//
//   0xD6, origin, 64 (events; anything else: a command only relayed),
//   n, n events of channel (14-bit), console (14-bit), state byte,
//   checksum, 0xFF                                        -- 6 + 5n bytes
//   0xD3, three bytes, kind (5 source select, 6 mode change), value
//   (14-bit), further bytes, checksum, 0xFF
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// Relayed to a Tolvex or Mereth switcher; then, for a list of events (byte 2
// = 64) and whatever the switcher type, each event is told to the console
// ports (while QLT connections are open) and written as an event line, and
// a length other than 6 + 5n is reported afterwards ("Message Length
// Error", "Channel On Off"). Failures: "Tolvex Check Sum Error" located
// "Channel On Off"; "Error Receiving Channel On Off" / "KVT Message Error".
void DecodeClientChannelOnOff(Model& model, Ports& io, const QByteArray& message, int slot);

// Relayed to a Tolvex or Mereth switcher; the event line "Label Override"
// whatever the switcher type.
void DecodeClientLabelOverride(Model& model, Ports& io, const QByteArray& message, int slot);

// Relayed to a Tolvex switcher; a Mereth device gets it as transition
// control (command byte 0xD2, checksum unchanged). A source select (kind 5)
// is copied to every other repeater client. Event line "Source Select:" or
// "Mode Change:" with the value as it travels in four digits (16383 for a
// value pair that is not two data bytes: a message of seven bytes).
void DecodeClientSourceSelect(Model& model, Ports& io, const QByteArray& message, int slot);

// Relayed to a Tolvex or Mereth switcher, and after a full list (sub-type
// 1) the mix-minus information is asked back; the event line "Mix Minus
// Control" whatever the switcher type.
void DecodeClientMixMinusControl(Model& model, Ports& io, const QByteArray& message, int slot);
