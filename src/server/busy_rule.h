#pragma once
// The busy rule over the output queues of the server's connections, and the
// judgement of a client's or a console's peer from what its kernel shows
// (TCP_INFO). The reasons behind the figures are in
// docs/clients-on-the-network.md.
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
// socket (20 attempts, 50 ms apart). The switcher link's bound, and the
// least a closed window is given.
inline constexpr qint64 kBusyAfterMs = 1000;

// The slowest reader that keeps its connection, a little below 8 KB a
// second, and what a peer is taken to hold at most (a default receive
// buffer and its kernel's rounding): a peer whose window closed may keep
// it closed for kBusyAfterMs more than such a reader needs for what it
// holds, about 22 s at the most (its allowance).
inline constexpr qint64 kSlowestReaderBytesPerSecond = 7 * 1024;
inline constexpr qint64 kMostHeldBytes = 144 * 1024;

// The caps of the output queues: above the largest answer a client may be
// sent at once (a request for everything on the largest system, 140.6 MB:
// tests/clients/largest_answer_test.cpp), and a few megabytes for the
// switcher.
inline constexpr qint64 kMaxClientQueueBytes = qint64{160} * 1024 * 1024;
inline constexpr qint64 kMaxSwitcherQueueBytes = qint64{16} * 1024 * 1024;

// A peer of which nothing has been heard for this long (no byte, no
// acknowledgement, no window update) is gone. The bound is out of reach of
// a congested link's retransmission back-off: the kernel's tries back off to
// two minutes apart, and in a storm of a thousand panels asking at once some
// flows hear nothing for six minutes before they get through, so nine
// minutes clears the next step of the back-off; a pulled cable is still
// freed within ten (with the looks below). The keep-alive probes of a
// connection with nothing in flight end it after the same time
// (TcpSocket::setPeerGoneAfter).
inline constexpr qint64 kPeerGoneAfterMs = 9 * 60 * 1000;

// How much longer than its allowance a window may stay closed while the
// peer has not said, past the allowance, that it is still closed: time for
// the kernel's next probe to find the opening of a reader whose window
// update was lost. A reader that stopped is dropped within its allowance
// and this (and a look).
inline constexpr qint64 kUnheardOpeningMs = 4000;

// How often a peer with nothing queued is looked at, within that bound.
inline constexpr int kGoneLooksPerBound = 15;

// What a peer (a client's or a console's) is, at a look.
enum class QuietPeer {
    Reading,  // it takes what it is sent, or may yet (its window open, or closed for less than its allowance)
    Busy,     // its window has stayed closed past its allowance: its reader stopped
    Gone,     // nothing of it has been heard for the bound
};

// The limits a PeerJudge works by (BusyRule holds the server's).
struct PeerLimits {
    qint64 busyAfterMs = kBusyAfterMs;
    qint64 slowestReaderBytesPerSecond = kSlowestReaderBytesPerSecond;
    qint64 mostHeldBytes = kMostHeldBytes;
    qint64 peerGoneAfterMs = kPeerGoneAfterMs;
    qint64 unheardOpeningMs = kUnheardOpeningMs;
};

// One peer, judged from the figures its kernel shows at each look (no I/O
// of its own). A window that is open is never busy, however slowly
// acknowledgements come. A window that closed (counted from the kernel's
// last data sent before it) stays closed until the peer says it opened: a
// probe that goes unanswered is no opening. It is busy once the peer said,
// past its allowance, that it is still closed, or once it stayed closed for
// its allowance and unheardOpeningMs more. A peer is gone when nothing of it
// (a byte, an acknowledgement, a window update) has been heard for
// peerGoneAfterMs.
class PeerJudge {
public:
    // Starts judging a peer whose kernel shows peer.
    explicit PeerJudge(const TcpSocket::PeerState& peer);
    // A look at nowMs: peer, what its kernel shows now; owed, the bytes the
    // kernel holds for it (sent and not acknowledged, or not yet sent). The
    // time a verdict names (quietMs) is how long the window stayed closed
    // (Busy) or how long nothing was heard of the peer (Gone).
    QuietPeer look(qint64 nowMs, const TcpSocket::PeerState& peer, qint64 owed, const PeerLimits& limits);
    qint64 quietMs() const { return quietMs_; }
    // How long the window may stay closed: a second more than the slowest
    // reader needs for what the peer took in its largest spell of progress
    // between two closures (at most mostHeldBytes).
    qint64 allowedClosedMs(const PeerLimits& limits) const;

private:
    qint64 taken_;      // what the peer had acknowledged at the last look
    qint64 spellFrom_;  // what it had acknowledged when its window last opened
    qint64 largestSpell_ = 0;
    qint64 closedAtMs_ = -1;  // when its window closed; -1 while it is open
    qint64 quietMs_ = 0;
};

