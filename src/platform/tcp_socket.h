#pragma once
// Non-blocking IPv4 TCP connections over POSIX sockets (the reasons behind
// them: docs/clients-on-the-network.md).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/send_queue.h"

struct TcpSocketImpl;

// One connection: accepted (from a TcpListener, platform/tcp_listener.h) or
// outgoing. Reads return what is waiting; writes return what the kernel
// took, "would block" told apart from every other failure (kWouldBlock).
// The queued writes keep what the kernel did not take, in order, and send it
// as the socket drains, from the event loop, within a time budget per turn;
// one buffer may be shared by the queues of many connections (SharedWrites).
// A connection may be given an unsent limit, which live traffic passes. A
// peer's half-close is reported (peerClosed) and the connection still takes
// what is sent until it is lost (connectionLost). Events are emitted from
// the event loop only, never from inside a call of the owner, who may close
// or delete the socket (deleteLater, or a plain delete) in any handler.
class TcpSocket : public QObject {
    Q_OBJECT
public:
    // Error code of an operation that would block. Every other error code is
    // the system's errno value (ECONNRESET, ENOTCONN, ...). Reading the end
    // of a stream the peer closed returns nothing with kWouldBlock: the
    // close itself is reported by peerClosed once everything before it has
    // been read.
    static constexpr int kWouldBlock = 24035;
    // Error codes of a connect to a host name: the name was not found, or
    // it names no IPv4 address.
    static constexpr int kHostNotFound = 24036;
    static constexpr int kNoIPv4Address = 24037;
    // The text of an error code: the system's for its errno values
    // ("Connection refused"), "host name not found" and "host name has no
    // IPv4 address" for the two above.
    static QString errorText(int error);

    explicit TcpSocket(QObject* parent = nullptr);
    ~TcpSocket() override;

    // Takes over a connection a listener offered (the handle of
    // TcpListener::connectionOffered).
    void accept(qintptr handle);

    // Starts a non-blocking connect; the outcome arrives as connectCompleted
    // or connectFailed. bindAddress "0.0.0.0" or empty binds nothing. A host
    // name is looked up without blocking; one that is not found fails with
    // kHostNotFound. Raises a runtime error when the socket cannot be set up
    // (lastError() then holds the system's errno: EMFILE, EADDRNOTAVAIL for
    // a bind address not on this host) or an address is not one (lastError()
    // 0).
    void connectTo(const QString& host, quint16 port, const QString& bindAddress = QString());

    // Closes the connection. Safe to call twice. What was queued without a
    // send being tried (appendQueued, appendShared) gets one try first, as if it
    // had been written at once; what the kernel does not take then is
    // dropped with the rest of the queue.
    void close();
    // Closes the connection once everything queued has gone to the kernel,
    // which then sends it, in order, before the end of the stream (at once
    // when nothing waits), or after mostMs at the latest, dropping what is
    // left (a peer that takes nothing). Meanwhile nothing more is read nor
    // queued (writes fail with EPIPE), and no event is emitted: the close
    // happens by itself, or when the connection is lost; close() closes at
    // once.
    void closeWhenSent(int mostMs);
    // Closes the connection at once and resets it: the peer is told at once
    // (where the path lets the reset through), not after what was queued
    // for it, which is dropped with what the kernel still held.
    void abort();
    bool isConnected() const;
    // The peer's address in dotted-quad form ("127.0.0.1"), empty when none.
    QString peerAddress() const;
    // The local port of the connection (0 when closed).
    quint16 localPort() const;
    // Bytes waiting to be read (0 when none or unknown).
    qint64 bytesAvailable() const;

    // Reads at most maxBytes that are waiting; empty when none are (then
    // lastError() is kWouldBlock, or another code when the read failed).
    QByteArray read(qint64 maxBytes = 16384);
    // Writes data; returns the number of bytes accepted (may be fewer than
    // data.size()), or -1 when nothing was written; lastError() then says
    // whether it would block.
    qint64 write(const QByteArray& data);
    int lastError() const { return lastError_; }

    // Stops reading the connection (no dataArrived, nor peerClosed, is
    // raised while paused: what the peer sends waits in the kernel, and
    // TCP's window slows the peer) or goes on. The owner pauses a
    // connection whose bytes it cannot take yet and resumes it once it can;
    // what waits meanwhile is announced again from the event loop. A close
    // ends the pause.
    void setReadingPaused(bool paused);
    bool readingPaused() const;

