#include "server/send_ops.h"

#include <algorithm>

#include "base/runtime_error.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/main_window_logic.h"
#include "server/output_queues.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/switcher_link_writer.h"

namespace {

// What the busy lines say of the piece that stuck: the tag of each queued
// piece holds its first byte (bits 0-7) and its kind (bits 8-15).
enum class Piece : quint8 {
    ToOneFull,    // a full piece of a message to one client: "(S1)"
    ToOneFinal,   // its final piece: "(S2)"
    ToAllFull,    // a full piece of a message to all clients: "(1)"
    ToAllFinal,   // "(2)"
    ToSwitcher,
};

quint32 PieceTag(char firstByte, Piece kind) {
    return static_cast<quint8>(firstByte) | (static_cast<quint32>(kind) << 8);
}

QString FirstByteHex(quint32 tag) { return QString::number(tag & 0xFF, 16).toUpper(); }

QString ConnectionLostLine(quint32 tag) {
    switch (static_cast<Piece>(tag >> 8)) {
    case Piece::ToOneFull: return QStringLiteral("Client Disconnected - Connection Lost(S1)");
    case Piece::ToOneFinal: return QStringLiteral("Client Disconnected - Connection Lost(S2)");
    case Piece::ToAllFull: return QStringLiteral("Client Disconnected - Connection Lost(1)");
    case Piece::ToAllFinal:
    case Piece::ToSwitcher: break;
    }
    return QStringLiteral("Client Disconnected - Connection Lost(2)");
}

// The pieces of a message, worked out once for every client it goes to:
// empty for a message of one piece (nearly every message).
QList<qsizetype> PiecesOf(const ServerContext& ctx, const QByteArray& message) {
    const qsizetype packet = static_cast<qsizetype>(ctx.model.settings.PacketSize) + 1;
    if (message.size() <= std::max<qsizetype>(packet, 1)) return {};
    return SendPieceSizes(message.size(), ctx.model.settings.PacketSize);
}

// Queues message on socket s in its pieces (PiecesOf; full pieces of the
// one kind, the last of the other). False when the socket is not connected
// or failed; notYetCut counts the bytes not yet queued.
bool QueuePieces(TcpSocket* s, const QByteArray& message, const QList<qsizetype>& pieces, Piece full, Piece final,
                 qsizetype& notYetCut) {
    if (!s) return false;
    notYetCut = message.size();
    if (pieces.isEmpty()) {
        if (!s->writeQueued(message, PieceTag(message.isEmpty() ? '\0' : message[0], final))) return false;
        notYetCut = 0;
        return true;
    }
    qsizetype offset = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // The queue copies what the kernel does not take at once.
        const QByteArray piece = QByteArray::fromRawData(message.constData() + offset, pieces[i]);
        if (!s->writeQueued(piece, PieceTag(message[offset], i + 1 < pieces.size() ? full : final), i > 0)) return false;
        offset += pieces[i];
        notYetCut = message.size() - offset;
    }
    return true;
}

// A client whose queue stuck or passed its cap: log it, drop what it still
// waits for, release its slot and lock it so that it is not reused until the
// locked sockets are closed.
void DropBusyClient(ServerContext& ctx, int slot, quint32 tag) {
    ctx.model.LogNextReceive = true;
    const QString address = checkedAt(ctx.model.ClientTable, slot).PeerAddress;
    ctx.io.log.LogCondition(QStringLiteral("Socket Busy ") + FirstByteHex(tag), QStringLiteral("IP Send Error ") + address);
    ctx.io.log.LogIPMessage(ConnectionLostLine(tag), address);
    if (TcpSocket* s = ctx.connections ? ctx.connections->clientSocket(slot) : nullptr) {
        s->discardQueue();
        ctx.outputWatch.forget(s);
    }
    ReleaseClientSlot(ctx, slot);
    LockClientSlot(ctx, slot);
    ctx.io.log.LogIPMessage(QStringLiteral("Data Struct Cleared"), address);
}

