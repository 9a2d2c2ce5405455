#include "server/connections.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "model/family/family_traits.h"
#include "server/decode_timers.h"
#include "server/locked_sockets.h"
#include "server/main_window_logic.h"
#include "server/busy_rule.h"
#include "model/receive_buffers.h"
#include "base/runtime_error.h"
#include "server/send_ops.h"
#include "server/socket_reads.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "base/error_repeats.h"
#include "platform/free_memory.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace {

// How long after a client left the memory freed is given back: its socket
// is deleted from the event loop, and a burst of leaving clients is served
// by one pass over the free memory.
constexpr int kGiveBackAfterMs = 2000;

// A peer that closed its sending side and is sent nothing more than its
// answers gets its connection closed once they have gone, or after this
// long at the latest: it has stopped taking them.
constexpr int kLastAnswersMostMs = 30000;

// The event line of a connection not logged in that gave way to an
// arriving client.
const QString kGaveWayLine = QStringLiteral("Client Disconnected - Not Logged In");
// The event line of a connection its peer closed before it logged in: told
// once per episode, as refusals are, and not ended by accepts (a flood of
// connections that are greeted and closed is accepted all the time).
const QString kClosedNotLoggedInLine = QStringLiteral("Client Disconnect - Not Logged In");

const QString kClientOverflowCategory = QStringLiteral("IP Buffer Error");

void ResetClientRecord(ClientInfo& r) {
    r.InUse = false;
    r.IdleSeconds = 0;
    r.Admitted = false;
    r.PasswordFailures = 0;
    r.PeerAddress.clear();
    r.PendingMask = RequestWords();
    r.RxBuffer = QByteArray();
    r.ClientType = ctUnknown;
    r.RestoreMode = false;
    r.ReloadOwed = false;
    r.PeerClosed = false;
}

}  // namespace

QString Connections::peerOfHandle(qintptr handle) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return QStringLiteral("None");
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return QStringLiteral("None");
    return QString::fromLatin1(buf);
}

bool Connections::peerGoneError(int error) {
    return error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH;
}

QString Connections::socketErrorText(int error, const QString& peerAddress) {
    return QStringLiteral("Socket Error #") + QString::number(error) + QLatin1Char('(') + peerAddress +
           QLatin1Char(')');
}

void UpdateTotalConnections(ServerContext& ctx) {
    int total = ctx.model.ClientsConnected;
    for (const ConsolePortEntry& e : ctx.consoleProtocols.entries()) total += ctx.model.*e.info->connected;
    ctx.model.TotalConnections = total;
    if (ctx.view)
        ctx.view->setStatusPanel(1, QStringLiteral("Client Connections: ") +
                                        QStringLiteral("%1").arg(ctx.model.TotalConnections, 4, 10, QLatin1Char('0')));
}

void ReleaseClientSlot(ServerContext& ctx, int slot) {
    trap(ctx.io.log, QStringLiteral("Error Disconnecting Socket"), QStringLiteral("IP Message Error"), [&] {
        ClientInfo& record = checkedAt(ctx.model.ClientTable, slot);
        // Its peer is no longer judged.
        if (TcpSocket* s = ctx.connections ? ctx.connections->clientSocket(slot) : nullptr)
            ctx.sends.busyRule().forget(s);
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
        if (ctx.connections) ctx.connections->clientLeft();
    });
}

