#pragma once
// System automation events on the client link (msgAutomationEvents, 0xD8).
//
// As sent (n events, 7 + 42n bytes, always one message): 0xD8, 0, 16 (label
// length), n (14-bit), then per event its number (14-bit), its label cut or
// padded with blanks to 16 characters, and its twelve words (14-bit each);
// checksum, 0xFF.
//
// A client's 0xD8 goes to a Tolvex or Mereth switcher unchanged and the list
// is asked back (request code 37 alone); on every switcher it writes the
// event line "System Automation Events".
#include <QByteArray>

struct Model;
struct Ports;

inline constexpr int kAutomationLabelLength = 16;

// The whole list. More events than the table holds raise a runtime error.
QByteArray BuildClientAutomationEvents(const Model& model);

// To every client with request code 37 pending while the switcher link is
// up, clearing it. Runtime error: "Error Sending Automation Events" / "KVT
// Message Error"; nothing is sent and every code stays pending.
void SendClientAutomationEvents(Model& model, Ports& io);

// Failures: "KVT Check Sum Error" located "System Automation Events";
// runtime error "Error Processing System Automation Events" / "KVT Command
// Error".
void DecodeClientAutomationEvents(Model& model, Ports& io, const QByteArray& message, int slot);
