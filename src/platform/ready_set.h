#pragma once
// The connections of a thread in one epoll set, watched by a single
// notifier: a turn of the event loop costs what is ready, not what is open.
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

// The time one turn of the event loop spends sending the queues of the
// connections that have room again, about: connections still waiting for
// room when it is spent are served at the next turn, in the order the
// kernel reports them, and what they read is served meanwhile.
inline constexpr qint64 kWritableTurnNs = 2'000'000;

// A socket watched by the ready set: told what epoll found ready.
class ReadyMember {
public:
    virtual void onReady(uint32_t events) = 0;

protected:
    ~ReadyMember() = default;
};

// A connection is in the set only while it wants to read, has output
// waiting for room or waits for its hang-up (level-triggered), so a
// connection that wants nothing (reading paused) is never reported, not
// even for a hang-up. Members are known by a number never used twice, so an event of a
// connection that left the set in the same turn (its descriptor perhaps
// reused already) reaches nobody.
//
// Sockets hold the set from the moment they are made (a listener, a
// connect, an accepted connection), where a failure can be raised, so that
// a connection never finds it missing later, when descriptors may have run
// out; it goes with the last socket holding it.
class ReadySet {
public:
    // The thread's set, made when none is held; null when it cannot be
    // made (errno tells why).
    static ReadySet* acquire();
    void release();

    // A listener keeps its own notifier, but when connections are served
    // the listeners are served first: a connection that waits in a backlog
    // is taken before the bytes that come from the connections already
    // open in the same turn are passed on.
    void addListener(int fd, quint64& id, ReadyMember* member);
    void removeListener(quint64& id);

    // Adds fd with the interest events (EPOLLIN, EPOLLOUT), or changes or
    // ends its interest (events 0 takes it out). id is 0 while fd is not in
    // the set.
    void watch(int fd, quint64& id, uint32_t events, ReadyMember* member);

    // Runs f once every connection the event loop found ready in this turn
    // has been served (their reads all taken in), still in the turn; at
    // once when the thread's set is not serving.
    static void afterServing(std::function<void()> f);

    ReadySet(const ReadySet&) = delete;
    ReadySet& operator=(const ReadySet&) = delete;

private:
    explicit ReadySet(int epfd);
    ~ReadySet();

    void serve();
    void serveListeners();
    void serveOne(quint64 id, uint32_t events);
    void releaseIfIdle(bool inServe = false);

    static thread_local ReadySet* current;
    int epfd_;
    QSocketNotifier* notifier_ = nullptr;
    quint64 lastId_ = 0;
    int serving_ = 0;
    int holders_ = 0;
    std::unordered_map<quint64, ReadyMember*> members_;
    std::vector<quint64> pending_;
    std::vector<std::function<void()>> afterServing_;
    struct Listener {
        int fd;
        quint64 id;
    };
    std::vector<Listener> listeners_;
};