Connections::Connections(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    const size_t ports = 1 + static_cast<size_t>(ctx_.consoleProtocols.size());
    sockets_.resize(ports);
    listenerPorts_.assign(ports, 0);
    loginTimer_.setSingleShot(true);
    connect(&loginTimer_, &QTimer::timeout, this, &Connections::closeLateLogins);
    episodeTimer_.setSingleShot(true);
    connect(&episodeTimer_, &QTimer::timeout, this, &Connections::endLongEpisodes);
    giveBackTimer_.setSingleShot(true);
    connect(&giveBackTimer_, &QTimer::timeout, this, [] { GiveBackFreedMemory(); });
    for (Port port = 0; port < static_cast<Port>(ports); ++port) {
        auto* listener = new TcpListener(this);
        listeners_.push_back(listener);
        array(port).push_back(nullptr);  // element 0: no connection
        connect(listener, &TcpListener::connectionOffered, this, [this, port](qintptr handle) {
            if (port == ClientPort)
                wscktClients_Accept(handle);
            else
                acceptConsole(port - 1, handle);
        });
        connect(listener, &TcpListener::acceptFailed, this,
                [this, port](int error, const QString& peer) { acceptFailed(port, error, peer); });
    }
}

Connections::~Connections() = default;

Connections::Port Connections::portOf(const ConsoleKind& kind) const {
    return ConsolePort(ctx_.consoleProtocols.rowOf(kind));
}

// The client port's events go to the wscktClients handlers, a console
// port's to the console handlers with its row.
void Connections::handleEvents(Port port, int index, TcpSocket* s) {
    connect(s, &TcpSocket::dataArrived, this, [this, port, index](qint64) {
        if (port == ClientPort)
            wscktClients_Read(index);
        else
            readConsole(port - 1, index);
    });
    connect(s, &TcpSocket::peerClosed, this, [this, port, index] {
        if (port == ClientPort)
            wscktClients_Disconnect(index);
        else
            consoleClosed(port - 1, index);
    });
    // A console ends at its peer's close; a client may outlive it.
    if (port == ClientPort) connect(s, &TcpSocket::connectionLost, this, [this, index] { clientLost(index); });
}

void Connections::listen(Port port, quint16 portNumber) {
    listenerPorts_[static_cast<size_t>(port)] = portNumber;
    listener(port)->listen(portNumber);
}
void Connections::closeListener(Port port) { listener(port)->close(); }
bool Connections::isListening(Port port) const { return listener(port)->isListening(); }
quint16 Connections::localPort(Port port) const { return listener(port)->localPort(); }
int Connections::listenError(Port port) const {
    const TcpListener* l = listener(port);
    const int error = l->isListening() ? 0 : l->lastError();
    return error > 0 ? error : 0;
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
    a[static_cast<size_t>(index)] = s;
    handleEvents(port, index, s);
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
    const QString peer = peerOfHandle(handle);
    TcpListener::closeHandle(handle);
    refusalLine(kind + QStringLiteral(" Connection Refused - ") + reason, peer);
}

void Connections::refusalLine(const QString& line, const QString& peer) {
    const qint64 now = ctx_.clock->nowMs();
    if (!episodeTimer_.isActive()) episodeTimer_.start(static_cast<int>(kRefusalCountEveryMs));
    const auto it = refusals_.find(line);
    if (it != refusals_.end()) {
        if (now - it->startedMs < kRefusalCountEveryMs) {
            ++it->held;
            it->peer = peer;
            return;
        }
        // A long episode: its count so far, then its line again.
        if (it->held > 0) ctx_.io.log.LogIPMessage(ErrorRepeats::CountText({0, QString(), line, it->held}), it->peer);
        refusals_.erase(it);
    }
    ctx_.io.log.LogIPMessage(line, peer);
    refusals_.insert(line, RefusalEpisode{peer, now, 0});
}

void Connections::endRefusals() {
    endEpisodes([](const QString&, const RefusalEpisode&) { return true; });
}

template <class Ends>
void Connections::endEpisodes(Ends ends) {
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        if (!ends(it.key(), it.value())) {
            ++it;
            continue;
        }
        if (it->held > 0)
            ctx_.io.log.LogIPMessage(ErrorRepeats::CountText({0, QString(), it.key(), it->held}), it->peer);
        it = refusals_.erase(it);
    }
    if (refusals_.isEmpty()) episodeTimer_.stop();
}

