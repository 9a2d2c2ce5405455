#pragma once
// Steps the decoders of the seven-bit families (Brenfo, Saldin) share: a
// pair of 7-bit bytes read as a value, a value that must fit a byte, and a
// switcher-side event line. Each family's decoders use
// them as their own (a using-declaration in the family's decoders.h).
#include <QByteArray>
#include <QString>

struct Ports;

namespace seven_bit_steps {

// The value of the pair at pos (low 7 bits first); a pair past the end of
// the message raises "Subscript out of range".
int PairAt(const QByteArray& message, int pos);
// A value that is stored as a byte: above 255 it does not fit ("Overflow").
int ByteValue(int v);
// An event line on the switcher's side.
void Event(Ports& io, const QString& text);

}  // namespace seven_bit_steps
