#include "server/busy_rule.h"

#include <algorithm>
#include <utility>

#include "platform/tcp_socket.h"

PeerJudge::PeerJudge(qint64 nowMs, const TcpSocket::PeerState& peer)
    : taken_(peer.taken), spellFrom_(0), owedFromMs_(nowMs) {}

qint64 PeerJudge::allowedClosedMs(const PeerLimits& limits) const {
    if (limits.slowestReaderBytesPerSecond <= 0) return limits.busyAfterMs;
    const qint64 held = std::min(std::max(largestSpell_, taken_ - spellFrom_), limits.mostHeldBytes);
    return limits.busyAfterMs + held * 1000 / limits.slowestReaderBytesPerSecond;
}

QuietPeer PeerJudge::look(qint64 nowMs, const TcpSocket::PeerState& peer, qint64 owed, const PeerLimits& limits) {
    quietMs_ = 0;
    const qint64 takenBefore = std::exchange(taken_, peer.taken);
    const bool progressed = taken_ != takenBefore;
    const bool owes = owed > 0;
    // The time it owes an acknowledgement of new data runs from its last
    // progress, or from the oldest send since it owed nothing (no earlier
    // than the kernel's latest send: a look comes later than the send).
    if (!owes || progressed)
        owedFromMs_ = nowMs;
    else if (!owed_)
        owedFromMs_ = std::max(owedFromMs_, nowMs - peer.sinceDataSentMs);
    owed_ = owes;

    // New data acknowledged: its window was open since the last look.
    const bool closed = owes && peer.windowClosed;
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
        // Closed, by its own word, from then until its latest answer.
        const qint64 saidClosedMs = nowMs - peer.sinceAckMs - closedAtMs_;
        if (saidClosedMs >= allowedClosedMs(limits)) {
            quietMs_ = saidClosedMs;
            return QuietPeer::Busy;
        }
    }
    // Nothing new acknowledged for the bound, and no word of a closed
    // window within it: neither its data, nor its answers to the kernel's
    // tries, reach the server.
    const bool saysClosed = closed && peer.sinceAckMs < limits.peerGoneAfterMs;
    if (owes && !saysClosed && nowMs - owedFromMs_ >= limits.peerGoneAfterMs) {
        quietMs_ = nowMs - owedFromMs_;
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

void BusyRule::watch(TcpSocket* socket, Patience patience, OnBusy onBusy) {
    if (!socket) return;
    if (watching(socket)) {
        if (patience == Patience::SlowReader) queued(socket);
        return;
    }
    if (patience == Patience::ASecond && socket->queuedBytes() == 0) return;
    const qint64 now = clock_->nowMs();
    const TcpSocket::PeerState peer = socket->peerState();
    if (patience == Patience::SlowReader && (nextSlowLookMs_ <= now || !timer_.isActive()))
        nextSlowLookMs_ = now + slowLookEveryMs();
    entries_.insert_or_assign(socket, Entry{socket, patience, std::move(onBusy), PeerJudge(now, peer),
                                            socket->bytesSent() + peer.taken, now});
    if (!timer_.isActive() || socket->queuedBytes() > 0) arm();
}

bool BusyRule::queued(const TcpSocket* socket) {
    if (!watching(socket)) return false;
    // Looked at within a quarter of the rule's second from now.
    if (socket->queuedBytes() > 0 && !(timer_.isActive() && timer_.interval() <= lookEveryMs()))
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
        const bool slowReader = e.patience == Patience::SlowReader;
        // A client is followed while it is connected; the switcher while its
        // queue holds bytes.
        if (!s || !s->isConnected() || (!slowReader && s->queuedBytes() == 0)) {
            it = entries_.erase(it);
            continue;
        }
        if (slowReader && s->queuedBytes() == 0 && !slowLook) {
            ++it;
            continue;
        }
        const TcpSocket::PeerState peer = s->peerState();
        // The peer took everything the kernel was given: what waits, waits
        // for the server's own turn to write (its loop held elsewhere).
        const qint64 owed = std::max<qint64>(s->bytesSent() - peer.taken, 0);
        QuietPeer verdict = QuietPeer::Reading;
        qint64 quietMs = 0;
        if (slowReader) {
            verdict = e.judge.look(now, peer, owed, limits);
            quietMs = e.judge.quietMs();
            // The busy lines name the piece that stuck: a client is busy
            // while its queue holds one.
            if (verdict == QuietPeer::Busy && s->queuedBytes() == 0) verdict = QuietPeer::Reading;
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

// Sockets with bytes queued are looked at a few times a second: a queue
// that stops moving is found busy at most a quarter of the shortest
// deadline after it. The clients with nothing queued are looked at
// together, now and then.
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
        else if (s->queuedBytes() > 0)
            next = std::min(next, lookEvery);
    }
    next = std::clamp<qint64>(next, 0, std::max(lookEvery, slowLookEveryMs()));
    timer_.start(static_cast<int>(next));
}
