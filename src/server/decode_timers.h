#pragma once
// Decoding what the connections received. Socket and serial events only
// append to the receive buffers and say which buffer grew; the buffers are
// taken apart here, at the next turn of the event loop, and what the
// switcher sent in the turn of its read:
//
//  - a decode turn serves every connection whose buffer may hold a whole
//    message: the client protocol's and each console protocol's decoder
//    (ClientProtocol::DecodeNext, ConsoleProtocol::DecodeNext) and the
//    configured switcher family's (SwitcherDecoding::DecodeSwitcherMessage,
//    handed SwitcherRxBuffer), each call taking at most one message off the
//    front of the buffer it serves. A connection's turn calls its decoder again and again until its
//    buffer holds no whole message or its time slice (kDecodeSliceNs) is
//    spent; a connection whose slice ran out is served again at the next
//    turn, once every other connection has had its own. So a burst is worked
//    off at decoding speed and no connection starves another. A
//    slice holds its log lines and gathers its sends to the clients, and
//    writes both when it ends (server/server_slice.h);
//  - the switcher's bytes are decoded in the turn of the event loop that
//    read them, so that a change it reports goes to the clients in that
//    turn, with nothing (a poll timer that fell due meanwhile) between its
//    read and their copies: once the connections found ready with it have
//    been read (ReadySet::afterServing), a decode turn runs at once, serving
//    whoever waits (a client's take read just before, first) and the
//    switcher; unless the switcher already waits for a turn (its slice ran
//    out: a backlog is worked off in its order among the connections) or a
//    turn is running (see below); then the next turn decodes them. A read
//    brings at most kReadHighWaterBytes, and its turn ends with its slice as
//    any other;
//  - reading follows decoding: a TCP connection whose buffer holds
//    kReadHighWaterBytes or more (server/socket_reads.h) is not read until
//    its turns have brought it below kReadLowWaterBytes, or its decoder
//    waits for the rest of a message (a buffer that cannot be cut must be
//    read on until it completes or reaches its limit). The serial line is
//    read as it arrives;
//  - a connection whose decoder took nothing holds the start of a message
//    and waits for its next bytes; turns run (a zero-interval timer) only
//    while some connection made progress or received bytes, so nothing runs
//    while the server waits;
//  - a half-received message goes stale: a client buffer after about 3.1 s
//    without a byte received, the switcher buffer after about 7.8 s, is
//    emptied. The time is measured on ctx.clock from the buffer's last byte
//    received (the server's own sends do not count) and the limits are those
//    of a 1 ms window timer of the system this server replaces, which ticked
//    every 15.625 ms: more than 200 and more than 500 ticks. One single-shot
//    timer is armed at the earliest such deadline. Console buffers are not
//    emptied by time. Only time the server spent reading counts: a read
//    pause behind a backlog moves the deadline on by its length, and a
//    buffer whose peer has sent bytes that wait unread (the loop was held
//    elsewhere) is not stale, since its peer was not silent;
//  - a client or console connection whose peer closes while its buffer
//    still holds bytes keeps its slot until its turns have decoded them
//    (in slices, as any backlog); once its buffer holds no whole message,
//    the close is finished (Connections::clientDrained, consoleDrained);
//  - the switcher link over TCP: when a new connection is made while the
//    switcher buffer still holds bytes of the one before, the new connection
//    is not read until those bytes are worked off, and the start of a
//    message the old connection left is then dropped: it can never be
//    completed, and joined to the new connection's first message it would
//    cost that message too.
//
// A decoder may turn the event loop (the request engine does); a turn that
// is still running is not entered again meanwhile, and bytes that arrive
// then are served by the next turn.
#include <QObject>
#include <QTimer>
#include <vector>

struct ServerContext;
class QByteArray;
class TcpSocket;

// The time one connection's decoder calls may take in one turn: long enough
// to decode thousands of small messages, short enough that the other
// connections, timers and sockets are served every few milliseconds while a
// burst is worked off. Measured on the monotonic clock of the machine (it
// shares out processor time; no protocol time depends on it).
inline constexpr qint64 kDecodeSliceNs = 2'000'000;

inline constexpr int kClientIdleTickLimit = 200;
inline constexpr int kSwitcherIdleTickLimit = 500;
// Length of one idle tick, in microseconds of clock time.
inline constexpr qint64 kIdleTickMicroseconds = 15625;
// Milliseconds from the last byte after which a buffer holding the start of
// a message is stale: the first whole millisecond past tickLimit ticks.
constexpr qint64 StaleAfterMs(int tickLimit) { return ((tickLimit + 1) * kIdleTickMicroseconds + 999) / 1000; }

class DecodeTimers : public QObject {
    Q_OBJECT
public:
    // Nothing runs until bytes arrive. Whoever builds the server puts it in
    // ctx.decodeTimers (ServerModule).
    explicit DecodeTimers(ServerContext& ctx, QObject* parent = nullptr);
    ~DecodeTimers() override;

