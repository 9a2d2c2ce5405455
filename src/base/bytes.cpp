#include "base/bytes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/runtime_error.h"

namespace {

// The scans below read a frame sixteen bytes at a time where the processor
// handles sixteen bytes at once (SSE2): the bytes of a frame after its
// command byte, positions 1 to last, as whole blocks of sixteen, then the
// rest as the last sixteen bytes of the range with those already seen
// masked off (a frame of 17 bytes or more has them all; a shorter one is
// read byte by byte).
#if defined(__SSE2__)
// Loaded at offset rest: the first 16 - rest lanes cleared, the last rest kept.
alignas(16) constexpr uint8_t kTailLanes[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr qsizetype kBlock = 16;

__m128i loadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The rest bytes (1..15) that end at last, as the sixteen bytes that end
// there with the ones before the rest cleared. Needs last >= 15.
__m128i loadTail(const uint8_t* p, qsizetype last, qsizetype rest) {
    return _mm_and_si128(loadBlock(p + last - (kBlock - 1)), loadBlock(kTailLanes + rest));
}

// Position of the first lane of block (starting at position at) with bit 7
// set, -1 when there is none.
qsizetype firstHighLane(__m128i block, qsizetype at) {
    const int lanes = _mm_movemask_epi8(block);
    return lanes == 0 ? -1 : at + __builtin_ctz(static_cast<unsigned>(lanes));
}

// Adds the sum of block's bytes into two 64-bit lanes of sums.
__m128i addBytes(__m128i sums, __m128i block) { return _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128())); }

quint32 lanesTotal(__m128i sums) {
    return static_cast<quint32>(_mm_cvtsi128_si32(sums)) +
           static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Sum of the bytes from first to last (inclusive), modulo 128. Without SSE2
// eight at a time: each word adds its bytes pairwise into four 16-bit
// lanes, and a round of at most 128 words leaves every lane below 65536;
// the lanes are then added up. Modulo 128 nothing is lost in the carries
// dropped, as 65536 is a multiple of 128.
int sevenBitSum(const uint8_t* p, qsizetype first, qsizetype last) {
    quint32 sum = 0;
    qsizetype i = first;
#if defined(__SSE2__)
    if (last + 1 - i >= kBlock) {
        __m128i sums = _mm_setzero_si128();
        for (; last + 1 - i >= kBlock; i += kBlock) sums = addBytes(sums, loadBlock(p + i));
        if (i <= last) sums = addBytes(sums, loadTail(p, last, last + 1 - i));
        return static_cast<int>(lanesTotal(sums) & 0x7F);
    }
#else
    constexpr quint64 kEvenBytes = 0x00FF00FF00FF00FFull;
    while (last + 1 - i >= 8) {
        const qsizetype words = std::min<qsizetype>((last + 1 - i) / 8, 128);
        quint64 lanes = 0;
        for (qsizetype w = 0; w < words; ++w, i += 8) {
            quint64 v;
            std::memcpy(&v, p + i, sizeof v);
            lanes += (v & kEvenBytes) + ((v >> 8) & kEvenBytes);
        }
        sum += static_cast<quint32>((lanes * 0x0001000100010001ull) >> 48);
    }
#endif
    for (; i <= last; ++i) sum += p[i];
    return static_cast<int>(sum & 0x7F);
}

// Position of the first byte with bit 7 set from first to last (inclusive),
// -1 when there is none.
qsizetype firstHighByte(const uint8_t* p, qsizetype first, qsizetype last) {
    qsizetype i = first;
#if defined(__SSE2__)
    if (last + 1 - i >= kBlock) {
        for (; last + 1 - i >= kBlock; i += kBlock)
            if (const qsizetype at = firstHighLane(loadBlock(p + i), i); at >= 0) return at;
        return i <= last ? firstHighLane(loadTail(p, last, last + 1 - i), last - (kBlock - 1)) : -1;
    }
#else
    // Eight bytes at a time: a crosspoint map passed on whole runs to
    // hundreds of kilobytes.
    constexpr quint64 kHighBits = 0x8080808080808080ull;
    for (; last + 1 - i >= 8; i += 8) {
        quint64 v;
        std::memcpy(&v, p + i, sizeof v);
        if ((v & kHighBits) != 0) break;
    }
#endif
    for (; i <= last; ++i)
        if (IsHighBitSet(p[i])) return i;
    return -1;
}

int checksumOf(const char* p, qsizetype size, int k) {
    return sevenBitSum(reinterpret_cast<const uint8_t*>(p), 1, size - 1 - k);
}

}  // namespace

int MessageChecksum(const QByteArray& message, int k) { return checksumOf(message.constData(), message.size(), k); }

