#include "server/connections.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/decode_timers.h"
#include "server/main_window_logic.h"
#include "model/receive_buffers.h"
#include "base/runtime_error.h"
#include "server/send_ops.h"
#include "server/socket_reads.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "platform/tcp_socket.h"

namespace {

// At most one refusal line per port and second while connections keep
// being refused.
constexpr qint64 kRefusalLineIntervalMs = 1000;

const QString kClientOverflowCategory = QStringLiteral("IP Buffer Error");
const QString kConsoleOverflowCategory = QStringLiteral("TCP/IP Console Error");

QString PeerOfHandle(qintptr handle) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return QStringLiteral("None");
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return QStringLiteral("None");
    return QString::fromLatin1(buf);
}

QString SocketErrorText(int error, const QString& peerAddress) {
    return QStringLiteral("Socket Error #") + QString::number(error) + QLatin1Char('(') + peerAddress +
           QLatin1Char(')');
}

void ResetClientRecord(ClientInfo& r) {
    r.InUse = false;
    r.IdleSeconds = 0;
    r.Admitted = false;
    r.PasswordFailures = 0;
    r.PeerAddress.clear();
    r.PendingMask1 = r.PendingMask2 = r.PendingMask3 = r.PendingMask4 = r.PendingMask5 = 0;
    r.RxBuffer = QByteArray();
    r.ClientType = ctUnknown;
    r.RestoreMode = false;
}

}  // namespace

Connections::Port SocketArrayOf(ConsolePort port) {
    return port == ConsolePort::QLT ? Connections::QLTPort : Connections::LogitekPort;
}

void UpdateTotalConnections(ServerContext& ctx) {
    ctx.model.TotalConnections = ctx.model.ClientsConnected + ctx.model.QLTConnected + ctx.model.LogitekConnected;
    if (ctx.view)
        ctx.view->setStatusPanel(
            1, QStringLiteral("Client Connections: ") + QStringLiteral("%1").arg(ctx.model.TotalConnections, 4, 10, QLatin1Char('0')));
}

void ReleaseClientSlot(ServerContext& ctx, int slot) {
    trap(ctx.io.log, QStringLiteral("Error Disconnecting Socket"), QStringLiteral("IP Message Error"), [&] {
        ClientInfo& record = checkedAt(ctx.model.ClientTable, slot);
        ctx.model.ClientsConnected -= 1;
        if (ctx.model.ClientsConnected < 0) {
            ctx.model.ClientsConnected = 0;
            ctx.io.log.LogCondition(QStringLiteral("Invalid Socket Count"), QStringLiteral("IP Message Error"));
        }
        UpdateTotalConnections(ctx);
        ctx.ports.log.ConnectionEnded(ServerEventLog::ClientSource(slot));
        if (ctx.clientProtocol) ctx.clientProtocol->SlotReleased(ctx.model, ctx.io, slot);
        ResetClientRecord(record);
        record.Locked = false;
        // Its paced transfers end here, not at their next step.
        ctx.model.transfers.StopLane(ClientTransferLane(slot));
    });
}

Connections::Connections(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    for (Port port : {ClientPort, QLTPort, LogitekPort}) {
        auto* listener = new TcpSocket(this);
        listener->index = 0;
        array(port).push_back(listener);
        connect(listener, &TcpSocket::connectionOffered, this, [this, port](qintptr handle) {
            switch (port) {
            case ClientPort: wscktClients_Accept(handle); break;
            case QLTPort: wscktQLT_Accept(handle); break;
            case LogitekPort: wscktLogitek_Accept(handle); break;
            }
        });
        connect(listener, &TcpSocket::acceptFailed, this, [this, port](int error) { acceptFailed(port, error); });
    }
    ctx_.connections = this;
}

Connections::~Connections() {
    if (ctx_.connections == this) ctx_.connections = nullptr;
}

std::vector<TcpSocket*>& Connections::array(Port port) {
    switch (port) {
    case QLTPort: return wscktQLT;
    case LogitekPort: return wscktLogitek;
    case ClientPort: break;
    }
    return wscktClients;
}

const std::vector<TcpSocket*>& Connections::array(Port port) const {
    return const_cast<Connections*>(this)->array(port);
}

