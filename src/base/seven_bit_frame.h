#pragma once
// Messages of the switcher families that close with a 7-bit check byte:
// 14-bit values go out as pairs (low 7 bits first) and data bytes as they
// are, while two running sums are kept, one over the pairs' low bytes (the
// value sum) and one over every byte after the code (the raw sum). Which
// sum a message closes with is the family's rule for that message.
#include <QByteArray>

#include <cstdint>

#include "base/bytes.h"
#include "base/runtime_error.h"

// Running 7-bit check: each value added, masked to 7 bits after each addition.
struct SevenBitCheck {
    int value = 0;
    void add(int v) { value = (value + v) & 0x7F; }
};

class SevenBitFrame {
public:
    explicit SevenBitFrame(uint8_t code) { bytes_.append(static_cast<char>(code)); }
    // A 14-bit value as two bytes; counted in both sums ("Overflow" when it
    // does not fit).
    SevenBitFrame& pair(qint64 v) {
        if (v < 0 || v > kReserved14) RaiseRuntimeError(kErrOverflow);
        const int low = static_cast<int>(v & 0x7F);
        const int high = static_cast<int>(v >> 7);
        bytes_.append(static_cast<char>(low));
        bytes_.append(static_cast<char>(high));
        values_.add(low);
        raw_.add(low);
        raw_.add(high);
        return *this;
    }
    // One data byte; counted in the raw sum only.
    SevenBitFrame& byte(int v) {
        if (v < 0 || v > 0x7F) RaiseRuntimeError(kErrOverflow);
        bytes_.append(static_cast<char>(v));
        raw_.add(v);
        return *this;
    }
    QByteArray closeValueSum() const { return closeWith(values_.value); }
    QByteArray closeRawSum() const { return closeWith(raw_.value); }
    QByteArray closeWith(int check) const {
        QByteArray out = bytes_;
        out.append(static_cast<char>(check & 0x7F));
        out.append(static_cast<char>(kEndOfMessage));
        return out;
    }

private:
    QByteArray bytes_;
    SevenBitCheck values_;
    SevenBitCheck raw_;
};
