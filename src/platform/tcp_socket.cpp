#include "platform/tcp_socket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaMethod>
#include <QPointer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <deque>
#include <iterator>
#include <fcntl.h>
#include <unordered_map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>

#include "base/runtime_error.h"

namespace {

// Largest single read; the kernel never announces more than its receive
// buffer, and a caller's size must not turn into an unbounded allocation.
constexpr qint64 kMaxRead = 1 << 20;
// What the read notifier's handler takes before it announces the bytes.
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

// The ready set and its members are named outside the anonymous namespace:
// TcpSocket::Impl, which has external linkage, derives from one and holds
// the other.

// A connection watched by the ready set: told what epoll found ready.
class ReadyMember {
public:
    virtual void onReady(uint32_t events) = 0;

protected:
    ~ReadyMember() = default;
};

// The connections of a thread in one epoll set, watched by a single
// notifier: a turn of the event loop costs what is ready, not what is
// open. A connection is in the set only while it wants to read or has
// output waiting for room (level-triggered), so a connection that wants
// nothing (reading paused, peer's close reported) is never reported, not
// even for a hang-up. Members are known by a number never used twice, so
// an event of a connection that left the set in the same turn (its
// descriptor perhaps reused already) reaches nobody.
//
// Sockets hold the set from the moment they are made (a listener, a
// connect, an accepted connection), where a failure can be raised, so that
// a connection never finds it missing later, when descriptors may have run
// out; it goes with the last socket holding it.
class ReadySet {
public:
    // The thread's set, made when none is held; null when it cannot be
    // made (errno tells why).
    static ReadySet* acquire() {
        if (!current) {
            const int epfd = ::epoll_create1(EPOLL_CLOEXEC);
            if (epfd < 0) return nullptr;
            current = new ReadySet(epfd);
        }
        ++current->holders_;
        return current;
    }

    void release() {
        --holders_;
        releaseIfIdle();
    }

    // A listener keeps its own notifier, but when connections are served
    // the listeners are served first: a connection that waits in a backlog
    // is taken before the bytes that come from the connections already
    // open in the same turn are passed on.
    void addListener(int fd, quint64& id, ReadyMember* member) {
        id = ++lastId_;
        members_.emplace(id, member);
        listeners_.push_back({fd, id});
    }
    void removeListener(quint64& id) {
        members_.erase(id);
        std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
        id = 0;
    }

