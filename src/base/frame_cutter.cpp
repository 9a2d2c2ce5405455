#include "base/frame_cutter.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/runtime_error.h"

qsizetype FirstCommandByte(const QByteArray& buffer) {
    const char* p = buffer.constData();
    for (qsizetype i = 0; i < buffer.size(); ++i)
        if (IsHighBitSet(static_cast<uint8_t>(p[i]))) return i;
    return -1;
}

Unit NextUnit(const QByteArray& buffer, const CutRules& rules) {
    if (buffer.isEmpty()) return {};
    qsizetype first = FirstCommandByte(buffer);
    if (first < 0) return {UnitKind::Fragment, buffer.size()};
    if (first > 0) {
        if (rules.strayEndInFragment && static_cast<uint8_t>(buffer[first]) == kEndOfMessage) ++first;
        return {UnitKind::Fragment, first};
    }
    if (rules.isSingle && rules.isSingle(static_cast<uint8_t>(buffer[0]))) return {UnitKind::Single, 1};
    const qint32 end = FindEndOfMessage(buffer);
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
    into.resize(n);  // keeps the storage when into is not shared and large enough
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