    // Writes data after whatever is still queued, never blocking: what the
    // kernel does not take now is kept and sent, in order, whenever the
    // socket can take more (from the event loop). Returns false when the
    // socket is not connected or failed with an error other than would-block
    // (the queue is then dropped). A close drops the queue. tag is the
    // caller's note on this write, told back by pendingTag while the write
    // is not wholly sent. A caller that writes one message in several
    // pieces marks the pieces after the first as continuing it: a message
    // is dropped (dropUnstartedMessages) whole or not at all.
    bool writeQueued(const QByteArray& data, quint32 tag = 0, bool continuesMessage = false);
    // Queues data after whatever is queued, as writeQueued does, but sends
    // nothing now: it goes out with the next flushQueued (or close), or as
    // the socket drains when it is waiting for room already. Returns false
    // when the socket is not connected.
    bool appendQueued(const QByteArray& data, quint32 tag = 0, bool continuesMessage = false);
    // Queues the bytes [begin, end) that shared holds already, after
    // whatever is queued, without copying them; sends nothing now (as
    // appendQueued). Returns false when the socket is not connected.
    bool appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end);
    // Writes the bytes [begin, end) that shared holds after whatever is
    // queued, as writeQueued does, without copying them: what the kernel does
    // not take now stays queued (as appendShared queues it) and goes as the
    // socket drains. Returns false when the socket is not connected or failed
    // with an error other than would-block (the queue is dropped then).
    bool writeShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end);
    // Sends as much of the queue as the kernel takes now (a few parts per
    // system call), the rest as the socket drains. Returns false when the
    // connection failed with an error other than would-block (the queue is
    // dropped then), true otherwise, also when not connected.
    bool flushQueued();
    // What is queued now, up to its present end, is live (a change every
    // client gets): the unsent limit does not hold it back. From the next
    // flushQueued on, the kernel is let take the queue up to there, as far
    // as its send buffer goes; the limit holds again once it has. A queue
    // that waits for room already (bulk the limit held back) is not sent
    // then but drains from the event loop, which sends only so much a turn:
    // bulk queued for many connections never goes to the kernel in one go.
    void markLive();
    // Bytes queued (by writeQueued, appendQueued, appendShared, writeShared) and not yet
    // taken by the kernel.
    qint64 queuedBytes() const;
    // The tag of the oldest queued write not yet wholly taken by the kernel
    // (0 when nothing is queued).
    quint32 pendingTag() const;
    // Bytes the kernel has taken on this connection so far (by write and
    // writeQueued): the queue made progress when it grew.
    qint64 bytesSent() const;
    // Of them, those the peer's side has taken in (acknowledged: in its
    // receive buffer or read); bytesSent() while that cannot be told.
    qint64 bytesTakenByPeer() const;
    // Drops the queued messages of which no byte has gone out yet; the
    // message under way keeps its rest, so the peer never gets a message cut
    // short.
    void dropUnstartedMessages();
    // Drops everything queued (the peer may get a write cut short).
    void discardQueue();
    // Whether the queue waits for room in the kernel: what is queued now
    // goes out from the event loop, and flushQueued makes no system call.
    bool waitingForRoom() const;
    // Keeps at most about bytes in the kernel not yet sent to the peer (see
    // above); 0 lets the kernel take as much as its buffers hold. Kept for
    // the connections this socket takes later (accept, connectTo).
    void setUnsentLimit(int bytes);
    // The kernel's send buffer of the connection, in bytes of its own
    // accounting (what it has given the socket now; 0 when not connected).
    qint64 kernelSendBuffer() const;

    // What the kernel tells of the peer's side of a connection.
    struct PeerState {
        // Bytes the peer has acknowledged (taken into its receive buffer,
        // or read), as bytesTakenByPeer.
        qint64 taken = 0;
        // Milliseconds since the kernel last sent the peer data.
        qint64 sinceDataSentMs = 0;
        // Milliseconds since the peer's kernel last acknowledged anything
        // (data, a probe, a keep-alive, or nothing new: every segment of
        // the peer's carries an acknowledgement).
        qint64 sinceAckMs = 0;
        // Milliseconds since the peer last sent data.
        qint64 sinceDataReceivedMs = 0;
        // Segments sent and not yet acknowledged (in flight, or lost and
        // being sent again), and of them those the peer told it received
        // (selectively: segments after one lost on the way).
        qint64 unacked = 0;
        qint64 sacked = 0;
        // The kernel's recovery: how often it has sent the oldest of them
        // again, how far its time-out has backed off, and that time-out.
        int retransmits = 0;
        int backoff = 0;
        qint64 rtoMs = 0;
        // Bytes the kernel holds that it has not sent yet.
        qint64 notSent = 0;
        // The peer's receive window takes nothing more: nothing is in flight
        // while the kernel holds bytes not yet sent, and the window the peer
        // last told is less than a segment (where the kernel tells it).
        bool windowClosed = false;
    };
    // One look at the kernel's record of the connection (all zero but
    // taken when it has none).
    PeerState peerState() const;
    // Whether connectionLost has been emitted.
    bool isLost() const;
    // The system's error that broke the connection (ETIMEDOUT: the peer's
    // kernel acknowledged nothing for the time setPeerGoneAfter gave, or
    // answered no keep-alive), 0 while none did or after a plain close by the
    // peer.
    int breakError() const;

    // A peer that answers no keep-alive probe for about ms while nothing is
    // in flight is gone: the kernel probes from a third of ms of silence on
    // and ends the connection after four probes unanswered; breakError() is
    // ETIMEDOUT then. (Data in flight is the owner's to judge, from
    // peerState: the kernel's user time-out would also end a slow reader
    // whose small window keeps closing, since it counts the time of its
    // window probes from the first closed window on.) For the connection the
    // socket holds now.
    void setPeerGoneAfter(int ms);

    // Test hook: shrinks the kernel send buffer so that a peer that stops
    // reading blocks the socket quickly.
    void setSendBufferSize(int bytes);

signals:
    void connectCompleted();
    void connectFailed(int error);
    // Connection: bytes are waiting to be read (at least available of
    // them). When the handler reads nothing, the event is held back until
    // the next read() call.
    void dataArrived(qint64 available);
    // Connection: the peer closed (or the connection broke). Emitted once,
    // after every byte that arrived before the close was announced. The
    // peer may have closed only its sending side: the connection still
    // takes what is sent to it (a send fails once the peer is gone).
    void peerClosed();
    // Connection: after peerClosed, the connection can carry nothing more:
    // the peer reset it (it closed entirely and was sent something, or its
    // host went away). Emitted once, from the event loop; what was queued
    // is dropped. Not emitted for a socket closing once sent (it closes).
    void connectionLost();

private:
    friend struct TcpSocketImpl;
    std::unique_ptr<TcpSocketImpl> d;
    int lastError_ = 0;
};
