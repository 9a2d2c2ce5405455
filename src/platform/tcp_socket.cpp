#include "platform/tcp_socket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaMethod>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace {

// Largest single read; the kernel never announces more than its receive
// buffer, and a caller's size must not turn into an unbounded allocation.
constexpr qint64 kMaxRead = 1 << 20;
// What onReadable takes from the kernel before it announces the bytes.
constexpr qsizetype kReadAhead = 16384;
// How long a listener stops accepting after a failure it cannot clear by
// refusing the pending connection.
constexpr int kAcceptPauseMs = 100;
// Connections taken per wake-up of a listener, so that a flood of
// connections does not starve the rest of the event loop.
constexpr int kAcceptBatch = 64;

// The runtime error a failing socket call raises in its caller.
int runtimeErrorFor(int err) {
    switch (err) {
    case EADDRINUSE:
    case EACCES:
    case EPERM:
        return kErrPermissionDenied;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return kErrOutOfMemory;
    default:
        return kErrInvalidCall;
    }
}

// Parses a dotted quad; an empty text is "any address".
bool parseIPv4(const QString& text, in_addr& out) {
    if (text.isEmpty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &out) == 1;
}

QString dottedQuad(const sockaddr_in& sa) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return QString();
    return QString::fromLatin1(buf);
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

struct TcpSocket::Impl final : ReadyMember {
    enum class Mode { Closed, Listening, Resolving, Connecting, Connected };

    explicit Impl(TcpSocket* owner) : q(owner) {}

    TcpSocket* q;
    Mode mode = Mode::Closed;
    int fd = -1;
    // A descriptor held in reserve by a listener: when the process has no
    // descriptors left, it is given up for a moment to accept and close the
    // pending connection, so that the listener is not woken for it forever.
    int spareFd = -1;
    // A listener's notifier, and the one of a connect under way; a
    // connection is watched by the ready set instead.
    QSocketNotifier* acceptNotifier = nullptr;
    QSocketNotifier* connectNotifier = nullptr;
    // A connection: whether it wants to read, whether it waits for room to
    // send, and its number in the ready set (0 while it wants neither).
    bool wantRead = false;
    bool wantWrite = false;
    quint64 readyId = 0;
    ReadySet* readySet = nullptr;

    // Holds the thread's ready set; false when it cannot be made (errno).
    bool holdReadySet() {
        if (!readySet) readySet = ReadySet::acquire();
        return readySet != nullptr;
    }
    // Listener: its last batch stopped at its limit, connections may wait.
    bool backlogLeft = false;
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
    bool peerClosedSent = false;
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

    // Keeps the depth count right even when the owner deletes the socket
    // inside a signal handler.
    struct Dispatch {
        QPointer<TcpSocket> alive;
        Impl* d;
        Dispatch(TcpSocket* q, Impl* impl) : alive(q), d(impl) { ++d->dispatchDepth; }
        ~Dispatch() {
            if (alive) --d->dispatchDepth;
        }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;
    };

    void dropNotifier(QSocketNotifier*& n) {
        if (!n) return;
        n->setEnabled(false);
        if (dispatchDepth > 0)
            n->deleteLater();
        else
            delete n;
        n = nullptr;
    }

    void reset() {
        ++generation;
        dropNotifier(acceptNotifier);
        dropNotifier(connectNotifier);
        // Out of the set before the descriptor is closed (and maybe reused).
        setInterest(false, false);
        if (readySet && readyId != 0 && mode == Mode::Listening) readySet->removeListener(readyId);
        if (readySet) std::exchange(readySet, nullptr)->release();
        closeFd(fd);
        fd = -1;
        closeFd(spareFd);
        spareFd = -1;
        mode = Mode::Closed;
        peer.clear();
        dropQueue();
        sent = 0;
        arrived = QByteArray();
        readCalled = readHeld = readPaused = endOfStream = peerClosedSent = false;
    }

    // What the connection waits for, in the ready set.
    void setInterest(bool read, bool write) {
        if (read == wantRead && write == wantWrite) return;
        wantRead = read;
        wantWrite = write;
        const uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
        if ((events == 0 && readyId == 0) || !readySet) return;
        readySet->watch(fd, readyId, events, this);
    }

    // A connection reads unless the owner paused reading, a handler left
    // data unread, or the peer's close has been reported.
    void updateReadInterest() {
        if (mode == Mode::Connected) setInterest(!readPaused && !readHeld && !peerClosedSent, wantWrite);
    }

    // Whether the connection waits for room to send.
    void setWriteInterest(bool write) {
        if (mode == Mode::Connected) setInterest(wantRead, write);
    }

