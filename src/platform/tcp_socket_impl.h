#pragma once
// The inside of a TcpSocket: its state and the steps the files that make it
// up share. Its life and reads are in tcp_socket.cpp, its output queue and
// writes in tcp_socket_writes.cpp. Included by those files and
// tcp_socket_kernel.cpp only.
#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <sys/uio.h>

#include "platform/ready_set.h"
#include "platform/send_queue.h"

class TcpSocket;

struct TcpSocketImpl final : ReadyMember {
    // What onReadable takes from the kernel before it announces the bytes.
    static constexpr qsizetype kReadAhead = 16384;

    enum class Mode { Closed, Resolving, Connecting, Connected };

    explicit TcpSocketImpl(TcpSocket* owner) : q(owner) {}

    TcpSocket* q;
    Mode mode = Mode::Closed;
    int fd = -1;
    // The notifier of a connect under way; a connection is watched by the
    // ready set instead.
    QSocketNotifier* connectNotifier = nullptr;
    // A connection: whether it wants to read, whether it waits for room to
    // send, and its number in the ready set (0 while it wants neither).
    bool wantRead = false;
    bool wantWrite = false;
    // Watched for the hang-up of a connection whose peer has closed its
    // sending side while it may still be sent to.
    bool wantHangUp = false;
    quint64 readyId = 0;
    ReadySet* readySet = nullptr;
    // Bumped by every close: queued work of an earlier connection checks it
    // and does nothing when the socket has moved on.
    quint64 generation = 0;
    // Depth of notifier handlers running on this socket; notifiers are then
    // deleted later, since one of them may be the sender being served.
    int dispatchDepth = 0;
    int sendBufferSize = 0;
    int unsentLimit = 0;  // setUnsentLimit; 0: none
    QString peer;
    // Set when a handler of dataArrived read nothing: the connection has no
    // read interest until the owner reads, so unread data does not spin the
    // loop.
    bool readCalled = false;
    bool readHeld = false;
    bool readPaused = false;   // setReadingPaused
    bool endOfStream = false;  // a read met the peer's close or an error
    int breakError = 0;        // the first hard error of a read or send (TcpSocket::breakError)
    bool peerClosedSent = false;
    // connectionLost was emitted: nothing can be sent any more.
    bool lost = false;
    // closeWhenSent: the socket closes once its queue has gone to the kernel.
    bool closing = false;
    // What onReadable took from the kernel before it announced the bytes;
    // read() hands it out first.
    QByteArray arrived;
    // The output queue: what the kernel has not taken yet. The connection
    // waits in the ready set for room while a send left bytes behind.
    SendQueue queue;
    // Bytes were queued that no send has been tried for yet.
    bool untried = false;
    // Bytes of this connection's stream the kernel has taken.
    qint64 sent = 0;
    // The bytes of the stream before liveEnd are live (markLive); while some
    // are not taken, the kernel's limit is lifted for those before
    // liftedTo.
    qint64 liveEnd = 0;
    qint64 liftedTo = 0;

    // The peer has closed its sending side, and the connection has not been
    // lost: it may still take what is sent, so its hang-up is watched for.
    bool watchHangUp() const { return mode == Mode::Connected && peerClosedSent && !lost; }
    bool waitingForRoom() const { return mode == Mode::Connected && wantWrite; }
    // Live bytes wait behind the unsent limit: the limit is not lifted for
    // them yet.
    bool liveHeldBack() const { return unsentLimit > 0 && liveEnd > sent && liveEnd > liftedTo; }

    // ---- life and reads (tcp_socket.cpp) --------------------------------

    // Holds the thread's ready set; false when it cannot be made (errno).
    bool holdReadySet();
    // Closes the connection and forgets it: what was queued is dropped.
    void reset();
    // What the connection waits for, in the ready set. A hang-up is
    // reported by epoll whatever is asked for: asking for it alone keeps
    // the connection in the set without waking it for anything else.
    void setInterest(bool read, bool write, bool hangUp);
    // A connection reads unless the owner paused reading, a handler left
    // data unread, or the peer's close has been reported.
    void updateReadInterest();
    // Room to send is served before what arrived, as the queue it drains
    // was there first; a handler may close or delete the socket meanwhile.
    void onReady(uint32_t events) override;
    // Every message is written whole, so coalescing small segments only
    // delays them: with Nagle on, a take's map could wait for the peer's
    // delayed acknowledgement (tens of milliseconds).
    void disableCoalescing();
    void cachePeer();
    QSocketNotifier* makeNotifier(QSocketNotifier::Type type, void (TcpSocketImpl::*handler)());
    void startReading();
    // Opens the socket, binds it and starts connecting. Returns 0 when the
    // connect is under way; otherwise the errno, with setupFailed telling a
    // failure to make the socket apart from a refused or unreachable peer.
    int startConnect(const in_addr& remote, quint16 port, const in_addr& local, bool bindLocal, bool& setupFailed);
    void onConnectReady();
    // A connect that failed before it started is told from the event loop.
    void failLater(int err);
    // The socket is readable: what is waiting is taken at once (one call
    // tells the bytes, the peer's close and a broken connection apart) and
    // announced; the handler's first read() hands it out.
    void onReadable();
    // The connection whose peer closed its sending side hung up: the peer
    // reset it (it closed entirely, or its host went away), so nothing more
    // can be sent. A socket that was closing once sent simply closes.
    void onHangUp();
    // The first error that broke the connection is kept: the kernel tells
    // its cause once, later calls fail with EPIPE.
    void noteBreak(int error);

    // ---- output queue and writes (tcp_socket_writes.cpp) ----------------

    // Whether the connection waits for room to send.
    void setWriteInterest(bool write);
    // The send buffer size and the unsent limit, set on the descriptor.
    void applySendBuffer();
    // The kernel's limit of unsent bytes: bytes, or its own default (none)
    // for -1.
    void setKernelLimit(int bytes);
    void dropQueue();
    // Whether the queue takes writes (connected, and not closing once
    // sent); the last error tells.
    bool canQueue();
    // Sends from data as much as the kernel takes now; the count, or -1 on
    // a hard error (lastError_ set).
    qint64 sendNow(const char* data, qsizetype size);
    // One system call sending the count buffers of iov: what the kernel
    // took (0 when it has no room now), or -1 on a hard error (lastError_
    // set).
    qint64 sendVector(const iovec* iov, size_t count);
    // Sends as much of the queue as the kernel takes; the connection waits
    // for room in the ready set while anything is left. Returns false on a
    // hard error (the queue is dropped then). A socket closing once sent
    // closes when nothing is left (or nothing can go any more).
    bool flushQueue();
    // The limit lifted just far enough for the kernel to take everything up
    // to liveEnd: it holds about the limit unsent now.
    void liftForLive();
    // A write after whatever is queued: with nothing waiting before it, it
    // goes straight to the kernel and only what the kernel leaves is queued
    // (queueFrom(taken)); otherwise it is queued whole (queueFrom(0)) and the
    // queue is sent unless it waits for room. The queue drains as the ready
    // set reports room.
    template <class QueueFrom>
    bool sendOrQueue(const char* data, qsizetype size, QueueFrom queueFrom);
    // writeQueued: only what the kernel leaves is copied; the rest of a
    // write begun continues its message.
    bool queueWrite(const QByteArray& data, quint32 tag, bool continuesMessage);
    // writeShared: as queueWrite, the bytes kept where they are.
    bool queueShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end);
    void onWritable();
};
