#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/send_queue.h"

namespace {

// Stands in for the kernel: takes what it is offered, in order, up to the
// room it has left (0 room: would block), or fails once when told to.
struct FakeKernel {
    QByteArray taken;
    qint64 room = LLONG_MAX;
    bool failNext = false;
    // Pieces offered by each call.
    std::vector<size_t> offers;
    // Every piece offered, to tell where its bytes live.
    std::vector<iovec> pieces;

    auto sender() {
        return [this](const iovec* offered, size_t count) -> qint64 {
            offers.push_back(count);
            if (failNext) {
                failNext = false;
                return -1;
            }
            qint64 took = 0;
            for (size_t i = 0; i < count && room > 0; ++i) {
                pieces.push_back(offered[i]);
                const qint64 n = std::min<qint64>(room, static_cast<qint64>(offered[i].iov_len));
                taken.append(static_cast<const char*>(offered[i].iov_base), static_cast<qsizetype>(n));
                room -= n;
                took += n;
            }
            return took;
        };
    }
};

QByteArray bytesOf(char first, int size) {
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) out[i] = static_cast<char>(first + i % 23);
    return out;
}

}  // namespace

// Whatever the kernel's room, cut anywhere inside a piece, the bytes leave in
// the order they were queued, the count returned is what the kernel took, and
// the queue shrinks by exactly that; the tag told is the one of the write
// under way.
TEST(SendQueue, TakesCutInsidePiecesGoOnFromTheNextByteInOrder) {
    for (const qint64 room : {1, 3, 7, 10, 64, 5000}) {
        SCOPED_TRACE(room);
        auto shared = std::make_shared<SharedWrites>();
        SendQueue queue;
        FakeKernel kernel;
        const QByteArray a = bytesOf('a', 10), b = bytesOf('b', 4), c = bytesOf('c', 17), d = bytesOf('d', 9);
        queue.append(a.constData(), a.size(), 1, false);
        shared->append(b, 2);
        shared->append(c, 3);
        queue.appendShared(shared, 0, shared->size());
        queue.append(d.constData(), d.size(), 4, false);
        const QByteArray all = a + b + c + d;
        // The write that holds each byte of the stream, by its tag.
        std::vector<quint32> tagOf;
        for (const auto& [bytes, tag] : {std::pair{a, 1u}, {b, 2u}, {c, 3u}, {d, 4u}})
            tagOf.insert(tagOf.end(), static_cast<size_t>(bytes.size()), tag);
        ASSERT_EQ(queue.size(), all.size());

        while (!queue.isEmpty()) {
            EXPECT_EQ(queue.pendingTag(), tagOf[static_cast<size_t>(kernel.taken.size())]);
            const qsizetype before = queue.size();
            kernel.room = room;
            const qint64 n = queue.send(kernel.sender());
            ASSERT_EQ(n, std::min<qint64>(room, before));
            EXPECT_EQ(queue.size(), before - n);
        }
        EXPECT_EQ(kernel.taken, all);
        EXPECT_EQ(queue.pendingTag(), 0u);
    }
}

// More pieces than one offer holds: the kernel is offered them a batch at a
// time within one send, a batch that went whole leads to the next, and a
// batch taken in part (in the middle of a piece) ends the send there.
TEST(SendQueue, ManyPiecesAreOfferedInBatchesUntilTheKernelTakesLessThanOffered) {
    auto shared = std::make_shared<SharedWrites>();
    const QByteArray bytes = bytesOf('A', 400);
    shared->append(bytes, 1);
    SendQueue queue;
    // 200 ranges with gaps between them, so none joins the one before.
    QByteArray expected;
    for (qsizetype at = 0; at < 400; at += 2) {
        queue.appendShared(shared, at, at + 1);
        expected += bytes.mid(at, 1);
    }
    ASSERT_EQ(queue.size(), 200);

    FakeKernel kernel;
    kernel.room = 64 + 64 + 10;
    EXPECT_EQ(queue.send(kernel.sender()), 138);
    EXPECT_EQ(kernel.offers, (std::vector<size_t>{64, 64, 64}));
    EXPECT_EQ(queue.size(), 62);

    kernel.room = LLONG_MAX;
    EXPECT_EQ(queue.send(kernel.sender()), 62);
    EXPECT_EQ(kernel.taken, expected);
    EXPECT_TRUE(queue.isEmpty());
    // The ranges were never copied: each piece pointed into the shared buffer.
    for (const iovec& piece : kernel.pieces) {
        const char* at = static_cast<const char*>(piece.iov_base);
        EXPECT_TRUE(at >= shared->data() && at < shared->data() + shared->size());
    }
}

