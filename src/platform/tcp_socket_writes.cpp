// A TcpSocket's output queue and writes: writes at once, queued and shared
// writes, the live mark, the unsent limit and the send buffer.
#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/send_queue.h"
#include "platform/tcp_socket.h"
#include "platform/tcp_socket_impl.h"

qint64 TcpSocket::write(const QByteArray& data) {
    if (d->mode != Impl::Mode::Connected) {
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
    lastError_ = (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : errno;
    return -1;
}

bool TcpSocket::writeQueued(const QByteArray& data, quint32 tag, bool continuesMessage) {
    if (!d->canQueue()) return false;
    if (data.isEmpty()) return true;
    return d->queueWrite(data, tag, continuesMessage);
}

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

void TcpSocket::markLive() { d->liveEnd = d->sent + d->queue.size(); }

bool TcpSocket::flushQueued() {
    if (d->mode != Impl::Mode::Connected) return true;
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
    if (d->queue.dropUnstartedMessages() && d->queue.isEmpty()) d->dropQueue();
}

void TcpSocket::discardQueue() { d->dropQueue(); }

bool TcpSocket::waitingForRoom() const { return d->waitingForRoom(); }

void TcpSocket::setUnsentLimit(int bytes) {
    d->unsentLimit = std::max(bytes, 0);
    // No limit: the kernel's own default, which holds none.
    const int none = -1;
    if (d->unsentLimit == 0 && d->fd >= 0) ::setsockopt(d->fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &none, sizeof none);
    d->applySendBuffer();
}

void TcpSocket::setSendBufferSize(int bytes) {
    d->sendBufferSize = bytes;
    d->applySendBuffer();
}
