/*
 * Reads and range-checks values for the decoders, raising a runtime error before a bad position or
 * value is used.
 */
#include "model/family/seven_bit_steps.h"

#include "base/runtime_error.h"
#include "model/ports.h"

namespace seven_bit_steps {

int PairAt(const QByteArray& message, int pos) {
    if (pos < 0 || pos + 1 >= message.size()) RaiseRuntimeError(kErrSubscript);
    // Bit 7 of both bytes is ignored: 0x05, 0x02 give 5 + 2 * 128 = 261.
    return (static_cast<quint8>(message[pos]) & 0x7F) | ((static_cast<quint8>(message[pos + 1]) & 0x7F) << 7);
}

int ByteValue(int v) {
    if (v < 0 || v > 255) RaiseRuntimeError(kErrOverflow);
    return v;
}

void Event(Ports& io, const QString& text) { io.log.LogSwitcherEvent(text); }

}  // namespace seven_bit_steps
