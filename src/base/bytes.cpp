#include "base/bytes.h"

#include <algorithm>
#include <cstring>

#include "base/runtime_error.h"

namespace {

int checksumOf(const char* p, qsizetype size, int k) {
    const qsizetype last = size - 1 - k;
    int s = 0;
    for (qsizetype i = 1; i <= last; ++i) s = (s + static_cast<uint8_t>(p[i])) & 0x7F;
    return s;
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

QString HexByte(uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

uint8_t FrameReader::byte(int pos) const {
    if (pos < 0 || pos >= frame_.size()) RaiseRuntimeError(kErrSubscript);
    return static_cast<uint8_t>(frame_[pos]);
}

int FrameReader::u14(int pos) const {
    const uint8_t low = byte(pos);
    const uint8_t high = byte(pos + 1);
    return Join7BitBytes(log_, low, high);
}

quint32 FrameReader::mask28(int pos) const {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<quint32>(byte(pos + i) & 0x7F) << (7 * i);
    return v;
}

QByteArray FrameReader::mid(int pos, int n) const {
    if (n < 0 || pos < 0 || pos + n > frame_.size()) RaiseRuntimeError(kErrSubscript);
    return frame_.mid(pos, n);
}

bool FrameReader::checksumOk() const {
    if (frame_.size() < 3) return false;
    return MessageChecksum(frame_, 2) == static_cast<uint8_t>(frame_[frame_.size() - 2]);
}

void FrameBuilder::spill(char c) {
    if (size_ == kInlineBytes) heap_ = QByteArray(inline_, kInlineBytes);
    heap_.append(c);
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
