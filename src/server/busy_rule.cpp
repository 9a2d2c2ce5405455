#include "server/busy_rule.h"

#include <algorithm>
#include <utility>

#include "platform/tcp_socket.h"

PeerJudge::PeerJudge(const TcpSocket::PeerState& peer) : taken_(peer.taken), spellFrom_(0) {}

qint64 PeerJudge::allowedClosedMs(const PeerLimits& limits) const {
    if (limits.slowestReaderBytesPerSecond <= 0) return limits.busyAfterMs;
    const qint64 held = std::min(std::max(largestSpell_, taken_ - spellFrom_), limits.mostHeldBytes);
    return limits.busyAfterMs + held * 1000 / limits.slowestReaderBytesPerSecond;
}

QuietPeer PeerJudge::look(qint64 nowMs, const TcpSocket::PeerState& peer, qint64 owed, const PeerLimits& limits) {
    quietMs_ = 0;
    const qint64 takenBefore = std::exchange(taken_, peer.taken);
    const bool progressed = taken_ != takenBefore;

    // New data acknowledged, or a window the kernel saw open: it opened
    // since the last look.
    const bool closed = owed > 0 && peer.windowClosed;
    if (closedAtMs_ >= 0 && (progressed || !closed)) {
        closedAtMs_ = -1;
        spellFrom_ = takenBefore;
    }
    if (closed) {
        if (closedAtMs_ < 0) {
            // It closed after the kernel last sent it data (probes carry
            // none); what it took since its window last opened is a spell.
            closedAtMs_ = nowMs - peer.sinceDataSentMs;
            largestSpell_ = std::max(largestSpell_, taken_ - spellFrom_);
        }
        // Closed until now: the kernel keeps the window the peer last told,
        // and a probe unanswered tells nothing. Past its allowance, the
        // peer's own word that it is still closed (its latest answer) ends
        // it at once; without that word it is given the time for the
        // kernel's next probe to find an opening whose word was lost.
        const qint64 allowed = allowedClosedMs(limits);
        const qint64 closedMs = nowMs - closedAtMs_;
        const qint64 saidClosedMs = closedMs - peer.sinceAckMs;
        if (saidClosedMs >= allowed || closedMs >= allowed + limits.unheardOpeningMs) {
            quietMs_ = closedMs;
            return QuietPeer::Busy;
        }
    }
    // Nothing of it heard for the bound: no byte, and no acknowledgement
    // (of data, a probe or a keep-alive; a window update is one).
    const qint64 heardAgoMs = std::min(peer.sinceAckMs, peer.sinceDataReceivedMs);
    if (heardAgoMs >= limits.peerGoneAfterMs) {
        quietMs_ = heardAgoMs;
        return QuietPeer::Gone;
    }
    return QuietPeer::Reading;
}

BusyRule::BusyRule(Clock* const& clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BusyRule::check);
}

qint64 BusyRule::lookEveryMs() const { return std::max<qint64>(limits.busyAfterMs / 4, 1); }

qint64 BusyRule::slowLookEveryMs() const { return std::max<qint64>(limits.peerGoneAfterMs / kGoneLooksPerBound, 1); }

bool BusyRule::pressing(const Entry& e) {
    return e.socket && (e.socket->queuedBytes() > 0 || (e.patience == Patience::Console && e.pressing));
}

void BusyRule::watch(TcpSocket* socket, Patience patience, OnBusy onBusy) {
    if (!socket) return;
    const bool followed = patience != Patience::ASecond;
    if (watching(socket)) {
        if (followed) queued(socket);
        return;
    }
    if (!followed && socket->queuedBytes() == 0) return;
    const qint64 now = clock_->nowMs();
    const TcpSocket::PeerState peer = socket->peerState();
    if (followed && (nextSlowLookMs_ <= now || !timer_.isActive())) nextSlowLookMs_ = now + slowLookEveryMs();
    entries_.insert_or_assign(
        socket, Entry{socket, patience, std::move(onBusy), PeerJudge(peer), socket->bytesSent() + peer.taken, now});
    if (!timer_.isActive() || socket->queuedBytes() > 0) arm();
}

