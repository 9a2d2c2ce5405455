#pragma once
// The Saldin frame reader: cuts the receive buffer it is handed (the
// switcher link's, or a demonstration echo's own) into messages, with the
// shared cutter (base/frame_cutter.h), and hands each to its decoder,
// through the family's message table.
//
// One run (one switcher decode tick) takes at most one message or one single
// byte off the front of the buffer; a whole message of the switcher's (the
// poll answer, the negative acknowledge, a message of a code with a decoder)
// reports the link as up before it is handled; other bytes do not:
//   - a data byte (bit 7 clear) in front of a message is dropped alone;
//   - a poll answer 0xF4 is dropped alone;
//   - a negative acknowledge 0xF3 is dropped, written to the error log and
//     shown in the modal box "NACK received from Switcher" ("Message
//     Error"), one box at a time;
//   - any other byte with bit 7 set starts a message that runs to the first
//     0xFF; while that has not arrived the buffer is left as it is;
//   - a byte with bit 7 set between the command byte and that 0xFF cuts the
//     message short: the bytes before it are dropped without a line and it
//     becomes the command byte (in the same run);
//   - a whole message goes to its decoder; a code only the server sends
//     writes "Unexpected Command" and the code, a code not in the table
//     "Unknown Command " and the code (an end byte alone is such a
//     message), both located "Switcher"; 0xED and 0xE5 are dropped
//     without a line.
// A buffer that holds more than kMaxRxBufferBytes without an end byte is
// emptied with the line "Buffer Overflow" / "Saldin Switcher Command Error".
//
// A failure inside a run that no decoder traps itself is written with the
// text of the step that failed, "Len : ", the position of the end byte (0
// before it was looked for), ", " and the command byte in hexadecimal
// ("Error Decoding TakeLen : 7, FE"), category "Saldin Switcher Command
// Error"; a message already cut off is lost.
#include <QByteArray>
#include <cstdint>
#include <span>

#include "model/family/switcher_decoding.h"

struct Model;
struct Ports;
struct SaldinLinkState;

// One row of the message table.
struct SaldinMessageEntry {
    uint8_t code;
    const char* name;
    // The text of the frame reader's failure line while this message is
    // decoded ("Error Decoding Take").
    const char* failure;
    // Null: a message the reader does not decode (what only the server
    // sends, and the link-port report).
    void (*decoder)(Model& model, Ports& io, const QByteArray& message);
    // Received without a decoder: an "Unexpected Command" line (true) or
    // dropped without one (false).
    bool unexpected;
    // A table the switcher sends when asked (false: a change it reports).
    bool answer = false;
};

// The table: the switcher's messages, then those only the server sends.
std::span<const SaldinMessageEntry> SaldinMessageTable();
// The row of a code; null for a code not in the table.
const SaldinMessageEntry* FindSaldinMessage(uint8_t code);

// One run of the frame reader over the receive buffer rx (see above), and
// what it took: a data byte in front of a message, a message cut short and a
// message of a code without a decoder are bytes of no switcher message (the
// link-port report too: the switcher's, but never decoded). The negative
// acknowledge's box turns the event loop: the reader may run again
// meanwhile, on rx or another buffer.
SwitcherRead DecodeSaldinMessage(Model& model, Ports& io, SaldinLinkState& state, QByteArray& rx);
