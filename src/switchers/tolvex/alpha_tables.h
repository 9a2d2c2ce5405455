#pragma once
// Alpha tables: the names the switcher keeps for its sources, destinations,
// optos, relays, salvos, locations, consoles, button templates and button
// groups, each with a sort value per name, arriving whole in one 0xFC frame:
//
//   0xFC, table type, L (label length, one byte), n (14-bit), f (14-bit),
//   n entries of L label bytes and a 14-bit sort value, checksum, 0xFF
//
// The frame is 9 + n * (L + 2) bytes; entries below f travel but are not
// read. A decoded table replaces the stored one whole (n names, those below f
// empty with sort value 0); the source and destination tables also set the
// channel counts and resize the per-channel tables. The arrival of any alpha
// table marks the switcher link up.
#include <QByteArray>
#include <QString>

#include "model/messages/alpha_tables.h"
#include "switchers/tolvex/decoder_skeleton.h"

struct Model;
struct Ports;

// What the decoder knows of a table type.
struct AlphaTableKind {
    int type;
    const char* name;  // location of its error lines and word of its event line
    int requestCode;   // the code it answers; kNoRequestCode for salvo names
    int highestSort;   // sort values above it are invalid
};

// The kind of a known table type; null for any other type.
const AlphaTableKind* FindAlphaTableKind(int type);
// The table name of any type ("Unknown Alpha Table (<type>)" when unknown).
QString AlphaTableName(int type);

// Decodes one 0xFC frame (the plain entry point is declared in decoders.h).