    // Adds fd with the interest events, or changes or ends its interest
    // (events 0 takes it out). id is 0 while fd is not in the set.
    void watch(int fd, quint64& id, uint32_t events, ReadyMember* member) {
        if (events == 0) {
            if (id == 0) return;
            ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
            members_.erase(id);
            id = 0;
            return;
        }
        epoll_event ev{};
        ev.events = events;
        if (id != 0) {
            ev.data.u64 = id;
            ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
            return;
        }
        id = ++lastId_;
        ev.data.u64 = id;
        if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            // Not a socket epoll can watch (cannot happen for a connected
            // TCP socket): reported ready at once, so that the owner's
            // read or send meets the error itself.
            pending_.push_back(id);
            if (pending_.size() == 1)
                QMetaObject::invokeMethod(
                    notifier_,
                    [] {
                        if (current) current->serve();
                    },
                    Qt::QueuedConnection);
        }
        members_.emplace(id, member);
    }

private:
    explicit ReadySet(int epfd) : epfd_(epfd) {
        notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { serve(); });
    }
    ~ReadySet() {
        delete notifier_;
        closeFd(epfd_);
    }

    // Serves what is ready, a batch per turn: level-triggered, the set
    // stays readable while more is ready, and the kernel hands the ready
    // connections out in turn.
    void serve() {
        ++serving_;
        serveListeners();
        --serving_;
        constexpr int kBatch = 256;
        epoll_event events[kBatch];
        int n;
        do {
            n = ::epoll_wait(epfd_, events, kBatch, 0);
        } while (n < 0 && errno == EINTR);
        ++serving_;
        for (const quint64 id : std::exchange(pending_, {})) serveOne(id, EPOLLIN | EPOLLOUT | EPOLLERR);
        // Once the turn's budget for sending is spent, what has room waits
        // (level-triggered, it is reported again); what is readable is
        // still served.
        QElapsedTimer turn;
        turn.start();
        for (int i = 0; i < n; ++i) {
            uint32_t ready = events[i].events;
            if ((ready & EPOLLOUT) && turn.nsecsElapsed() >= kWritableTurnNs) ready &= ~uint32_t{EPOLLOUT};
            if (ready != 0) serveOne(events[i].data.u64, ready);
        }
        --serving_;
        releaseIfIdle(true);
    }

    void serveListeners() {
        constexpr size_t kMost = 16;
        pollfd polled[kMost];
        quint64 ids[kMost];
        const size_t count = std::min(listeners_.size(), kMost);
        for (size_t i = 0; i < count; ++i) {
            polled[i] = {listeners_[i].fd, POLLIN, 0};
            ids[i] = listeners_[i].id;
        }
        if (count == 0 || ::poll(polled, count, 0) <= 0) return;
        for (size_t i = 0; i < count; ++i)
            if (polled[i].revents & POLLIN) serveOne(ids[i], EPOLLIN);
    }

    void serveOne(quint64 id, uint32_t events) {
        const auto it = members_.find(id);
        if (it != members_.end()) it->second->onReady(events);
    }

    // The set goes with its last member (never while it serves), so that
    // nothing of it outlives the event loop it was made for.
    // From the notifier's own handler (inServe) the notifier goes once the
    // handler returned.
    void releaseIfIdle(bool inServe = false) {
        if (serving_ > 0 || holders_ > 0) return;
        current = nullptr;
        if (inServe) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
            notifier_ = nullptr;
        }
        delete this;
    }

    static thread_local ReadySet* current;
    int epfd_;
    QSocketNotifier* notifier_ = nullptr;
    quint64 lastId_ = 0;
    int serving_ = 0;
    int holders_ = 0;
    std::unordered_map<quint64, ReadyMember*> members_;
    std::vector<quint64> pending_;
    struct Listener {
        int fd;
        quint64 id;
    };
    std::vector<Listener> listeners_;
};

