#pragma once
// The busy rule over the output queues of the server's connections.
//
// Every connection the server writes to (clients, consoles, the switcher
// link over TCP) has an output queue: the socket's own (TcpSocket::
// writeQueued), which takes a message whole, sends what the kernel takes at
// once and the rest, in order, as the socket drains. No send waits for a
// peer. What used to be a wait is a deadline here: a queue that holds bytes
// while its peer shows no sign of reading makes its connection busy, and
// the owner's handler decides what follows (a client is dropped and its
// slot locked; the switcher's messages not yet started are dropped). A
// queue that grows beyond its cap is handled the same way at once, by the
// sender.
//
// A sign of a client reading is that its side acknowledged more of what
// the kernel sent (its window reopened as it read); what the kernel takes
// from the queue is none, since the kernel's send buffer (megabytes on
// loopback, and taken to its end for a live message) fills whether the peer
// reads or not. For the switcher link the kernel taking bytes counts too.
// Nothing else tells a reader from a peer that
// does not read: a peer that takes nothing more holds what it took (its
// receive window closed, or no memory left for more), and its kernel
// answers the kernel's tries (probes, segments sent again) alike, reading
// or not; and a kernel receiving small segments (1,460 bytes on a network)
// makes room only once its reader has emptied most of its buffer: a reader
// at a few kilobytes a second shows nothing for many seconds. So the
// deadline is kBusyAfterMs without progress, and while a client's kernel
// answers, kBusyAfterMs more than the time a reader at
// kSlowestReaderBytesPerSecond needs for what it holds (a full buffer:
// what it took in its largest spell of progress, at most kMostHeldBytes).
// Measured on the server's clock. A queue whose peer took everything the
// kernel was given waits for the server's own turn to write (a loop busy
// elsewhere), not for its peer: that time is never counted.
//
// A client's quiet is judged by what its kernel shows (JudgeQuietPeer)
// once its deadline has passed: segments unacknowledged that the kernel is
// still sending (again) into an open window are a network losing some of
// them, whose recovery TCP times itself (the time-out doubles with each try,
// a second and more): the connection is kept while the kernel recovers, up
// to kPeerGoneAfterMs (then a peer that answered nothing is gone, one that
// answered but took nothing is busy). A window
// the peer closed and keeps closed is a reader that stopped: busy. The
// figures come from the one look at the kernel's record each check takes
// anyway; judging costs no system call of its own.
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

#include "base/clock.h"
#include "platform/tcp_socket.h"

// About a second without progress: the time the old rule gave a blocked
// socket (20 attempts, 50 ms apart).
inline constexpr qint64 kBusyAfterMs = 1000;

// The slowest reader that keeps its connection: a client reading 8 KB a
// second takes in a full receive buffer of the system's default size
// (128 KiB, of which a kernel receiving 1,460-byte segments holds up to
// about 135 KB before it closes its window) in about 17 s, and it reopens
// the window only then. The rule counts a little slower, so that such a
// reader keeps a margin of a few seconds for the moments of its reads.
inline constexpr qint64 kSlowestReaderBytesPerSecond = 7 * 1024;
// What a peer is taken to hold at most: a default receive buffer and its
// kernel's rounding. A peer that took in more in one spell read meanwhile,
// so this bounds the wait for one that stops after reading fast: about
// 22 s in all.
inline constexpr qint64 kMostHeldBytes = 144 * 1024;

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

// A peer whose kernel acknowledges nothing for this long is gone: the
// connection ends and its slot is freed. TCP's own recovery of lost
// segments (time-outs doubling from about 0.2 s) has had five or six tries
// by then, and a reader at the slowest pace opens its closed window well
// within it (see kMostHeldBytes). A live peer answers within it even when
// nothing is sent to it: keep-alive probes (TcpSocket::setPeerGoneAfter),
// which also end a silent connection with nothing in flight; one with data
// in flight is judged here, and by the connections' look at their peers
// (Connections::lookForGonePeers).
inline constexpr qint64 kPeerGoneAfterMs = 30000;

// What a client's quiet past its deadline is.
enum class QuietPeer {
    Busy,        // its reader stopped (or cannot be told from one)
    Recovering,  // the network lost segments and the kernel sends them again
    Gone,        // nothing acknowledged for goneAfterMs
};
// Judges a peer, from its kernel's figures, whose queue has shown no progress
// for quietMs, past its deadline.
QuietPeer JudgeQuietPeer(const TcpSocket::PeerState& peer, qint64 quietMs, qint64 goneAfterMs);

class BusyRule : public QObject {
    Q_OBJECT
public:
    // clock: the server's clock, read at each look (tests may swap it).
    explicit BusyRule(Clock* const& clock, QObject* parent = nullptr);

    // What a busy queue's handler is told: the tag of the write that stuck
    // (TcpSocket::pendingTag), how long its peer showed no progress, and
    // whether the peer is gone (then quietMs is how long its kernel
    // acknowledged nothing).
    using OnBusy = std::function<void(quint32 tag, qint64 quietMs, QuietPeer verdict)>;

    // How long a peer that holds what it took may stay quiet: as long as a
    // slow reader needs (a client, which may be a panel on a network), or
    // kBusyAfterMs like any other (the switcher: a device that takes its
    // bytes at once or has a fault).
    enum class Patience { SlowReader, ASecond };

    // A send left bytes queued on socket: from now on it is watched (a
    // socket watched already keeps its deadline). onBusy runs once, from the
    // timer, when the queue has held bytes past its deadline. A socket whose
    // queue has drained, or that has gone, is forgotten.
    void watch(TcpSocket* socket, Patience patience, OnBusy onBusy);
    void forget(TcpSocket* socket);
    // Whether socket is watched now.
    bool watching(const TcpSocket* socket) const;

    // The caps of the queues and the busy rule's limits (documented
    // defaults; tests may change them).
    qint64 maxClientQueue = kMaxClientQueueBytes;
    qint64 maxSwitcherQueue = kMaxSwitcherQueueBytes;
    qint64 busyAfterMs = kBusyAfterMs;
    qint64 slowestReaderBytesPerSecond = kSlowestReaderBytesPerSecond;
    qint64 mostHeldBytes = kMostHeldBytes;
    qint64 peerGoneAfterMs = kPeerGoneAfterMs;

    // The timer's tick: checks every watched queue on the clock (public so
    // that tests can drive it after moving a fake clock).
    void check();

private:
    struct Entry {
        QPointer<TcpSocket> socket;
        const TcpSocket* key;  // the socket's address, also once it is gone
        qint64 progressSeen;   // the peer's progress (see Progress), at the last look
        qint64 takenSeen;      // of them the peer's
        qint64 spellFrom;      // what the peer had taken when its spell of progress began
        qint64 largestSpell;   // the most it took in one of its earlier spells
        qint64 sinceMs;        // when the queue was last seen to move
        qint64 allowedMs;      // how long it may stay still from then, as last seen
        bool quiet;            // the last look found no progress
        bool recovering;       // past its deadline, its kernel recovering (JudgeQuietPeer)
        Patience patience;
        OnBusy onBusy;
    };
    void arm();
    // How long e's peer may show no progress, its kernel telling peer.
    qint64 allowedQuietMs(const Entry& e, const TcpSocket::PeerState& peer) const;
    void erased(const Entry& e);

    Clock* const& clock_;
    std::vector<Entry> entries_;
    // The sockets of entries_, so that a send asks in one step (a socket
    // destroyed meanwhile is not taken for a new one at its address).
    std::unordered_map<const TcpSocket*, QPointer<TcpSocket>> watchedSockets_;
    QTimer timer_;
};
