/*
 * Takes bytes off the front of receive buffers and appends new ones up to a limit. The switcher
 * and client variants share TakeRxBytes and differ in their log texts and in how the buffer is
 * found; TakeLeadingBytes has a stricter length rule. Failures are reported to the log, and the
 * caller gets an empty result or false.
 */
#include "model/receive_buffers.h"

#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

constexpr CutTexts kSwitcherCut{"Error Processing Serial Buffer", "Switcher Buffer Error", "Error Trimming Buffer",
                                "Switcher Buffer Error"};
constexpr CutTexts kClientCut{"Error Processing IP Buffer", "IP Buffer Error", "Error Trimming Buffer",
                              "Switcher Buffer Error"};
constexpr CutTexts kLeadingCut{"Error Processing Send Buffer", "Switcher Buffer Error", "Error Trimming Message",
                               "IP Message Error"};

}  // namespace

QByteArray TakeRxBytes(Ports& io, qint64 n, const CutTexts& texts, const std::function<QByteArray&()>& bufferOf) {
    QByteArray out;
    trap(io.log, QString::fromLatin1(texts.failWhere), QString::fromLatin1(texts.failCategory), [&] {
        if (n < 1) RaiseRuntimeError(kErrInvalidCall);
        // The buffer is looked up inside the trap, so that an error raised by the lookup, such as
        // a bad client index, is logged under the same texts.
        QByteArray& buffer = bufferOf();
        // Asking for more than is there is no error: 10 bytes wanted from a buffer of 6 yields
        // those 6 and leaves it empty.
        if (n >= buffer.size()) {
            out = std::move(buffer);
            buffer = QByteArray();
            return;
        }
        out = CutFront(io.log, io.clock, buffer, n, texts);
    });
    return out;
}

QByteArray TakeSwitcherBytes(Ports& io, QByteArray& rx, qint64 n) {
    return TakeRxBytes(io, n, kSwitcherCut, [&]() -> QByteArray& { return rx; });
}

QByteArray TakeClientBytes(Model& model, Ports& io, qint64 n, int clientIndex) {
    return TakeRxBytes(io, n, kClientCut,
                       [&]() -> QByteArray& { return checkedAt(model.ClientTable, clientIndex).RxBuffer; });
}

QByteArray TakeLeadingBytes(Ports& io, QByteArray& buffer, qint64 n) {
    QByteArray out;
    trap(io.log, QString::fromLatin1(kLeadingCut.failWhere), QString::fromLatin1(kLeadingCut.failCategory), [&] {
        // Unlike TakeRxBytes, this must leave at least one byte behind: from a buffer of 8, n may
        // be 1 to 7, and 8 is an error that leaves the buffer as it was.
        if (n < 1 || n >= buffer.size()) RaiseRuntimeError(kErrInvalidCall);
        out = CutFront(io.log, io.clock, buffer, n, kLeadingCut);
    });
    return out;
}

bool AppendBounded(ErrorSink& log, QByteArray& buffer, const QByteArray& chunk, qsizetype limit,
                   const QString& location, const QString& category) {
    // Reaching the limit exactly is allowed: with a limit of 100, 90 held bytes accept 10 more,
    // but 11 more discard both the held bytes and the chunk.
    if (buffer.size() + chunk.size() > limit) {
        buffer = QByteArray();
        log.LogCondition(location, category);
        return false;
    }
    buffer.append(chunk);
    return true;
}

bool AppendToRxBuffer(ErrorSink& log, QByteArray& buffer, const QByteArray& chunk, const QString& peerAddress,
                      const QString& category) {
    return AppendBounded(log, buffer, chunk, kMaxRxBufferBytes,
                         QStringLiteral("Buffer Overflow(") + peerAddress + QLatin1Char(')'), category);
}
