#pragma once
// The output queue of a connection: what the kernel has not taken yet, as
// pieces of buffers, some of them shared by the queues of many connections,
// so that a message to many of them is copied once, not once per
// connection. The queue decides which pieces to offer and lets go of what
// was taken; the offering itself (a system call for a socket) is the
// caller's.
#include <QByteArray>
#include <QtGlobal>

#include <sys/uio.h>

#include <deque>
#include <memory>
#include <vector>

// Writes that several connections send alike (a message to every client):
// the bytes of each write, one after another, with the write's tag and
// whether it continues a message. Only ever appended to: a queue that holds
// a part of it reads the same bytes whenever it sends. Shared through
// std::shared_ptr by the queues given a range of it (SendQueue::appendShared);
// it lives as long as one of them holds a part not yet sent.
class SharedWrites {
public:
    void append(const char* data, qsizetype size, quint32 tag, bool continuesMessage = false);
    void append(const QByteArray& data, quint32 tag, bool continuesMessage = false) {
        append(data.constData(), data.size(), tag, continuesMessage);
    }
    qsizetype size() const { return bytes_.size(); }
    bool isEmpty() const { return bytes_.isEmpty(); }
    const char* data() const { return bytes_.constData(); }
    // The tag of the write that holds the byte at offset (0 before the
    // first write).
    quint32 tagAt(qsizetype offset) const;
    // Where the first write in [from, to) that starts a message begins; -1
    // when none does.
    qsizetype messageStartIn(qsizetype from, qsizetype to) const;
    // Empties it (its owner alone may: nobody else holds a part).
    void clear();

private:
    struct Mark {
        qsizetype offset;
        quint32 tag;
        bool continuesMessage;
    };
    QByteArray bytes_;
    std::vector<Mark> marks_;
};

// Bytes not yet sent, oldest first, as parts of buffers. A part of the
// queue's own buffer holds its own writes; a part of a shared buffer holds
// the range it was given. Only the last part may be open, a part of the
// queue's own buffer: it grows with the writes appended (its end is the
// buffer's end). Sent parts are let go, so nothing is ever copied to close a
// gap.
class SendQueue {
public:
    // Pieces offered in one go at the most.
    static constexpr size_t kMaxPieces = 64;
    // An own buffer takes writes while it is smaller than this; then a new
    // one begins, so a queue that never quite drains lets go of what went
    // out a buffer at a time.
    static constexpr qsizetype kOwnBufferBytes = 65536;

    // Bytes queued and not yet sent.
    qsizetype size() const { return closedLeft_ + (!parts_.empty() && parts_.back().open ? parts_.back().left() : 0); }
    bool isEmpty() const { return size() == 0; }

    // Copies a write into the queue's own buffer, after whatever is queued.
    // A write that continues a message is dropped with it
    // (dropUnstartedMessages).
    void append(const char* data, qsizetype size, quint32 tag, bool continuesMessage);
    // Queues the bytes [begin, end) that shared holds already, without
    // copying them; a range that goes on where the last one ended joins it.
    // An empty range queues nothing.
    void appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end);

    // Offers the queue to send, kMaxPieces pieces at a time, until send takes
    // less than it was offered or everything went, and lets go of what it
    // took. send(const iovec* pieces, size_t count) offers count pieces, in
    // order, in one go, and returns how many bytes were taken from their
    // front (0 when there is no room now), or -1 on a hard error. Returns the
    // bytes taken, or -1 when send failed (the queue is emptied then). A
    // template, so that the offering is a direct call.
    template <class SendPieces>
    qint64 send(SendPieces&& send) {
        if (isEmpty()) return 0;
        iovec pieces[kMaxPieces];
        qint64 done = 0;
        Cursor at;
        for (;;) {
            qint64 offered = 0;
            const size_t count = fill(at, pieces, offered);
            if (count == 0) break;
            const qint64 n = send(static_cast<const iovec*>(pieces), count);
            if (n < 0) {
                clear();
                return -1;
            }
            done += n;
            // Less was taken than offered: there is no room now.
            if (n < offered) break;
            passOver(at, n);
        }
        consume(done);
        return done;
    }

    // The tag of the oldest write not yet wholly sent (0 when none).
    quint32 pendingTag() const;
    // Drops the messages of which no byte has been sent yet; the message
    // under way keeps its rest, so the peer never gets a message cut short.
    // Returns whether anything was dropped.
    bool dropUnstartedMessages();
    // Drops everything queued.
    void clear();

private:
    struct Part {
        std::shared_ptr<SharedWrites> from;
        qsizetype begin;  // the next byte to send
        qsizetype end;    // where the part ends, once it is closed
        bool open;
        bool own;  // from is this queue's alone: its writes are added to it
        qsizetype endNow() const { return open ? from->size() : end; }
        qsizetype left() const { return endNow() - begin; }
    };

    // Where an offer has got to: the part, and the bytes of it taken in an
    // earlier round of the same offer.
    struct Cursor {
        size_t part = 0;
        qsizetype skip = 0;
    };
    // Fills pieces from at on, up to kMaxPieces; the count, and in offered
    // their bytes. Nothing is let go: consume does that once the count of an
    // offer is known.
    size_t fill(const Cursor& at, iovec* pieces, qint64& offered) const;
    // Moves at past n bytes, all of them offered and taken.
    void passOver(Cursor& at, qint64 n) const;
    void consume(qint64 n);
    void closeLastPart();

    std::deque<Part> parts_;
    qsizetype closedLeft_ = 0;  // bytes left in the closed parts
};