// Watches the output queues of the clients, the consoles and the switcher
// link (TCP). A client or a console is followed for the life of its
// connection: looked at a few times a second while bytes wait for it (a
// client: in its queue; a console: in its queue or its kernel), and
// kGoneLooksPerBound times within the bound for a peer gone otherwise (one
// timer for all; an idle server without connections does not wake). Its
// handler is told once when its peer is Busy (a client only while its queue
// holds bytes: the busy lines name the piece that stuck) or Gone. The
// switcher link is watched while its queue holds bytes: busy after
// kBusyAfterMs without its kernel taking or its peer acknowledging anything.
// Measured on the server's clock.
class BusyRule : public QObject {
    Q_OBJECT
public:
    // clock: the server's clock, read at each look (tests may swap it).
    explicit BusyRule(Clock* const& clock, QObject* parent = nullptr);

    // What a busy or gone peer's handler is told: the tag of the write that
    // stuck (TcpSocket::pendingTag; 0 when nothing is queued), how long (the
    // verdict's time) and the verdict.
    using OnBusy = std::function<void(quint32 tag, qint64 quietMs, QuietPeer verdict)>;

    // How a peer is judged: a client's or a console's (PeerJudge; a
    // console's busy whether its queue or its kernel holds what it does not
    // take), or the switcher's (a device that takes its bytes at once or
    // has a fault).
    enum class Patience { SlowReader, Console, ASecond };

    // Watches socket from now on (a socket watched already keeps its
    // state). A client (SlowReader) or a console is followed until it is
    // forgotten, its handler runs or its socket closes; the switcher until
    // its queue has drained, and only when it holds bytes now.
    void watch(TcpSocket* socket, Patience patience, OnBusy onBusy);
    void forget(TcpSocket* socket);
    // Whether socket is watched now.
    bool watching(const TcpSocket* socket) const;
    // A send left bytes queued on a client's socket, or was written to a
    // console's: when it is watched, it is looked at a few times a second
    // from now on (a console's until its kernel holds nothing for it), and
    // true is returned.
    bool queued(const TcpSocket* socket);

    // The caps of the queues and the rule's limits (documented defaults;
    // tests may change them).
    qint64 maxClientQueue = kMaxClientQueueBytes;
    qint64 maxSwitcherQueue = kMaxSwitcherQueueBytes;
    PeerLimits limits;

    // The timer's tick: looks at the watched sockets that are due on the
    // clock (public so that tests can drive it after moving a fake clock).
    void check();

private:
    struct Entry {
        QPointer<TcpSocket> socket;
        Patience patience;
        OnBusy onBusy;
        PeerJudge judge;        // a client's or a console's
        qint64 progressSeen;    // the switcher's: what its kernel took and its peer acknowledged
        qint64 sinceMs;         // the switcher's: when that last moved
        bool pressing = false;  // a console's: bytes wait for it (looked at a few times a second)
    };
    // Whether e is looked at a few times a second now.
    static bool pressing(const Entry& e);
    void arm();
    qint64 lookEveryMs() const;
    qint64 slowLookEveryMs() const;

    Clock* const& clock_;
    // By the socket's address (an entry whose socket was destroyed is not
    // taken for a new one at its address).
    std::unordered_map<const TcpSocket*, Entry> entries_;
    // When the clients with nothing queued are looked at next.
    qint64 nextSlowLookMs_ = 0;
    QTimer timer_;
};
