#pragma once
// A cursor over the data bytes of one switcher frame, for the decoders that
// walk nested lists (frames, cards, ports, addresses; device records). The
// checksum and end byte are not data: a walk that reaches them because the
// frame is shorter than its counts say raises "Subscript out of range",
// which the decoder's trap turns into its runtime-error line. Every count
// in such a frame is one or more bytes read through the cursor, so a walk
// can never take more steps than the frame has bytes.
#include <QString>

#include "base/bytes.h"
#include "base/runtime_error.h"

class FieldWalk {
public:
    FieldWalk(const FrameReader& reader, int pos) : r_(reader), pos_(pos), end_(reader.size() - 2) {}

    int pos() const { return pos_; }
    // One byte, as received.
    int byte() {
        need(1);
        return r_.byte(pos_++);
    }
    // A 14-bit number, low 7 bits first.
    int word() {
        need(2);
        const int v = r_.u14(pos_);
        pos_ += 2;
        return v;
    }
    void skip(int n) {
        need(n);
        pos_ += n;
    }

private:
    void need(int n) const {
        if (n < 0 || pos_ + static_cast<qint64>(n) > end_) RaiseRuntimeError(kErrSubscript);
    }

    const FrameReader& r_;
    int pos_;
    int end_;
};

// Unit names in log texts: frames, slots and ports 1-based ("F:1 S:3 P:2").
inline QString UnitText(int frame) { return QStringLiteral("F:") + QString::number(frame + 1); }
inline QString UnitText(int frame, int slot) {
    return UnitText(frame) + QStringLiteral(" S:") + QString::number(slot + 1);
}
inline QString UnitText(int frame, int slot, int port) {
    return UnitText(frame, slot) + QStringLiteral(" P:") + QString::number(port + 1);
}
// "(<value>)", the value as received.
inline QString InParentheses(qint64 value) { return QLatin1Char('(') + QString::number(value) + QLatin1Char(')'); }
