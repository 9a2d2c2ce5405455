#pragma once
// The inside of a TcpSocket, shared by the files that make it up
// (tcp_socket.cpp: the socket's life and reads; tcp_socket_writes.cpp: its
// output queue and writes; tcp_socket_kernel.cpp: what the kernel tells of
// the connection). Included by those files only.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

#include "platform/ready_set.h"
#include "platform/send_queue.h"
#include "platform/tcp_calls.h"
#include "platform/tcp_socket.h"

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

struct TcpSocket::Impl final : ReadyMember {
    // What onReadable takes from the kernel before it announces the bytes.
    static constexpr qsizetype kReadAhead = 16384;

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
    bool readPaused = false;   // setReadingPaused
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
        if (mode == Mode::Connected) setInterest(!readPaused && !readHeld && !peerClosedSent, wantWrite, watchHangUp());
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
        if (fd >= 0 && unsentLimit > 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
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
    int startConnect(const in_addr& remote, quint16 port, const in_addr& local, bool bindLocal, bool& setupFailed) {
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
