#pragma once
// The byte message frame shared by the switcher link and the client port:
//   command byte (0x80..0xFE), data bytes (0x00..0x7F), checksum, 0xFF.
// No length field and no escaping; a frame ends at its first 0xFF.
//
// Every decoder reads frames through FrameReader and every builder writes
// through FrameBuilder: reading past a frame's end raises runtime error 9
// (Subscript out of range) instead of reading memory that is not there.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class ErrorSink;

// Single bytes that travel without checksum or end byte.
inline constexpr uint8_t msgPoll = 0xF5;
inline constexpr uint8_t msgAck = 0xF4;
inline constexpr uint8_t msgNotReady = 0xF1;
inline constexpr uint8_t msgNack = 0xF3;
// One command byte, two messages: the single-byte full-state request of the
// Brenfo and Saldin links, and the framed information request of the Tolvex
// link and the client port.
inline constexpr uint8_t msgFullStateRequest = 0xF2;
inline constexpr uint8_t msgInfoRequest = 0xF2;
inline constexpr uint8_t kEndOfMessage = 0xFF;

// Reserved value of a 14-bit field: none, all or not yet known.
inline constexpr int kReserved14 = 0x3FFF;

// 7-bit running checksum of every byte after the command byte up to
// position (n - 1) - k. k = 2 verifies a received frame, k = 0 completes one
// being built.
int MessageChecksum(const QByteArray& message, int k);

// high * 128 + low, neither byte masked. A pair whose value would exceed 32767
// gives 0x3FFF and the runtime-error line "Invalid data in Message" /
// "Integer Conversion Error" (Overflow).
int Join7BitBytes(ErrorSink& log, uint8_t low, uint8_t high);

inline bool IsHighBitSet(uint8_t b) { return b >= 0x80; }

// Returns bit 6 of b (0 or 1) and leaves its low six bits in b.
inline int SplitFlagBit6(uint8_t& b) {
    const int flag = (b & 0x40) >> 6;
    b = static_cast<uint8_t>(b & 0x3F);
    return flag;
}

// 1-based position of the first 0xFF (the length of the first frame with its
// end byte), 0 when the buffer has none.
qint32 FindEndOfMessage(const QByteArray& buffer);

// Position of the first byte with bit 7 set between a frame's command byte
// and its last byte (its data bytes and checksum), -1 when there is none. A
// reader that starts a new message at such a byte (every client's, this
// server's own) cuts a frame that holds one in two.
qsizetype FirstHighDataByte(const QByteArray& frame);

// What one read of a frame's bytes after its command byte tells: whether its
// checksum holds (FrameReader::checksumOk) and the first of those bytes with
// bit 7 set (FirstHighDataByte). A decoder that tests both reads its frame
// once.
struct FrameCheck {
    bool checksumOk = false;
    qsizetype firstHighByte = -1;
};
FrameCheck CheckFrame(const QByteArray& frame);

// Upper-case two-digit hexadecimal text of a byte ("F6").
QString HexByte(uint8_t b);

// Join7BitBytes for a pair that may not overflow: the overflow line is
// written out of line, so the usual pair costs a multiply and a compare.
inline int Join7BitBytesInline(ErrorSink& log, uint8_t low, uint8_t high) {
    const int v = high * 128 + low;
    if (v > 32767) [[unlikely]]
        return Join7BitBytes(log, low, high);
    return v;
}

// A run of a frame's bytes that FrameReader has found inside the frame once,
// so that its reads need no check of their own. Offsets are relative to the
// start of the run and are the decoder's own layout (an entry's fields),
// never numbers a peer sent; debug and sanitizer builds still assert every
// one. Its pairs are read by the two kinds below.
class FrameRun {
public:
    int size() const { return size_; }
    uint8_t byte(int i) const {
        Q_ASSERT(i >= 0 && i < size_);
        return data_[i];
    }

protected:
    FrameRun(const uint8_t* data, int size) : data_(data), size_(size) {}
    void assertPair(int i) const { Q_ASSERT(i >= 0 && i + 1 < size_); }

    const uint8_t* data_;
    int size_;
};

// A run (FrameReader::span) of any frame.
class FrameSpan : public FrameRun {
public:
    // 14-bit number from the pair at i, i + 1 (low first), as Join7BitBytes.
    int u14(int i) const {
        assertPair(i);
        return Join7BitBytesInline(*log_, data_[i], data_[i + 1]);
    }

private:
    friend class FrameReader;
    FrameSpan(ErrorSink& log, const uint8_t* data, int size) : FrameRun(data, size), log_(&log) {}

    ErrorSink* log_;
};

// A run (FrameReader::sevenBitSpan) whose bytes the caller has found to have
// bit 7 clear (CheckFrame): every pair in it is a 14-bit number, so that
// reading one needs no test for its overflow either.
class SevenBitSpan : public FrameRun {
public:
    // 14-bit number from the pair at i, i + 1 (low first).
    int u14(int i) const {
        assertPair(i);
        return data_[i] | (data_[i + 1] << 7);
    }

private:
    friend class FrameReader;
    SevenBitSpan(const uint8_t* data, int size) : FrameRun(data, size) {}
};

// Checked, read-only view of one frame (or any byte string from a peer).
// Every read is tested against the frame's length (inline: one compare);
// span() tests a whole run once for a loop over its fields. The frame must
// stay unchanged while the reader is in use.
class FrameReader {
public:
    // Overflowing 14-bit pairs are reported to log (see Join7BitBytes).
    FrameReader(ErrorSink& log, const QByteArray& frame)
        : log_(&log),
          frame_(&frame),
          data_(reinterpret_cast<const uint8_t*>(frame.constData())),
          size_(static_cast<int>(frame.size())) {}