void Connections::endLongEpisodes() {
    const qint64 now = ctx_.clock->nowMs();
    endEpisodes([&](const QString&, const RefusalEpisode& e) { return now - e.startedMs >= kRefusalCountEveryMs; });
    // The next is told a minute after it began.
    qint64 next = kRefusalCountEveryMs;
    for (const RefusalEpisode& e : std::as_const(refusals_))
        next = std::min(next, e.startedMs + kRefusalCountEveryMs - now);
    if (!refusals_.isEmpty()) episodeTimer_.start(static_cast<int>(std::max<qint64>(next, 1000)));
}

void Connections::acceptFailed(Port port, int error, const QString& peer) {
    const QString kind = port == ClientPort
                             ? QStringLiteral("Client")
                             : QString::fromLatin1(ctx_.consoleProtocols.entry(port - 1).info->refusedKind);
    const bool noDescriptors = error == EMFILE || error == ENFILE;
    // Standard error tells once per episode (the logs end it).
    if (noDescriptors) ctx_.fileWrites.DescriptorsExhausted();
    const QString why = noDescriptors ? QStringLiteral("No Descriptors Left")
                                      : QStringLiteral("Accept Error #") + QString::number(error);
    // The peer is known when the listener could take the connection to
    // refuse it.
    refusalLine(kind + QStringLiteral(" Connection Refused - ") + why,
                peer.isEmpty() ? QStringLiteral("Unknown") : peer);
}

// ---------------------------------------------------------------- clients

void Connections::acceptWaitingClients() { listener(ClientPort)->acceptPending(); }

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
        bool evicted = false;
        if (slot == 0 && ctx_.model.ClientSlotCount >= maxClientSlots) {
            // The table is full: a connection that has not logged in gives
            // way to the arriving client, one from the address that holds
            // the most of them, so that a flood from some addresses never
            // evicts a client from another.
            slot = loginRequired() ? notLoggedInToGiveWay() : 0;
            if (slot == 0) {
                handled = true;
                refuse(handle, QStringLiteral("Client"));
                return;
            }
            // Told once per episode, with its count, as refusals are.
            refusalLine(kGaveWayLine, ctx_.model.ClientTable[static_cast<size_t>(slot)].PeerAddress);
            ReleaseClientSlot(ctx_, slot);
            closeConnection(ClientPort, slot, false);
            evicted = true;
        }
        if (slot == 0) {
            slot = ctx_.model.ClientSlotCount + 1;
            if (static_cast<int>(ctx_.model.ClientTable.size()) <= slot)
                ctx_.model.ClientTable.resize(static_cast<size_t>(slot) + 1);
            ctx_.model.ClientSlotCount = slot;
        }
        TcpSocket* s = makeElement(ClientPort, slot);
        s->setUnsentLimit(kClientUnsentBytes);
        s->accept(handle);
        s->setPeerGoneAfter(static_cast<int>(ctx_.sends.busyRule().limits.peerGoneAfterMs));
        handled = true;
        // A connection taken into a free slot ends the episodes of refusals
        // and evictions; one that evicted another goes on with its episode.
        // Closes before a login go on (the flood's own connections are
        // accepted).
        if (!refusals_.isEmpty())
            endEpisodes([&](const QString& line, const RefusalEpisode&) {
                return line != kClosedNotLoggedInLine && !(evicted && line == kGaveWayLine);
            });
        if (static_cast<int>(acceptedAtMs_.size()) <= slot) acceptedAtMs_.resize(static_cast<size_t>(slot) + 1, 0);
        acceptedAtMs_[static_cast<size_t>(slot)] = ctx_.clock->nowMs();
        // The timer runs while any connection waits to log in; this one is
        // the only one when it does not.
        if (!loginTimer_.isActive() && loginRequired()) loginTimer_.start(static_cast<int>(loginDeadlineMs));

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
        r.PendingMask = RequestWords();
        r.IdleTimeoutEnabled = true;
        r.RestoreMode = false;
        r.Locked = false;
        r.PeerClosed = false;
        // Its peer is judged from now on: busy, or gone.
        ctx_.sends.FollowClient(slot, s);

        if (ctx_.model.settings.ClientPort == 80) {
            ctx_.io.log.LogIPMessage(QStringLiteral("Browser Login"), QStringLiteral("None"));
        } else if (!ctx_.io.family().traits().RelaysRawBytes()) {
            ctx_.clientProtocol->Greet(ctx_.model, ctx_.io, slot);
        }
    });
    if (!handled) TcpListener::closeHandle(handle);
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
            // A peer gone has its own line when its connection ends.
            if (!peerGoneError(error))
                ctx_.io.log.LogCondition(socketErrorText(error, r.PeerAddress), QStringLiteral("TCP/IP Message Error"));
            // What was read before the failure (a reset, say) is served all
            // the same; the close follows.
            if (!any) return;
        }
        // A locked slot's client was dropped: what it still sends is not
        // taken (nor passed on to the switcher).
        if (r.Locked) r.RxBuffer = QByteArray();
        if (ctx_.model.settings.PassThroughMode && !r.RxBuffer.isEmpty()) {
            const QByteArray data = std::move(r.RxBuffer);
            r.RxBuffer = QByteArray();
            ctx_.sends.SendToSwitcher(data);
        }
        if (ctx_.model.settings.ClientPort == 80) {
            ctx_.sends.SendToClient(kBrowserPage, index);
            ReleaseClientSlot(ctx_, index);
            closeSocket(ClientPort, index);
            return;
        }
        ClientInfo& rec = checkedAt(ctx_.model.ClientTable, index);
        rec.IdleSeconds = 0;
        // Bytes passed on (pass-through) or dropped leave nothing to decode.
        if (any && !rec.RxBuffer.isEmpty() && ctx_.decodeTimers) ctx_.decodeTimers->clientBytesArrived(index);
        if (ctx_.model.LogNextReceive && error == 0) {
            ctx_.io.log.LogIPMessage(QStringLiteral("Successfully Received Data"), s->peerAddress());
            ctx_.model.LogNextReceive = false;
        }
    });
}

