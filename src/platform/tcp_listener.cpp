#include "platform/tcp_listener.h"

#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "base/runtime_error.h"
#include "platform/ready_set.h"
#include "platform/tcp_calls.h"

namespace {

// How long a listener stops accepting after a failure it cannot clear by
// refusing the pending connection.
constexpr int kAcceptPauseMs = 100;
// Connections taken per wake-up of a listener, so that a flood of
// connections does not starve the rest of the event loop.
constexpr int kAcceptBatch = 64;

int OpenSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

struct TcpListener::Impl final : ReadyMember {
    explicit Impl(TcpListener* owner) : q(owner) {}

    TcpListener* q;
    int fd = -1;
    // The descriptor held in reserve: when the process has no descriptors
    // left, it is given up for a moment to accept and close the pending
    // connection, so that the listener is not woken for it forever.
    int spareFd = -1;
    QSocketNotifier* acceptNotifier = nullptr;
    // Its number in the ready set, which serves the listeners before the
    // connections (platform/ready_set.h).
    quint64 readyId = 0;
    // Held for the connections it offers (ReadySet).
    ReadySet* readySet = nullptr;
    // Its last batch stopped at its limit: connections may wait.
    bool backlogLeft = false;
    // Bumped by every close: queued work of an earlier listen checks it and
    // does nothing when the listener has moved on.
    quint64 generation = 0;
    // Depth of handlers running on this listener; the notifier is then
    // deleted later, since it may be the sender being served.
    int dispatchDepth = 0;

    bool listening() const { return fd >= 0; }

    void reset() {
        ++generation;
        DropSocketNotifier(acceptNotifier, dispatchDepth);
        if (readySet && readyId != 0) readySet->removeListener(readyId);
        if (readySet) std::exchange(readySet, nullptr)->release();
        CloseDescriptor(fd);
        fd = -1;
        CloseDescriptor(spareFd);
        spareFd = -1;
    }

    void onReady(uint32_t /*events*/) override {
        if (acceptNotifier && acceptNotifier->isEnabled()) onAcceptReady();
    }

    void onAcceptReady() { acceptBatch(kAcceptBatch); }

    // Accepts up to limit waiting connections (fewer when the backlog
    // empties first); backlogLeft tells whether it stopped at the limit.
    void acceptBatch(int limit) {
        SocketHandlerScope guard(q, dispatchDepth);
        const quint64 gen = generation;
        static const QMetaMethod offered = QMetaMethod::fromSignal(&TcpListener::connectionOffered);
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
        if (h >= 0 && sa.sin_family == AF_INET) peer = DottedQuad(sa);
        const int err = errno;
        if (h >= 0) ::close(h);
        spareFd = OpenSpareDescriptor();
        if (h >= 0) return Refusal::Refused;
        return (err == EAGAIN || err == EWOULDBLOCK) ? Refusal::NothingPending : Refusal::Failed;
    }

    void pauseAccepting() {
        if (!acceptNotifier) return;
        acceptNotifier->setEnabled(false);
        const quint64 gen = generation;
        QTimer::singleShot(kAcceptPauseMs, q, [this, gen] {
            if (generation != gen || !acceptNotifier) return;
            if (spareFd < 0) spareFd = OpenSpareDescriptor();
            acceptNotifier->setEnabled(true);
        });
    }
};

TcpListener::TcpListener(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TcpListener::~TcpListener() { d->reset(); }

void TcpListener::listen(quint16 port, const QString& bindAddress) {
    close();
    in_addr addr{};
    if (!ParseIPv4(bindAddress, addr)) RaiseRuntimeError(kErrInvalidCall);
    // The listener holds the ready set for the connections it will offer.
    if (!d->readySet) d->readySet = ReadySet::acquire();
    if (!d->readySet) {
        lastError_ = errno;
        RaiseRuntimeError(SocketCallRuntimeError(lastError_));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        d->reset();
        RaiseRuntimeError(SocketCallRuntimeError(lastError_));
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
        RaiseRuntimeError(SocketCallRuntimeError(lastError_));
    }
    lastError_ = 0;
    d->fd = fd;
    d->spareFd = OpenSpareDescriptor();
    d->acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(d->acceptNotifier, &QSocketNotifier::activated, this, [this] { d->onAcceptReady(); });
    d->readySet->addListener(fd, d->readyId, d.get());
}

bool TcpListener::isListening() const { return d->listening(); }

void TcpListener::close() { d->reset(); }

quint16 TcpListener::localPort() const { return BoundPort(d->fd); }

void TcpListener::acceptPending() {
    // A paused listener (no descriptors left) waits for its timer.
    if (!d->listening() || !d->acceptNotifier || !d->acceptNotifier->isEnabled()) return;
    if (!d->backlogLeft) return;
    // The backlog holds SOMAXCONN at the most; the bound keeps connections
    // that go on arriving meanwhile from holding the loop.
    d->acceptBatch(4 * SOMAXCONN);
}

void TcpListener::closeHandle(qintptr handle) {
    if (handle >= 0 && handle <= INT_MAX) ::close(static_cast<int>(handle));
}
