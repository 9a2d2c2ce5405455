/*
 * Cuts bytes off the front of receive buffers and appends new ones under a size cap. The switcher,
 * client and console cuts share one helper, which hands over the whole buffer or leaves a partial
 * cut to the timed copy; the cut on a caller's buffer goes to that copy directly. Errors raised in
 * a cut are trapped under the texts of its kind, and the caller then gets an empty array.
 */
#include "server/rx_buffers.h"

#include <functional>

#include "base/runtime_error.h"
#include "server/server_context.h"
#include "storage/logs.h"

namespace {

// The guard texts are logged when a cut overruns its time limit, the fail texts when an error is
// raised during it.
struct CutTexts {
    const char* guardWhere;
    const char* guardCategory;
    const char* failWhere;
    const char* failCategory;
};

constexpr CutTexts kSwitcherCut{"Error Processing Serial Buffer", "Switcher Buffer Error",
                                "Error Trimming Buffer", "Switcher Buffer Error"};
constexpr CutTexts kClientCut{"Error Processing IP Buffer", "IP Buffer Error", "Error Trimming Buffer",
                              "Switcher Buffer Error"};
constexpr CutTexts kConsoleCut{"Error Processing Serial Buffer", "Switcher Buffer Error",
                               "Error Trimming Buffer", "Switcher Buffer Error"};
constexpr CutTexts kLeadingCut{"Error Processing Send Buffer", "Switcher Buffer Error",
                               "Error Trimming Message", "IP Message Error"};

// Copies the first n bytes out and keeps the rest, under the time guard. n
// has been checked by the caller (1 <= n < buffer length).
QByteArray CutFront(ServerContext& ctx, QByteArray& buffer, qint64 n, const CutTexts& texts) {
    const qint64 start = ctx.clock->nowMs();
    QByteArray result = buffer.left(static_cast<qsizetype>(n));
    // Both parts are copied before the buffer is touched, so an allocation failure here leaves it
    // whole.
    QByteArray rest = buffer.mid(static_cast<qsizetype>(n));
    if (ctx.clock->nowMs() - start > kCutTimeGuardMs) {
        // A cut that stalls empties both, so no half-cut buffer is left.
        LogCondition(ctx, QString::fromLatin1(texts.guardWhere), QString::fromLatin1(texts.guardCategory));
        buffer.clear();
        return {};
    }
    buffer = std::move(rest);
    return result;
}

// The three buffer-bound cuts: the whole buffer when n covers it.
QByteArray TakeBufferBytes(ServerContext& ctx, qint64 n, const CutTexts& texts,
                           const std::function<QByteArray&()>& bufferOf) {
    QByteArray out;
    trap(ctx, QString::fromLatin1(texts.failWhere), QString::fromLatin1(texts.failCategory), [&] {
        // Zero and negative counts are errors, not empty cuts; the buffer keeps its bytes.
        if (n < 1) RaiseRuntimeError(errInvalidCall);
        // Looked up inside the trap, so that a bad table index is reported like any other failure
        // of the cut; hence a function is passed and not a reference.
        QByteArray& buffer = bufferOf();
        // From 10 buffered bytes, n = 4 returns 4 and leaves 6, while n = 10 or 12 returns all 10
        // without the timed copy.
        if (n >= buffer.size()) {
            out = std::move(buffer);
            buffer = QByteArray();
            return;
        }
        out = CutFront(ctx, buffer, n, texts);
    });
    return out;
}

}  // namespace

QByteArray TakeSwitcherBytes(ServerContext& ctx, qint64 n) {
    return TakeBufferBytes(ctx, n, kSwitcherCut, [&]() -> QByteArray& { return ctx.SwitcherRxBuffer; });
}

QByteArray TakeClientBytes(ServerContext& ctx, qint64 n, int clientIndex) {
    return TakeBufferBytes(ctx, n, kClientCut,
                           [&]() -> QByteArray& { return checkedAt(ctx.ClientTable, clientIndex).RxBuffer; });
}

QByteArray TakeConsoleBytes(ServerContext& ctx, qint64 n, int connectionIndex) {
    return TakeBufferBytes(ctx, n, kConsoleCut, [&]() -> QByteArray& {
        return checkedAt(ctx.QLTConnections, connectionIndex).RxBuffer;
    });
}

QByteArray TakeLeadingBytes(ServerContext& ctx, QByteArray& buffer, qint64 n) {
    QByteArray out;
    trap(ctx, QString::fromLatin1(kLeadingCut.failWhere), QString::fromLatin1(kLeadingCut.failCategory), [&] {
        // Stricter than the other cuts: at least one byte must remain, so n = 10 on a 10-byte
        // buffer raises and leaves it unchanged.
        if (n < 1 || n >= buffer.size()) RaiseRuntimeError(errInvalidCall);
        out = CutFront(ctx, buffer, n, kLeadingCut);
    });
    return out;
}

bool AppendToRxBuffer(ServerContext& ctx, QByteArray& buffer, const QByteArray& chunk,
                      const QString& peerAddress, const QString& category) {
    // Checked before appending, so the buffer never grows past the cap here; landing exactly on it
    // is allowed. On overflow the bytes already held are dropped along with the chunk, and false
    // tells the caller so.
    if (buffer.size() + chunk.size() > kMaxRxBufferBytes) {
        buffer = QByteArray();
        LogCondition(ctx, QStringLiteral("Buffer Overflow(") + peerAddress + QLatin1Char(')'), category);
        return false;
    }
    buffer.append(chunk);
    return true;
}
