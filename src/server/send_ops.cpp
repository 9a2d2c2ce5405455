#include "server/send_ops.h"

#include <algorithm>
#include <vector>

#include "server/connections.h"
#include "server/main_window_logic.h"
#include "base/runtime_error.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/switcher_link_writer.h"
#include "platform/tcp_socket.h"

namespace {

QString HexNoPad(char b) { return QString::number(static_cast<uint8_t>(b), 16).toUpper(); }

// A client whose socket stayed blocked: log it, release its slot and lock
// the slot so that it is not reused until the locked sockets are closed.
void DropBusyClient(ServerContext& ctx, int slot, char firstByte, const QString& eventText) {
    ctx.model.LogNextReceive = true;
    const QString address = ctx.model.ClientTable[static_cast<size_t>(slot)].PeerAddress;
    ctx.io.log.LogCondition(QStringLiteral("Socket Busy ") + HexNoPad(firstByte), QStringLiteral("IP Send Error ") + address);
    ctx.io.log.LogIPMessage(eventText, address);
    ReleaseClientSlot(ctx, slot);
    ctx.model.ClientTable[static_cast<size_t>(slot)].Locked = true;
    ctx.io.log.LogIPMessage(QStringLiteral("Data Struct Cleared"), address);
}

void SendToSwitcherTcp(ServerContext& ctx, const QByteArray& message) {
    trap(ctx.io.log, QStringLiteral("Error Sending IP Message to Switcher"), QStringLiteral("IP Send Error"), [&] {
        LightLamp(ctx, ServerView::SwitcherSendLamp);
        TcpSocket* s = ctx.switcherLink ? ctx.switcherLink->switcherSocket() : nullptr;
        if (!s) return;
        const QList<qsizetype> pieces = SendPieceSizes(message.size(), ctx.model.settings.PacketSize);
        qsizetype offset = 0;
        int attempts = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // The final piece's count goes on from the last full piece.
            if (i + 1 < pieces.size()) attempts = 0;
            const WriteOutcome out = WriteWithRetry(*ctx.clock, s, message.constData() + offset, pieces[i], attempts);
            if (out == WriteOutcome::Busy) {
                ctx.io.log.LogCondition(QStringLiteral("Socket Busy ") + HexNoPad(message[offset]),
                             QStringLiteral("Switcher IP Send Error"));
                return;  // the connection is kept: the poll cycle notices a dead link
            }
            if (out != WriteOutcome::Sent) return;
            offset += pieces[i];
        }
    });
}

}  // namespace

WriteOutcome WriteWithRetry(const Clock& clock, TcpSocket* s, const char* data, qsizetype length, int& attempts) {
    qsizetype done = 0;
    for (;;) {
        if (!s || !s->isConnected()) return WriteOutcome::Closed;
        if (done >= length) return WriteOutcome::Sent;
        qint64 w = s->write(QByteArray::fromRawData(data + done, length - done));
        if (w < 0) {
            if (s->lastError() != TcpSocket::kWouldBlock) return WriteOutcome::Failed;
            w = 0;
        }
        done += w;
        if (done >= length) return WriteOutcome::Sent;
        if (++attempts >= kMaxWriteAttempts) return WriteOutcome::Busy;
        clock.sleepMs(kWriteRetryMs);
    }
}

QList<qsizetype> SendPieceSizes(qsizetype messageLength, int packetSize) {
    // A PacketSize below 0 would give empty pieces: one byte is the least.
    const qsizetype piece = std::max<qsizetype>(1, static_cast<qsizetype>(packetSize) + 1);
    QList<qsizetype> sizes;
    qsizetype rest = messageLength;
    while (rest > piece) {
        sizes.append(piece);
        rest -= piece;
    }
    sizes.append(rest);
    return sizes;
}