void Connections::listen(Port port, quint16 portNumber) {
    listenerPorts_[port] = portNumber;
    array(port)[0]->listen(portNumber);
}
void Connections::closeListener(Port port) { array(port)[0]->close(); }
bool Connections::isListening(Port port) const { return array(port)[0]->isListening(); }
quint16 Connections::localPort(Port port) const { return array(port)[0]->localPort(); }

TcpSocket* Connections::socket(Port port, int index) const {
    const auto& a = array(port);
    if (index < 0 || index >= static_cast<int>(a.size())) return nullptr;
    return a[static_cast<size_t>(index)];
}

bool Connections::isConnected(Port port, int index) const {
    TcpSocket* s = index > 0 ? socket(port, index) : nullptr;
    return s && s->isConnected();
}

void Connections::closeSocket(Port port, int index) {
    if (TcpSocket* s = index > 0 ? socket(port, index) : nullptr) s->close();
}

TcpSocket* Connections::makeElement(Port port, int index) {
    auto& a = array(port);
    if (static_cast<int>(a.size()) <= index) a.resize(static_cast<size_t>(index) + 1, nullptr);
    removeElement(port, index);
    auto* s = new TcpSocket(this);
    s->index = index;
    a[static_cast<size_t>(index)] = s;
    connect(s, &TcpSocket::dataArrived, this, [this, port, index](qint64) {
        switch (port) {
        case ClientPort: wscktClients_Read(index); break;
        case QLTPort: wscktQLT_Read(index); break;
        case LogitekPort: wscktLogitek_Read(index); break;
        }
    });
    connect(s, &TcpSocket::peerClosed, this, [this, port, index] {
        switch (port) {
        case ClientPort: wscktClients_Disconnect(index); break;
        case QLTPort: wscktQLT_Disconnect(index); break;
        case LogitekPort: wscktLogitek_Disconnect(index); break;
        }
    });
    return s;
}

void Connections::removeElement(Port port, int index) {
    auto& a = array(port);
    if (index < 1 || index >= static_cast<int>(a.size())) return;
    TcpSocket* old = a[static_cast<size_t>(index)];
    a[static_cast<size_t>(index)] = nullptr;
    if (!old) return;
    old->disconnect(this);
    old->close();
    old->deleteLater();
}

bool Connections::readInto(TcpSocket* s, QByteArray& buffer, const QString& peerAddress,
                           const QString& overflowCategory, int* error) {
    return ReadWaiting(
        *s, buffer.size(),
        [&](const QByteArray& chunk) { AppendToRxBuffer(ctx_.io.log, buffer, chunk, peerAddress, overflowCategory); },
        *error);
}

void Connections::refuse(qintptr handle, const QString& kind, const QString& reason) {
    const QString peer = PeerOfHandle(handle);
    TcpSocket::closeHandle(handle);
    ctx_.io.log.LogIPMessage(kind + QStringLiteral(" Connection Refused - ") + reason, peer);
}

void Connections::acceptFailed(Port port, int error) {
    const qint64 now = ctx_.clock->nowMs();
    qint64& last = lastRefusalLineMs_[port];
    if (last >= 0 && now - last < kRefusalLineIntervalMs) return;
    last = now;
    const QString kind = port == ClientPort ? QStringLiteral("Client")
                         : port == QLTPort  ? QStringLiteral("Console")
                                            : QStringLiteral("Logitek");
    const QString why = (error == EMFILE || error == ENFILE)
                            ? QStringLiteral("No Descriptors Left")
                            : QStringLiteral("Accept Error #") + QString::number(error);
    ctx_.io.log.LogIPMessage(kind + QStringLiteral(" Connection Refused - ") + why, QStringLiteral("None"));
}

// ---------------------------------------------------------------- clients

void Connections::acceptWaitingClients() { array(ClientPort)[0]->acceptPending(); }

