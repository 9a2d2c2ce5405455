/*
 * Builds a snapshot of the live client, locked slot and console connections, and later closes the
 * rows picked from it. ListConnections copies record fields and a guarded socket pointer into each
 * row, so a row holds no reference into the tables. DisconnectRows may run much later, so it
 * passes each row through StillSame, which compares the snapshot with the present socket and
 * serial. Only then does it log, close the socket and settle the slot's or console's record.
 */
#include "server/clients_list.h"

#include <algorithm>

#include "base/runtime_error.h"
#include "model/client_table.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/server_context.h"

namespace {

QString ConsoleTypeText(const ConsoleConnection& r, const char* known) {
    return r.ConnectionType == ctConsole ? QString::fromLatin1(known) : QStringLiteral("Unknown Connection");
}

// Whether the row's connection still holds its place: the same client
// connection in the slot, or the same console socket at the index.
bool StillSame(ServerContext& ctx, const ConnectionRow& row, TcpSocket*& socket) {
    Connections* c = ctx.connections;
    // The guarded pointer turns null once its socket is deleted. Without this test, such a row
    // would match an empty slot's null socket and the isConnected() call below would dereference
    // it.
    if (!c || row.socket.isNull()) return false;
    const Connections::Port port =
        row.kind == ConnectionRow::Console ? Connections::ConsolePort(row.consoleRow) : Connections::ClientPort;
    socket = c->socket(port, row.index);
    if (socket != row.socket.data() || !socket->isConnected()) return false;
    if (row.kind == ConnectionRow::Client || row.kind == ConnectionRow::LockedClient) {
        if (row.index > ctx.model.ClientSlotCount) return false;
        // Each accept raises the slot's serial and releasing or locking leaves it alone: a row
        // listed at serial 7 still matches after its client is locked, but not once a new client
        // has made it 8.
        return checkedAt(ctx.model.ClientTable, row.index).ConnectionSerial == row.serial;
    }
    return true;
}

}  // namespace

QString ClientTypeText(int t) {
    // Tested as a range before the switch, so it relies on the enum keeping the panel types
    // contiguous between these two values.
    if (t >= ctSoftPanel && t <= ctIMPanel) return QStringLiteral("Soft Panel");
    switch (t) {
    case ctUDPServer: return QStringLiteral("UDP Server");
    case ctKVT: return QStringLiteral("Kavinder");
    case ctAutomation: return QStringLiteral("Automation");
    case ctTurretPanel: return QStringLiteral("Turret Panel");
    case ctRepeater: return QStringLiteral("CVN Repeater");
    case ctQuorrelEx: return QStringLiteral("Quorrel EX");
    case ctAdminPanel: return QStringLiteral("Admin Panel");
    case ctConsole: return QStringLiteral("QLT/Console");
    case ctMemoryRecall: return QStringLiteral("Memory Recall");
    default: return QStringLiteral("Unknown Connection");
    }
}

