#include "server/output_queues.h"

#include <algorithm>

#include "platform/tcp_socket.h"
#include "server/server_context.h"

namespace {

// Progress is looked for this often while a queue holds bytes: a queue that
// stops moving is found busy at most this long after its deadline.
constexpr qint64 kLookEveryMs = kBusyAfterMs / 4;

// What the queue of s has moved so far: it grows when the kernel takes bytes
// from the queue and when the peer takes in bytes the kernel holds.
qint64 Progress(const TcpSocket& s) { return s.bytesSent() + s.bytesTakenByPeer(); }

// A socket with an unsent limit whose waiting bytes (queued, and held by the
// kernel for the peer) would all fit in its kernel send buffer is held back
// by the limit alone: without it the kernel would have taken them, so it is
// not stuck. The kernel counts about twice the bytes it holds.
bool HeldBackByItsLimitAlone(const TcpSocket& s) {
    if (s.unsentLimit() <= 0) return false;
    const qint64 waiting = s.queuedBytes() + s.bytesSent() - s.bytesTakenByPeer();
    return waiting <= s.kernelSendBuffer() / 2;
}

}  // namespace

OutputWatch::OutputWatch(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &OutputWatch::check);
}

void OutputWatch::watch(TcpSocket* socket, std::function<void(quint32 tag)> onBusy) {
    if (!socket || socket->queuedBytes() == 0 || watching(socket)) return;
    watchedSockets_[socket] = socket;
    entries_.push_back({socket, socket, Progress(*socket), ctx_.clock->nowMs(), std::move(onBusy)});
    if (!timer_.isActive()) arm();
}

bool OutputWatch::watching(const TcpSocket* socket) const {
    const auto it = watchedSockets_.find(socket);
    return it != watchedSockets_.end() && it->second == socket;
}

void OutputWatch::erased(const Entry& e) {
    const auto it = watchedSockets_.find(e.key);
    if (it != watchedSockets_.end() && (it->second.isNull() || it->second == e.socket)) watchedSockets_.erase(it);
}

void OutputWatch::forget(TcpSocket* socket) {
    if (watchedSockets_.erase(socket) == 0) return;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.socket == socket; }),
                   entries_.end());
    if (entries_.empty()) timer_.stop();
}

void OutputWatch::check() {
    const qint64 now = ctx_.clock->nowMs();
    std::vector<Entry> busy;
    for (auto it = entries_.begin(); it != entries_.end();) {
        TcpSocket* s = it->socket;
        if (!s || s->queuedBytes() == 0) {
            erased(*it);
            it = entries_.erase(it);
            continue;
        }
        if (const qint64 moved = Progress(*s); moved != it->sentSeen || HeldBackByItsLimitAlone(*s)) {
            it->sentSeen = moved;
            it->sinceMs = now;
        } else if (now - it->sinceMs >= kBusyAfterMs) {
            erased(*it);
            busy.push_back(std::move(*it));
            it = entries_.erase(it);
            continue;
        }
        ++it;
    }
    // The handlers may send, drop connections or watch sockets again.
    for (Entry& e : busy)
        if (e.socket && e.socket->queuedBytes() > 0) e.onBusy(e.socket->pendingTag());
    arm();
}

void OutputWatch::arm() {
    if (entries_.empty()) {
        timer_.stop();
        return;
    }
    const qint64 now = ctx_.clock->nowMs();
    qint64 next = kLookEveryMs;
    for (const Entry& e : entries_) next = std::min(next, e.sinceMs + kBusyAfterMs - now);
    timer_.start(static_cast<int>(std::clamp<qint64>(next, 0, kLookEveryMs)));
}
