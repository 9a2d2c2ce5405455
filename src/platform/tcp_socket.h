#pragma once
// Non-blocking IPv4 TCP sockets over POSIX. Listeners and connects under
// way are driven by a QSocketNotifier each; the connections of a thread
// share one epoll set behind a single notifier (ReadySet), so that a turn of
// the event loop visits the connections that are ready, not all that are
// open.
//
// One TcpSocket is either a listener, an accepted connection, or an outgoing
// connection. Reads return what is waiting; writes return how many bytes the
// kernel accepted, and "would block" is told apart from every other failure
// (lastError() == TcpSocket::kWouldBlock), because the send rules of the server
// depend on it. write() buffers nothing in user space; writeQueued() keeps
// what the kernel did not take, in order, and sends it as the socket drains.
// appendQueued(), appendShared() and follow() queue without sending, so that
// what a turn gives a connection goes out in one system call
// (flushQueued()); appendShared() and follow() share one buffer
// (SharedWrites) among the queues of many connections, so a message to many
// of them is copied once, not once per connection (the queue itself is
// SendQueue).
//
// A connection given an unsent limit (setUnsentLimit) keeps at most about
// that many bytes in the kernel that the peer has not yet been sent: the
// rest waits in the queue, shared, and goes as the peer reads. Without it
// the kernel takes as much as its buffers hold, which costs a copy of every
// byte and memory for each connection while the peer is slower than the
// server.
//
// Room to send is served from the event loop within a time budget per turn
// (kWritableTurnNs, platform/ready_set.h), so draining the queues of many
// connections never holds the loop much longer than the budget.
//
// Events are emitted from the event loop only, never from inside a call made
// by the owner (connectTo, read, write, close). An owner may close or delete
// the socket from inside any of its signal handlers; deleteLater() is the
// preferred form, but a plain delete is safe as well.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/send_queue.h"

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

    // Element index in its socket array (0 = the array's listener).
    int index = 0;

    // Listener: binds bindAddress (dotted quad; "0.0.0.0" for every IPv4
    // address) and port, and listens. Raises a runtime error (70 when the
    // port is in use or not permitted) on failure.
    void listen(quint16 port, const QString& bindAddress = QStringLiteral("0.0.0.0"));
    bool isListening() const;
    // Listener: the event loop takes waiting connections a batch at a time,
    // and a listener is served before the connections and sockets whose
    // notifiers were enabled after its own in the same turn. When the last
    // batch stopped at its limit, this takes the rest of the backlog now,
    // each offered with connectionOffered before it returns; otherwise it
    // costs nothing (no system call).
    void acceptPending();

    // Takes over a connection the listener offered (the handle of
    // connectionOffered).
    void accept(qintptr handle);
    // Closes a handle that connectionOffered gave and that no element took
    // over (for example because the connection table is full).
    static void closeHandle(qintptr handle);

    // Starts a non-blocking connect; the outcome arrives as connectCompleted
    // or connectFailed. bindAddress "0.0.0.0" or empty binds nothing. A host
    // name is looked up without blocking; one that is not found fails with
    // kHostNotFound. Raises a runtime error when the socket cannot be set up
    // (lastError() then holds the system's errno: EMFILE, EADDRNOTAVAIL for
    // a bind address not on this host) or an address is not one (lastError()
    // 0).
    void connectTo(const QString& host, quint16 port, const QString& bindAddress = QString());

    // Closes the socket (listener or connection). Safe to call twice. What
    // was queued without a send being tried (appendQueued, follow) gets one
    // try first, as if it had been written at once; what the kernel does not
    // take then is dropped with the rest of the queue.
    void close();
    bool isConnected() const;
    // The peer's address in dotted-quad form ("127.0.0.1"), empty when none.
    QString peerAddress() const;
    // The local port of a listener or connection (0 when closed); a listener
    // bound to port 0 reports the port the system chose.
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
    // From now on everything appended to shared is queued here too, after
    // whatever is queued, until stopFollowing or the next write of any kind
    // to this socket (what shared got until then stays queued before that
    // write). Sends nothing now. Following the shared writes it follows
    // already changes nothing. Returns false when the socket is not
    // connected.
    bool follow(const std::shared_ptr<SharedWrites>& shared);
    void stopFollowing();
    // Queues the bytes [begin, end) that shared holds already, after
    // whatever is queued, without copying them; sends nothing now (as
    // appendQueued). Ends following, as a write does. Returns false when the
    // socket is not connected.
    bool appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end);
    // Sends as much of the queue as the kernel takes now (a few parts per
    // system call), the rest as the socket drains. Returns false when the
    // connection failed with an error other than would-block (the queue is
    // dropped then), true otherwise, also when not connected.
    bool flushQueued();
    // Bytes queued (by writeQueued, appendQueued, or followed) and not yet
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
    int unsentLimit() const;
    // The kernel's send buffer of the connection, in bytes of its own
    // accounting (what it has given the socket now; 0 when not connected).
    qint64 kernelSendBuffer() const;

    // Test hook: shrinks the kernel send buffer so that a peer that stops
    // reading blocks the socket quickly.
    void setSendBufferSize(int bytes);

signals:
    // Listener: a connection was accepted by the listener and waits for an
    // element to take it over with accept(handle). Unclaimed handles are
    // closed by the listener's owner (closeHandle); with no receiver
    // connected the listener closes them itself.
    void connectionOffered(qintptr handle);
    // Listener: accepting failed (for example no descriptors left); errno.
    // The connection that could not be taken is refused, so the listener
    // does not spin on it; peer: its address (dotted quad), empty when it
    // could not be taken to learn it.
    void acceptFailed(int error, const QString& peer);
    void connectCompleted();
    void connectFailed(int error);
    // Connection: bytes are waiting to be read (at least available of
    // them). When the handler reads nothing, the event is held back until
    // the next read() call.
    void dataArrived(qint64 available);
    // Connection: the peer closed (or the connection broke). Emitted once,
    // after every byte that arrived before the close was announced.
    void peerClosed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int lastError_ = 0;
};