bool BusyRule::queued(const TcpSocket* socket) {
    if (!watching(socket)) return false;
    Entry& e = entries_.find(socket)->second;
    if (e.patience == Patience::Console) e.pressing = true;
    // Looked at within a quarter of the rule's second from now.
    if (pressing(e) && !(timer_.isActive() && timer_.interval() <= lookEveryMs()))
        timer_.start(static_cast<int>(lookEveryMs()));
    return true;
}

bool BusyRule::watching(const TcpSocket* socket) const {
    const auto it = entries_.find(socket);
    return it != entries_.end() && it->second.socket == socket;
}

void BusyRule::forget(TcpSocket* socket) {
    if (!watching(socket)) return;
    entries_.erase(socket);
    if (entries_.empty()) timer_.stop();
}

void BusyRule::check() {
    const qint64 now = clock_->nowMs();
    const bool slowLook = now >= nextSlowLookMs_;
    if (slowLook) nextSlowLookMs_ = now + slowLookEveryMs();
    struct Fired {
        OnBusy onBusy;
        QPointer<TcpSocket> socket;
        qint64 quietMs;
        QuietPeer verdict;
    };
    std::vector<Fired> fired;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        TcpSocket* s = e.socket;
        const bool followed = e.patience != Patience::ASecond;
        // A client or a console is followed while it is connected; the
        // switcher while its queue holds bytes.
        if (!s || !s->isConnected() || (!followed && s->queuedBytes() == 0)) {
            it = entries_.erase(it);
            continue;
        }
        if (followed && !pressing(e) && !slowLook) {
            ++it;
            continue;
        }
        const TcpSocket::PeerState peer = s->peerState();
        // The peer took everything the kernel was given: what waits, waits
        // for the server's own turn to write (its loop held elsewhere).
        const qint64 owed = std::max<qint64>(s->bytesSent() - peer.taken, 0);
        QuietPeer verdict = QuietPeer::Reading;
        qint64 quietMs = 0;
        if (followed) {
            verdict = e.judge.look(now, peer, owed, limits);
            quietMs = e.judge.quietMs();
            // The busy lines name the piece that stuck: a client is busy
            // while its queue holds one. A console's line names none.
            if (e.patience == Patience::SlowReader && verdict == QuietPeer::Busy && s->queuedBytes() == 0)
                verdict = QuietPeer::Reading;
            // A console is looked at often while its kernel holds bytes for
            // it (its window may close on them).
            e.pressing = owed > 0;
        } else if (const qint64 moved = s->bytesSent() + peer.taken; moved != e.progressSeen || owed == 0) {
            e.progressSeen = moved;
            e.sinceMs = now;
        } else if (now - e.sinceMs >= limits.busyAfterMs) {
            verdict = QuietPeer::Busy;
            quietMs = now - e.sinceMs;
        }
        if (verdict != QuietPeer::Reading) {
            fired.push_back({std::move(e.onBusy), e.socket, quietMs, verdict});
            it = entries_.erase(it);
            continue;
        }
        ++it;
    }
    // The handlers may send, drop connections or watch sockets again.
    for (Fired& f : fired)
        if (TcpSocket* s = f.socket; s && s->isConnected()) f.onBusy(s->pendingTag(), f.quietMs, f.verdict);
    arm();
}

// Sockets with bytes waiting are looked at a few times a second: a queue
// that stops moving is found busy at most a quarter of the shortest
// deadline after it. The clients and consoles with nothing waiting are
// looked at together, now and then.
void BusyRule::arm() {
    if (entries_.empty()) {
        timer_.stop();
        return;
    }
    const qint64 now = clock_->nowMs();
    const qint64 lookEvery = lookEveryMs();
    qint64 next = nextSlowLookMs_ - now;
    for (const auto& [key, e] : entries_) {
        const TcpSocket* s = e.socket;
        if (!s || !s->isConnected()) {
            next = 0;
            break;
        }
        if (e.patience == Patience::ASecond)
            next = std::min(next, e.sinceMs + limits.busyAfterMs - now);
        else if (pressing(e))
            next = std::min(next, lookEvery);
    }
    next = std::clamp<qint64>(next, 0, std::max(lookEvery, slowLookEveryMs()));
    timer_.start(static_cast<int>(next));
}
