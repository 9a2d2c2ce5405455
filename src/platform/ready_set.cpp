#include "platform/ready_set.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

thread_local ReadySet* ReadySet::current = nullptr;

ReadySet* ReadySet::acquire() {
    if (!current) {
        const int epfd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epfd < 0) return nullptr;
        current = new ReadySet(epfd);
    }
    ++current->holders_;
    return current;
}

void ReadySet::release() {
    --holders_;
    releaseIfIdle();
}

void ReadySet::addListener(int fd, quint64& id, ReadyMember* member) {
    id = ++lastId_;
    members_.emplace(id, member);
    listeners_.push_back({fd, id});
}

void ReadySet::removeListener(quint64& id) {
    members_.erase(id);
    std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
    id = 0;
}

void ReadySet::watch(int fd, quint64& id, uint32_t events, ReadyMember* member) {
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
        // Not a socket epoll can watch (cannot happen for a connected TCP
        // socket): reported ready at once, so that the owner's read or send
        // meets the error itself.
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

ReadySet::ReadySet(int epfd) : epfd_(epfd) {
    notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { serve(); });
}

ReadySet::~ReadySet() {
    delete notifier_;
    ::close(epfd_);
}

// Serves what is ready, a batch per turn: level-triggered, the set stays
// readable while more is ready, and the kernel hands the ready connections
// out in turn.
void ReadySet::serve() {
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
    // (level-triggered, it is reported again); what is readable is still
    // served.
    QElapsedTimer turn;
    turn.start();
    for (int i = 0; i < n; ++i) {
        uint32_t ready = events[i].events;
        if ((ready & EPOLLOUT) && turn.nsecsElapsed() >= kWritableTurnNs) ready &= ~uint32_t{EPOLLOUT};
        if (ready != 0) serveOne(events[i].data.u64, ready);
    }
    while (!afterServing_.empty())
        for (const auto& f : std::exchange(afterServing_, {})) f();
    --serving_;
    releaseIfIdle(true);
}

void ReadySet::afterServing(std::function<void()> f) {
    if (current && current->serving_ > 0)
        current->afterServing_.push_back(std::move(f));
    else
        f();
}

void ReadySet::serveListeners() {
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

void ReadySet::serveOne(quint64 id, uint32_t events) {
    const auto it = members_.find(id);
    if (it != members_.end()) it->second->onReady(events);
}

// The set goes with its last member (never while it serves), so that
// nothing of it outlives the event loop it was made for. From the
// notifier's own handler (inServe) the notifier goes once the handler
// returned.
void ReadySet::releaseIfIdle(bool inServe) {
    if (serving_ > 0 || holders_ > 0) return;
    current = nullptr;
    if (inServe) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    delete this;
}