void Connections::wscktClients_Disconnect(int index) {
    if (index < 1 || index >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(index)];
    // Bytes it sent before it closed are decoded first.
    if (r.InUse && !r.Locked && !r.RxBuffer.isEmpty() && ctx_.decodeTimers) {
        r.PeerClosed = true;
        ctx_.decodeTimers->clientClosed(index);
        return;
    }
    clientSendingEnded(index);
}

void Connections::clientDrained(int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(slot)];
    if (!r.PeerClosed) return;
    r.PeerClosed = false;
    clientSendingEnded(slot);
}

// The peer closed its sending side and what it sent has been decoded. It
// may have closed only that side and still read (a one-shot script, `nc
// -N`): a client that gets the messages to all keeps its connection, its
// answers and the changes going on until the connection is lost (the peer
// closed entirely: the next send, a keep-alive poll at the latest, meets
// its reset), the busy rule drops it or it times out idle. A client that
// gets nothing but its answers (not logged in) ends once they have gone.
void Connections::clientSendingEnded(int index) {
    const ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(index)];
    TcpSocket* s = socket(ClientPort, index);
    // A connection the system broke (its peer gone) carries nothing more.
    const bool open = s && s->isConnected() && !s->isLost() && s->breakError() == 0;
    if (open && r.InUse && !r.Locked && (r.Admitted || ctx_.model.settings.PassThroughMode)) return;
    endClient(index, open);
}

