#include "server/busy_rule.h"

#include <algorithm>

#include "platform/tcp_socket.h"

namespace {

// What counts as a sign the peer is moving. A client's is what its side
// acknowledged: what the kernel takes from the queue is no sign, since its
// send buffer (grown to megabytes on loopback, and taken up to its end by a
// live message) fills whether the peer reads or not. The switcher's is also
// what the kernel takes (it takes its bytes at once or has a fault).
qint64 Progress(BusyRule::Patience patience, const TcpSocket& socket, const TcpSocket::PeerState& peer) {
    return patience == BusyRule::Patience::SlowReader ? peer.taken : socket.bytesSent() + peer.taken;
}

}  // namespace

QuietPeer JudgeQuietPeer(const TcpSocket::PeerState& peer, qint64 quietMs, qint64 goneAfterMs) {
    // Nothing answered for the bound while bytes waited: neither data, nor
    // a probe of a closed window, nor a segment sent again. (Before the
    // queue waited there may have been nothing to answer.)
    if (std::min(peer.sinceAckMs, quietMs) >= goneAfterMs) return QuietPeer::Gone;
    // Segments wait for their acknowledgement in an open window: lost on the
    // way (the kernel sends them again, backing off, and nothing has
    // answered the latest; or the peer told it has later ones) or still
    // under way. A reader that stopped acknowledges what it was sent and
    // closes its window, or, its kernel out of memory for more, answers each
    // segment sent again and keeps none: that is no loss. TCP's recovery has
    // the bound to run its course.
    const bool lostOnTheWay = peer.sinceAckMs > peer.sinceDataSentMs || peer.sacked > 0;
    if (peer.unacked > 0 && !peer.windowClosed && lostOnTheWay && quietMs < goneAfterMs) return QuietPeer::Recovering;
    return QuietPeer::Busy;
}

BusyRule::BusyRule(Clock* const& clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BusyRule::check);
}

void BusyRule::watch(TcpSocket* socket, Patience patience, OnBusy onBusy) {
    if (!socket || socket->queuedBytes() == 0 || watching(socket)) return;
    watchedSockets_[socket] = socket;
    const TcpSocket::PeerState peer = socket->peerState();
    qint64 since = clock_->nowMs();
    // A reader whose window closed while its queue was empty (the kernel
    // holding what waited) has been quiet since the kernel last sent it
    // anything.
    if (patience == Patience::SlowReader) since -= peer.sinceDataSentMs;
    // What it took before it is watched counts as its first spell (it may
    // hold all of it).
    entries_.push_back({socket, socket, Progress(patience, *socket, peer), peer.taken, 0, 0, since, busyAfterMs, false,
                        false, patience, std::move(onBusy)});
    if (!timer_.isActive()) arm();
}

bool BusyRule::watching(const TcpSocket* socket) const {
    const auto it = watchedSockets_.find(socket);
    return it != watchedSockets_.end() && it->second == socket;
}

void BusyRule::erased(const Entry& e) {
    const auto it = watchedSockets_.find(e.key);
    if (it != watchedSockets_.end() && (it->second.isNull() || it->second == e.socket)) watchedSockets_.erase(it);
}

void BusyRule::forget(TcpSocket* socket) {
    if (watchedSockets_.erase(socket) == 0) return;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.socket == socket; }),
                   entries_.end());
    if (entries_.empty()) timer_.stop();
}

qint64 BusyRule::allowedQuietMs(const Entry& e, const TcpSocket::PeerState& peer) const {
    if (e.patience != Patience::SlowReader || !peer.answering || slowestReaderBytesPerSecond <= 0) return busyAfterMs;
    // It holds a full buffer, unread: what it took in its largest spell of
    // progress so far (its first one counts all it took before it was
    // watched), and the time the slowest reader needs for that.
    const qint64 held = std::min(std::max(e.largestSpell, e.takenSeen - e.spellFrom), mostHeldBytes);
    return busyAfterMs + held * 1000 / slowestReaderBytesPerSecond;
}

void BusyRule::check() {
    const qint64 now = clock_->nowMs();
    struct Busy {
        Entry entry;
        qint64 quietMs;
        QuietPeer verdict;
    };
    std::vector<Busy> busy;
    for (auto it = entries_.begin(); it != entries_.end();) {
        TcpSocket* s = it->socket;
        if (!s || s->queuedBytes() == 0) {
            erased(*it);
            it = entries_.erase(it);
            continue;
        }
        const TcpSocket::PeerState peer = s->peerState();
        // The peer took everything the kernel was given: the queue waits for
        // the server's own turn to write (its loop held elsewhere), which is
        // no fault of the peer.
        const bool waitsForTheServer = peer.taken >= s->bytesSent();
        if (const qint64 moved = Progress(it->patience, *s, peer); moved != it->progressSeen || waitsForTheServer) {
            // A quiet spell ended: what the peer takes from here is a new
            // spell.
            if (it->quiet) {
                it->largestSpell = std::max(it->largestSpell, it->takenSeen - it->spellFrom);
                it->spellFrom = it->takenSeen;
            }
            it->quiet = false;
            it->recovering = false;
            it->progressSeen = moved;
            it->takenSeen = peer.taken;
            it->sinceMs = now;
            it->allowedMs = busyAfterMs;
        } else {
            it->quiet = true;
            it->allowedMs = allowedQuietMs(*it, peer);
            if (const qint64 quietMs = now - it->sinceMs; quietMs >= it->allowedMs) {
                // A client's kernel tells a reader that stopped from a
                // network that recovers; the switcher is a device on a
                // link of its own.
                const QuietPeer verdict = it->patience == Patience::SlowReader
                                              ? JudgeQuietPeer(peer, quietMs, peerGoneAfterMs)
                                              : QuietPeer::Busy;
                it->recovering = verdict == QuietPeer::Recovering;
                if (!it->recovering) {
                    erased(*it);
                    busy.push_back({std::move(*it), quietMs, verdict});
                    it = entries_.erase(it);
                    continue;
                }
            }
        }
        ++it;
    }
    // The handlers may send, drop connections or watch sockets again.
    for (Busy& b : busy) {
        TcpSocket* s = b.entry.socket;
        if (s && s->queuedBytes() > 0) b.entry.onBusy(s->pendingTag(), b.quietMs, b.verdict);
    }
    arm();
}

// Progress is looked for a few times a second while a queue holds bytes: a
// queue that stops moving is found busy at most a quarter of the shortest
// deadline after it.
void BusyRule::arm() {
    if (entries_.empty()) {
        timer_.stop();
        return;
    }
    const qint64 now = clock_->nowMs();
    const qint64 lookEvery = std::max<qint64>(busyAfterMs / 4, 1);
    qint64 next = lookEvery;
    // A peer past its deadline whose kernel recovers is looked at again
    // at the usual pace.
    for (const Entry& e : entries_)
        if (!e.recovering) next = std::min(next, e.sinceMs + e.allowedMs - now);
    timer_.start(static_cast<int>(std::clamp<qint64>(next, 0, lookEvery)));
}
