#include "platform/tcp_socket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>

#include "base/runtime_error.h"
#include "platform/ready_set.h"
#include "platform/send_queue.h"
#include "platform/tcp_calls.h"

namespace {

// Largest single read; the kernel never announces more than its receive
// buffer, and a caller's size must not turn into an unbounded allocation.
constexpr qint64 kMaxRead = 1 << 20;
// What onReadable takes from the kernel before it announces the bytes.
constexpr qsizetype kReadAhead = 16384;
// The kernel's TCP_INFO record, up to the fields read here. Its layout is
// the kernel's, which only ever grows at its end (the C library's copy stops
// before these fields); an older kernel fills less of it, which the length
// it returns tells.
struct KernelTcpInfo {
    quint8 state, caState, retransmits, probes, backoff, options, windowScales, flags;
    quint32 rto, ato, sndMss, rcvMss;
    quint32 unacked, sacked, lost, retrans, fackets;
    quint32 lastDataSent, lastAckSent, lastDataRecv, lastAckRecv;
    quint32 pmtu, rcvSsthresh, rtt, rttvar, sndSsthresh, sndCwnd, advmss, reordering;
    quint32 rcvRtt, rcvSpace, totalRetrans;
    quint64 pacingRate, maxPacingRate, bytesAcked, bytesReceived;
    quint32 segsOut, segsIn, notsentBytes, minRtt, dataSegsIn, dataSegsOut;
    quint64 deliveryRate, busyTime, rwndLimited, sndbufLimited;
    quint32 delivered, deliveredCe;
    quint64 bytesSent, bytesRetrans;
    quint32 dsackDups, reordSeen, rcvOoopack;
    quint32 sndWnd;  // the peer's receive window, as it last told it
};
static_assert(offsetof(KernelTcpInfo, bytesAcked) == 120 && offsetof(KernelTcpInfo, notsentBytes) == 144 &&
              offsetof(KernelTcpInfo, sndWnd) == 228);

// Whether the kernel filled field (of size bytes at offset) in a record of
// length len.
constexpr bool Filled(socklen_t len, size_t offset, size_t bytes) { return len >= offset + bytes; }

}  // namespace

struct TcpSocket::Impl final : ReadyMember {
    enum class Mode { Closed, Resolving, Connecting, Connected };

    explicit Impl(TcpSocket* owner) : q(owner) {}

    TcpSocket* q;
    Mode mode = Mode::Closed;
    int fd = -1;
    // The notifier of a connect under way; a connection is watched by the
    // ready set instead.
    QSocketNotifier* connectNotifier = nullptr;
    // A connection: whether it wants to read, whether it waits for room to
    // send, and its number in the ready set (0 while it wants neither).
    bool wantRead = false;
    bool wantWrite = false;
    // Watched for the hang-up of a connection whose peer has closed its
    // sending side while it may still be sent to.
    bool wantHangUp = false;
    quint64 readyId = 0;
    ReadySet* readySet = nullptr;

    // Holds the thread's ready set; false when it cannot be made (errno).
    bool holdReadySet() {
        if (!readySet) readySet = ReadySet::acquire();
        return readySet != nullptr;
    }
    // Bumped by every close: queued work of an earlier connection checks it
    // and does nothing when the socket has moved on.
    quint64 generation = 0;
    // Depth of notifier handlers running on this socket; notifiers are then
    // deleted later, since one of them may be the sender being served.
    int dispatchDepth = 0;
    int sendBufferSize = 0;
    int unsentLimit = 0;  // setUnsentLimit; 0: none
    QString peer;
    // Set when a handler of dataArrived read nothing: the connection has no
    // read interest until the owner reads, so unread data does not spin the
    // loop.
    bool readCalled = false;
    bool readHeld = false;
    bool readPaused = false;  // setReadingPaused
    bool endOfStream = false;  // a read met the peer's close or an error
    int breakError = 0;        // the first hard error of a read or send (TcpSocket::breakError)
    bool peerClosedSent = false;
    // connectionLost was emitted: nothing can be sent any more.
    bool lost = false;
    // closeWhenSent: the socket closes once its queue has gone to the kernel.
    bool closing = false;
    // What onReadable took from the kernel before it announced the bytes;
    // read() hands it out first.
    QByteArray arrived;
    // The output queue: what the kernel has not taken yet. The connection
    // waits in the ready set for room while a send left bytes behind.
    SendQueue queue;
    // Bytes were queued that no send has been tried for yet.
    bool untried = false;
    // Bytes of this connection's stream the kernel has taken.
    qint64 sent = 0;
    // The bytes of the stream before liveEnd are live (markLive); while some
    // are not taken, the kernel's limit is lifted for those before
    // liftedTo.
    qint64 liveEnd = 0;
    qint64 liftedTo = 0;