    // Room to send is served before what arrived, as the queue it drains
    // was there first; a handler may close or delete the socket meanwhile.
    void onReady(uint32_t events) override {
        if (mode == Mode::Listening) {
            if (acceptNotifier && acceptNotifier->isEnabled()) onAcceptReady();
            return;
        }
        const quint64 id = readyId;
        const quint64 gen = generation;
        QPointer<TcpSocket> alive(q);
        if (wantWrite && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            onWritable();
            if (!alive || generation != gen || readyId != id) return;
        }
        if (wantRead && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) onReadable();
    }

    void applySendBuffer() {
        if (fd >= 0 && sendBufferSize > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
        if (fd >= 0 && unsentLimit > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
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
            peer = dottedQuad(sa);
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

    // ---- listener ------------------------------------------------------

    void onAcceptReady() { acceptBatch(kAcceptBatch); }

    // Accepts up to limit waiting connections (fewer when the backlog
    // empties first); backlogLeft tells whether it stopped at the limit.
    void acceptBatch(int limit) {
        Dispatch guard(q, this);
        const quint64 gen = generation;
        static const QMetaMethod offered = QMetaMethod::fromSignal(&TcpSocket::connectionOffered);
        backlogLeft = true;
        for (int i = 0; i < limit; ++i) {
            int h = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (h < 0) {
                const int err = errno;
                if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    backlogLeft = false;
                    return;
                }
                // With no descriptor left, accept fails before it looks at
                // the queue: the refusal tells whether anything was pending.
                QString refusedPeer;
                const Refusal r = (err == EMFILE || err == ENFILE) ? refusePending(refusedPeer) : Refusal::Failed;
                if (r == Refusal::NothingPending) {
                    backlogLeft = false;
                    return;
                }
                if (r == Refusal::Failed) pauseAccepting();
                emit q->acceptFailed(err, refusedPeer);
                if (!guard.alive || generation != gen || r == Refusal::Failed) return;
                continue;
            }
            if (!q->isSignalConnected(offered)) {
                ::close(h);
                continue;
            }
            emit q->connectionOffered(h);
            if (!guard.alive || generation != gen) return;
        }
    }

    enum class Refusal { Refused, NothingPending, Failed };

    // Accepts and closes the pending connection with the spare descriptor;
    // peer: its address, when it was taken.
    Refusal refusePending(QString& peer) {
        if (spareFd < 0) return Refusal::Failed;
        ::close(spareFd);
        spareFd = -1;
        int h;
        sockaddr_in sa{};
        do {
            socklen_t len = sizeof sa;
            h = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        } while (h < 0 && errno == EINTR);
        if (h >= 0 && sa.sin_family == AF_INET) peer = dottedQuad(sa);
        const int err = errno;
        if (h >= 0) ::close(h);
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (h >= 0) return Refusal::Refused;
        return (err == EAGAIN || err == EWOULDBLOCK) ? Refusal::NothingPending : Refusal::Failed;
    }

    void pauseAccepting() {
        if (!acceptNotifier) return;
        acceptNotifier->setEnabled(false);
        const quint64 gen = generation;
        QTimer::singleShot(kAcceptPauseMs, q, [this, gen] {
            if (generation != gen || !acceptNotifier) return;
            if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            acceptNotifier->setEnabled(true);
        });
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
                closeFd(fd);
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
            closeFd(fd);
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
        Dispatch guard(q, this);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return;
        dropNotifier(connectNotifier);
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
                Dispatch guard(q, this);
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
        Dispatch guard(q, this);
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
        untried = false;
        setWriteInterest(false);
    }

    bool waitingForRoom() const { return mode == Mode::Connected && wantWrite; }

    // Whether the queue takes writes (connected); the last error tells.
    bool canQueue() {
        q->lastError_ = mode == Mode::Connected ? 0 : ENOTCONN;
        return mode == Mode::Connected;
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
            n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        q->lastError_ = errno;
        return -1;
    }

    // Sends as much of the queue as the kernel takes; the connection waits
    // for room in the ready set while anything is left. Returns false on a
    // hard error (the queue is dropped then).
    bool flushQueue() {
        untried = false;
        const qint64 n = queue.send([this](const iovec* pieces, size_t count) { return sendVector(pieces, count); });
        if (n < 0) {
            dropQueue();
            return false;
        }
        sent += n;
        if (queue.isEmpty()) {
            setWriteInterest(false);
            return true;
        }
        setWriteInterest(true);
        return true;
    }

    // writeQueued: what the kernel does not take at once joins the queue,
    // which drains as the ready set reports room.
    bool queueWrite(const QByteArray& data, quint32 tag, bool continuesMessage) {
        if (queue.isEmpty()) {
            // Nothing waits before it: straight to the kernel, and only
            // what it leaves is copied.
            const qint64 taken = sendNow(data.constData(), data.size());
            if (taken < 0) {
                dropQueue();
                return false;
            }
            if (taken == data.size()) return true;
            // The rest of a write begun continues its message.
            queue.append(data.constData() + taken, data.size() - taken, tag, continuesMessage || taken > 0);
            setWriteInterest(true);
            return true;
        }
        queue.append(data.constData(), data.size(), tag, continuesMessage);
        // Queued bytes that were never tried go now, with this write.
        if (!waitingForRoom()) return flushQueue();
        return true;
    }

    void onWritable() {
        Dispatch guard(q, this);
        if (mode != Mode::Connected) return;
        flushQueue();
    }
};

TcpSocket::TcpSocket(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TcpSocket::~TcpSocket() { d->reset(); }

void TcpSocket::listen(quint16 port, const QString& bindAddress) {
    close();
    in_addr addr{};
    if (!parseIPv4(bindAddress, addr)) RaiseRuntimeError(kErrInvalidCall);
    // The listener holds the ready set for the connections it will offer.
    if (!d->holdReadySet()) {
        lastError_ = errno;
        RaiseRuntimeError(runtimeErrorFor(lastError_));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        d->reset();
        RaiseRuntimeError(runtimeErrorFor(lastError_));
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        lastError_ = errno;
        ::close(fd);
        d->reset();
        RaiseRuntimeError(runtimeErrorFor(lastError_));
    }
    lastError_ = 0;
    d->fd = fd;
    d->mode = Impl::Mode::Listening;
    d->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    d->acceptNotifier = d->makeNotifier(QSocketNotifier::Read, &Impl::onAcceptReady);
    d->readySet->addListener(fd, d->readyId, d.get());
}

bool TcpSocket::isListening() const { return d->mode == Impl::Mode::Listening; }

void TcpSocket::acceptPending() {
    // A paused listener (no descriptors left) waits for its timer.
    if (d->mode != Impl::Mode::Listening || !d->acceptNotifier || !d->acceptNotifier->isEnabled()) return;
    if (!d->backlogLeft) return;
    // The backlog holds SOMAXCONN at the most; the bound keeps connections
    // that go on arriving meanwhile from holding the loop.
    d->acceptBatch(4 * SOMAXCONN);
}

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
        RaiseRuntimeError(runtimeErrorFor(lastError_));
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
    if (bindLocal && !parseIPv4(bindAddress, local)) RaiseRuntimeError(kErrInvalidCall);
    if (host.trimmed().isEmpty()) RaiseRuntimeError(kErrInvalidCall);

    in_addr remote{};
    if (parseIPv4(host.trimmed(), remote)) {
        bool setupFailed = false;
        int err = d->startConnect(remote, port, local, bindLocal, setupFailed);
        if (err == 0) return;
        lastError_ = err;
        if (setupFailed) RaiseRuntimeError(runtimeErrorFor(err));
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
    d->queue.stopFollowing();
    return d->queueWrite(data, tag, continuesMessage);
}

bool TcpSocket::appendQueued(const QByteArray& data, quint32 tag, bool continuesMessage) {
    if (!d->canQueue()) return false;
    if (data.isEmpty()) return true;
    d->queue.stopFollowing();
    d->queue.append(data.constData(), data.size(), tag, continuesMessage);
    d->untried = true;
    return true;
}

bool TcpSocket::follow(const std::shared_ptr<SharedWrites>& shared) {
    if (!d->canQueue()) return false;
    if (shared && d->queue.follow(shared)) d->untried = true;
    return true;
}

void TcpSocket::stopFollowing() { d->queue.stopFollowing(); }

bool TcpSocket::appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    if (!d->canQueue()) return false;
    if (!shared || begin >= end) return true;
    d->queue.appendShared(shared, begin, end);
    d->untried = true;
    return true;
}

bool TcpSocket::flushQueued() {
    if (d->mode != Impl::Mode::Connected) return true;
    // Waiting for room: it goes when the ready set reports some.
    if (d->waitingForRoom()) {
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

int TcpSocket::unsentLimit() const { return d->unsentLimit; }

qint64 TcpSocket::kernelSendBuffer() const {
    int size = 0;
    socklen_t len = sizeof size;
    if (d->mode != Impl::Mode::Connected || ::getsockopt(d->fd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return 0;
    return size;
}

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

quint16 TcpSocket::localPort() const {
    if (d->fd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(d->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

void TcpSocket::closeHandle(qintptr handle) {
    if (handle >= 0 && handle <= INT_MAX) ::close(static_cast<int>(handle));
}