thread_local ReadySet* ReadySet::current = nullptr;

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
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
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
    // Set when a handler of dataArrived read nothing: the read notifier is
    // paused until the owner reads, so unread data does not spin the loop.
    bool readCalled = false;
    bool readHeld = false;
    bool readPaused = false;  // setReadingPaused
    bool endOfStream = false;  // a read met the peer's close or an error
    bool peerClosedSent = false;
    // What the read notifier's handler took from the kernel before it
    // announced the bytes; read() hands it out first.
    QByteArray arrived;
    // The output queue: bytes the kernel has not taken yet, oldest first,
    // as parts of buffers. A part of the socket's own buffer holds its own
    // writes; a part of a shared buffer holds what it followed there. Only
    // the last part may be open: it grows with its buffer (its end is the
    // buffer's end). Sent parts are let go, so nothing is ever copied to
    // close a gap. The write notifier runs while a send left bytes behind.
    struct Part {
        std::shared_ptr<SharedWrites> from;
        qsizetype begin;  // the next byte to send
        qsizetype end;    // where the part ends, once it is closed
        bool open;
        bool own;  // from is this socket's alone: its writes are added to it
        qsizetype endNow() const { return open ? from->size() : end; }
        qsizetype left() const { return endNow() - begin; }
    };
    std::deque<Part> parts;
    qsizetype closedLeft = 0;  // bytes left in the closed parts
    // Bytes were queued that no send has been tried for yet.
    bool untried = false;
    qsizetype queued() const {
        return closedLeft + (!parts.empty() && parts.back().open ? parts.back().left() : 0);
    }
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
        dropNotifier(readNotifier);
        dropNotifier(writeNotifier);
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
    void updateReadNotifier() {
        if (mode == Mode::Connected) setInterest(!readPaused && !readHeld && !peerClosedSent, wantWrite);
    }

    void setWriteWanted(bool write) {
        if (mode == Mode::Connected) setInterest(wantRead, write);
    }

    // Room to send is served before what arrived, as the queue it drains
    // was there first; a handler may close or delete the socket meanwhile.
    void onReady(uint32_t events) override {
        if (mode == Mode::Listening) {
            if (readNotifier && readNotifier->isEnabled()) onAcceptReady();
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
        updateReadNotifier();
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
                const Refusal r = (err == EMFILE || err == ENFILE) ? refusePending() : Refusal::Failed;
                if (r == Refusal::NothingPending) {
                    backlogLeft = false;
                    return;
                }
                if (r == Refusal::Failed) pauseAccepting();
                emit q->acceptFailed(err);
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

    // Accepts and closes the pending connection with the spare descriptor.
    Refusal refusePending() {
        if (spareFd < 0) return Refusal::Failed;
        ::close(spareFd);
        spareFd = -1;
        int h;
        do {
            h = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (h < 0 && errno == EINTR);
        const int err = errno;
        if (h >= 0) ::close(h);
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (h >= 0) return Refusal::Refused;
        return (err == EAGAIN || err == EWOULDBLOCK) ? Refusal::NothingPending : Refusal::Failed;
    }

    void pauseAccepting() {
        if (!readNotifier) return;
        readNotifier->setEnabled(false);
        const quint64 gen = generation;
        QTimer::singleShot(kAcceptPauseMs, q, [this, gen] {
            if (generation != gen || !readNotifier) return;
            if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            readNotifier->setEnabled(true);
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
        writeNotifier = makeNotifier(QSocketNotifier::Write, &Impl::onConnectReady);
        return 0;
    }

    void onConnectReady() {
        Dispatch guard(q, this);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return;
        dropNotifier(writeNotifier);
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
            updateReadNotifier();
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
                updateReadNotifier();
            }
            return;
        }
        peerClosedSent = true;
        updateReadNotifier();
        emit q->peerClosed();
    }

    void dropQueue() {
        parts.clear();
        closedLeft = 0;
        untried = false;
        setWriteWanted(false);
    }

    bool writeArmed() const { return mode == Mode::Connected && wantWrite; }

    // Ends the open part: its end stays where its buffer ends now.
    void closeLastPart() {
        if (parts.empty() || !parts.back().open) return;
        Part& p = parts.back();
        p.end = p.from->size();
        p.open = false;
        if (p.begin == p.end)
            parts.pop_back();
        else
            closedLeft += p.end - p.begin;
    }

    // Whether the queue takes writes (connected); the last error tells.
    bool canQueue() {
        q->lastError_ = mode == Mode::Connected ? 0 : ENOTCONN;
        return mode == Mode::Connected;
    }

    // A write, or the owner, ends following a shared buffer.
    void endFollowing() {
        if (!parts.empty() && parts.back().open && !parts.back().own) closeLastPart();
    }

    // An own buffer takes writes while it is smaller than this; then a new
    // one begins, so a queue that never quite drains lets go of what went
    // out a buffer at a time.
    static constexpr qsizetype kOwnBufferBytes = 65536;

    void appendOwn(const char* data, qsizetype size, quint32 tag, bool continuesMessage) {
        if (parts.empty() || !parts.back().open || !parts.back().own || parts.back().from->size() >= kOwnBufferBytes) {
            closeLastPart();
            parts.push_back({std::make_shared<SharedWrites>(), 0, 0, true, true});
        }
        parts.back().from->append(data, size, tag, continuesMessage);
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
    qint64 sendVector(iovec* iov, size_t count) {
        msghdr msg{};
        msg.msg_iov = iov;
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

    // Sends the parts, a few at a time, until the kernel takes no more or
    // everything went; the count, or -1 on a hard error (lastError_ set).
    qint64 sendParts() {
        constexpr size_t kMaxIov = 64;
        iovec iov[kMaxIov];
        qint64 done = 0;
        size_t first = 0;
        // Bytes of parts[first] that went out in an earlier call of this loop.
        qsizetype skip = 0;
        while (first < parts.size()) {
            size_t count = 0;
            qint64 offered = 0;
            for (size_t i = first; i < parts.size() && count < kMaxIov; ++i) {
                const Part& p = parts[i];
                const qsizetype from = p.begin + (i == first ? skip : 0);
                const qsizetype left = p.endNow() - from;
                if (left <= 0) continue;
                iov[count].iov_base = const_cast<char*>(p.from->data() + from);
                iov[count].iov_len = static_cast<size_t>(left);
                offered += left;
                ++count;
            }
            if (count == 0) break;
            const qint64 n = sendVector(iov, count);
            if (n < 0) return -1;
            done += n;
            // The kernel took less than offered: it has no room now.
            if (n < offered) break;
            // All of it went: on past the parts just sent.
            qsizetype rest = n;
            while (first < parts.size() && rest > 0) {
                const Part& p = parts[first];
                const qsizetype left = p.endNow() - p.begin - skip;
                if (rest >= left) {
                    rest -= left;
                    ++first;
                    skip = 0;
                } else {
                    skip += rest;
                    rest = 0;
                }
            }
        }
        return done;
    }

    // The kernel took n bytes from the front of the queue.
    void consume(qint64 n) {
        sent += n;
        while (!parts.empty()) {
            Part& p = parts.front();
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(n, p.left()));
            p.begin += take;
            n -= take;
            if (!p.open) closedLeft -= take;
            if (p.left() > 0) break;
            if (p.open) {
                // The open part stays (it may grow); an own buffer wholly
                // sent starts again from its beginning.
                if (p.own) {
                    p.from->clear();
                    p.begin = 0;
                }
                break;
            }
            parts.pop_front();
        }
    }

    // Sends as much of the queue as the kernel takes; keeps the write
    // notifier on while anything is left. Returns false on a hard error
    // (the queue is dropped then).
    bool flushQueue() {
        untried = false;
        const qint64 n = queued() > 0 ? sendParts() : 0;
        if (n < 0) {
            dropQueue();
            return false;
        }
        consume(n);
        if (queued() == 0) {
            setWriteWanted(false);
            return true;
        }
        armWriteNotifier();
        return true;
    }

    void armWriteNotifier() { setWriteWanted(true); }

    // writeQueued: what the kernel does not take at once joins the queue,
    // which the write notifier drains.
    bool queueWrite(const QByteArray& data, quint32 tag, bool continuesMessage) {
        if (queued() == 0) {
            // Nothing waits before it: straight to the kernel, and only
            // what it leaves is copied.
            const qint64 taken = sendNow(data.constData(), data.size());
            if (taken < 0) {
                dropQueue();
                return false;
            }
            if (taken == data.size()) return true;
            // The rest of a write begun continues its message.
            appendOwn(data.constData() + taken, data.size() - taken, tag, continuesMessage || taken > 0);
            armWriteNotifier();
            return true;
        }
        appendOwn(data.constData(), data.size(), tag, continuesMessage);
        // Queued bytes that were never tried go now, with this write.
        if (!writeArmed()) return flushQueue();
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
    d->readNotifier = d->makeNotifier(QSocketNotifier::Read, &Impl::onAcceptReady);
    d->readySet->addListener(fd, d->readyId, d.get());
}

bool TcpSocket::isListening() const { return d->mode == Impl::Mode::Listening; }

void TcpSocket::acceptPending() {
    // A paused listener (no descriptors left) waits for its timer.
    if (d->mode != Impl::Mode::Listening || !d->readNotifier || !d->readNotifier->isEnabled()) return;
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
        d->failLater(EHOSTUNREACH);
    });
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
        d->updateReadNotifier();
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
    d->endFollowing();
    return d->queueWrite(data, tag, continuesMessage);
}

bool TcpSocket::appendQueued(const QByteArray& data, quint32 tag, bool continuesMessage) {
    if (!d->canQueue()) return false;
    if (data.isEmpty()) return true;
    d->endFollowing();
    d->appendOwn(data.constData(), data.size(), tag, continuesMessage);
    d->untried = true;
    return true;
}

bool TcpSocket::follow(const std::shared_ptr<SharedWrites>& shared) {
    if (!d->canQueue()) return false;
    if (!shared) return true;
    auto& parts = d->parts;
    if (!parts.empty() && parts.back().open && parts.back().from == shared) return true;
    d->closeLastPart();
    parts.push_back({shared, shared->size(), 0, true, false});
    d->untried = true;
    return true;
}

void TcpSocket::stopFollowing() { d->endFollowing(); }

bool TcpSocket::appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    if (!d->canQueue()) return false;
    if (!shared || begin >= end) return true;
    d->closeLastPart();
    auto& parts = d->parts;
    // A range that goes on where the last one ended joins it.
    if (!parts.empty() && parts.back().from == shared && parts.back().end == begin)
        parts.back().end = end;
    else
        parts.push_back({shared, begin, end, false, false});
    d->closedLeft += end - begin;
    d->untried = true;
    return true;
}

bool TcpSocket::flushQueued() {
    if (d->mode != Impl::Mode::Connected) return true;
    // Waiting for room: the write notifier sends it when there is.
    if (d->writeArmed()) {
        d->untried = false;
        return true;
    }
    return d->flushQueue();
}

qint64 TcpSocket::queuedBytes() const { return d->queued(); }

quint32 TcpSocket::pendingTag() const {
    for (const Impl::Part& p : d->parts)
        if (p.left() > 0) return p.from->tagAt(p.begin);
    return 0;
}

qint64 TcpSocket::bytesSent() const { return d->sent; }

qint64 TcpSocket::bytesTakenByPeer() const {
    int inKernel = 0;
    if (d->mode != Impl::Mode::Connected || ::ioctl(d->fd, SIOCOUTQ, &inKernel) != 0) return d->sent;
    return d->sent - inKernel;
}

void TcpSocket::dropUnstartedMessages() {
    auto& parts = d->parts;
    // The first write that starts a message of which nothing has gone out:
    // it and everything after it go.
    for (size_t i = 0; i < parts.size(); ++i) {
        Impl::Part& p = parts[i];
        const qsizetype at = p.from->messageStartIn(p.begin, p.endNow());
        if (at < 0) continue;
        p.end = at;
        p.open = false;
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
        if (p.begin == p.end) parts.pop_back();
        d->closedLeft = 0;
        for (const Impl::Part& kept : parts) d->closedLeft += kept.left();
        if (d->queued() == 0) d->dropQueue();
        return;
    }
}

void TcpSocket::discardQueue() { d->dropQueue(); }

bool TcpSocket::waitingForRoom() const { return d->writeArmed(); }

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
    d->updateReadNotifier();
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

// ---- SharedWrites ------------------------------------------------------

void SharedWrites::append(const char* data, qsizetype size, quint32 tag, bool continuesMessage) {
    if (size <= 0) return;
    marks_.push_back({bytes_.size(), tag, continuesMessage});
    bytes_.append(data, size);
}

quint32 SharedWrites::tagAt(qsizetype offset) const {
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                        [](qsizetype at, const Mark& m) { return at < m.offset; });
    return after == marks_.begin() ? 0 : std::prev(after)->tag;
}

qsizetype SharedWrites::messageStartIn(qsizetype from, qsizetype to) const {
    auto it = std::lower_bound(marks_.begin(), marks_.end(), from,
                               [](const Mark& m, qsizetype at) { return m.offset < at; });
    for (; it != marks_.end() && it->offset < to; ++it)
        if (!it->continuesMessage) return it->offset;
    return -1;
}

void SharedWrites::clear() {
    // Keeps its room for the writes to come.
    bytes_.resize(0);
    marks_.clear();
}
