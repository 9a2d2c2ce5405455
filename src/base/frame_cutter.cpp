#include "base/frame_cutter.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/runtime_error.h"

namespace {

// Position of the first byte with bit 7 set in [from, to), -1 when none.
qsizetype firstCommandByte(const char* p, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i)
        if (IsHighBitSet(static_cast<uint8_t>(p[i]))) return i;
    return -1;
}

}  // namespace

qsizetype FirstCommandByte(const QByteArray& buffer) { return firstCommandByte(buffer.constData(), 0, buffer.size()); }

Unit NextUnit(const QByteArray& buffer, const CutRules& rules) {
    if (buffer.isEmpty()) return {};
    const char* p = buffer.constData();
    const auto code = static_cast<uint8_t>(p[0]);
    if (!IsHighBitSet(code)) {
        if (rules.fragments == FragmentCut::OneByte) return {UnitKind::Fragment, 1};
        qsizetype first = firstCommandByte(p, 1, buffer.size());
        if (first < 0) return {UnitKind::Fragment, buffer.size()};
        if (rules.fragments == FragmentCut::ToCommandByteOrEnd && static_cast<uint8_t>(p[first]) == kEndOfMessage)
            ++first;
        return {UnitKind::Fragment, first};
    }
    if (rules.singles.contains(code)) return {UnitKind::Single, 1};
    const qint32 end = FindEndOfMessage(buffer);
    if (rules.commandByteCutsShort && !rules.rawData.contains(code)) {
        // Data bytes and the checksum: everything between the command byte
        // and the end byte, or all that came when the end byte has not: a
        // command byte there cuts the frame short whatever comes after it.
        const qsizetype restart = firstCommandByte(p, 1, end == 0 ? buffer.size() : end - 1);
        if (restart > 0) return {UnitKind::CutShort, restart};
    }
    if (end == 0) return {UnitKind::Incomplete, 0};
    return {UnitKind::Frame, end};
}

QByteArray TakeFront(QByteArray& buffer, qsizetype n) {
    if (n >= buffer.size()) {
        QByteArray all;
        all.swap(buffer);
        return all;
    }
    QByteArray head = buffer.left(n);
    buffer.remove(0, n);
    return head;
}

void TakeFrontInto(QByteArray& buffer, qsizetype n, QByteArray& into) {
    n = std::clamp<qsizetype>(n, 0, buffer.size());
    // Keeps the storage when into is not shared and large enough; a frame of
    // the size of the one before (most are) needs no resize at all.
    if (into.size() != n) into.resize(n);
    if (n > 0) std::memcpy(into.data(), buffer.constData(), static_cast<size_t>(n));
    if (n == buffer.size())
        buffer.resize(0);  // keeps its storage for the next bytes
    else
        buffer.remove(0, n);
}

QByteArray CutFront(ErrorSink& log, const Clock& clock, QByteArray& buffer, qint64 n, const CutTexts& texts) {
    const qint64 start = clock.nowMs();
    QByteArray result = buffer.left(static_cast<qsizetype>(n));
    if (clock.nowMs() - start > kCutTimeGuardMs) {
        // A cut that stalls empties both, so no half-cut buffer is left.
        log.LogCondition(QString::fromLatin1(texts.guardWhere), QString::fromLatin1(texts.guardCategory));
        buffer.clear();
        return {};
    }
    buffer.remove(0, static_cast<qsizetype>(n));
    return result;
}
