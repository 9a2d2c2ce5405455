/*
 * Gives the decoders their common tests and pair reading; the sum that ReadPairs gathers is what
 * the decoder then passes to CheckIs.
 */
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "switchers/saldin/decoders.h"

namespace saldin {

bool LengthIs(Ports& io, const QByteArray& message, int expected, const QString& location) {
    if (message.size() == expected) return true;
    io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, location);
    return false;
}

bool CheckIs(Ports& io, const QByteArray& message, int check, const QString& location) {
    // The size test keeps size - 2 from becoming a negative index.
    if (message.size() >= 2 && static_cast<quint8>(message[message.size() - 2]) == check) return true;
    io.log.WriteErrorLog(QStringLiteral("Switcher Check Sum Error"), 0, location);
    return false;
}

std::vector<int> ReadPairs(const QByteArray& message, int count, Check& check) {
    std::vector<int> values(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        // Pair 3, for example, starts at offset 7; the caller must have tested the length first.
        values[static_cast<size_t>(k)] = PairAt(message, 1 + 2 * k);
        check.add(values[static_cast<size_t>(k)]);
    }
    return values;
}

}  // namespace saldin
