#pragma once
// The switcher's clock, IP configuration and MCU commands on the client
// port.
//
//   0xED  clock message, 5 bytes: 0xED, 1, clock source, checksum, 0xFF
//   0xEF  clock configuration, 5 bytes: 0xEF, sub-type (0 clock rate, 20
//         clock source), value, checksum, 0xFF
//   0xCE  IP configuration: the sub-type at byte 2 names it
//   0xE7  MCU options (clients only): the options word at bytes 6-7
//   0xC6  MCU sync: the sync type at byte 2
// The server keeps none of a client's commands: each is relayed unchanged to
// a Tolvex-family switcher (MCU sync to a Tolvex switcher alone) with an
// event line. The clock values it serves are the switcher's own, kept by
// the switcher-side decoders. Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// The clock source (0xED) and clock rate (0xEF), one 10-byte send, to every
// client with request code 18 pending while the switcher link is up; the
// bit is cleared. Failure: "Error Sending Clock Message".
QByteArray BuildClientClockInfo(const Model& model);
void SendClientClockInfo(Model& model, Ports& io);

void DecodeClientClockMessage(Model& model, Ports& io, const QByteArray& message, int slot);
// Refuses a message that is not exactly 5 bytes ("Length Error"); on a
// Brenfo or Saldin switcher only "Received Clock Config" is written.
void DecodeClientClockConfig(Model& model, Ports& io, const QByteArray& message, int slot);
// Ignored while frame 0 has no slots.
void DecodeClientIPConfig(Model& model, Ports& io, const QByteArray& message, int slot);
// "MCU Options: <word AND 0x1FFF>" on every family.
void DecodeClientMCUOptions(Model& model, Ports& io, const QByteArray& message, int slot);
void DecodeClientMCUSync(Model& model, Ports& io, const QByteArray& message, int slot);