    void reset() {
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

    // What the connection waits for, in the ready set. A hang-up is
    // reported by epoll whatever is asked for: asking for it alone keeps
    // the connection in the set without waking it for anything else.
    void setInterest(bool read, bool write, bool hangUp) {
        if (read == wantRead && write == wantWrite && hangUp == wantHangUp) return;
        wantRead = read;
        wantWrite = write;
        wantHangUp = hangUp;
        const uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u) | (hangUp ? EPOLLHUP : 0u);
        if ((events == 0 && readyId == 0) || !readySet) return;
        readySet->watch(fd, readyId, events, this);
    }

    // The peer has closed its sending side, and the connection has not been
    // lost: it may still take what is sent, so its hang-up is watched for.
    bool watchHangUp() const { return mode == Mode::Connected && peerClosedSent && !lost; }

    // A connection reads unless the owner paused reading, a handler left
    // data unread, or the peer's close has been reported.
    void updateReadInterest() {
        if (mode == Mode::Connected)
            setInterest(!readPaused && !readHeld && !peerClosedSent, wantWrite, watchHangUp());
    }

    // Whether the connection waits for room to send.
    void setWriteInterest(bool write) {
        if (mode == Mode::Connected) setInterest(wantRead, write, watchHangUp());
    }

    // Room to send is served before what arrived, as the queue it drains
    // was there first; a handler may close or delete the socket meanwhile.
    void onReady(uint32_t events) override {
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

    void applySendBuffer() {
        if (fd >= 0 && sendBufferSize > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
        if (fd >= 0 && unsentLimit > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
        liftedTo = 0;
    }

    // The kernel's limit of unsent bytes: bytes, or its own default (none)
    // for -1.
    void setKernelLimit(int bytes) {
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
    }

    // Every message is written whole, so coalescing small segments only
    // delays them: with Nagle on, a take's map could wait for the peer's
    // delayed acknowledgement (tens of milliseconds).
    void disableCoalescing() {
        const int on = 1;
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void cachePeer() {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET)
            peer = DottedQuad(sa);
        else
            peer.clear();
    }

    QSocketNotifier* makeNotifier(QSocketNotifier::Type type, void (Impl::*handler)()) {
        auto* n = new QSocketNotifier(fd, type);
        QObject::connect(n, &QSocketNotifier::activated, q, [this, handler] { (this->*handler)(); });
        return n;
    }

    void startReading() {
        mode = Mode::Connected;
        cachePeer();
        updateReadInterest();
    }

    // ---- outgoing connection --------------------------------------------

    // Opens the socket, binds it and starts connecting. Returns 0 when the
    // connect is under way; otherwise the errno, with setupFailed telling a
    // failure to make the socket apart from a refused or unreachable peer.
    int startConnect(const in_addr& remote, quint16 port, const in_addr& local, bool bindLocal,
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
        connectNotifier = makeNotifier(QSocketNotifier::Write, &Impl::onConnectReady);
        return 0;
    }

    void onConnectReady() {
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

    void failLater(int err) {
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

    // ---- connection ----------------------------------------------------

    // The socket is readable: what is waiting is taken at once (one call
    // tells the bytes, the peer's close and a broken connection apart) and
    // announced; the handler's first read() hands it out.
    void onReadable() {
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

    void dropQueue() {
        queue.clear();
        liveEnd = sent;
        if (std::exchange(liftedTo, 0) > 0) setKernelLimit(unsentLimit);
        untried = false;
        setWriteInterest(false);
    }

    bool waitingForRoom() const { return mode == Mode::Connected && wantWrite; }

    // Whether the queue takes writes (connected, and not closing once
    // sent); the last error tells.
    bool canQueue() {
        const bool open = mode == Mode::Connected && !closing;
        q->lastError_ = open ? 0 : (mode == Mode::Connected ? EPIPE : ENOTCONN);
        return open;
    }

    // Sends from data as much as the kernel takes now; the count, or -1 on
    // a hard error (lastError_ set).
    qint64 sendNow(const char* data, qsizetype size) {
        qint64 done = 0;
        while (done < size) {
            iovec one{const_cast<char*>(data + done), static_cast<size_t>(size - done)};
            const qint64 n = sendVector(&one, 1);
            if (n < 0) return -1;
            if (n == 0) break;
            done += n;
        }
        sent += done;
        return done;
    }

    // One system call sending the count buffers of iov: what the kernel
    // took (0 when it has no room now), or -1 on a hard error (lastError_
    // set).
    qint64 sendVector(const iovec* iov, size_t count) {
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

    // Sends as much of the queue as the kernel takes; the connection waits
    // for room in the ready set while anything is left. Returns false on a
    // hard error (the queue is dropped then).
    // A socket closing once sent closes when nothing is left (or nothing
    // can go any more).
    bool flushQueue() {
        untried = false;
        if (liveHeldBack()) liftForLive();
        const qint64 n = queue.send([this](const iovec* pieces, size_t count) { return sendVector(pieces, count); });
        if (n < 0) {
            dropQueue();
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

    // The limit lifted just far enough for the kernel to take everything up
    // to liveEnd: it holds about the limit unsent now.
    void liftForLive() {
        setKernelLimit(static_cast<int>(std::min<qint64>(qint64{unsentLimit} + (liveEnd - sent), INT_MAX)));
        liftedTo = liveEnd;
    }

    // Live bytes wait behind the unsent limit: the limit is not lifted for
    // them yet.
    bool liveHeldBack() const { return unsentLimit > 0 && liveEnd > sent && liveEnd > liftedTo; }

    // A write after whatever is queued: with nothing waiting before it, it
    // goes straight to the kernel and only what the kernel leaves is queued
    // (queueFrom(taken)); otherwise it is queued whole (queueFrom(0)) and the
    // queue is sent unless it waits for room. The queue drains as the ready
    // set reports room.
    template <class QueueFrom>
    bool sendOrQueue(const char* data, qsizetype size, QueueFrom queueFrom) {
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

    // writeQueued: only what the kernel leaves is copied; the rest of a
    // write begun continues its message.
    bool queueWrite(const QByteArray& data, quint32 tag, bool continuesMessage) {
        return sendOrQueue(data.constData(), data.size(), [&](qint64 taken) {
            queue.append(data.constData() + taken, data.size() - taken, tag, continuesMessage || taken > 0);
        });
    }

    // writeShared: as queueWrite, the bytes kept where they are.
    bool queueShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
        return sendOrQueue(shared->data() + begin, end - begin,
                           [&](qint64 taken) { queue.appendShared(shared, begin + taken, end); });
    }

    void onWritable() {
        SocketHandlerScope guard(q, dispatchDepth);
        if (mode != Mode::Connected) return;
        flushQueue();
    }

    // The connection whose peer closed its sending side hung up: the peer
    // reset it (it closed entirely, or its host went away), so nothing more
    // can be sent. A socket that was closing once sent simply closes.
    void onHangUp() {
        SocketHandlerScope guard(q, dispatchDepth);
        lost = true;
        dropQueue();
        if (closing) {
            reset();
            return;
        }
        emit q->connectionLost();
    }

    // The first error that broke the connection is kept: the kernel tells
    // its cause once, later calls fail with EPIPE.
    void noteBreak(int error) {
        if (breakError == 0) breakError = error;
    }

    // What the kernel reports of the connection (see KernelTcpInfo); false
    // when it cannot be read. len tells how much of it the kernel filled.
    bool tcpInfo(KernelTcpInfo& info, socklen_t& len) const {
        len = sizeof info;
        return mode == Mode::Connected && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
    }
};

TcpSocket::TcpSocket(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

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
        d->mode = Impl::Mode::Resolving;  // not connected; the failure follows
        d->failLater(err);
        return;
    }

    // A host name: resolved without blocking the event loop.
    d->mode = Impl::Mode::Resolving;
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
    if (d->mode == Impl::Mode::Connected && d->untried) d->flushQueue();
    d->reset();
}

bool TcpSocket::isConnected() const { return d->mode == Impl::Mode::Connected; }

QString TcpSocket::peerAddress() const { return d->mode == Impl::Mode::Connected ? d->peer : QString(); }

qint64 TcpSocket::bytesAvailable() const {
    if (d->mode != Impl::Mode::Connected) return 0;
    int waiting = 0;
    if (::ioctl(d->fd, FIONREAD, &waiting) != 0) waiting = 0;
    return waiting + d->arrived.size();
}

QByteArray TcpSocket::read(qint64 maxBytes) {
    if (d->mode != Impl::Mode::Connected) {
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

qint64 TcpSocket::bytesTakenByPeer() const {
    int inKernel = 0;
    if (d->mode != Impl::Mode::Connected || ::ioctl(d->fd, SIOCOUTQ, &inKernel) != 0) return d->sent;
    return d->sent - inKernel;
}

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

qint64 TcpSocket::kernelSendBuffer() const {
    int size = 0;
    socklen_t len = sizeof size;
    if (d->mode != Impl::Mode::Connected || ::getsockopt(d->fd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return 0;
    return size;
}

TcpSocket::PeerState TcpSocket::peerState() const {
    PeerState p;
    KernelTcpInfo info{};
    socklen_t len = 0;
    if (!d->tcpInfo(info, len) || !Filled(len, offsetof(KernelTcpInfo, bytesAcked), sizeof info.bytesAcked)) {
        p.taken = bytesTakenByPeer();
        return p;
    }
    p.taken = static_cast<qint64>(info.bytesAcked);
    // While bytes wait, the kernel tries again and again: segments under
    // way are sent again each time-out (which doubles with each try), and
    // a closed window is probed, at the time-out doubled with each probe
    // (two minutes at the most). A live peer answers every try, but for
    // probes close together (it answers those twice a second at most, and a
    // loaded host may let two pass): a peer gone answers none.
    if (info.unacked > 0) {
        // Its answer to the latest segment sent (again) came after it, or
        // may still come (the segment is younger than a time-out). The
        // time between tries is not the measure: it grows with each
        // unanswered one, and so does the silence of a peer gone.
        const qint64 rtoMs = info.rto / 1000;
        p.answering = info.lastDataSent < rtoMs || info.lastAckRecv <= info.lastDataSent + rtoMs;
    } else {
        const qint64 probeEveryMs = std::min<qint64>((qint64{info.rto} / 1000) << std::min<int>(info.backoff, 16), 120000);
        p.answering = info.probes < 3 && info.lastAckRecv <= probeEveryMs + 1000;
    }
    p.sinceDataSentMs = info.lastDataSent;
    p.sinceAckMs = info.lastAckRecv;
    p.unacked = info.unacked;
    p.sacked = info.sacked;
    p.retransmits = info.retransmits;
    p.backoff = info.backoff;
    p.rtoMs = info.rto / 1000;
    p.windowClosed = Filled(len, offsetof(KernelTcpInfo, sndWnd), sizeof info.sndWnd) && info.sndWnd == 0;
    return p;
}

int TcpSocket::breakError() const { return d->breakError; }

void TcpSocket::setPeerGoneAfter(int ms) {
    if (d->mode != Impl::Mode::Connected || ms <= 0) return;
    const int fd = d->fd;
    const int on = 1;
    // The first probe after a third of the time, four in all half as far
    // apart: the connection ends about ms after the peer last answered.
    const int idle = std::max(ms / 3000, 1);
    const int interval = std::max(ms / 6000, 1);
    const int count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void TcpSocket::closeWhenSent(int mostMs) {
    if (d->mode != Impl::Mode::Connected) return;
    // What was queued without a try goes now, as close() would send it.
    if (d->untried && !d->waitingForRoom()) d->flushQueue();
    if (d->mode != Impl::Mode::Connected) return;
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
    if (d->mode != Impl::Mode::Connected || d->readPaused == paused) return;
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

void TcpSocket::setSendBufferSize(int bytes) {
    d->sendBufferSize = bytes;
    d->applySendBuffer();
}

quint16 TcpSocket::localPort() const { return BoundPort(d->fd); }
