// A TcpSocket's output queue and writes: writes at once, queued and shared
// writes, the live mark, the unsent limit and the send buffer.
#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

#include "platform/send_queue.h"
#include "platform/tcp_calls.h"
#include "platform/tcp_socket.h"
#include "platform/tcp_socket_impl.h"

// ---- the inside: the queue and writes ------------------------------------

void TcpSocketImpl::setWriteInterest(bool write) {
    // Read interest is passed on as it stands and the hang-up watch is worked out afresh, so only
    // the wait for room changes.
    if (mode == Mode::Connected) setInterest(wantRead, write, watchHangUp());
}

// Sizes of 0 or less are not written, which leaves the descriptor's present setting alone; with no
// descriptor open the values just stay in their fields.
void TcpSocketImpl::applySendBuffer() {
    if (fd >= 0 && sendBufferSize > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
    if (fd >= 0 && unsentLimit > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
    // The plain limit now stands in place of any lifted one. Forgetting the lift lets
    // liveHeldBack() turn true again, so the next flush lifts the limit anew for live bytes still
    // waiting.
    liftedTo = 0;
}

void TcpSocketImpl::setKernelLimit(int bytes) {
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

void TcpSocketImpl::dropQueue() {
    queue.clear();
    // Nothing is left beyond sent, so no byte counts as live any more; a stale mark would have the
    // next flush lift the limit for bytes that are gone.
    liveEnd = sent;
    // The limit is written back only if a lift was in force, which spares a system call on the
    // ordinary path.
    if (std::exchange(liftedTo, 0) > 0) setKernelLimit(unsentLimit);
    untried = false;
    setWriteInterest(false);
}

bool TcpSocketImpl::canQueue() {
    const bool open = mode == Mode::Connected && !closing;
    // A connection that is closing once sent gives EPIPE, no connection at all ENOTCONN; success
    // clears the last error.
    q->lastError_ = open ? 0 : (mode == Mode::Connected ? EPIPE : ENOTCONN);
    return open;
}

qint64 TcpSocketImpl::sendNow(const char* data, qsizetype size) {
    qint64 done = 0;
    while (done < size) {
        iovec one{const_cast<char*>(data + done), static_cast<size_t>(size - done)};
        const qint64 n = sendVector(&one, 1);
        if (n < 0) return -1;
        // No room now: the caller learns the shorter count and queues the rest.
        if (n == 0) break;
        done += n;
    }
    sent += done;
    return done;
}

// MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a SIGPIPE that could end
// the process, and MSG_DONTWAIT keeps a full send buffer from blocking the event loop.
qint64 TcpSocketImpl::sendVector(const iovec* iov, size_t count) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = count;
    ssize_t n;
    do {
        // One buffer (the common case: a message to every client) goes
        // by send(), which spares the kernel reading the vector.
        n = count == 1 ? ::send(fd, iov->iov_base, iov->iov_len, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    q->lastError_ = errno;
    noteBreak(errno);
    return -1;
}

bool TcpSocketImpl::flushQueue() {
    untried = false;
    // Lifted before the send, so that this very send can already hand over the live bytes.
    if (liveHeldBack()) liftForLive();
    const qint64 n = queue.send([this](const iovec* pieces, size_t count) { return sendVector(pieces, count); });
    if (n < 0) {
        dropQueue();
        // With closing set, a hard error ends the wait for the queue to empty, so the socket
        // closes here too.
        if (closing) reset();
        return false;
    }
    sent += n;
    // The live bytes are taken: the limit holds again.
    if (liftedTo > 0 && sent >= liftedTo) {
        liftedTo = 0;
        setKernelLimit(unsentLimit);
    }
    if (queue.isEmpty()) {
        if (closing) {
            reset();
            return true;
        }
        setWriteInterest(false);
        return true;
    }
    setWriteInterest(true);
    return true;
}

// With a limit of 16384, sent at 100000 and liveEnd at 150000, the kernel's limit becomes 16384 +
// 50000 = 66384. The sum is made in 64 bits and capped at INT_MAX, since the option takes an int.
// flushQueue() puts the plain limit back once sent reaches 150000.
void TcpSocketImpl::liftForLive() {
    setKernelLimit(static_cast<int>(std::min<qint64>(qint64{unsentLimit} + (liveEnd - sent), INT_MAX)));
    liftedTo = liveEnd;
}

template <class QueueFrom>
bool TcpSocketImpl::sendOrQueue(const char* data, qsizetype size, QueueFrom queueFrom) {
    // Only an empty queue lets data go straight out; otherwise it would overtake bytes queued
    // earlier. If the kernel takes 600 of 1000 bytes, queueFrom(600) queues the last 400 and the
    // ready set is asked for room.
    if (queue.isEmpty()) {
        const qint64 taken = sendNow(data, size);
        if (taken < 0) {
            dropQueue();
            return false;
        }
        if (taken == size) return true;
        queueFrom(taken);
        setWriteInterest(true);
        return true;
    }
    queueFrom(0);
    // Queued bytes that were never tried go now, with this write.
    if (!waitingForRoom()) return flushQueue();
    return true;
}

bool TcpSocketImpl::queueWrite(const QByteArray& data, quint32 tag, bool continuesMessage) {
    return sendOrQueue(data.constData(), data.size(), [&](qint64 taken) {
        // Once some bytes have gone, the remainder is marked as a continuation even if the caller
        // began a new message with this write.
        queue.append(data.constData() + taken, data.size() - taken, tag, continuesMessage || taken > 0);
    });
}

bool TcpSocketImpl::queueShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    // taken counts from begin, while the queue wants positions in the shared buffer: for the range
    // 200 to 1200 with 600 taken, 800 to 1200 is queued.
    return sendOrQueue(shared->data() + begin, end - begin,
                       [&](qint64 taken) { queue.appendShared(shared, begin + taken, end); });
}

void TcpSocketImpl::onWritable() {
    SocketHandlerScope guard(q, dispatchDepth);
    if (mode != Mode::Connected) return;
    // The result can be ignored: after a hard error flushQueue() has already dropped the queue and
    // the error is noted.
    flushQueue();
}

// ---- the socket ----------------------------------------------------------

qint64 TcpSocket::write(const QByteArray& data) {
    // This write never queues: the caller keeps whatever lies beyond the returned count.
    if (d->mode != TcpSocketImpl::Mode::Connected) {
        lastError_ = ENOTCONN;
        return -1;
    }
    lastError_ = 0;
    if (data.isEmpty()) return 0;
    ssize_t n;
    do {
        n = ::send(d->fd, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        d->sent += n;
        return n;
    }
    // A full send buffer is told apart from a hard error by kWouldBlock, where sendVector()
    // reports it as 0 bytes taken.
    lastError_ = (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : errno;
    return -1;
}

bool TcpSocket::writeQueued(const QByteArray& data, quint32 tag, bool continuesMessage) {
    // Checked before the empty case, so even an empty write fails on a socket that takes none.
    if (!d->canQueue()) return false;
    if (data.isEmpty()) return true;
    return d->queueWrite(data, tag, continuesMessage);
}

// Nothing is sent here: the bytes wait for flushQueued(), a later queued write or a report of
// room, so several pieces can leave in one flush.
bool TcpSocket::appendQueued(const QByteArray& data, quint32 tag, bool continuesMessage) {
    if (!d->canQueue()) return false;
    if (data.isEmpty()) return true;
    d->queue.append(data.constData(), data.size(), tag, continuesMessage);
    d->untried = true;
    return true;
}

bool TcpSocket::appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    if (!d->canQueue()) return false;
    if (!shared || begin >= end) return true;
    d->queue.appendShared(shared, begin, end);
    d->untried = true;
    return true;
}

bool TcpSocket::writeShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    if (!d->canQueue()) return false;
    if (!shared || begin >= end) return true;
    return d->queueShared(shared, begin, end);
}

// The mark is a position in the stream, not a length: with 5000 bytes sent and 300 queued it is
// 5300, and bytes appended later lie beyond it. The limit itself is lifted at a later flush.
void TcpSocket::markLive() { d->liveEnd = d->sent + d->queue.size(); }

bool TcpSocket::flushQueued() {
    // Without a connection there is nothing to flush, which is not reported as a hard error.
    if (d->mode != TcpSocketImpl::Mode::Connected) return true;
    // Waiting for room: it goes when the ready set reports some. Live bytes
    // held back by the unsent limit have it lifted for them now, so that the
    // ready set finds room for them; it sends them with the rest of the
    // queue, within its turn's budget for sending.
    if (d->waitingForRoom()) {
        if (d->liveHeldBack()) d->liftForLive();
        d->untried = false;
        return true;
    }
    return d->flushQueue();
}

qint64 TcpSocket::queuedBytes() const { return d->queue.size(); }

quint32 TcpSocket::pendingTag() const { return d->queue.pendingTag(); }

qint64 TcpSocket::bytesSent() const { return d->sent; }

void TcpSocket::dropUnstartedMessages() {
    // If the queue ends up empty, dropQueue() also ends the wait for room and any lifted limit;
    // while a begun message remains, the wait stays so that its rest can go.
    if (d->queue.dropUnstartedMessages() && d->queue.isEmpty()) d->dropQueue();
}

void TcpSocket::discardQueue() { d->dropQueue(); }

bool TcpSocket::waitingForRoom() const { return d->waitingForRoom(); }

void TcpSocket::setUnsentLimit(int bytes) {
    d->unsentLimit = std::max(bytes, 0);
    // No limit: the kernel's own default, which holds none.
    const int none = -1;
    // applySendBuffer() skips a limit of 0, so a limit set earlier has to be taken off the
    // descriptor here.
    if (d->unsentLimit == 0 && d->fd >= 0) ::setsockopt(d->fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &none, sizeof none);
    d->applySendBuffer();
}

void TcpSocket::setSendBufferSize(int bytes) {
    d->sendBufferSize = bytes;
    // This writes the unsent limit again as well, which ends a lift in force.
    d->applySendBuffer();
}
