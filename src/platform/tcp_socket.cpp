// A TcpSocket's life (accept, connect, close) and its reads; its output
// queue and writes are in tcp_socket_writes.cpp, what the kernel tells of
// the connection in tcp_socket_kernel.cpp.
#include "platform/tcp_socket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "base/runtime_error.h"
#include "platform/ready_set.h"
#include "platform/tcp_calls.h"
#include "platform/tcp_socket_impl.h"

namespace {

// Largest single read; the kernel never announces more than its receive
// buffer, and a caller's size must not turn into an unbounded allocation.
constexpr qint64 kMaxRead = 1 << 20;

}  // namespace

// ---- the inside: life and reads ----------------------------------------

bool TcpSocketImpl::holdReadySet() {
    if (!readySet) readySet = ReadySet::acquire();
    return readySet != nullptr;
}

void TcpSocketImpl::reset() {
    ++generation;
    DropSocketNotifier(connectNotifier, dispatchDepth);
    // Out of the set before the descriptor is closed (and maybe reused).
    setInterest(false, false, false);
    if (readySet) std::exchange(readySet, nullptr)->release();
    CloseDescriptor(fd);
    fd = -1;
    mode = Mode::Closed;
    peer.clear();
    dropQueue();
    sent = 0;
    liveEnd = 0;
    liftedTo = 0;
    arrived = QByteArray();
    readCalled = readHeld = readPaused = endOfStream = peerClosedSent = lost = closing = false;
    breakError = 0;
}

void TcpSocketImpl::setInterest(bool read, bool write, bool hangUp) {
    if (read == wantRead && write == wantWrite && hangUp == wantHangUp) return;
    wantRead = read;
    wantWrite = write;
    wantHangUp = hangUp;
    const uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u) | (hangUp ? EPOLLHUP : 0u);
    if ((events == 0 && readyId == 0) || !readySet) return;
    readySet->watch(fd, readyId, events, this);
}

void TcpSocketImpl::updateReadInterest() {
    if (mode == Mode::Connected) setInterest(!readPaused && !readHeld && !peerClosedSent, wantWrite, watchHangUp());
}

void TcpSocketImpl::onReady(uint32_t events) {
    const quint64 id = readyId;
    const quint64 gen = generation;
    QPointer<TcpSocket> alive(q);
    if (wantWrite && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        onWritable();
        if (!alive || generation != gen || readyId != id) return;
    }
    if (wantRead && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
        onReadable();
        return;
    }
    if (wantHangUp && (events & (EPOLLERR | EPOLLHUP))) onHangUp();
}

void TcpSocketImpl::disableCoalescing() {
    const int on = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TcpSocketImpl::cachePeer() {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET)
        peer = DottedQuad(sa);
    else
        peer.clear();
}

QSocketNotifier* TcpSocketImpl::makeNotifier(QSocketNotifier::Type type, void (TcpSocketImpl::*handler)()) {
    auto* n = new QSocketNotifier(fd, type);
    QObject::connect(n, &QSocketNotifier::activated, q, [this, handler] { (this->*handler)(); });
    return n;
}

void TcpSocketImpl::startReading() {
    mode = Mode::Connected;
    cachePeer();
    updateReadInterest();
}

int TcpSocketImpl::startConnect(const in_addr& remote, quint16 port, const in_addr& local, bool bindLocal,
                                bool& setupFailed) {
    setupFailed = true;
    if (!holdReadySet()) return errno;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    applySendBuffer();
    disableCoalescing();
    if (bindLocal) {
        sockaddr_in la{};
        la.sin_family = AF_INET;
        la.sin_addr = local;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0) {
            int err = errno;
            CloseDescriptor(fd);
            fd = -1;
            return err;
        }
    }
    setupFailed = false;
    sockaddr_in ra{};
    ra.sin_family = AF_INET;
    ra.sin_addr = remote;
    ra.sin_port = htons(port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ra), sizeof ra);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
        int err = errno;
        CloseDescriptor(fd);
        fd = -1;
        return err;
    }
    // Connected at once or in progress: either way the outcome is read
    // when the socket turns writable, from the event loop.
    mode = Mode::Connecting;
    connectNotifier = makeNotifier(QSocketNotifier::Write, &TcpSocketImpl::onConnectReady);
    return 0;
}

