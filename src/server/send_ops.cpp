#include "server/send_ops.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/gathered_sends.h"
#include "server/main_window_logic.h"
#include "server/busy_rule.h"
#include "server/server_view.h"
#include "server/switcher_link_writer.h"

namespace {

// What the busy lines say of the piece that stuck: the tag of each queued
// piece holds its first byte (bits 0-7) and its kind (bits 8-15).
enum class Piece : quint8 {
    ToOneFull,   // a full piece of a message to one client: "(S1)"
    ToOneFinal,  // its final piece: "(S2)"
    ToAllFull,   // a full piece of a message to all clients: "(1)"
    ToAllFinal,  // "(2)"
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
QList<qsizetype> PiecesOf(int packetSize, const QByteArray& message) {
    const qsizetype packet = static_cast<qsizetype>(packetSize) + 1;
    if (message.size() <= std::max<qsizetype>(packet, 1)) return {};
    return SendPieceSizes(message.size(), packetSize);
}

// Hands message in its pieces (PiecesOf; full pieces of the one kind, the
// last of the other) to write(data, size, tag, continuesMessage), which
// returns false when the connection is not connected or failed; notYetCut
// counts the bytes not yet handed over.
template <class Write>
bool WritePieces(const QByteArray& message, const QList<qsizetype>& pieces, Piece full, Piece final,
                 qsizetype& notYetCut, Write write) {
    notYetCut = message.size();
    if (pieces.isEmpty()) {
        if (!write(message.constData(), message.size(), PieceTag(message.isEmpty() ? '\0' : message[0], final), false))
            return false;
        notYetCut = 0;
        return true;
    }
    qsizetype offset = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const quint32 tag = PieceTag(message[offset], i + 1 < pieces.size() ? full : final);
        if (!write(message.constData() + offset, pieces[i], tag, i > 0)) return false;
        offset += pieces[i];
        notYetCut = message.size() - offset;
    }
    return true;
}

// Queues message on socket s in its pieces, written at once (or, held, with
// the socket's next flushQueued): what the kernel does not take waits in the
// queue.
bool QueuePieces(TcpSocket* s, const QByteArray& message, const QList<qsizetype>& pieces, Piece full, Piece final,
                 qsizetype& notYetCut, bool held = false) {
    if (!s) return false;
    return WritePieces(message, pieces, full, final, notYetCut,
                       [&](const char* data, qsizetype size, quint32 tag, bool continues) {
                           // The queue copies what it keeps.
                           const QByteArray piece = QByteArray::fromRawData(data, size);
                           return held ? s->appendQueued(piece, tag, continues) : s->writeQueued(piece, tag, continues);
                       });
}

// Why a queue made its connection busy, for the busy line.
QString PastItsCap(qint64 queued, qint64 cap) {
    return QString::number(queued) + QStringLiteral(" bytes waiting, more than the ") + QString::number(cap) +
           QStringLiteral(" a connection may hold");
}
QString NothingTaken(qint64 quietMs) {
    return QStringLiteral("the peer took nothing for ") + QString::number(quietMs) + QStringLiteral(" ms");
}

void FitSlots(GatheredSends& g, int last) {
    const auto size = static_cast<size_t>(std::max(last, 0)) + 1;
    if (g.following.size() < size) {
        g.following.resize(size, 0);
        g.followFrom.resize(size, 0);
        g.isTouched.resize(size, 0);
    }
}

// The share of the turn's messages to all that the follower of slot has not
// been given yet joins its queue (before a message of its own, or as it
// stops following), as live traffic; it follows on from their end.
void GiveShareSoFar(GatheredSends& g, int slot, TcpSocket& s) {
    qsizetype& from = g.followFrom[static_cast<size_t>(slot)];
    const qsizetype end = g.toAll ? g.toAll->size() : 0;
    if (from < end && s.appendShared(g.toAll, from, end)) s.markLive();
    from = end;
}

// Messages to all were written to s: what the kernel did not take is live
// traffic, and goes as far as the kernel's send buffer lets it, past the
// unsent limit and whatever waited before it (from the event loop, when the
// queue waits for room: TcpSocket::markLive).
bool SendLiveRest(TcpSocket& s) {
    if (s.queuedBytes() == 0) return true;
    s.markLive();
    return s.flushQueued();
}

// The slot's queue is written when the gathering ends (s: its socket).
void Touch(GatheredSends& g, int slot, const TcpSocket& s) {
    FitSlots(g, slot);
    char& touched = g.isTouched[static_cast<size_t>(slot)];
    if (touched) return;
    touched = 1;
    g.touched.push_back(slot);
    if (s.waitingForRoom()) ++g.touchedWaiting;
}

// Whether the client of record r gets the messages to all clients.
bool GetsMessagesToAll(const Settings& settings, const ClientInfo& r) {
    return r.InUse && !r.Locked && !r.RestoreMode && (r.Admitted || settings.PassThroughMode);
}

const QString kSwitcherSendError = QStringLiteral("Error Sending IP Message to Switcher");

}  // namespace

