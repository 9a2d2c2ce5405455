#include "switchers/tolvex/decoder_skeleton.h"

#include <algorithm>

#include "model/client_table.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "storage/event_lines.h"
#include "storage/logs.h"
#include "switchers/tolvex/builders.h"


void ApplyReRequest(ServerContext& ctx, int code, ReRequest rule) {
    if (code == NoRequestCode) return;
    switch (rule) {
    case ReRequest::WhenNotOutstanding: {
        if (IsRequestOutstanding(ctx.requests, code)) return;
        const RequestCodeBit bit = RequestBitOf(code);
        if (!bit.valid()) return;
        if (bit.word <= 3) {
            // The bit alone in its word; the request also marks it outstanding.
            SendTolvexInfoRequest(ctx, bit.word == 1 ? bit.mask() : 0, bit.word == 2 ? bit.mask() : 0,
                                  bit.word == 3 ? bit.mask() : 0, RequestParameterNone, 0);
        } else {
            // Words 4 and 5 only travel as advanced requests.
            AdvancedRequestEntry entry;
            entry.RequestCode = static_cast<qint16>(code);
            SendTolvexAdvancedInfoRequest(ctx, {entry}, 1);
        }
        return;
    }
    case ReRequest::MarkOutstanding:
        MarkRequestOutstanding(ctx.requests, code);
        return;
    case ReRequest::GiveUp:
        ClearRequest(ctx.requests, code);
        return;
    case ReRequest::None:
        return;
    }
}

bool ChecksumPasses(ServerContext& ctx, const QByteArray& message, const QString& name, int code, ReRequest rule,
                    const QString& text) {
    if (FrameReader(ctx, message).checksumOk()) return true;
    WriteErrorLog(ctx, text, 0, name);
    ApplyReRequest(ctx, code, rule);
    return false;
}

ForwardResult PassOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule, bool endsTable) {
    return ctx.io.clients.PassOn(message, rule, endsTable);
}

bool LengthIs(ServerContext& ctx, const QByteArray& message, qint64 expected, const QString& name,
              const QString& text) {
    if (message.size() == expected) return true;
    WriteErrorLog(ctx, text, 0, name);
    return false;
}

bool DeclaredCountFits(const QByteArray& message, int from, qint64 count, int minEntryBytes) {
    if (count < 0 || from < 0 || minEntryBytes < 0) return false;
    const qint64 room = static_cast<qint64>(message.size()) - from - 2;  // checksum and end byte
    if (room < 0) return false;
    return minEntryBytes == 0 || count <= room / minEntryBytes;
}

void ReportInvalidField(ServerContext& ctx, const QString& name, const QString& prefix, qint64 entry, qint64 value) {
    WriteErrorLog(ctx, prefix + QString::number(entry) + QStringLiteral(" (") + QString::number(value) + QLatin1Char(')'),
                  0, name);
}

void LogSwitcherEvent(ServerContext& ctx, const QString& text) {
    LogSerialMessage(ctx, text, ctx.settings.SerialPortNumber);
}

QString TableEventText(qint64 count, const QString& table, qint64 first) {
    return QString::number(count) + QLatin1Char(' ') + table + QStringLiteral(", Starting with ") +
           QString::number(first + 1);
}

void RequestReceived(ServerContext& ctx, int code) {
    if (code == NoRequestCode) return;
    ClearRequest(ctx.requests, code);
    MarkPendingForRestoringClients(ctx, code);
}
