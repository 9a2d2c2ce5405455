#pragma once
// Two client messages that the server only records.
//
// Serial message (msgSerialMessage, 0xEC): 0xEC, (4 bytes not read), n
// (14-bit), n characters (14-bit each), checksum, 0xFF; 2n + 9 bytes. On a
// Tolvex or Mereth switcher its arrival is logged ("Received Serial
// Message"); the text goes nowhere.
//
// Extended message (msgExtendedMessage, 0x82): the wrapper of a soft panel's
// command to a simulated switcher. In demonstration mode the reader hands it
// to the simulated switcher; otherwise only the kind of command is logged by
// its sub-code (bytes 1-2): 100 a take, 200 and 250 a gain. No checksum is
// tested.
#include <QByteArray>

struct Model;
struct Ports;

// Failures: "KVT Check Sum Error" and "Length Error" located "Serial
// Message"; runtime error "Error Processing Serial Message" / "KVT Message
// Error".
void DecodeClientSerialMessage(Model& model, Ports& io, const QByteArray& message, int slot);

// Failure: a message shorter than three bytes, runtime error "Error
// Receiving Demo Messasge" / "Tolvex Message Error".
void DecodeClientDemoMessage(Model& model, Ports& io, const QByteArray& message, int slot);