// One shared buffer, several queues given ranges of it at different
// moments, drained at different paces: each gets the bytes of its ranges,
// a range that goes on where its last one ended joining it; the buffer is
// held only while some queue has a part of it left to send.
TEST(SendQueue, QueuesGivenRangesOfOneSharedBufferEachGetTheirOwnStretchOfIt) {
    auto shared = std::make_shared<SharedWrites>();
    SendQueue early, late, leaving;
    FakeKernel earlyKernel, lateKernel, leavingKernel;
    // Appends text to shared and gives its range to each of to.
    const auto add = [&](const QByteArray& text, quint32 tag, std::initializer_list<SendQueue*> to) {
        const qsizetype begin = shared->size();
        shared->append(text, tag);
        for (SendQueue* q : to) q->appendShared(shared, begin, shared->size());
    };

    add(QByteArrayLiteral("one;"), 1, {&early, &leaving});
    earlyKernel.room = 2;
    EXPECT_EQ(early.send(earlyKernel.sender()), 2);
    add(QByteArrayLiteral("two;"), 2, {&early, &late, &leaving});
    add(QByteArrayLiteral("three;"), 3, {&early, &late});

    EXPECT_EQ(early.size(), 12);
    EXPECT_EQ(late.size(), 10);
    EXPECT_EQ(leaving.size(), 8);
    EXPECT_EQ(early.pendingTag(), 1u);
    EXPECT_EQ(late.pendingTag(), 2u);
    EXPECT_EQ(shared.use_count(), 4);

    earlyKernel.room = lateKernel.room = leavingKernel.room = LLONG_MAX;
    EXPECT_EQ(leaving.send(leavingKernel.sender()), 8);
    EXPECT_EQ(shared.use_count(), 3) << "leaving sent its part and let go";
    EXPECT_EQ(early.send(earlyKernel.sender()), 12);
    EXPECT_EQ(late.send(lateKernel.sender()), 10);
    EXPECT_EQ(earlyKernel.taken, QByteArrayLiteral("one;two;three;"));
    EXPECT_EQ(lateKernel.taken, QByteArrayLiteral("two;three;"));
    EXPECT_EQ(leavingKernel.taken, QByteArrayLiteral("one;two;"));
    EXPECT_EQ(shared.use_count(), 1);

    add(QByteArrayLiteral("four;"), 4, {&early, &late});
    late.clear();
    EXPECT_EQ(shared.use_count(), 2);  // early has "four;" left
    EXPECT_EQ(early.send(earlyKernel.sender()), 5);
    EXPECT_EQ(shared.use_count(), 1);
}

// Own writes and ranges of shared buffers interleave in the order they were
// queued, and own writes past the size of one own buffer go on in a new one
// without a byte out of place, while the kernel takes the queue in uneven
// bites.
TEST(SendQueue, OwnAndSharedPiecesLeaveInTheOrderTheyWereQueued) {
    auto shared = std::make_shared<SharedWrites>();
    auto ranges = std::make_shared<SharedWrites>();
    ranges->append(QByteArrayLiteral("0123456789"), 50);
    SendQueue queue;
    QByteArray expected;
    auto own = [&](const QByteArray& bytes, quint32 tag) {
        queue.append(bytes.constData(), bytes.size(), tag, false);
        expected += bytes;
    };

    // A range of shared, as it grows.
    auto give = [&](const QByteArray& bytes, quint32 tag) {
        const qsizetype begin = shared->size();
        shared->append(bytes, tag);
        queue.appendShared(shared, begin, shared->size());
        expected += bytes;
    };

    own(QByteArrayLiteral("<own1>"), 1);
    give(QByteArrayLiteral("<shared1>"), 2);
    own(QByteArrayLiteral("<own2>"), 3);
    shared->append(QByteArrayLiteral("<given to none>"), 4);
    queue.appendShared(ranges, 2, 5);
    queue.appendShared(ranges, 5, 8);  // joins the range before it
    expected += "234567";
    const QByteArray big = bytesOf('k', static_cast<int>(SendQueue::kOwnBufferBytes) + 1000);
    own(big, 5);
    own(QByteArrayLiteral("<own3>"), 6);
    give(QByteArrayLiteral("<shared2>"), 7);
    ASSERT_EQ(queue.size(), expected.size());

    FakeKernel kernel;
    const qint64 bites[] = {5, 1, 13, 4000, 70000, 2, LLONG_MAX};
    for (const qint64 bite : bites) {
        kernel.room = bite;
        queue.send(kernel.sender());
    }
    EXPECT_EQ(kernel.taken, expected);
    EXPECT_TRUE(queue.isEmpty());
}

