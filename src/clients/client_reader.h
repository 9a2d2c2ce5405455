#pragma once
// The client message reader: the single entry point of everything a client
// sends on the client port.
//
// The client decode tick calls DecodeClientMessage once per tick for each
// slot whose receive buffer holds bytes. One call takes at most one message
// (or one fragment, or one single byte) off the front of that client's
// RxBuffer, applies the rules that hold before any decoding (login gate, the
// one-byte polls, the module-upgrade hold, the demonstration loop-back) and
// hands the message to the decoder of its command byte, found in the one
// command table below. The units are found by the shared cutter
// (base/frame_cutter.h) by the client port's rules: the poll and its answer
// travel alone, and a command byte inside a message (the connection type's
// raw type byte aside) cuts it short. The reader keeps no state between calls: a decoder
// may turn the event loop and the reader may run again meanwhile, also for
// the same slot, which then takes that client's next message.
#include <QByteArray>
#include <cstdint>
#include <span>

struct Model;
struct Ports;

// A decoder gets the message as cut (command byte to 0xFF inclusive) and the
// client's slot. It may release the slot.
using ClientDecoder = void (*)(Model& model, Ports& io, const QByteArray& message, int slot);

// One row of the client command table.
struct ClientCommand {
    uint8_t code;
    const char* message;  // message name ("msgTake")
    const char* decoder;  // decoder name ("DecodeClientTake")
    // nullptr while the decoder is not built yet: the message is then
    // written to the error log as not handled, so nothing is lost silently.
    ClientDecoder handler;
    // Decoded by the server itself in demonstration mode; every other command
    // goes to the simulated switcher.
    bool decodedInDemo;
};

// Every command byte a client may send, ascending by code.
std::span<const ClientCommand> ClientCommandTable();
// The row of a command byte; nullptr for a byte no client command uses.
const ClientCommand* FindClientCommand(uint8_t code);

// Takes at most one message off the front of the slot's RxBuffer and handles
// it; an incomplete message stays in the buffer for a later call. Failures
// are logged, never reported to the client. Must not be given slot 0.
void DecodeClientMessage(Model& model, Ports& io, int slot);