void Connections::wscktClients_Accept(qintptr handle) {
    bool handled = false;
    trap(ctx_.io.log, QStringLiteral("Error Conecting to Socket"), QStringLiteral("TCP/IP Connection Error"), [&] {
        int slot = 0;
        for (int i = 1; i <= ctx_.model.ClientSlotCount; ++i) {
            if (!isConnected(ClientPort, i) && !checkedAt(ctx_.model.ClientTable, i).Locked) {
                slot = i;
                break;
            }
        }
        if (slot == 0) {
            if (ctx_.model.ClientSlotCount >= maxClientSlots) {
                handled = true;
                refuse(handle, QStringLiteral("Client"));
                return;
            }
            slot = ctx_.model.ClientSlotCount + 1;
            if (static_cast<int>(ctx_.model.ClientTable.size()) <= slot)
                ctx_.model.ClientTable.resize(static_cast<size_t>(slot) + 1);
            ctx_.model.ClientSlotCount = slot;
        }
        TcpSocket* s = makeElement(ClientPort, slot);
        s->accept(handle);
        handled = true;

        ctx_.model.ClientsConnected += 1;
        UpdateTotalConnections(ctx_);
        LightLamp(ctx_, ServerView::ClientReceiveLamp);

        ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(slot)];
        r.InUse = true;
        ++r.ConnectionSerial;  // a new connection in this slot
        r.IdleSeconds = 0;
        r.DescriptionSent = false;
        r.PeerAddress = s->peerAddress();
        r.Admitted = false;
        r.RxBuffer = QByteArray();
        r.ClientType = ctUnknown;
        r.PendingMask1 = r.PendingMask2 = r.PendingMask3 = r.PendingMask4 = r.PendingMask5 = 0;
        r.IdleTimeoutEnabled = true;
        r.RestoreMode = false;
        r.Locked = false;

        if (ctx_.model.settings.ClientPort == 80) {
            ctx_.io.log.LogIPMessage(QStringLiteral("Browser Login"), QStringLiteral("None"));
        } else if (!ctx_.io.family().RelaysRawBytes()) {
            ctx_.clientProtocol->Greet(ctx_.model, ctx_.io, slot);
        }
    });
    if (!handled) TcpSocket::closeHandle(handle);
}

void Connections::wscktClients_Read(int index) {
    TcpSocket* s = socket(ClientPort, index);
    if (!s || index >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    const QString where = QStringLiteral("Error Reading TCP Message Data(") +
                          ctx_.model.ClientTable[static_cast<size_t>(index)].PeerAddress + QLatin1Char(')');
    trap(ctx_.io.log, where, QStringLiteral("TCP/IP Message Error"), [&] {
        if (ctx_.model.LogNextReceive) ctx_.io.log.LogIPMessage(QStringLiteral("Receiving Data"), s->peerAddress());
        LightLamp(ctx_, ServerView::ClientReceiveLamp);

        ClientInfo& r = checkedAt(ctx_.model.ClientTable, index);
        int error = 0;
        const bool any = readInto(s, r.RxBuffer, r.PeerAddress, kClientOverflowCategory, &error);
        if (error != 0) {
            ctx_.io.log.LogCondition(SocketErrorText(error, r.PeerAddress), QStringLiteral("TCP/IP Message Error"));
            return;
        }
        // A locked slot's client was dropped: what it still sends is not
        // taken (nor passed on to the switcher).
        if (r.Locked) r.RxBuffer = QByteArray();
        if (ctx_.model.settings.PassThroughMode && !r.RxBuffer.isEmpty()) {
            const QByteArray data = std::move(r.RxBuffer);
            r.RxBuffer = QByteArray();
            SendToSwitcher(ctx_, data);
        }
        if (ctx_.model.settings.ClientPort == 80) {
            SendToClient(ctx_, kBrowserPage, index);
            ReleaseClientSlot(ctx_, index);
            closeSocket(ClientPort, index);
            return;
        }
        ClientInfo& rec = checkedAt(ctx_.model.ClientTable, index);
        rec.IdleSeconds = 0;
        // Bytes passed on (pass-through) or dropped leave nothing to decode.
        if (any && !rec.RxBuffer.isEmpty() && ctx_.decodeTimers) ctx_.decodeTimers->clientBytesArrived(index);
        if (ctx_.model.LogNextReceive) {
            ctx_.io.log.LogIPMessage(QStringLiteral("Successfully Received Data"), s->peerAddress());
            ctx_.model.LogNextReceive = false;
        }
    });
}

void Connections::wscktClients_Disconnect(int index) {
    if (index < 1 || index >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(index)];
    ctx_.io.log.LogIPMessage(r.Locked ? QStringLiteral("Client Disconnect - Locked Socket") : QStringLiteral("Client Disconnect"),
                 r.PeerAddress);
    if (r.Locked) {
        // The slot was released when its client was dropped; with the peer
        // gone nothing is left to keep it locked for, so its socket closes
        // and the slot is free again (a server without a window has no menu
        // to close locked sockets, and the table would fill up).
        closeSocket(ClientPort, index);
        r.Locked = false;
        return;
    }
    // A slot already released (by the login check, say) is not released a
    // second time: that would count another client's connection off.
    if (r.InUse) ReleaseClientSlot(ctx_, index);
    closeSocket(ClientPort, index);
}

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
void Connections::acceptConsole(ConsolePort console, qintptr handle) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(console);
    const Port port = SocketArrayOf(console);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.table;
    bool handled = false;
    trap(ctx_.io.log, QStringLiteral("Error Connecting to Console"), QString::fromLatin1(e.acceptCategory), [&] {
        if (e.allowedPeers && !PeerIsAllowed(ctx_.model.settings.*e.allowedPeers, PeerOfHandle(handle))) {
            handled = true;
            refuse(handle, QString::fromLatin1(e.kind), QStringLiteral("Not Allowed"));
            return;
        }
        const int index = claimConsoleSlot(port, table, ctx_.model.*e.slotCount);
        if (index == 0) {
            handled = true;
            refuse(handle, QString::fromLatin1(e.kind));
            return;
        }
        TcpSocket* s = makeElement(port, index);
        s->accept(handle);
        handled = true;

        ctx_.model.*e.connected += 1;
        UpdateTotalConnections(ctx_);
        OpenConsoleRecord(table[static_cast<size_t>(index)], s->peerAddress());
        e.protocol->Accept(ctx_.model, ctx_.io, index);
    });
    if (!handled) TcpSocket::closeHandle(handle);
}

