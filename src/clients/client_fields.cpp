/*
 * Checks numbers and shapes text for client messages: a number that does not fit its field raises
 * an error, while text is always made to fit.
 */
#include "clients/client_fields.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/runtime_error.h"

int ClientField14(qint64 value) {
    if (value < 0 || value > kReserved14) RaiseRuntimeError(kErrOverflow);
    return static_cast<int>(value);
}

void AppendField14(FrameBuilder& b, qint64 value) { b.u14(ClientField14(value)); }

int ClientField7(qint64 value) {
    if (value < 0 || value > 0x7F) RaiseRuntimeError(kErrOverflow);
    return static_cast<int>(value);
}

QByteArray FixedWidthText(const QString& text, int width) {
    // Starting from blanks means skipped characters need no further handling; a negative width
    // gives an empty field.
    QByteArray out(std::max(width, 0), ' ');
    for (int i = 0; i < out.size() && i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != 0 && c <= 0x7F) out[i] = static_cast<char>(c);
    }
    return out;
}
