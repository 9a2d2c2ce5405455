#pragma once
// The Brenfo frame reader: cuts the receive buffer it is handed (the
// switcher link's, or a demonstration echo's own) into messages, with the
// shared cutter (base/frame_cutter.h), and hands each to its decoder,
// through the family's message table.
//
// One run (one switcher decode tick) takes at most one message or one
// single byte off the front of the buffer, with any bytes before it; a whole
// message of the switcher's (a single byte below, or a message of a code
// with a decoder) reports the link as up before it is handled; other bytes
// do not:
//   - data bytes before the first command byte are dropped without a line
//     (a buffer of nothing but data bytes is emptied);
//   - a poll answer 0xF4 or a negative acknowledge 0xF3 is taken alone and
//     nothing else happens;
//   - a message whose end byte has not arrived stays, untouched;
//   - a byte with bit 7 set between the command byte and the end byte cuts
//     the message short: "Incomplete Message " and the command byte, the
//     bytes before that byte are dropped, and it becomes the next command
//     byte (in the same run);
//   - a whole message goes to its decoder; a code the switcher never sends
//     gets "Unexpected Command" and the code, a code not in the table
//     "Unknown Command " and the code (an end byte alone is such a
//     message). These lines are located "Switcher".
// A buffer that outgrows kMaxRxBufferBytes (longer than any message the
// switcher sends) is emptied with the line "Buffer Overflow".
//
// A failure inside a run that no decoder traps itself is written as "Error
// Decoding Message" / "Brenfo Switcher Command Error"; the buffer keeps what
// was not yet taken.
#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <span>

#include "model/family/switcher_decoding.h"

struct Model;
struct Ports;

// One row of the message table.
struct BrenfoMessageEntry {
    uint8_t code;
    const char* name;
    // Null: a message only the server sends (display orders, salvo keys,
    // salvo execute); received, it is logged as unexpected. The server's
    // requests and polls are not in the table: received, they are unknown.
    void (*decoder)(Model& model, Ports& io, const QByteArray& message);
    // The request codes whose bits of request word 1 the message answers.
    quint32 answers;
};

// The table: the switcher's messages, then those only the server sends.
std::span<const BrenfoMessageEntry> BrenfoMessageTable();
// The row of a code; null for a code not in the table.
const BrenfoMessageEntry* FindBrenfoMessage(uint8_t code);

// One run of the frame reader over the receive buffer rx (see above), and
// what it took: a message of a code without a decoder (unknown, or one only
// the server sends), data bytes in front of a message and a message cut
// short are bytes of no switcher message; a message whose row answers a
// request is an answer.
SwitcherRead DecodeBrenfoMessage(Model& model, Ports& io, QByteArray& rx);