// A client whose queue stuck or passed its cap: log it, drop what it still
// waits for, release its slot and lock it so that it is not reused until the
// locked sockets are closed.
void Sends::DropBusyClient(int slot, quint32 tag, const QString& reason) {
    server_.model.LogNextReceive = true;
    const QString address = checkedAt(server_.model.ClientTable, slot).PeerAddress;
    server_.log.LogCondition(QStringLiteral("Socket Busy ") + FirstByteHex(tag),
                             QStringLiteral("IP Send Error ") + address, reason);
    server_.log.LogIPMessage(ConnectionLostLine(tag), address);
    if (TcpSocket* s = server_.connections ? server_.connections->clientSocket(slot) : nullptr) {
        s->discardQueue();
        busyRule_.forget(s);
    }
    // Nothing more of this turn goes to it.
    GatheredSends& g = gathered_;
    if (slot < static_cast<int>(g.following.size())) g.following[static_cast<size_t>(slot)] = 0;
    if (server_.connections) server_.connections->releaseAndLockClient(slot);
    server_.log.LogIPMessage(QStringLiteral("Data Struct Cleared"), address);
}

// After a message was queued for the client of slot: its cap, and its
// peer looked at more often while bytes wait.
void Sends::WatchClientQueue(int slot, TcpSocket* s) {
    if (s->queuedBytes() == 0) return;
    if (s->queuedBytes() > busyRule_.maxClientQueue) {
        DropBusyClient(slot, s->pendingTag(), PastItsCap(s->queuedBytes(), busyRule_.maxClientQueue));
        return;
    }
    // Followed already (from its accept): the rule keeps what it knows of
    // the peer.
    if (!busyRule_.queued(s)) FollowClient(slot, s);
}

void Sends::FollowClient(int slot, TcpSocket* s) {
    const quint64 serial = server_.model.ClientTable[static_cast<size_t>(slot)].ConnectionSerial;
    const auto onBusy = [this, slot, serial, s](quint32 tag, qint64 quietMs, QuietPeer verdict) {
        // Only while the slot still holds the connection this was queued for.
        if (slot >= static_cast<int>(server_.model.ClientTable.size())) return;
        const ClientInfo& r = server_.model.ClientTable[static_cast<size_t>(slot)];
        if (!r.InUse || r.Locked || r.ConnectionSerial != serial) return;
        if (!server_.connections || server_.connections->clientSocket(slot) != s) return;
        if (verdict == QuietPeer::Gone)
            server_.connections->clientGone(slot, quietMs);
        else
            DropBusyClient(slot, tag, NothingTaken(quietMs));
    };
    busyRule_.watch(s, BusyRule::Patience::SlowReader, onBusy);
}

// ---- gathering ----------------------------------------------------------

bool Sends::Gathering() const { return gathered_.depth > 0 && server_.connections; }

template <class Write>
void Sends::ForEachSlot(const std::vector<int>& list, Write write) {
    size_t next = 0;
    while (next < list.size())
        trap(server_.log, QStringLiteral("Error Sending Message to Single IP"), QStringLiteral("IP Send Error"), [&] {
            while (next < list.size()) write(list[next++]);
        });
}