// Data arrival on a console connection: what is waiting goes into its
// receive buffer, which the next decode turn serves.
void Connections::readConsole(ConsolePort console, int index) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(console);
    TcpSocket* s = socket(SocketArrayOf(console), index);
    if (!s) return;
    trap(ctx_.io.log, QString::fromLatin1(e.readWhere), QStringLiteral("TCP/IP Message Error"), [&] {
        ConsoleConnection& r = checkedAt(ctx_.model.*e.table, index);
        int error = 0;
        const bool any = readInto(s, r.RxBuffer, r.PeerAddress, kConsoleOverflowCategory, &error);
        if (error != 0) {
            ctx_.io.log.LogCondition(SocketErrorText(error, r.PeerAddress), QStringLiteral("TCP/IP Message Error"));
            return;
        }
        if (any && ctx_.decodeTimers) ctx_.decodeTimers->consoleBytesArrived(console, index);
    });
}

// The peer closed a console connection: what the protocol still owes, the
// event line, the release of the record and the socket closed.
void Connections::consoleClosed(ConsolePort console, int index) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(console);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.table;
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    if (table[static_cast<size_t>(index)].InUse) e.protocol->PeerClosed(ctx_.model, ctx_.io, index);
    const ConsoleConnection& r = table[static_cast<size_t>(index)];
    ctx_.io.log.LogIPMessage(QString::fromLatin1(e.closedLine), r.PeerAddress);
    ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(console, index));
    if (r.Counted) e.protocol->Release(ctx_.model, ctx_.io, index);
    closeSocket(SocketArrayOf(console), index);
}

// A console that stopped reading: its output queue would overflow.
void Connections::dropConsole(ConsolePort console, int index) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(console);
    std::vector<ConsoleConnection>& table = ctx_.model.*e.table;
    const Port port = SocketArrayOf(console);
    closeSocket(port, index);
    if (index < 1 || index >= static_cast<int>(table.size())) return;
    const ConsoleConnection& r = table[static_cast<size_t>(index)];
    ctx_.io.log.LogIPMessage(QString::fromLatin1(e.closedLine) + QStringLiteral(" - Not Reading"), r.PeerAddress);
    ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(console, index));
    if (r.Counted) e.protocol->Release(ctx_.model, ctx_.io, index);
}

