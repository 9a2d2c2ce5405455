#pragma once
// Cutting receive buffers: the one place where a buffer is taken apart.
//
// Finding (NextUnit): the four readers of the 0xFF-framed protocols (the
// Tolvex, Brenfo and Saldin switcher frame readers, the client reader) find
// the next unit at the front of their buffer here, each by its own CutRules
// (below, as data; each reader's rules stand beside it). What a unit means,
// and which lines are written for it, stay the reader's.
//
// Removing (TakeFront, TakeFrontInto, CutFront): every reader takes its units
// off the front with these: the Tolvex reader with TakeFront and
// TakeFrontInto, the client, Brenfo and Saldin readers with CutFront (through
// TakeClientBytes and TakeSwitcherBytes, model/receive_buffers.h), and the
// console readers, which find their own fixed-length (QLT) and
// length-framed (Logitek) commands, with CutFront and TakeFront.
//
// The framing shared by the switcher link and the client port: a command
// byte (bit 7 set), data bytes (bit 7 clear), the checksum and 0xFF; a frame
// ends at its first 0xFF. A few command bytes travel alone, without checksum
// or end byte.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <initializer_list>

class Clock;
class ErrorSink;

// ---- Finding the next unit ---------------------------------------------------

enum class UnitKind : uint8_t {
    Empty,       // nothing in the buffer
    Fragment,    // bytes that belong to no frame: length of them
    Single,      // a command byte that travels alone: length 1
    Frame,       // a whole frame up to its first 0xFF: length of it
    CutShort,    // a frame cut short by a command byte before its end byte:
                 // length up to that byte, which starts the next unit
    Incomplete,  // the start of a frame whose end has not arrived
};

struct Unit {
    UnitKind kind = UnitKind::Empty;
    qsizetype length = 0;
};

// A set of command bytes (0x80..0xFF); a byte with bit 7 clear is in none.
class CommandByteSet {
public:
    constexpr CommandByteSet() = default;
    constexpr CommandByteSet(std::initializer_list<uint8_t> codes) {
        for (const uint8_t code : codes) add(code);
    }
    constexpr CommandByteSet& add(uint8_t code) {
        if (code >= 0x80) bits_[(code >> 6) & 1] |= uint64_t{1} << (code & 63);
        return *this;
    }
    constexpr bool contains(uint8_t code) const {
        return code >= 0x80 && ((bits_[(code >> 6) & 1] >> (code & 63)) & 1) != 0;
    }

private:
    std::array<uint64_t, 2> bits_{};  // 0x80..0xBF, 0xC0..0xFF
};

// How the bytes in front of a command byte are cut.
enum class FragmentCut : uint8_t {
    ToCommandByte,       // all of them, as one fragment
    ToCommandByteOrEnd,  // the same, and a stray 0xFF found there ends the
                         // fragment and is cut with it
    OneByte,             // one byte a unit
};

// How a reader sees its bytes.
struct CutRules {
    // The command bytes that travel alone.
    CommandByteSet singles;
    FragmentCut fragments = FragmentCut::ToCommandByte;
    // With this set, a command byte after a frame's command byte, before its
    // end byte or before any end byte has come, means the frame was cut
    // short (the sender started anew): the unit is CutShort, up to that
    // byte, at once. Without it a frame runs to its
    // first 0xFF whatever lies between (its decoder's checks reject two
    // frames run together).
    bool commandByteCutsShort = false;
    // Frames whose data may hold bytes with bit 7 set: never cut short.
    CommandByteSet rawData;
};

// The unit at the front of buffer, cut by nothing yet.
Unit NextUnit(const QByteArray& buffer, const CutRules& rules);

// Position of the first byte with bit 7 set (a command byte, or 0xFF), -1
// when there is none.
qsizetype FirstCommandByte(const QByteArray& buffer);

// ---- Removing it --------------------------------------------------------------

// Removes and returns the first n bytes of buffer (all of it when n reaches
// its length); the rest stays in order.
//
// Every removal from the front here advances the start of the buffer's
// storage instead of copying the rest (the rest is copied only while
// another copy of the buffer shares it), so taking a burst of messages apart
// one by one costs time in proportion to the burst.
QByteArray TakeFront(QByteArray& buffer, qsizetype n);

// The same cut into `into`, whose storage is used again: nothing is
// allocated while into is not shared and holds n bytes or more already.
// into ends up with exactly the first n bytes (all of buffer when n reaches
// its length).
void TakeFrontInto(QByteArray& buffer, qsizetype n, QByteArray& into);

// Buffers a reader cuts the frames it hands to its decoders into, kept from
// one call to the next, so that cutting a frame allocates nothing. A decoder
// may keep a copy of its frame (it then shares the buffer, and the next cut
// takes fresh storage) and may run the reader again (the demonstration
// loop-back does): each call holds one level while it runs.
class CutBuffers {
public:
    class Level {
    public:
        explicit Level(CutBuffers& owner) : owner_(owner), level_(owner.depth_++) {}
        ~Level() { --owner_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        QByteArray& buffer() { return level_ < kLevels ? owner_.levels_[static_cast<size_t>(level_)] : beyond_; }

    private:
        CutBuffers& owner_;
        int level_;
        QByteArray beyond_;  // deeper than the kept levels: storage of its own
    };

private:
    static constexpr int kLevels = 4;
    std::array<QByteArray, kLevels> levels_;
    int depth_ = 0;
};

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