    int size() const { return size_; }
    const QByteArray& bytes() const { return *frame_; }
    uint8_t command() const { return byte(0); }

    // Byte at pos; raises runtime error 9 when pos is outside the frame.
    uint8_t byte(int pos) const {
        need(pos, 1);
        return data_[pos];
    }
    // 14-bit number from the pair at pos, pos + 1 (low first), as Join7BitBytes.
    int u14(int pos) const {
        need(pos, 2);
        return Join7BitBytesInline(*log_, data_[pos], data_[pos + 1]);
    }
    // 28-bit mask from the four bytes at pos, lowest seven bits first.
    quint32 mask28(int pos) const {
        need(pos, 4);
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<quint32>(data_[pos + i] & 0x7F) << (7 * i);
        return v;
    }
    // n bytes from pos; raises runtime error 9 when they are not all there.
    QByteArray mid(int pos, int n) const;
    // The n bytes from pos as a span; raises runtime error 9 when they are
    // not all there.
    FrameSpan span(int pos, int n) const {
        need(pos, n);
        return FrameSpan(*log_, data_ + pos, n);
    }
    // The same run, for a caller that has found every byte of it to have
    // bit 7 clear (asserted in debug and sanitizer builds).
    SevenBitSpan sevenBitSpan(int pos, int n) const {
        need(pos, n);
#if !defined(QT_NO_DEBUG) || defined(QT_FORCE_ASSERTS)
        for (int i = 0; i < n; ++i) Q_ASSERT(!IsHighBitSet(data_[pos + i]));
#endif
        return SevenBitSpan(data_ + pos, n);
    }
    // True when the checksum byte (position n - 2) matches the data.
    bool checksumOk() const;
    // True when the frame has at least n bytes.
    bool hasLength(int n) const { return size_ >= n; }

private:
    // Raises runtime error 9 unless pos .. pos + n - 1 lie in the frame.
    void need(int pos, int n) const {
        if (n < 0 || static_cast<quint64>(static_cast<quint32>(pos)) + static_cast<quint32>(n) >
                         static_cast<quint64>(size_)) [[unlikely]]
            OutsideFrame();
    }
    [[noreturn]] static void OutsideFrame();

    ErrorSink* log_;
    const QByteArray* frame_;
    const uint8_t* data_;
    int size_;
};

// Builds one frame: command byte, data, then finish() adds checksum and 0xFF.
// Values are encoded without range checks, like the wire format: callers
// keep 14-bit fields within 0..16383 and 7-bit fields within 0..127.
//
// A frame of up to kInlineBytes is built in the builder itself, so that
// building the short frames of every take costs one allocation (the frame
// finish() returns); longer ones continue on the heap.
class FrameBuilder {
public:
    explicit FrameBuilder(uint8_t command) { put(static_cast<char>(command)); }
    FrameBuilder(const FrameBuilder& other) { *this = other; }
    FrameBuilder& operator=(const FrameBuilder& other);

    FrameBuilder& u7(int v) {
        put(static_cast<char>(v & 0xFF));
        return *this;
    }
    FrameBuilder& u14(int v) {
        const int low = v & 0x7F;
        put(static_cast<char>(low));
        put(static_cast<char>(((v - low) / 128) & 0xFF));
        return *this;
    }
    FrameBuilder& mask28(quint32 v) {
        for (int i = 0; i < 4; ++i) put(static_cast<char>((v >> (7 * i)) & 0x7F));
        return *this;
    }
    FrameBuilder& raw(const QByteArray& bytes) {
        for (char c : bytes) put(c);
        return *this;
    }
    int size() const { return static_cast<int>(size_); }
    // The bytes so far (without checksum and end byte).
    QByteArray data() const { return QByteArray(bytes(), size_); }
    // Appends MessageChecksum(data, 0) and the end byte and returns the frame.
    QByteArray finish() const;

private:
    static constexpr qsizetype kInlineBytes = 64;
    void put(char c) {
        if (size_ == room_) [[unlikely]]
            grow();
        at_[size_++] = c;
    }
    // Moves the frame to a heap buffer of twice the room.
    void grow();
    const char* bytes() const { return at_; }

    char inline_[kInlineBytes];
    // The frame's buffer once it is longer than kInlineBytes; its size is the
    // room, of which size_ bytes are the frame. Owned by this builder alone.
    std::unique_ptr<char[]> heap_;
    char* at_ = inline_;  // inline_ or heap_
    qsizetype room_ = kInlineBytes;
    qsizetype size_ = 0;
};

// Encodes a 14-bit number as its two bytes (low first).
QByteArray Encode14(int v);
// Encodes a 28-bit mask as four bytes, lowest seven bits first.
QByteArray Encode28(quint32 v);

// The data bytes of a frame: everything before its checksum and end byte.
// A reader over them raises "Subscript out of range" where a walk would
// otherwise take the checksum and end byte for a field.
QByteArray FrameData(const QByteArray& frame);

// Raises runtime error 6 (Overflow).
[[noreturn]] void RaiseFieldOverflow();

// A stored value for a 14-bit (7-bit) field of a frame being built; a value
// that does not fit raises runtime error 6 (Overflow), since it would put a
// command or end byte into the middle of the frame.
inline int CheckedField14(int v) {
    if (v < 0 || v > kReserved14) [[unlikely]]
        RaiseFieldOverflow();
    return v;
}
inline int CheckedField7(int v) {
    if (v < 0 || v > 0x7F) [[unlikely]]
        RaiseFieldOverflow();
    return v;
}