WriteOutcome Connections::writeConsole(ConsolePort console, int index, const QByteArray& bytes) {
    TcpSocket* s = index > 0 ? socket(SocketArrayOf(console), index) : nullptr;
    if (!s || !s->isConnected()) return WriteOutcome::Closed;
    if (bytes.isEmpty()) return WriteOutcome::Sent;
    if (!s->writeQueued(bytes)) return WriteOutcome::Failed;
    if (s->queuedBytes() > maxConsoleQueue) {
        dropConsole(console, index);
        return WriteOutcome::Busy;
    }
    return WriteOutcome::Sent;
}

void Connections::wscktQLT_Accept(qintptr handle) { acceptConsole(ConsolePort::QLT, handle); }
void Connections::wscktQLT_Read(int index) { readConsole(ConsolePort::QLT, index); }
void Connections::wscktQLT_Disconnect(int index) { consoleClosed(ConsolePort::QLT, index); }

void Connections::wscktLogitek_Accept(qintptr handle) { acceptConsole(ConsolePort::Logitek, handle); }
void Connections::wscktLogitek_Read(int index) { readConsole(ConsolePort::Logitek, index); }
void Connections::wscktLogitek_Disconnect(int index) { consoleClosed(ConsolePort::Logitek, index); }

// ---------------------------------------------------------------- menus

void Connections::mnuDisconnectAllClients_Click() {
    trap(ctx_.io.log, QStringLiteral("IP Disconnect Error"), QStringLiteral("IP Error"), [&] {
        for (int slot = 1; slot <= ctx_.model.ClientSlotCount; ++slot) {
            if (TcpSocket* s = socket(ClientPort, slot); s && s->isConnected()) {
                QString peer = s->peerAddress();
                if (peer.isEmpty()) peer = QStringLiteral("Locked");
                ctx_.io.log.LogIPMessage(QStringLiteral("Client Disconnected - User"), peer);
                s->close();
            }
            removeElement(ClientPort, slot);
            ctx_.ports.log.ConnectionEnded(ServerEventLog::ClientSource(slot));
            ClientInfo& r = checkedAt(ctx_.model.ClientTable, slot);
            ResetClientRecord(r);
            r.Locked = false;
        }
        for (ConsolePortEntry& e : ctx_.consoleProtocols.entries())
            closeConsoleConnections(e.port, QString::fromLatin1(e.closedByUserLine));
        array(ClientPort).resize(1);
        ctx_.model.ClientSlotCount = ctx_.model.ClientsConnected = 0;
        UpdateTotalConnections(ctx_);
    });
}

void Connections::closeConsoleConnections(ConsolePort console, const QString& line) {
    ConsolePortEntry& e = ctx_.consoleProtocols.entry(console);
    const Port port = SocketArrayOf(console);
    for (int index = 1; index <= ctx_.model.*e.slotCount; ++index) {
        ConsoleConnection& r = checkedAt(ctx_.model.*e.table, index);
        if (isConnected(port, index)) {
            ctx_.io.log.LogIPMessage(line, r.PeerAddress);
            closeSocket(port, index);
        }
        ctx_.ports.log.ConnectionEnded(ServerEventLog::ConsoleSource(console, index));
        CloseConsoleRecord(r);
        removeElement(port, index);
    }
    array(port).resize(1);
    ctx_.model.*e.slotCount = ctx_.model.*e.connected = 0;
}

void Connections::mnuCloseLockedSockets_Click() {
    trap(ctx_.io.log, QStringLiteral("Locked Socket Error"), QStringLiteral("Serial/IP Error"), [&] {
        for (int slot = 1; slot <= ctx_.model.ClientSlotCount; ++slot) {
            ClientInfo& r = checkedAt(ctx_.model.ClientTable, slot);
            if (!r.Locked) continue;
            if (TcpSocket* s = socket(ClientPort, slot); s && s->isConnected()) {
                QString peer = s->peerAddress();
                if (peer.isEmpty()) peer = QStringLiteral("Locked");
                ctx_.io.log.LogIPMessage(QStringLiteral("Client Disconnected - Locked"), peer);
                s->close();
            }
            r.Locked = false;
        }
    });
}
