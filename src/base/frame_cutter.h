#pragma once
// Cutting the byte-framed protocols' receive buffers: the one place where a
// buffer is taken apart. Every reader (the switcher families', the client
// reader) finds the next unit at the front of its buffer with NextUnit and
// removes it with CutFront; what a unit means, and which lines are written
// for it, stay the reader's.
//
// The framing shared by the switcher link and the client port: a command
// byte (bit 7 set), data bytes (bit 7 clear), the checksum and 0xFF; a frame
// ends at its first 0xFF. A few command bytes travel alone, without checksum
// or end byte.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>

class Clock;
class ErrorSink;

// ---- Finding the next unit ---------------------------------------------------

enum class UnitKind : uint8_t {
    Empty,       // nothing in the buffer
    Fragment,    // bytes that belong to no frame: length of them
    Single,      // a command byte that travels alone: length 1
    Frame,       // a whole frame up to its first 0xFF: length of it
    Incomplete,  // the start of a frame whose end has not arrived
};

struct Unit {
    UnitKind kind = UnitKind::Empty;
    qsizetype length = 0;
};

// How a reader sees the bytes in front of its frames.
struct CutRules {
    // The command bytes that travel alone.
    bool (*isSingle)(uint8_t commandByte) = nullptr;
    // A fragment runs to the first byte with bit 7 set; with this set, a
    // stray 0xFF found there ends the fragment and is cut with it.
    bool strayEndInFragment = false;
};

// The unit at the front of buffer, cut by nothing yet.
Unit NextUnit(const QByteArray& buffer, const CutRules& rules);

// Position of the first byte with bit 7 set (a command byte, or 0xFF), -1
// when there is none.
qsizetype FirstCommandByte(const QByteArray& buffer);

// ---- Removing it --------------------------------------------------------------

// Removes and returns the first n bytes of buffer (all of it when n reaches
// its length); the rest stays in order.
QByteArray TakeFront(QByteArray& buffer, qsizetype n);

// The lines a guarded cut writes: when the copy stalls, and when the cut
// itself fails (its caller's trap).
struct CutTexts {
    const char* guardWhere;
    const char* guardCategory;
    const char* failWhere;
    const char* failCategory;
};

// A cut still copying after this long is abandoned and empties its buffer.
inline constexpr qint64 kCutTimeGuardMs = 100000;

// Copies the first n bytes of buffer out and keeps the rest in order, under
// the time guard: a cut that stalls empties the buffer (writing its guard
// line) and returns nothing, so no half-cut buffer is left. n has been
// checked by the caller (1 <= n < buffer length).
QByteArray CutFront(ErrorSink& log, const Clock& clock, QByteArray& buffer, qint64 n, const CutTexts& texts);