// Writes the turn's messages to all to each follower and every queue the
// gathering touched, once each, and watches what the kernel did not take
// (its cap, then its deadline); then what it held for the switcher. A
// follower whose queue is empty is given its share in one write, straight
// from the shared buffer. Sends made meanwhile (none are expected) are
// written at once.
void Sends::WriteGathered() {
    GatheredSends& g = gathered_;
    std::vector<int> toWrite;
    toWrite.swap(g.touched);
    // A follower touched has the rest of its share queued before it is
    // written with the rest of its queue.
    for (int slot : toWrite) {
        const auto i = static_cast<size_t>(slot);
        g.isTouched[i] = 0;
        if (g.following[i] && server_.connections)
            if (TcpSocket* s = server_.connections->clientSocket(slot)) GiveShareSoFar(g, slot, *s);
    }
    g.toOne.reset();
    g.bytes = 0;
    g.touchedWaiting = 0;
    if (std::exchange(g.lampDue, false)) LightLamp(server_.lamps, server_.view, ServerView::ClientSendLamp);
    // What the writes cost is measured: the clients written (a queue that
    // waits for room is not) and the bytes the kernel took.
    WriteCost& cost = writeCost_;
    const qint64 startNs = cost.clockNs();
    qint64 calls = 0;
    qint64 bytes = 0;
    // One client's write (a system call unless it waits for room), counted
    // and its queue watched; a client that fails is passed over, its close
    // follows.
    const auto measured = [&](int slot, TcpSocket* s, bool writes, auto write) {
        const qint64 sentBefore = s->bytesSent();
        const bool ok = write();
        calls += writes ? 1 : 0;
        bytes += s->bytesSent() - sentBefore;
        if (ok) WatchClientQueue(slot, s);
    };
    const qsizetype allEnd = g.toAll ? g.toAll->size() : 0;
    if (allEnd > 0 && server_.connections) {
        // A follower whose queue holds bytes already (bulk for it to catch
        // up on, which the kernel takes before its share) is written after
        // those whose share goes straight out.
        std::vector<int> behind;
        const auto writeShare = [&](int slot, qsizetype begin, TcpSocket* s) {
            measured(slot, s, !s->waitingForRoom(),
                     [&] { return s->writeShared(g.toAll, begin, allEnd) && SendLiveRest(*s); });
        };
        ForEachSlot(g.followers, [&](int slot) {
            const auto i = static_cast<size_t>(slot);
            if (!g.following[i]) return;
            TcpSocket* s = g.followFrom[i] < allEnd ? server_.connections->clientSocket(slot) : nullptr;
            if (s && s->queuedBytes() > 0) {
                behind.push_back(slot);
                return;
            }
            const qsizetype begin = std::exchange(g.followFrom[i], 0);
            if (s) writeShare(slot, begin, s);
        });
        ForEachSlot(behind, [&](int slot) {
            const auto i = static_cast<size_t>(slot);
            const qsizetype begin = std::exchange(g.followFrom[i], 0);
            if (TcpSocket* s = server_.connections->clientSocket(slot)) writeShare(slot, begin, s);
        });
    }
    ForEachSlot(toWrite, [&](int slot) {
        TcpSocket* s = server_.connections ? server_.connections->clientSocket(slot) : nullptr;
        if (s) measured(slot, s, !s->waitingForRoom() && s->queuedBytes() > 0, [&] { return s->flushQueued(); });
    });
    if (calls > 0) cost.learn(calls, bytes, cost.clockNs() - startNs);
    // The buffer of the messages to all is used again when no queue holds a
    // part of it.
    if (g.toAll.use_count() > 1)
        g.toAll.reset();
    else if (g.toAll)
        g.toAll->clear();
    // The slot list keeps its room for the next turn.
    toWrite.clear();
    if (g.touched.empty()) g.touched.swap(toWrite);
    if (std::exchange(g.switcherDue, false)) WriteHeldSwitcherSends();
}

// The client send lamp: lit at once, or once when a gathering is written
// (a burst would otherwise light it for every message).
void Sends::LightClientSendLamp() {
    if (Gathering())
        gathered_.lampDue = true;
    else
        LightLamp(server_.lamps, server_.view, ServerView::ClientSendLamp);
}

// One message on its way to one client or to each of several: its pieces,
// worked out once, and while gathering where it is kept, once for all of
// them, among the turn's messages to one client (toOne): kept there when
// the first of them takes it.
struct Sends::MessageForEach {
    const QByteArray& message;
    QList<qsizetype> pieces;
    std::shared_ptr<SharedWrites> kept;  // null until kept
    qsizetype begin = 0;
    qsizetype end = 0;
};

void Sends::KeepOnce(MessageForEach& m) {
    if (m.kept) return;
    GatheredSends& g = gathered_;
    if (!g.toOne) g.toOne = std::make_shared<SharedWrites>();
    SharedWrites& one = *g.toOne;
    const qsizetype begin = one.size();
    qsizetype notYetCut = 0;
    WritePieces(m.message, m.pieces, Piece::ToOneFull, Piece::ToOneFinal, notYetCut,
                [&](const char* data, qsizetype size, quint32 tag, bool continues) {
                    one.append(data, size, tag, continues);
                    return true;
                });
    m.kept = g.toOne;
    m.begin = begin;
    m.end = one.size();
}

