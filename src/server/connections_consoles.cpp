// The console ports' connections (Connections, server/connections.h):
// accept, reads, the peer's close, a console that stopped reading or is
// gone, writes, and the end of every connection of a port. Each port is
// served from its row of the console registry; a console's peer is judged
// by the busy rule as a client's is (server/busy_rule.h).
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/runtime_error.h"
#include "model/console_connections.h"
#include "model/console_protocol.h"
#include "model/ports.h"
#include "model/receive_buffers.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "server/busy_rule.h"
#include "server/connections.h"
#include "server/console_registry.h"
#include "server/decode_timers.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "server/server_ports.h"

namespace {

const QString kConsoleOverflowCategory = QStringLiteral("TCP/IP Console Error");

}  // namespace

// The index for a new console connection: the first element whose socket is
// not connected, else one past the highest in use (the table grows to it).
// 0 when the table is full.
int Connections::claimConsoleSlot(Port port, std::vector<ConsoleConnection>& table, int& slotCount) {
    for (int i = 1; i <= slotCount; ++i)
        if (!isConnected(port, i)) return i;
    if (slotCount >= maxConsoleSlots) return 0;
    const int index = slotCount + 1;
    if (static_cast<int>(table.size()) <= index) table.resize(static_cast<size_t>(index) + 1);
    slotCount = index;
    return index;
}

// A connection offered on a console port: a slot of its table, the socket,
// the counts and the record; the protocol greets it.
void Connections::acceptConsole(int row, qintptr handle) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(row);
    const ConsolePortInfo& info = *e.info;
    const Port port = ConsolePort(row);
    std::vector<ConsoleConnection>& table = ctx_.model.*info.table;
    bool handled = false;
    trap(ctx_.io.log, QStringLiteral("Error Connecting to Console"), QString::fromLatin1(info.acceptCategory), [&] {
        if (info.allowedPeers && !PeerIsAllowed(ctx_.model.settings.*info.allowedPeers, peerOfHandle(handle))) {
            handled = true;
            refuse(handle, QString::fromLatin1(info.refusedKind), QStringLiteral("Not Allowed"));
            return;
        }
        const int index = claimConsoleSlot(port, table, ctx_.model.*info.slotCount);
        if (index == 0) {
            handled = true;
            refuse(handle, QString::fromLatin1(info.refusedKind));
            return;
        }
        TcpSocket* s = makeElement(port, index);
        s->accept(handle);
        s->setPeerGoneAfter(static_cast<int>(ctx_.sends.busyRule().limits.peerGoneAfterMs));
        handled = true;

        ctx_.model.*info.connected += 1;
        UpdateTotalConnections(ctx_);
        OpenConsoleRecord(table[static_cast<size_t>(index)], s->peerAddress());
        // Its peer is judged from now on, as a client's is: busy, or gone.
        followConsole(row, index, s);
        e.protocol->Accept(ctx_.model, ctx_.io, index);
    });
    if (!handled) TcpListener::closeHandle(handle);
}

// Data arrival on a console connection: what is waiting goes into its
// receive buffer, which the next decode turn serves.
void Connections::readConsole(int row, int index) {
    const ConsolePortInfo& info = *ctx_.consoleProtocols.entry(row).info;
    TcpSocket* s = socket(ConsolePort(row), index);
    if (!s) return;
    trap(ctx_.io.log, QString::fromLatin1(info.readWhere), QStringLiteral("TCP/IP Message Error"), [&] {
        ConsoleConnection& r = checkedAt(ctx_.model.*info.table, index);
        int error = 0;
        const bool any = readInto(s, r.RxBuffer, r.PeerAddress, kConsoleOverflowCategory, &error);
        // What was read before a failure is decoded all the same.
        if (error != 0)
            ctx_.io.log.LogCondition(socketErrorText(error, r.PeerAddress), QStringLiteral("TCP/IP Message Error"));
        if (any && ctx_.decodeTimers) ctx_.decodeTimers->consoleBytesArrived(row, index);
    });
}

// The peer closed a console connection: the commands it sent before are
// decoded first, then what the protocol still owes, the event line, the
// release of the record and the socket closed.
void Connections::consoleClosed(int row, int index) {
    std::vector<ConsoleConnection>& table = ctx_.model.*ctx_.consoleProtocols.entry(row).info->table;
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    ConsoleConnection& r = table[static_cast<size_t>(index)];
    if (r.Counted && !r.RxBuffer.isEmpty() && ctx_.decodeTimers) {
        r.PeerClosed = true;
        ctx_.decodeTimers->consoleClosed(row, index);
        return;
    }
    endConsole(row, index);
}

void Connections::consoleDrained(int row, int index) {
    std::vector<ConsoleConnection>& table = ctx_.model.*ctx_.consoleProtocols.entry(row).info->table;
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    ConsoleConnection& r = table[static_cast<size_t>(index)];
    if (!r.PeerClosed) return;
    r.PeerClosed = false;
    endConsole(row, index);
}

