#pragma once
// The output queues of the server's connections, and the busy rule over
// them.
//
// Every connection the server writes to (clients, consoles, the switcher
// link over TCP) has an output queue: the socket's own (TcpSocket::
// writeQueued), which takes a message whole, sends what the kernel takes at
// once and the rest, in order, as the socket drains. No send waits for a
// peer. What used to be a wait is a deadline here: a queue that holds bytes
// and has not moved for kBusyAfterMs, measured on the context's clock, makes
// its connection busy (a queue moves when the kernel takes bytes from it,
// or when the peer takes in bytes the kernel holds: a peer that reads
// slowly is not busy because the kernel holds little of what waits for it;
// and a client queue that waits only for its unsent limit, whose bytes the
// kernel would have taken without it, is not stuck),
// and the owner's handler decides what follows (a
// client is dropped and its slot locked; the switcher's messages not yet
// started are dropped). A queue that grows beyond its cap is handled the
// same way at once, by the sender.
//
// One timer serves every watched queue; it runs only while some queue holds
// bytes, checking a few times a second, so an idle server does not wake up
// for it.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <unordered_map>
#include <vector>

struct ServerContext;
class TcpSocket;

// About a second without progress: the time the old rule gave a blocked
// socket (20 attempts, 50 ms apart).
inline constexpr qint64 kBusyAfterMs = 1000;

// The largest answer a client may be sent at once is its request for
// everything on the largest system: 8196 inputs and outputs with every table
// at its largest. The inhibit map outweighs the rest: 8196 rows of up to
// 8196 runs (inputs alternately inhibited), 2 bytes a run and 2 a row, in
// pages of 32 rows with 8 bytes of their own: 8196 * (2 + 2 * 8196) + 257 * 8
// = 134,367,280 bytes. Every other table together adds about 6.3 MB (the
// crosspoint map with 64 sums and 31 DSP entries on every output 3.7 MB;
// the alpha tables, the button table and the display lists about 0.5 MB
// each; the rest less): 140.6 MB in all (tests/clients/largest_answer_test.cpp
// builds that state and measures it). The client cap lies above it, with
// room for the live changes sent meanwhile.
inline constexpr qint64 kMaxClientQueueBytes = qint64{160} * 1024 * 1024;
// The switcher is sent requests, takes and relayed client tables: a few
// megabytes at the most even for a client's whole inhibit map.
inline constexpr qint64 kMaxSwitcherQueueBytes = qint64{16} * 1024 * 1024;

// What the kernel holds of a client's output not yet sent to the client:
// enough to keep a reader busy between two turns of the event loop. The rest
// waits in the client's queue (its pages shared with the other clients that
// get them) instead of being copied into a kernel buffer per client, where a
// thousand clients catching up at once would hold hundreds of megabytes
// that buy nothing while they read slower than the server copies. A client
// that reads nothing is still dropped by the busy rule: its queue makes no
// progress.
inline constexpr int kClientUnsentBytes = 128 * 1024;

class OutputWatch : public QObject {
    Q_OBJECT
public:
    explicit OutputWatch(ServerContext& ctx, QObject* parent = nullptr);

    // A send left bytes queued on socket: from now on it is watched (a
    // socket watched already keeps its deadline). onBusy runs once, from the
    // timer, when the queue has held bytes without progress for
    // kBusyAfterMs; it gets the tag of the write that stuck (TcpSocket::
    // pendingTag). A socket whose queue has drained, or that has gone, is
    // forgotten.
    void watch(TcpSocket* socket, std::function<void(quint32 tag)> onBusy);
    void forget(TcpSocket* socket);
    // Whether socket is watched now.
    bool watching(const TcpSocket* socket) const;
    // Sockets watched.
    int watched() const { return static_cast<int>(entries_.size()); }

    // The caps of the queues (documented defaults; tests may lower them).
    qint64 maxClientQueue = kMaxClientQueueBytes;
    qint64 maxSwitcherQueue = kMaxSwitcherQueueBytes;

    // The timer's tick: checks every watched queue on ctx.clock (public so
    // that tests can drive it after moving a fake clock).
    void check();

private:
    struct Entry {
        QPointer<TcpSocket> socket;
        const TcpSocket* key;  // the socket's address, also once it is gone
        qint64 sentSeen;  // Progress() at the last look
        qint64 sinceMs;   // when the queue was last seen to move
        std::function<void(quint32)> onBusy;
    };
    void arm();
    void erased(const Entry& e);

    ServerContext& ctx_;
    std::vector<Entry> entries_;
    // The sockets of entries_, so that a send asks in one step (a socket
    // destroyed meanwhile is not taken for a new one at its address).
    std::unordered_map<const TcpSocket*, QPointer<TcpSocket>> watchedSockets_;
    QTimer timer_;
};