// No room: nothing is taken, nothing is lost, and the send stops at the
// first offer. A hard error empties the queue, also of the shared ranges
// it held.
TEST(SendQueue, WouldBlockKeepsEverythingAndAHardErrorEmptiesTheQueue) {
    auto shared = std::make_shared<SharedWrites>();
    SendQueue queue;
    queue.append("abc", 3, 1, false);
    shared->append(QByteArrayLiteral("def"), 2);
    queue.appendShared(shared, 0, 3);

    FakeKernel kernel;
    kernel.room = 0;
    EXPECT_EQ(queue.send(kernel.sender()), 0);
    EXPECT_EQ(kernel.offers.size(), 1u);
    EXPECT_EQ(queue.size(), 6);
    EXPECT_EQ(queue.pendingTag(), 1u);

    kernel.room = 4;
    EXPECT_EQ(queue.send(kernel.sender()), 4);
    EXPECT_EQ(kernel.taken, QByteArrayLiteral("abcd"));
    EXPECT_EQ(queue.pendingTag(), 2u);

    kernel.failNext = true;
    EXPECT_EQ(queue.send(kernel.sender()), -1);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.pendingTag(), 0u);
    EXPECT_EQ(shared.use_count(), 1) << "the shared buffer is let go";
}

// The message under way keeps its rest, its continuations in other parts
// too; the messages not yet begun go, whether they are own or shared.
TEST(SendQueue, DroppingUnstartedMessagesKeepsTheRestOfTheOneUnderWay) {
    auto shared = std::make_shared<SharedWrites>();
    SendQueue queue;
    queue.append("A1A1", 4, 1, false);
    shared->append(QByteArrayLiteral("A2"), 1, true);  // continues A
    shared->append(QByteArrayLiteral("BB"), 2);
    queue.appendShared(shared, 0, shared->size());
    queue.append("CC", 2, 3, false);

    FakeKernel kernel;
    kernel.room = 1;
    ASSERT_EQ(queue.send(kernel.sender()), 1);
    EXPECT_TRUE(queue.dropUnstartedMessages());
    EXPECT_EQ(queue.size(), 5);
    EXPECT_FALSE(queue.dropUnstartedMessages());  // nothing left to drop
    kernel.room = LLONG_MAX;
    EXPECT_EQ(queue.send(kernel.sender()), 5);
    EXPECT_EQ(kernel.taken, QByteArrayLiteral("A1A1A2"));

    // Nothing under way: every message goes.
    queue.append("EE", 2, 5, false);
    EXPECT_TRUE(queue.dropUnstartedMessages());
    EXPECT_TRUE(queue.isEmpty());

    // Ranges of a shared buffer that joined where they meet still hold their
    // messages apart: the one under way keeps its rest, the next goes.
    auto ranges = std::make_shared<SharedWrites>();
    ranges->append(QByteArrayLiteral("FFFF"), 6);
    ranges->append(QByteArrayLiteral("GG"), 7);
    queue.appendShared(ranges, 0, 4);
    queue.appendShared(ranges, 4, 6);
    kernel.room = 1;
    ASSERT_EQ(queue.send(kernel.sender()), 1);
    EXPECT_EQ(queue.pendingTag(), 6u);
    EXPECT_TRUE(queue.dropUnstartedMessages());
    EXPECT_EQ(queue.size(), 3);
    kernel.room = LLONG_MAX;
    EXPECT_EQ(queue.send(kernel.sender()), 3);
    EXPECT_EQ(kernel.taken, QByteArrayLiteral("A1A1A2FFFF"));
}