int Join7BitBytes(ErrorSink& log, uint8_t low, uint8_t high) {
    const int v = high * 128 + low;
    if (v > 32767) {
        log.LogRuntimeError(QStringLiteral("Invalid data in Message"), QStringLiteral("Integer Conversion Error"),
                            RuntimeError(kErrOverflow));
        return kReserved14;
    }
    return v;
}

qint32 FindEndOfMessage(const QByteArray& buffer) {
    if (buffer.isEmpty()) return 0;
    const char* p = buffer.constData();
    const void* end = std::memchr(p, kEndOfMessage, static_cast<size_t>(buffer.size()));
    return end == nullptr ? 0 : static_cast<qint32>(static_cast<const char*>(end) - p + 1);
}

qsizetype FirstHighDataByte(const QByteArray& frame) {
    // The byte before the end byte is the last one looked at.
    return firstHighByte(reinterpret_cast<const uint8_t*>(frame.constData()), 1, frame.size() - 2);
}

FrameCheck CheckFrame(const QByteArray& frame) {
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
    const qsizetype last = frame.size() - 2;  // the checksum byte
    if (last < 1) return {false, -1};
    FrameCheck check;
    quint32 sum = 0;  // of the bytes 1 to last, the checksum byte with them
    qsizetype i = 1;
#if defined(__SSE2__)
    if (last >= kBlock) {
        __m128i sums = _mm_setzero_si128();
        for (; last + 1 - i >= kBlock; i += kBlock) {
            const __m128i block = loadBlock(p + i);
            if (check.firstHighByte < 0) check.firstHighByte = firstHighLane(block, i);
            sums = addBytes(sums, block);
        }
        if (i <= last) {
            const __m128i block = loadTail(p, last, last + 1 - i);
            if (check.firstHighByte < 0) check.firstHighByte = firstHighLane(block, last - (kBlock - 1));
            sums = addBytes(sums, block);
        }
        sum = lanesTotal(sums);
        i = last + 1;
    }
#endif
    for (; i <= last; ++i) {
        if (check.firstHighByte < 0 && IsHighBitSet(p[i])) check.firstHighByte = i;
        sum += p[i];
    }
    // The checksum byte counted itself once: without it the data must add
    // up to it (which a byte with bit 7 set never does).
    const quint32 stated = p[last];
    check.checksumOk = ((sum - stated) & 0x7F) == stated;
    return check;
}

QString HexByte(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

void FrameReader::OutsideFrame() { RaiseRuntimeError(kErrSubscript); }

QByteArray FrameReader::mid(int pos, int n) const {
    need(pos, n);
    return frame_->mid(pos, n);
}

bool FrameReader::checksumOk() const {
    if (size_ < 3) return false;
    return sevenBitSum(data_, 1, size_ - 3) == data_[size_ - 2];
}

void FrameBuilder::grow() {
    const qsizetype room = room_ * 2;
    std::unique_ptr<char[]> bigger(new char[static_cast<size_t>(room)]);
    std::memcpy(bigger.get(), at_, static_cast<size_t>(size_));
    heap_ = std::move(bigger);
    at_ = heap_.get();
    room_ = room;
}

FrameBuilder& FrameBuilder::operator=(const FrameBuilder& other) {
    if (this == &other) return *this;
    if (other.size_ <= kInlineBytes) {
        heap_.reset();
        at_ = inline_;
        room_ = kInlineBytes;
    } else {
        heap_.reset(new char[static_cast<size_t>(other.room_)]);
        at_ = heap_.get();
        room_ = other.room_;
    }
    std::memcpy(at_, other.at_, static_cast<size_t>(other.size_));
    size_ = other.size_;
    return *this;
}

QByteArray FrameBuilder::finish() const {
    const qsizetype n = size_;
    QByteArray out(n + 2, Qt::Uninitialized);
    char* d = out.data();
    std::memcpy(d, bytes(), static_cast<size_t>(n));
    d[n] = static_cast<char>(checksumOf(d, n, 0));
    d[n + 1] = static_cast<char>(kEndOfMessage);
    return out;
}

QByteArray Encode14(int v) {
    const int low = v & 0x7F;
    QByteArray out;
    out.append(static_cast<char>(low));
    out.append(static_cast<char>(((v - low) / 128) & 0xFF));
    return out;
}

QByteArray Encode28(quint32 v) {
    QByteArray out;
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (7 * i)) & 0x7F));
    return out;
}

QByteArray FrameData(const QByteArray& frame) { return frame.first(std::max<qsizetype>(frame.size() - 2, 0)); }

void RaiseFieldOverflow() { RaiseRuntimeError(kErrOverflow); }