void Connections::clientLost(int index) {
    if (index < 1 || index >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    // Still decoding what it sent: its end follows then (clientDrained).
    if (ctx_.model.ClientTable[static_cast<size_t>(index)].PeerClosed) return;
    endClient(index);
}

void Connections::endClient(int index, bool whenSent) {
    ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(index)];
    // The kernel gave up on a peer that acknowledged nothing (TCP's user
    // time-out, or keep-alive probes unanswered).
    if (TcpSocket* s = socket(ClientPort, index); s && peerGoneError(s->breakError()) && r.InUse && !r.Locked) {
        clientGone(index, heardAgoMs(s));
        return;
    }
    // A peer that closed before it logged in is told once per episode: a
    // flood of them would wear the logs through.
    if (r.InUse && !r.Locked && !r.Admitted && loginRequired())
        refusalLine(kClosedNotLoggedInLine, r.PeerAddress);
    else
        ctx_.io.log.LogIPMessage(
            r.Locked ? QStringLiteral("Client Disconnect - Locked Socket") : QStringLiteral("Client Disconnect"),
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
    closeConnection(ClientPort, index, whenSent);
}

void Connections::releaseAndLockClient(int index) {
    ReleaseClientSlot(ctx_, index);
    LockClientSlot(ctx_, index);
}

void Connections::clientGone(int index, qint64 quietMs) {
    if (index < 1 || index >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    const ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(index)];
    if (!r.InUse) return;
    peerGoneLines(QStringLiteral("Client Disconnected"), r.PeerAddress, quietMs);
    ReleaseClientSlot(ctx_, index);
    resetConnection(ClientPort, index);
}

void Connections::peerGoneLines(const QString& disconnectLine, const QString& address, qint64 quietMs) {
    const QString seconds = QString::number(quietMs / 1000);
    ctx_.io.log.LogCondition(QStringLiteral("Peer Gone"), QStringLiteral("IP Socket Error ") + address,
                             QStringLiteral("nothing was heard of the peer for ") + seconds + QStringLiteral(" s"));
    ctx_.io.log.LogIPMessage(disconnectLine + QStringLiteral(" - Peer Gone ") + seconds, address);
}

qint64 Connections::heardAgoMs(const TcpSocket* s) const {
    const TcpSocket::PeerState peer = s->peerState();
    const qint64 ago = std::min(peer.sinceAckMs, peer.sinceDataReceivedMs);
    return ago > 0 ? ago : ctx_.sends.busyRule().limits.peerGoneAfterMs;
}

void Connections::clientLeft() {
    if (!giveBackTimer_.isActive()) giveBackTimer_.start(kGiveBackAfterMs);
}

bool Connections::loginRequired() const {
    return !ctx_.model.settings.PassThroughMode && ctx_.model.settings.ClientPort != 80 &&
           !ctx_.io.family().traits().RelaysRawBytes();
}

int Connections::oldestNotLoggedIn() const {
    int oldest = 0;
    const int last = std::min({ctx_.model.ClientSlotCount, static_cast<int>(ctx_.model.ClientTable.size()) - 1,
                               static_cast<int>(acceptedAtMs_.size()) - 1});
    for (int slot = 1; slot <= last; ++slot) {
        const ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(slot)];
        if (!r.InUse || r.Admitted || r.Locked || !isConnected(ClientPort, slot)) continue;
        if (oldest == 0 || acceptedAtMs_[static_cast<size_t>(slot)] < acceptedAtMs_[static_cast<size_t>(oldest)])
            oldest = slot;
    }
    return oldest;
}

int Connections::notLoggedInToGiveWay() const {
    const int last = std::min({ctx_.model.ClientSlotCount, static_cast<int>(ctx_.model.ClientTable.size()) - 1,
                               static_cast<int>(acceptedAtMs_.size()) - 1});
    const auto waiting = [&](int slot) {
        const ClientInfo& r = ctx_.model.ClientTable[static_cast<size_t>(slot)];
        return r.InUse && !r.Admitted && !r.Locked && isConnected(ClientPort, slot);
    };
    QHash<QString, int> held;
    int most = 0;
    for (int slot = 1; slot <= last; ++slot)
        if (waiting(slot)) most = std::max(most, ++held[ctx_.model.ClientTable[static_cast<size_t>(slot)].PeerAddress]);
    // Of that address (the first in the table of those that hold as many),
    // the connection that has waited longest.
    int chosen = 0;
    for (int slot = 1; slot <= last; ++slot) {
        if (!waiting(slot)) continue;
        const QString& address = ctx_.model.ClientTable[static_cast<size_t>(slot)].PeerAddress;
        if (held.value(address) != most) continue;
        if (chosen != 0 && address != ctx_.model.ClientTable[static_cast<size_t>(chosen)].PeerAddress) continue;
        if (chosen == 0 || acceptedAtMs_[static_cast<size_t>(slot)] < acceptedAtMs_[static_cast<size_t>(chosen)])
            chosen = slot;
    }
    return chosen;
}