// A send to one client while gathering: queued behind what the client has
// been given this turn (a follower's share of the messages to all so far
// first); a follower goes on following them after it.
void Sends::GatherForClient(MessageForEach& m, int slot, TcpSocket* s) {
    GatheredSends& g = gathered_;
    if (!s->isConnected() || m.message.isEmpty()) return;
    KeepOnce(m);
    FitSlots(g, slot);
    if (g.following[static_cast<size_t>(slot)]) GiveShareSoFar(g, slot, *s);
    if (!s->appendShared(m.kept, m.begin, m.end)) return;
    Touch(g, slot, *s);
    if (!s->waitingForRoom()) g.bytes += m.message.size();
    if (s->queuedBytes() > busyRule_.maxClientQueue)
        DropBusyClient(slot, s->pendingTag(), PastItsCap(s->queuedBytes(), busyRule_.maxClientQueue));
}

// The whole message for the client of slot, whether or not it is admitted;
// nothing for a locked slot. A failure is logged and ends this slot's send
// alone.
void Sends::SendToSlot(MessageForEach& m, int slot) {
    trap(server_.log, QStringLiteral("Error Sending Message to Single IP"), QStringLiteral("IP Send Error"), [&] {
        server_.model.LogNextReceive = false;
        LightClientSendLamp();
        if (slot < 1) RaiseRuntimeError(kErrSubscript);
        const ClientInfo& record = checkedAt(server_.model.ClientTable, slot);
        // A locked slot's client has been dropped; nothing more goes to it.
        if (record.Locked || !server_.connections) return;
        TcpSocket* s = server_.connections->clientSocket(slot);
        if (Gathering()) {
            if (s) GatherForClient(m, slot, s);
            return;
        }
        qsizetype notYetCut = 0;
        if (!QueuePieces(s, m.message, m.pieces, Piece::ToOneFull, Piece::ToOneFinal, notYetCut)) return;
        WatchClientQueue(slot, s);
    });
}

// Which clients get a message to all now: those that do follow the turn's
// messages to all from this one on; those that no longer do have their share
// so far queued and stop following. The choice stands, from turn to turn,
// while no client flag changes.
void Sends::ChooseFollowers() {
    GatheredSends& g = gathered_;
    const int last = server_.model.ClientSlotCount;
    const GatheredSends::Roster now{RosterFlag::revision(), last, server_.model.ClientTable.size(),
                                    server_.model.settings.PassThroughMode};
    // No client flag changed since the last choice: it stands.
    if (g.chosen && g.chosenOn == now) return;
    FitSlots(g, last);
    const qsizetype end = g.toAll ? g.toAll->size() : 0;
    g.followers.clear();
    for (int slot = 1; slot < static_cast<int>(g.following.size()); ++slot) {
        const auto i = static_cast<size_t>(slot);
        const bool eligible =
            slot <= last && GetsMessagesToAll(server_.model.settings, checkedAt(server_.model.ClientTable, slot));
        char& following = g.following[i];
        if (eligible != static_cast<bool>(following)) {
            TcpSocket* s = server_.connections->clientSocket(slot);
            if (!eligible) {
                if (s) {
                    GiveShareSoFar(g, slot, *s);
                    Touch(g, slot, *s);
                }
                following = 0;
            } else if (s && s->isConnected()) {
                following = 1;
                g.followFrom[i] = end;
            }
        }
        if (following) g.followers.push_back(slot);
    }
    g.chosenOn = now;
    g.chosen = true;
}

// SendToAllClients while gathering: the clients that get it follow the
// turn's messages to all; it joins them, once.
void Sends::GatherForAll(const QByteArray& message, qsizetype& notYetCut) {
    GatheredSends& g = gathered_;
    if (!g.toAll) g.toAll = std::make_shared<SharedWrites>();
    ChooseFollowers();
    g.bytes += message.size() * static_cast<qint64>(g.followers.size());
    SharedWrites& all = *g.toAll;
    WritePieces(message, PiecesOf(server_.model.settings.PacketSize, message), Piece::ToAllFull, Piece::ToAllFinal,
                notYetCut, [&](const char* data, qsizetype size, quint32 tag, bool continues) {
                    all.append(data, size, tag, continues);
                    return true;
                });
}

