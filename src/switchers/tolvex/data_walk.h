#pragma once
// Walks the data of a frame from front to back, for messages whose entries
// vary in size. Every read is checked to lie before the checksum byte: a
// count that promises more than the frame holds raises "Subscript out of
// range" (for the decoder's trap) instead of reading the checksum, the end
// byte or memory beyond them. need() lets a decoder test a whole run before
// it sizes anything by a peer's count.
#include <QByteArray>
#include <QtGlobal>

#include "base/bytes.h"
#include "base/runtime_error.h"

class DataWalk {
public:
    DataWalk(const FrameReader& reader, int from) : r_(reader), pos_(from), end_(reader.size() - 2) {}

    int pos() const { return pos_; }
    // Bytes left before the checksum byte.
    qint64 left() const { return static_cast<qint64>(end_) - pos_; }
    // Raises unless n more bytes lie before the checksum byte.
    void need(qint64 n) const {
        if (n < 0 || n > left()) RaiseRuntimeError(kErrSubscript);
    }
    int byte() {
        need(1);
        return r_.byte(pos_++);
    }
    int u14() {
        need(2);
        const int v = r_.u14(pos_);
        pos_ += 2;
        return v;
    }
    QByteArray bytes(int n) {
        need(n);
        const QByteArray b = r_.mid(pos_, n);
        pos_ += n;
        return b;
    }
    void skip(qint64 n) {
        need(n);
        pos_ += static_cast<int>(n);
    }

private:
    FrameReader r_;
    int pos_;
    int end_;
};