void TcpSocketImpl::onConnectReady() {
    SocketHandlerScope guard(q, dispatchDepth);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == EINPROGRESS || err == EALREADY) return;
    DropSocketNotifier(connectNotifier, dispatchDepth);
    if (err != 0) {
        q->lastError_ = err;
        reset();
        emit q->connectFailed(err);
        return;
    }
    startReading();
    emit q->connectCompleted();
}

void TcpSocketImpl::failLater(int err) {
    const quint64 gen = generation;
    QMetaObject::invokeMethod(
        q,
        [this, gen, err] {
            if (generation != gen) return;
            SocketHandlerScope guard(q, dispatchDepth);
            reset();
            q->lastError_ = err;
            emit q->connectFailed(err);
        },
        Qt::QueuedConnection);
}

void TcpSocketImpl::onReadable() {
    SocketHandlerScope guard(q, dispatchDepth);
    if (readPaused) return;
    if (peerClosedSent) {
        updateReadInterest();
        return;
    }
    if (arrived.isEmpty() && !endOfStream) {
        QByteArray buf(kReadAhead, Qt::Uninitialized);
        ssize_t n;
        do {
            n = ::recv(fd, buf.data(), static_cast<size_t>(buf.size()), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            buf.truncate(n);
            arrived = std::move(buf);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // nothing after all
        } else {
            endOfStream = true;  // the peer's close, or a broken connection
            if (n < 0) noteBreak(errno);
        }
    }
    if (!arrived.isEmpty()) {
        const quint64 gen = generation;
        readCalled = false;
        emit q->dataArrived(arrived.size());
        if (!guard.alive || generation != gen) return;
        if (!readCalled) {
            readHeld = true;
            updateReadInterest();
        }
        return;
    }
    peerClosedSent = true;
    updateReadInterest();
    emit q->peerClosed();
}

void TcpSocketImpl::onHangUp() {
    SocketHandlerScope guard(q, dispatchDepth);
    lost = true;
    dropQueue();
    if (closing) {
        reset();
        return;
    }
    emit q->connectionLost();
}

void TcpSocketImpl::noteBreak(int error) {
    if (breakError == 0) breakError = error;
}

// ---- the socket ----------------------------------------------------------

TcpSocket::TcpSocket(QObject* parent) : QObject(parent), d(std::make_unique<TcpSocketImpl>(this)) {}

TcpSocket::~TcpSocket() { d->reset(); }

void TcpSocket::accept(qintptr handle) {
    close();
    if (handle < 0 || handle > INT_MAX) RaiseRuntimeError(kErrBadFileName);
    const int fd = static_cast<int>(handle);
    int type = 0;
    socklen_t len = sizeof type;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        RaiseRuntimeError(kErrBadFileName);
    if (!d->holdReadySet()) {
        lastError_ = errno;
        RaiseRuntimeError(SocketCallRuntimeError(lastError_));
    }
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    lastError_ = 0;
    d->fd = fd;
    d->applySendBuffer();
    d->disableCoalescing();
    d->startReading();
}

void TcpSocket::connectTo(const QString& host, quint16 port, const QString& bindAddress) {
    close();
    lastError_ = 0;
    in_addr local{};
    const bool bindLocal = !bindAddress.isEmpty() && bindAddress != QLatin1String("0.0.0.0");
    if (bindLocal && !ParseIPv4(bindAddress, local)) RaiseRuntimeError(kErrInvalidCall);
    if (host.trimmed().isEmpty()) RaiseRuntimeError(kErrInvalidCall);

    in_addr remote{};
    if (ParseIPv4(host.trimmed(), remote)) {
        bool setupFailed = false;
        int err = d->startConnect(remote, port, local, bindLocal, setupFailed);
        if (err == 0) return;
        lastError_ = err;
        if (setupFailed) RaiseRuntimeError(SocketCallRuntimeError(err));
        d->mode = TcpSocketImpl::Mode::Resolving;  // not connected; the failure follows
        d->failLater(err);
        return;
    }

    // A host name: resolved without blocking the event loop.
    d->mode = TcpSocketImpl::Mode::Resolving;
    const quint64 gen = d->generation;
    QHostInfo::lookupHost(host.trimmed(), this, [this, gen, port, local, bindLocal](const QHostInfo& info) {
        if (d->generation != gen) return;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
            in_addr remote{};
            remote.s_addr = htonl(a.toIPv4Address());
            bool setupFailed = false;
            int err = d->startConnect(remote, port, local, bindLocal, setupFailed);
            if (err != 0) d->failLater(err);
            return;
        }
        d->failLater(info.error() == QHostInfo::NoError ? kNoIPv4Address : kHostNotFound);
    });
}