// The switcher's queue stuck or passed its cap: the messages not yet
// started go (the one under way is finished, never cut short).
void Sends::SwitcherBusy(TcpSocket* s, quint32 tag, const QString& reason) {
    server_.log.LogCondition(QStringLiteral("Socket Busy ") + FirstByteHex(tag),
                             QStringLiteral("Switcher IP Send Error"), reason);
    s->dropUnstartedMessages();
    // The message under way may stay stuck: it is watched on.
    busyRule_.watch(s, BusyRule::Patience::ASecond, [this, s](quint32 next, qint64 quietMs, QuietPeer) {
        SwitcherBusy(s, next, NothingTaken(quietMs));
    });
}

void Sends::WatchSwitcherQueue(TcpSocket* s) {
    if (s->queuedBytes() == 0) return;
    if (s->queuedBytes() > busyRule_.maxSwitcherQueue) {
        SwitcherBusy(s, s->pendingTag(), PastItsCap(s->queuedBytes(), busyRule_.maxSwitcherQueue));
        return;
    }
    busyRule_.watch(s, BusyRule::Patience::ASecond,
                    [this, s](quint32 tag, qint64 quietMs, QuietPeer) { SwitcherBusy(s, tag, NothingTaken(quietMs)); });
}

void Sends::SendToSwitcherTcp(const QByteArray& message) {
    trap(server_.log, kSwitcherSendError, QStringLiteral("IP Send Error"), [&] {
        LightLamp(server_.lamps, server_.view, ServerView::SwitcherSendLamp);
        TcpSocket* s = server_.switcherLinkWriter ? server_.switcherLinkWriter->switcherSocket() : nullptr;
        GatheredSends& g = gathered_;
        const bool held = g.depth > 0 && g.holdsSwitcher;
        qsizetype notYetCut = 0;
        // Not connected (or failed): the send ends without a line.
        if (!QueuePieces(s, message, PiecesOf(server_.model.settings.PacketSize, message), Piece::ToSwitcher,
                         Piece::ToSwitcher, notYetCut, held))
            return;
        server_.switcherLinkWriter->messageSent(message);
        if (held)
            g.switcherDue = true;
        else
            WatchSwitcherQueue(s);
    });
}

// What a gathering held for the switcher, after the clients' writes.
void Sends::WriteHeldSwitcherSends() {
    trap(server_.log, kSwitcherSendError, QStringLiteral("IP Send Error"), [&] {
        TcpSocket* s = server_.switcherLinkWriter ? server_.switcherLinkWriter->switcherSocket() : nullptr;
        // A connection that failed drops its queue; its close follows.
        if (s && s->flushQueued()) WatchSwitcherQueue(s);
    });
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

Sends::Sends(const SendsServer& server) : server_(server), busyRule_(server.clock) {}

void Sends::SendToClient(const QByteArray& message, int slot) { SendToEach(message, std::span<const int>(&slot, 1)); }

size_t Sends::SendEach(std::span<MessageForEach> series, std::span<const int> recipients,
                       const std::function<bool()>& enough) {
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i > 0 && enough && enough()) return i;
        for (MessageForEach& m : series) SendToSlot(m, recipients[i]);
    }
    return recipients.size();
}

size_t Sends::SendToEach(const QByteArray& message, std::span<const int> recipients,
                         const std::function<bool()>& enough) {
    MessageForEach m{message, PiecesOf(server_.model.settings.PacketSize, message), nullptr, 0, 0};
    return SendEach(std::span<MessageForEach>(&m, 1), recipients, enough);
}

size_t Sends::SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                               const std::function<bool()>& enough) {
    std::vector<MessageForEach> series;
    series.reserve(messages.size());
    for (const QByteArray& message : messages)
        series.push_back({message, PiecesOf(server_.model.settings.PacketSize, message), nullptr, 0, 0});
    return SendEach(series, recipients, enough);
}