// After a message was queued for the client of slot: its cap, and its
// deadline while bytes wait.
void WatchClientQueue(ServerContext& ctx, int slot, TcpSocket* s) {
    if (s->queuedBytes() == 0) return;
    if (s->queuedBytes() > ctx.outputWatch.maxClientQueue) {
        DropBusyClient(ctx, slot, s->pendingTag());
        return;
    }
    const quint64 serial = ctx.model.ClientTable[static_cast<size_t>(slot)].ConnectionSerial;
    ctx.outputWatch.watch(s, [&ctx, slot, serial, s](quint32 tag) {
        // Only while the slot still holds the connection this was queued for.
        if (slot >= static_cast<int>(ctx.model.ClientTable.size())) return;
        const ClientInfo& r = ctx.model.ClientTable[static_cast<size_t>(slot)];
        if (!r.InUse || r.Locked || r.ConnectionSerial != serial) return;
        if (!ctx.connections || ctx.connections->clientSocket(slot) != s) return;
        DropBusyClient(ctx, slot, tag);
    });
}

// The switcher's queue stuck or passed its cap: the messages not yet
// started go (the one under way is finished, never cut short).
void SwitcherBusy(ServerContext& ctx, TcpSocket* s, quint32 tag) {
    ctx.io.log.LogCondition(QStringLiteral("Socket Busy ") + FirstByteHex(tag), QStringLiteral("Switcher IP Send Error"));
    s->dropUnstartedMessages();
    // The message under way may stay stuck: it is watched on.
    ctx.outputWatch.watch(s, [&ctx, s](quint32 next) { SwitcherBusy(ctx, s, next); });
}

void WatchSwitcherQueue(ServerContext& ctx, TcpSocket* s) {
    if (s->queuedBytes() == 0) return;
    if (s->queuedBytes() > ctx.outputWatch.maxSwitcherQueue) {
        SwitcherBusy(ctx, s, s->pendingTag());
        return;
    }
    ctx.outputWatch.watch(s, [&ctx, s](quint32 tag) { SwitcherBusy(ctx, s, tag); });
}

void SendToSwitcherTcp(ServerContext& ctx, const QByteArray& message) {
    trap(ctx.io.log, QStringLiteral("Error Sending IP Message to Switcher"), QStringLiteral("IP Send Error"), [&] {
        LightLamp(ctx, ServerView::SwitcherSendLamp);
        TcpSocket* s = ctx.switcherLink ? ctx.switcherLink->switcherSocket() : nullptr;
        qsizetype notYetCut = 0;
        // Not connected (or failed): the send ends without a line.
        if (!QueuePieces(s, message, PiecesOf(ctx, message), Piece::ToSwitcher, Piece::ToSwitcher, notYetCut)) return;
        WatchSwitcherQueue(ctx, s);
    });
}

}  // namespace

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
        // A locked slot's client has been dropped; nothing more goes to it.
        if (record.Locked || !ctx.connections) return;
        TcpSocket* s = ctx.connections->clientSocket(slot);
        qsizetype notYetCut = 0;
        if (!QueuePieces(s, message, PiecesOf(ctx, message), Piece::ToOneFull, Piece::ToOneFinal, notYetCut)) return;
        WatchClientQueue(ctx, slot, s);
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
        const QList<qsizetype> pieces = PiecesOf(ctx, message);
        const int last = ctx.model.ClientSlotCount;
        for (int slot = 1; slot <= last; ++slot) {
            const ClientInfo& r = checkedAt(ctx.model.ClientTable, slot);
            TcpSocket* s = ctx.connections->clientSocket(slot);
            const bool eligible = s && s->isConnected() && r.InUse && !r.Locked && !r.RestoreMode &&
                                  (r.Admitted || ctx.model.settings.PassThroughMode);
            if (!eligible) continue;
            // A client that fails is passed over; its close follows.
            if (QueuePieces(s, message, pieces, Piece::ToAllFull, Piece::ToAllFinal, notYetCut))
                WatchClientQueue(ctx, slot, s);
        }
        notYetCut = 0;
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