QString TcpSocket::errorText(int error) {
    if (error == kHostNotFound) return QStringLiteral("host name not found");
    if (error == kNoIPv4Address) return QStringLiteral("host name has no IPv4 address");
    return QString::fromLocal8Bit(std::strerror(error));
}

void TcpSocket::close() {
    if (d->mode == TcpSocketImpl::Mode::Connected && d->untried) d->flushQueue();
    d->reset();
}

void TcpSocket::abort() {
    if (d->mode == TcpSocketImpl::Mode::Connected) {
        // A close that lingers for no time resets the connection.
        const linger now{1, 0};
        ::setsockopt(d->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    d->reset();
}

bool TcpSocket::isConnected() const { return d->mode == TcpSocketImpl::Mode::Connected; }

QString TcpSocket::peerAddress() const { return d->mode == TcpSocketImpl::Mode::Connected ? d->peer : QString(); }

qint64 TcpSocket::bytesAvailable() const {
    if (d->mode != TcpSocketImpl::Mode::Connected) return 0;
    int waiting = 0;
    if (::ioctl(d->fd, FIONREAD, &waiting) != 0) waiting = 0;
    return waiting + d->arrived.size();
}

QByteArray TcpSocket::read(qint64 maxBytes) {
    if (d->mode != TcpSocketImpl::Mode::Connected) {
        lastError_ = ENOTCONN;
        return QByteArray();
    }
    d->readCalled = true;
    if (d->readHeld) {
        d->readHeld = false;
        d->updateReadInterest();
    }
    if (maxBytes <= 0) maxBytes = 16384;
    if (maxBytes > kMaxRead) maxBytes = kMaxRead;
    if (!d->arrived.isEmpty()) {
        lastError_ = 0;
        if (d->arrived.size() <= maxBytes) return std::exchange(d->arrived, QByteArray());
        QByteArray head = d->arrived.left(static_cast<qsizetype>(maxBytes));
        d->arrived.remove(0, static_cast<qsizetype>(maxBytes));
        return head;
    }
    QByteArray buf(static_cast<qsizetype>(maxBytes), Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::recv(d->fd, buf.data(), static_cast<size_t>(maxBytes), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        buf.truncate(n);
        lastError_ = 0;
        return buf;
    }
    if (n == 0) {
        // The peer's close: nothing more will come. Reported by peerClosed
        // from the event loop, so the read loop of the caller ends normally.
        d->endOfStream = true;
        lastError_ = kWouldBlock;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        lastError_ = kWouldBlock;
    } else {
        d->endOfStream = true;
        lastError_ = errno;
        d->noteBreak(errno);
    }
    return QByteArray();
}

void TcpSocket::closeWhenSent(int mostMs) {
    if (d->mode != TcpSocketImpl::Mode::Connected) return;
    // What was queued without a try goes now, as close() would send it.
    if (d->untried && !d->waitingForRoom()) d->flushQueue();
    if (d->mode != TcpSocketImpl::Mode::Connected) return;
    if (d->queue.isEmpty() || d->lost) {
        d->reset();
        return;
    }
    d->closing = true;
    // Nothing more is read from the peer.
    d->readPaused = true;
    d->updateReadInterest();
    const quint64 gen = d->generation;
    QTimer::singleShot(std::max(mostMs, 0), this, [this, gen] {
        if (d->generation == gen && d->closing) d->reset();
    });
}

bool TcpSocket::isLost() const { return d->lost; }

void TcpSocket::setReadingPaused(bool paused) {
    if (d->mode != TcpSocketImpl::Mode::Connected || d->readPaused == paused) return;
    d->readPaused = paused;
    d->updateReadInterest();
    // Bytes taken from the kernel before the pause raise no read event of
    // the kernel's: they are announced again from the event loop.
    if (!paused && !d->arrived.isEmpty()) {
        const quint64 gen = d->generation;
        QMetaObject::invokeMethod(
            this,
            [this, gen] {
                if (d->generation == gen && !d->arrived.isEmpty()) d->onReadable();
            },
            Qt::QueuedConnection);
    }
}

bool TcpSocket::readingPaused() const { return d->readPaused; }

quint16 TcpSocket::localPort() const { return BoundPort(d->fd); }