void Sends::SendToAllClients(const QByteArray& message) {
    qsizetype notYetCut = message.size();
    auto fail = [&](const RuntimeError& e) {
        server_.log.LogRuntimeError(QStringLiteral("Error Sending Message to all IP - ") + QString::number(notYetCut),
                                    QStringLiteral("IP Send Error"), e);
    };
    try {
        LightClientSendLamp();
        server_.model.LogNextReceive = false;
        if (!server_.connections) return;
        if (Gathering()) {
            GatherForAll(message, notYetCut);
            notYetCut = 0;
            return;
        }
        const QList<qsizetype> pieces = PiecesOf(server_.model.settings.PacketSize, message);
        const int last = server_.model.ClientSlotCount;
        for (int slot = 1; slot <= last; ++slot) {
            const ClientInfo& r = checkedAt(server_.model.ClientTable, slot);
            TcpSocket* s = server_.connections->clientSocket(slot);
            if (!s || !s->isConnected() || !GetsMessagesToAll(server_.model.settings, r)) continue;
            // A client that fails is passed over; its close follows.
            if (QueuePieces(s, message, pieces, Piece::ToAllFull, Piece::ToAllFinal, notYetCut) && SendLiveRest(*s))
                WatchClientQueue(slot, s);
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

void Sends::SendToSwitcher(const QByteArray& message) {
    if (server_.switcherLinkWriter && !server_.switcherLinkWriter->peerTakesSends()) return;
    if (server_.model.settings.SwitcherLinkIsIP == 1) {
        SendToSwitcherTcp(message);
        return;
    }
    trap(server_.log, QStringLiteral("Error Sending Message to serial port"), QStringLiteral("Serial Message Error"),
         [&] {
             SwitcherLinkWriter* link = server_.switcherLinkWriter;
             if (!link || !link->serialPortOpen()) return;
             LightLamp(server_.lamps, server_.view, ServerView::SwitcherSendLamp);
             const QList<qsizetype> pieces = SendPieceSizes(message.size(), server_.model.settings.PacketSize);
             qsizetype offset = 0;
             for (qsizetype size : pieces) {
                 link->serialOutput(message.mid(offset, size));
                 offset += size;
             }
             link->messageSent(message);
         });
}

bool Sends::BeginGathering(bool holdSwitcher) {
    if (gathered_.depth++ > 0) return false;
    return std::exchange(gathered_.holdsSwitcher, holdSwitcher);
}

void Sends::EndGathering(bool holdBefore) {
    if (gathered_.depth <= 0 || --gathered_.depth > 0) return;
    WriteGathered();
    gathered_.holdsSwitcher = holdBefore;
}

GatheredClientSends::GatheredClientSends(Sends& sends, bool holdSwitcher)
    : sends_(sends), holdBefore_(sends_.BeginGathering(holdSwitcher)) {}

GatheredClientSends::~GatheredClientSends() { sends_.EndGathering(holdBefore_); }

qint64 Sends::GatheredWriteNs() const {
    const GatheredSends& g = gathered_;
    const qint64 followers = g.toAll && !g.toAll->isEmpty() ? static_cast<qint64>(g.followers.size()) : 0;
    return writeCost_.estimateNs(followers + static_cast<qint64>(g.touched.size()) - g.touchedWaiting, g.bytes);
}

namespace {

// How far one measurement moves the estimate: a share of the way (in ratio)
// toward what it showed, which is taken as at most kMostOff times off.
constexpr double kLearnShare = 0.25;
constexpr double kMostOff = 8.0;

qint64 MonotonicNs() {
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.nsecsElapsed();
}

}  // namespace

WriteCost::WriteCost()
    : clockNs(&MonotonicNs),
      nsPerCall_(static_cast<double>(kGatheredWriteNs)),
      nsPerByte_(1000.0 / static_cast<double>(kGatheredBytesPerUs)) {}

qint64 WriteCost::estimateNs(qint64 calls, qint64 bytes) const {
    return std::llround(nsPerCall_ * static_cast<double>(std::max<qint64>(calls, 0)) +
                        nsPerByte_ * static_cast<double>(std::max<qint64>(bytes, 0)));
}

void WriteCost::learn(qint64 calls, qint64 bytes, qint64 ns) {
    const double forCalls = nsPerCall_ * static_cast<double>(std::max<qint64>(calls, 0));
    const double forBytes = nsPerByte_ * static_cast<double>(std::max<qint64>(bytes, 0));
    const double expected = forCalls + forBytes;
    if (expected <= 0 || ns <= 0) return;
    const double off = std::clamp(static_cast<double>(ns) / expected, 1 / kMostOff, kMostOff);
    nsPerCall_ *= std::pow(off, kLearnShare * forCalls / expected);
    nsPerByte_ *= std::pow(off, kLearnShare * forBytes / expected);
}

int Sends::SuspendGathering() {
    const int depth = gathered_.depth;
    if (depth > 0) {
        gathered_.depth = 0;
        WriteGathered();
    }
    return depth;
}

void Sends::ResumeGathering(int depth) { gathered_.depth = depth; }
