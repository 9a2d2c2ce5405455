#include "switchers/tolvex/decoder_skeleton.h"

#include <algorithm>

#include "model/client_table.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "storage/event_lines.h"
#include "storage/logs.h"
#include "switchers/tolvex/builders.h"

namespace {

// Client slots 1 to ClientSlotCount that exist in the table.
int lastSlot(const ServerContext& ctx) {
    const int tableEnd = static_cast<int>(ctx.ClientTable.size()) - 1;
    return std::min(ctx.ClientSlotCount, tableEnd);
}

bool anyPending(const ForwardRule& rule, const ClientInfo& client) {
    for (int16_t code : rule.pendingCodes)
        if (code != NoCode && IsClientPending(client, code)) return true;
    return false;
}

}  // namespace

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

bool GateOpen(const ServerContext& ctx, ForwardGate gate) {
    const bool linkUp = ctx.SwitcherLinkFlags[0] == 1;
    switch (gate) {
    case ForwardGate::None: return true;
    case ForwardGate::LinkUp: return linkUp;
    case ForwardGate::DataReady: return ctx.SwitcherDataReady;
    case ForwardGate::LinkUpAndDataReady: return linkUp && ctx.SwitcherDataReady;
    case ForwardGate::Never: return false;
    }
    return false;
}

bool RuleSelects(const ForwardRule& rule, const ClientInfo& client) {
    if (!client.InUse || !client.Admitted) return false;
    if (!rule.eligible.empty() && !rule.eligible.contains(client.ClientType)) return false;
    if (rule.everyEligible) return true;
    if (rule.receivers.contains(client.ClientType)) return true;
    if (anyPending(rule, client)) return true;
    return rule.restoring == RestoringClients::AlwaysReceive && client.RestoreMode;
}

ForwardResult PassOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule, bool endsTable) {
    ForwardResult result;
    for (int slot = 1; slot <= lastSlot(ctx); ++slot) {
        const ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
        if (c.InUse && c.RestoreMode) result.restoringSeen = true;
    }
    if (!GateOpen(ctx, rule.gate)) return result;
    if (rule.broadcast) {
        SendToAllClients(ctx, message);
        result.broadcast = true;
        return result;
    }
    const bool clears = rule.clearCode != NoCode && (rule.clear == ClearPending::OnSend || endsTable);
    // A send may release the slot it writes to (a client that stays blocked),
    // so the record is looked up again after each send.
    for (int slot = 1; slot <= lastSlot(ctx); ++slot) {
        const ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
        if (!RuleSelects(rule, c)) continue;
        const bool restoring = c.RestoreMode;
        if (restoring && rule.restoring == RestoringClients::Skip) {
            result.restoringSkipped = true;
            continue;
        }
        SendToClient(ctx, message, slot);
        result.sentTo.push_back(slot);
        if (restoring) result.restoringReceived = true;
        if (clears && slot < static_cast<int>(ctx.ClientTable.size()))
            ClearClientPending(ctx.ClientTable[static_cast<size_t>(slot)], rule.clearCode);
    }
    return result;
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