std::vector<ConnectionRow> ListConnections(ServerContext& ctx) {
    std::vector<ConnectionRow> rows;
    Connections* c = ctx.connections;
    // With no Connections object the rows are still listed, but with a null socket, so
    // DisconnectRows will skip them.
    auto socketOf = [c](Connections::Port port, int index) { return c ? c->socket(port, index) : nullptr; };

    // Element 0 is not a slot, so the last usable index is size - 1: a count of 5 with a table of
    // 4 stops at 3. The cast comes before the subtraction so that an empty table gives -1 and no
    // pass, not a wrapped huge value.
    const int lastClient = std::min<int>(ctx.model.ClientSlotCount, static_cast<int>(ctx.model.ClientTable.size()) - 1);
    for (int slot = 1; slot <= lastClient; ++slot) {
        const ClientInfo& r = ctx.model.ClientTable[static_cast<size_t>(slot)];
        TcpSocket* s = socketOf(Connections::ClientPort, slot);
        auto add = [&](ConnectionRow::Kind kind, const QString& address, const QString& type) {
            ConnectionRow row;
            row.kind = kind;
            row.index = slot;
            row.serial = r.ConnectionSerial;
            row.socket = s;
            row.address = address;
            row.type = type;
            rows.push_back(row);
        };
        // Independent of the Locked test below: a record with both flags set would give two rows.
        if (r.InUse) add(ConnectionRow::Client, r.PeerAddress, ClientTypeText(r.ClientType));
        // The record's own address went when the slot was released.
        if (r.Locked)
            add(ConnectionRow::LockedClient, s ? s->peerAddress() : QString(), QStringLiteral("Locked Socket"));
    }

    for (int consoleRow = 0; consoleRow < ctx.consoleProtocols.size(); ++consoleRow) {
        const ConsolePortInfo& info = *ctx.consoleProtocols.entry(consoleRow).info;
        // The registry entry holds pointers to members of the model, so this one loop serves each
        // console port's own table and count.
        const std::vector<ConsoleConnection>& table = ctx.model.*info.table;
        const int last = std::min<int>(ctx.model.*info.slotCount, static_cast<int>(table.size()) - 1);
        for (int index = 1; index <= last; ++index) {
            const ConsoleConnection& r = table[static_cast<size_t>(index)];
            if (!r.InUse) continue;
            ConnectionRow row;
            row.kind = ConnectionRow::Console;
            row.consoleRow = consoleRow;
            row.index = index;
            // With a base of 100, index 3 gives element() 103, which keeps console controls apart
            // from those of other ports.
            row.elementBase = info.listElementBase;
            row.socket = socketOf(Connections::ConsolePort(consoleRow), index);
            row.address = r.PeerAddress;
            row.type = ConsoleTypeText(r, info.typeText);
            rows.push_back(row);
        }
    }
    return rows;
}

bool DisconnectRows(ServerContext& ctx, const std::vector<const ConnectionRow*>& ticked) {
    return trap(ctx.io.log, QStringLiteral("Error Disconnecting Client"), QStringLiteral("IP Socket Error"), [&] {
        for (const ConnectionRow* row : ticked) {
            TcpSocket* socket = nullptr;
            // Checked just before each row is acted on, not for the whole batch first, so a slot
            // changed while earlier rows were handled is noticed.
            if (!row || !StillSame(ctx, *row, socket)) continue;
            switch (row->kind) {
            case ConnectionRow::Client:
            case ConnectionRow::LockedClient: {
                QString where = socket->peerAddress();
                if (where.isEmpty()) where = QStringLiteral("Locked");
                ctx.io.log.LogIPMessage(QStringLiteral("Client Disconnected - User"), where);
                // ReleaseClientSlot does not close the socket itself, so both steps are needed.
                socket->close();
                // A locked slot was released and uncounted when it was locked.
                ClientInfo& r = checkedAt(ctx.model.ClientTable, row->index);
                // Goes by the slot's present state, not row->kind, because a client listed as live
                // may have been locked since. Releasing it again would take another client off the
                // count: 3 connected, 2 after the lock, then wrongly 1.
                if (r.Locked)
                    r.Locked = false;
                else
                    ReleaseClientSlot(ctx, row->index);
                break;
            }
            case ConnectionRow::Console: {
                ConsolePortEntry& e = ctx.consoleProtocols.entry(row->consoleRow);
                ConsoleConnection& r = checkedAt(ctx.model.*e.info->table, row->index);
                ctx.io.log.LogIPMessage(QString::fromLatin1(e.info->droppedByUserLine), r.PeerAddress);
                socket->close();
                // StillSame does not look at a console record's InUse, so it is tested here to
                // keep a record from being released twice.
                if (r.InUse) e.protocol->Release(ctx.model, ctx.io, row->index);
                break;
            }
            }
        }
    });
}
