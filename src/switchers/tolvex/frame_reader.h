#pragma once
// The frame reader of the Tolvex/Mereth switcher link and the one table of
// command bytes from which its dispatch is built.
//
// DecodeTolvexMessage takes at most one message off the front of the shared
// switcher receive buffer (model.SwitcherRxBuffer) per call and hands the whole
// frame to the decoder of its command byte. Everything that is not a whole
// frame is dealt with here: bytes in front of a command byte (fragments),
// lone bytes (poll answer, poll, stray end byte), an incomplete frame (left
// for the next call) and a runaway buffer (emptied).
//
// Who calls it: the switcher decode tick (once per tick for switcher types
// 1301 and 1351), and the demonstration loop-back of the command builders and
// of the client decoder, which put one whole frame into the buffer first.
// It does not turn the event loop; one call runs at most one decoder.
#include <QByteArray>
#include <cstdint>
#include <span>

#include "switchers/tolvex/decoders.h"

struct Model;
struct Ports;

// What the reader does with a command byte.
enum class TolvexDispatch : uint8_t {
    Decode,      // cut the frame and hand it to the decoder
    Drop,        // cut the frame and drop it without a line
    DemoDecode,  // hand it to the decoder in demonstration mode, else drop it
    PollAnswer,  // lone 0xF4: the switcher answered a poll
    LoneDrop,    // lone byte dropped (0xF5 poll, stray 0xFF)
};

struct TolvexMessageEntry {
    uint8_t code;               // command byte
    const char* name;           // message name ("msgTake")
    TolvexDispatch dispatch;
    TolvexDecoder decoder;      // null unless dispatch is Decode or DemoDecode
    bool reloadsCountdown;      // RequestCountdown := PollRetryLimit after the decoder
};

// Every command byte of the switcher link, highest code first.
std::span<const TolvexMessageEntry> TolvexMessageTable();
// The entry of a command byte, or null when the link has no such message.
const TolvexMessageEntry* FindTolvexMessage(uint8_t code);

// A buffer whose highest index exceeds this is thrown away whole.
inline constexpr qsizetype TolvexBufferLimit = 350000;

// One pass of the reader over model.SwitcherRxBuffer (see above).
void DecodeTolvexMessage(Model& model, Ports& io);

// The cutting half of the reader: removes and returns the next unit from the
// front of model.SwitcherRxBuffer: one lone byte (0xF4, 0xF5 or 0xFF) or one
// whole frame up to its first 0xFF. Fragments in front of it are cut and
// logged on the way. Returns an empty array when nothing is to be acted on:
// the buffer is empty, holds only the start of a frame (left in place), was
// all fragment, or overflowed (emptied).
QByteArray CutTolvexUnit(Model& model, Ports& io);