    // Bytes were appended to the receive buffer of a client slot, a console
    // connection or the switcher link: the next turn decodes.
    void clientBytesArrived(int slot);
    void consoleBytesArrived(int row, int slot);
    void switcherBytesArrived();
    // The switcher's read event appended bytes to its buffer: they are
    // decoded once the ready connections have been read (see above), or by
    // the next turn.
    void switcherBytesRead();
    // The peer of a client slot or console connection closed while bytes
    // wait in its buffer: the next turns decode them, and then its close is
    // finished.
    void clientClosed(int slot);
    void consoleClosed(int row, int slot);
    // A new TCP connection to the switcher is up (before anything is read
    // on it): see above.
    void switcherConnected();
    // Whether the switcher's bytes wait for the server: read and not yet
    // worked through by the turns, not read while reading is paused, or
    // waiting unread on its socket. The poll cycle's watchdog does not count
    // a poll as missed meanwhile: its answer may wait behind them.
    bool switcherBehind() const;
    // Every buffer that waits with the start of a message gets one more
    // decoder call at the next turn (a decoder may hold whole messages back
    // while some state lasts; the poll cycle calls this).
    void retryWaitingBuffers();
    // Stops decoding until the next bytes arrive.
    void stopAll();

    // One decode turn (the zero-interval timer's tick; public so that it can
    // be driven directly, as the pacer does before a step while one is due).
    void decodeTurn();
    // Whether a decode turn is due: a connection waits to be served and no
    // turn is running.
    bool turnDue() const { return pendingCount_ > 0 && !inTurn_; }
    // Empties the client and switcher buffers whose deadline has passed on
    // ctx.clock and arms the timer for the next deadline (the single-shot
    // timer's tick; public so that tests can drive it after moving a clock).
    void flushStaleBuffers();

    // The time slice of one connection's turn (tests set 0: one decoder call
    // per connection and turn).
    qint64 sliceNs = kDecodeSliceNs;

    const QTimer& turnTimer() const { return tmrDecode_; }
    const QTimer& staleTimer() const { return tmrStale_; }
    // Turns run so far (a switcher's turn in its read event counts as one).
    quint64 turnCount() const { return turns_; }

private:
    struct Feed {
        // ctx.clock time of the last byte received, moved on by the length
        // of every read pause since (the stale deadline counts reading time).
        qint64 lastByteMs = 0;
        qint64 pausedAtMs = 0;    // when the current read pause began
        quint64 arrivals = 0;     // bytes-arrived events so far
        bool pending = false;     // served by the next turn
        bool waiting = false;     // its decoder took nothing: waits for bytes
        bool behind = false;      // holds bytes no turn has worked through yet
        bool readPaused = false;  // its socket is not read until it drains
        // The switcher buffer holds bytes of a connection that has ended;
        // the new connection is read once they are worked off.
        bool earlierConnection = false;
    };
    // Where bytes come from: a client slot, a console connection (port,
    // slot) or the switcher link (slot 0).
    enum class Kind : uint8_t { Client, Console, Switcher };
    struct Source {
        Kind kind;
        int port;  // a console's registry row
        int slot;
    };

    Feed& feedOf(const Source& s);
    // The receive buffer of a source as the model now stands; null when the
    // slot is outside its table.
    QByteArray* bufferOf(const Source& s);
    // Bytes were appended to the source's buffer: it is served by the next
    // turn (noteArrival alone starts no turn).
    void arrived(const Source& s);
    void noteArrival(const Source& s);
    void closed(const Source& s);
    // After a source's turn: a connection whose peer closed and whose
    // buffer is worked off ends.
    void endIfDrained(const Source& s);
    void markPending(Feed& f);
    void clearPending(Feed& f);
    // The source's turn: decoder calls until no whole message is left or the
    // slice is spent, and what they tell of its progress.
    void serve(const Source& s);
    // One decoder call for the source.
    void decodeOnce(const Source& s);
    // The TCP socket the source's bytes are read from; null when there is
    // none (a serial switcher link, no network layer).
    TcpSocket* socketOf(const Source& s) const;
    void pauseReading(const Source& s, Feed& f);
    void resumeReading(const Source& s, Feed& f);
    // The end of a source's turn: an ended connection's leftover, and
    // whether its socket is read again.
    void afterServe(const Source& s);
    // After a turn: the turns go on while a connection waits to be served,
    // and the stale timer follows the buffers that began or stopped
    // waiting.
    void endTurn();
    void armStaleTimer();

    ServerContext& ctx_;
    QTimer tmrDecode_;
    QTimer tmrStale_;
    std::vector<Feed> clients_;                // by slot
    std::vector<std::vector<Feed>> consoles_;  // by console registry row, then slot
    Feed switcher_;
    int pendingCount_ = 0;
    quint64 turns_ = 0;
    bool inTurn_ = false;
    // The switcher's read event asked for a turn at the end of the ready
    // connections' reads (switcherBytesRead).
    bool readTurnDue_ = false;
    // A buffer began or stopped waiting: the stale timer is armed again at
    // the end of the turn.
    bool staleChanged_ = false;
    // ctx.clock time the stale timer stands at while it is active.
    qint64 staleDeadlineMs_ = 0;
};