// A console's close ends its conversation, whether it closed one side or
// both: what it sent before is decoded and answered, whole, and then its
// connection closes (their protocols take the close as the end of the last
// command): once what is queued for it has gone. A connection the kernel
// ended because nothing was heard of its peer is a console gone.
void Connections::endConsole(int row, int index) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(row);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.info->table;
    if (TcpSocket* s = socket(ConsolePort(row), index);
        s && peerGoneError(s->breakError()) && table[static_cast<size_t>(index)].Counted) {
        consoleGone(row, index, heardAgoMs(s));
        return;
    }
    if (table[static_cast<size_t>(index)].InUse) e.protocol->PeerClosed(ctx_.model, ctx_.io, index);
    const ConsoleConnection& r = table[static_cast<size_t>(index)];
    ctx_.io.log.LogIPMessage(QString::fromLatin1(e.info->closedLine), r.PeerAddress);
    ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(row, index));
    if (r.Counted) e.protocol->Release(ctx_.model, ctx_.io, index);
    if (TcpSocket* s = socket(ConsolePort(row), index)) ctx_.sends.busyRule().forget(s);
    closeConnection(ConsolePort(row), index, true);
}

// A console that stopped reading: its window stayed closed past its
// allowance, or its output queue would overflow.
void Connections::dropConsole(int row, int index) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(row);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.info->table;
    if (TcpSocket* s = socket(ConsolePort(row), index)) ctx_.sends.busyRule().forget(s);
    closeSocket(ConsolePort(row), index);
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    const ConsoleConnection& r = table[static_cast<size_t>(index)];
    ctx_.io.log.LogIPMessage(QString::fromLatin1(e.info->closedLine) + QStringLiteral(" - Not Reading"), r.PeerAddress);
    ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(row, index));
    if (r.Counted) e.protocol->Release(ctx_.model, ctx_.io, index);
}

// Nothing was heard of a console's peer for the bound (its cable pulled,
// its host switched off): "<disconnect line> - Peer Gone <s>" and the
// error-log line a client gone gets, its record released and its
// connection reset.
void Connections::consoleGone(int row, int index, qint64 quietMs) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(row);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.info->table;
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    const ConsoleConnection& r = table[static_cast<size_t>(index)];
    if (!r.Counted) return;
    peerGoneLines(QString::fromLatin1(e.info->closedLine), r.PeerAddress, quietMs);
    ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(row, index));
    e.protocol->Release(ctx_.model, ctx_.io, index);
    resetConnection(ConsolePort(row), index);
}

void Connections::followConsole(int row, int index, TcpSocket* s) {
    const auto onBusy = [this, row, index, s](quint32, qint64 quietMs, QuietPeer verdict) {
        // Only while the element still holds the connection this was for.
        const std::vector<ConsoleConnection>& table = ctx_.model.*ctx_.consoleProtocols.entry(row).info->table;
        if (socket(ConsolePort(row), index) != s || index >= static_cast<int>(table.size()) ||
            !table[static_cast<size_t>(index)].Counted)
            return;
        if (verdict == QuietPeer::Gone)
            consoleGone(row, index, quietMs);
        else
            dropConsole(row, index);
    };
    ctx_.sends.busyRule().watch(s, BusyRule::Patience::Console, onBusy);
}

WriteOutcome Connections::writeConsole(int row, int index, const QByteArray& bytes) {
    TcpSocket* s = index > 0 && row >= 0 ? socket(ConsolePort(row), index) : nullptr;
    if (!s || !s->isConnected()) return WriteOutcome::Closed;
    if (bytes.isEmpty()) return WriteOutcome::Sent;
    if (!s->writeQueued(bytes)) return WriteOutcome::Failed;
    if (s->queuedBytes() > maxConsoleQueue) {
        dropConsole(row, index);
        return WriteOutcome::Busy;
    }
    // Looked at while its kernel holds what was written (its window may
    // close on it).
    ctx_.sends.busyRule().queued(s);
    return WriteOutcome::Sent;
}

void Connections::closeConsoleConnections(int row, const QString& line) {
    const ConsolePortInfo& info = *ctx_.consoleProtocols.entry(row).info;
    const Port port = ConsolePort(row);
    for (int index = 1; index <= ctx_.model.*info.slotCount; ++index) {
        ConsoleConnection& r = checkedAt(ctx_.model.*info.table, index);
        if (isConnected(port, index)) {
            ctx_.io.log.LogIPMessage(line, r.PeerAddress);
            closeSocket(port, index);
        }
        ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(row, index));
        CloseConsoleRecord(r);
        removeElement(port, index);
    }
    array(port).resize(1);
    ctx_.model.*info.slotCount = ctx_.model.*info.connected = 0;
}
