#include "base/bytes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/runtime_error.h"

namespace {

// Sum of the bytes from first to last (inclusive), modulo 128. Sixteen
// bytes at a time where the processor adds bytes in parallel (SSE2), then
// eight at a time: each word adds its bytes pairwise into four 16-bit
// lanes, and a round of at most 128 words leaves every lane below 65536;
// the lanes are then added up. Modulo 128 nothing is lost in the carries
// dropped, as 65536 is a multiple of 128.
int sevenBitSum(const uint8_t* p, qsizetype first, qsizetype last) {
    quint32 sum = 0;
    qsizetype i = first;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    for (; last + 1 - i >= 16; i += 16)
        wide = _mm_add_epi64(wide, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                _mm_setzero_si128()));
    sum += static_cast<quint32>(_mm_cvtsi128_si32(wide)) + static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(wide, 8)));
#endif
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
    for (; i <= last; ++i) sum += p[i];
    return static_cast<int>(sum & 0x7F);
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
    const qsizetype pos = buffer.indexOf(static_cast<char>(kEndOfMessage));
    return pos < 0 ? 0 : static_cast<qint32>(pos + 1);
}

qsizetype FirstHighDataByte(const QByteArray& frame) {
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
    const qsizetype last = frame.size() - 2;  // the byte before the end byte
    qsizetype i = 1;
    // Eight bytes at a time: a crosspoint map passed on whole runs to
    // hundreds of kilobytes.
    constexpr quint64 kHighBits = 0x8080808080808080ull;
    for (; last + 1 - i >= 8; i += 8) {
        quint64 v;
        std::memcpy(&v, p + i, sizeof v);
        if ((v & kHighBits) != 0) break;
    }
    for (; i <= last; ++i)
        if (IsHighBitSet(p[i])) return i;
    return -1;
}

QString HexByte(uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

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

int CheckedField14(int v) {
    if (v < 0 || v > kReserved14) RaiseRuntimeError(kErrOverflow);
    return v;
}

int CheckedField7(int v) {
    if (v < 0 || v > 0x7F) RaiseRuntimeError(kErrOverflow);
    return v;
}