void Connections::endNotLoggedIn(int slot, const QString& line) {
    ctx_.io.log.LogIPMessage(line, ctx_.model.ClientTable[static_cast<size_t>(slot)].PeerAddress);
    ReleaseClientSlot(ctx_, slot);
    closeConnection(ClientPort, slot, false);
}

void Connections::closeLateLogins() {
    if (!loginRequired()) return;
    trap(ctx_.io.log, QStringLiteral("Error Disconnecting Socket"), QStringLiteral("IP Message Error"), [&] {
        const qint64 now = ctx_.clock->nowMs();
        for (int slot = oldestNotLoggedIn(); slot != 0; slot = oldestNotLoggedIn()) {
            const qint64 waited = now - acceptedAtMs_[static_cast<size_t>(slot)];
            if (waited < loginDeadlineMs) {
                loginTimer_.start(static_cast<int>(loginDeadlineMs - waited));
                return;
            }
            endNotLoggedIn(slot,
                           QStringLiteral("Client Disconnected - Login Time Out ") + QString::number(waited / 1000));
        }
    });
}

void Connections::closeConnection(Port port, int index, bool whenSent) {
    TcpSocket* s = index > 0 ? socket(port, index) : nullptr;
    if (!s) return;
    if (whenSent)
        s->closeWhenSent(kLastAnswersMostMs);
    else
        s->close();
}

void Connections::resetConnection(Port port, int index) {
    if (TcpSocket* s = index > 0 ? socket(port, index) : nullptr) {
        ctx_.sends.busyRule().forget(s);
        s->abort();
    }
}

// ---------------------------------------------------------------- menus

void Connections::mnuDisconnectAllClients_Click() {
    // Refusals still counted are told before the connections go.
    if (!refusals_.isEmpty()) endRefusals();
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
        for (int row = 0; row < ctx_.consoleProtocols.size(); ++row)
            closeConsoleConnections(row, QString::fromLatin1(ctx_.consoleProtocols.entry(row).info->closedByUserLine));
        array(ClientPort).resize(1);
        ctx_.model.ClientSlotCount = ctx_.model.ClientsConnected = 0;
        UpdateTotalConnections(ctx_);
    });
}

void Connections::mnuCloseLockedSockets_Click() {
    trap(ctx_.io.log, QStringLiteral("Locked Socket Error"), QStringLiteral("Serial/IP Error"), [&] {
        for (int slot = 1; slot <= ctx_.model.ClientSlotCount; ++slot) closeLocked(slot);
    });
}

void Connections::closeLockedSocket(int slot) {
    trap(ctx_.io.log, QStringLiteral("Locked Socket Error"), QStringLiteral("Serial/IP Error"),
         [&] { closeLocked(slot); });
}

void Connections::closeLocked(int slot) {
    ClientInfo& r = checkedAt(ctx_.model.ClientTable, slot);
    if (!r.Locked) return;
    if (TcpSocket* s = socket(ClientPort, slot); s && s->isConnected()) {
        QString peer = s->peerAddress();
        if (peer.isEmpty()) peer = QStringLiteral("Locked");
        ctx_.io.log.LogIPMessage(QStringLiteral("Client Disconnected - Locked"), peer);
        s->close();
    }
    r.Locked = false;
}

void LockClientSlot(ServerContext& ctx, int slot) {
    checkedAt(ctx.model.ClientTable, slot).Locked = true;
    CloseLockedSocketLater(ctx, slot);
}