void SendToClient(ServerContext& ctx, const QByteArray& message, int slot) {
    trap(ctx.io.log, QStringLiteral("Error Sending Message to Single IP"), QStringLiteral("IP Send Error"), [&] {
        ctx.model.LogNextReceive = false;
        LightLamp(ctx, ServerView::ClientSendLamp);
        if (slot < 1) RaiseRuntimeError(kErrSubscript);
        const ClientInfo& record = checkedAt(ctx.model.ClientTable, slot);
        // A locked slot's client has been dropped; writing to it again would
        // only block once more and release the slot a second time.
        if (record.Locked || !ctx.connections) return;
        TcpSocket* s = ctx.connections->clientSocket(slot);
        const QList<qsizetype> pieces = SendPieceSizes(message.size(), ctx.model.settings.PacketSize);
        qsizetype offset = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            int attempts = 0;
            const WriteOutcome out = WriteWithRetry(*ctx.clock, s, message.constData() + offset, pieces[i], attempts);
            if (out == WriteOutcome::Busy) {
                const bool final = i + 1 == pieces.size();
                DropBusyClient(ctx, slot, message[offset],
                               final ? QStringLiteral("Client Disconnected - Connection Lost(S2)")
                                     : QStringLiteral("Client Disconnected - Connection Lost(S1)"));
                return;
            }
            if (out != WriteOutcome::Sent) return;
            offset += pieces[i];
        }
    });
}

void SendToAllClients(ServerContext& ctx, const QByteArray& message) {
    qsizetype notYetCut = message.size();
    auto fail = [&](const RuntimeError& e) {
        ctx.io.log.LogRuntimeError(QStringLiteral("Error Sending Message to all IP - ") + QString::number(notYetCut),
                        QStringLiteral("IP Send Error"), e);
    };
    try {
        LightLamp(ctx, ServerView::ClientSendLamp);
        ctx.model.LogNextReceive = false;
        if (!ctx.connections) return;
        const QList<qsizetype> pieces = SendPieceSizes(message.size(), ctx.model.settings.PacketSize);
        // Clients dropped from this message (blocked or failed): they get no
        // later piece, so nobody receives a message with a hole in it.
        std::vector<bool> dropped(static_cast<size_t>(ctx.model.ClientSlotCount) + 1, false);
        qsizetype offset = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const bool final = i + 1 == pieces.size();
            notYetCut = message.size() - offset - pieces[i];
            for (int slot = 1; slot < static_cast<int>(dropped.size()); ++slot) {
                if (dropped[static_cast<size_t>(slot)]) continue;
                const ClientInfo& r = checkedAt(ctx.model.ClientTable, slot);
                TcpSocket* s = ctx.connections->clientSocket(slot);
                const bool eligible = s && s->isConnected() && r.InUse && !r.Locked && !r.RestoreMode &&
                                      (r.Admitted || ctx.model.settings.PassThroughMode);
                if (!eligible) {
                    dropped[static_cast<size_t>(slot)] = true;
                    continue;
                }
                int attempts = 0;
                const WriteOutcome out = WriteWithRetry(*ctx.clock, s, message.constData() + offset, pieces[i], attempts);
                if (out == WriteOutcome::Sent) continue;
                dropped[static_cast<size_t>(slot)] = true;
                if (out == WriteOutcome::Busy)
                    DropBusyClient(ctx, slot, message[offset],
                                   final ? QStringLiteral("Client Disconnected - Connection Lost(2)")
                                         : QStringLiteral("Client Disconnected - Connection Lost(1)"));
            }
            offset += pieces[i];
        }
    } catch (const RuntimeError& e) {
        fail(e);
    } catch (const std::bad_alloc&) {
        fail(RuntimeError(kErrOutOfMemory));
    } catch (const std::exception&) {
        fail(RuntimeError(kErrInvalidCall));
    }
}

void SendToSwitcher(ServerContext& ctx, const QByteArray& message) {
    if (ctx.model.settings.SwitcherLinkIsIP == 1) {
        SendToSwitcherTcp(ctx, message);
        return;
    }
    trap(ctx.io.log, QStringLiteral("Error Sending Message to serial port"), QStringLiteral("Serial Message Error"), [&] {
        SwitcherLinkWriter* link = ctx.switcherLink;
        if (!link || !link->serialPortOpen()) return;
        LightLamp(ctx, ServerView::SwitcherSendLamp);
        const QList<qsizetype> pieces = SendPieceSizes(message.size(), ctx.model.settings.PacketSize);
        qsizetype offset = 0;
        for (qsizetype size : pieces) {
            link->serialOutput(message.mid(offset, size));
            offset += size;
        }
    });
}
