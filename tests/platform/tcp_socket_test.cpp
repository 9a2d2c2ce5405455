#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/runtime_error.h"
#include "platform/ready_set.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "support/event_loop_turns.h"
#include "support/loopback_peer.h"

namespace {

QByteArray pattern(int size) {
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

// A listener on an ephemeral loopback port, a client connected to it, and the
// element that took the connection over.
struct LoopbackPair {
    TcpListener listener;
    TcpSocket client;
    std::unique_ptr<TcpSocket> server = std::make_unique<TcpSocket>();
    quint16 port = 0;

    LoopbackPair() {
        listener.listen(0, QStringLiteral("127.0.0.1"));
        port = listener.localPort();
        QObject::connect(&listener, &TcpListener::connectionOffered, &listener,
                         [this](qintptr h) { server->accept(h); });
        bool completed = false;
        QObject::connect(&client, &TcpSocket::connectCompleted, &client, [&] { completed = true; });
        client.connectTo(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(waitUntil([&] { return completed && server->isConnected(); }));
        QObject::disconnect(&client, &TcpSocket::connectCompleted, nullptr, nullptr);
    }

    // Reads everything that arrives on s until want bytes came.
    static QByteArray drain(TcpSocket& s, qsizetype want) {
        QByteArray got;
        PumpWhileProgressing(
            [&] {
                for (;;) {
                    QByteArray chunk = s.read(65536);
                    if (chunk.isEmpty()) break;
                    got += chunk;
                }
                return got.size() >= want;
            },
            [&] { return got.size(); });
        return got;
    }
};

}  // namespace

TEST(TcpSocket, ListenAcceptAndExchangeBothWays) {
    LoopbackPair p;
    ASSERT_NE(p.port, 0);
    EXPECT_TRUE(p.listener.isListening());
    EXPECT_TRUE(p.client.isConnected());
    EXPECT_EQ(p.server->peerAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(p.client.peerAddress(), QStringLiteral("127.0.0.1"));

    // The announced count is what is waiting; the callers read until nothing
    // comes and then find "would block".
    std::vector<qint64> announced;
    QByteArray received;
    int lastErrorAfterDrain = 0;
    QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64 n) {
        announced.push_back(n);
        for (;;) {
            QByteArray chunk = p.server->read(n + 1);
            if (chunk.isEmpty()) break;
            received += chunk;
        }
        lastErrorAfterDrain = p.server->lastError();
    });
    const QByteArray message = QByteArray("\xFE\x04\x00hello\x00\xFF", 10);
    EXPECT_EQ(p.client.write(message), message.size());
    EXPECT_EQ(p.client.lastError(), 0);
    ASSERT_TRUE(waitUntil([&] { return received.size() == message.size(); }));
    EXPECT_EQ(received, message);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.front(), message.size());
    EXPECT_EQ(lastErrorAfterDrain, TcpSocket::kWouldBlock);

    EXPECT_EQ(p.server->write("reply"), 5);
    EXPECT_EQ(LoopbackPair::drain(p.client, 5), QByteArray("reply"));

    p.server->close();
    p.server->close();  // twice is harmless
    EXPECT_FALSE(p.server->isConnected());
    EXPECT_EQ(p.server->peerAddress(), QString());
    EXPECT_EQ(p.server->write("x"), -1);
    EXPECT_NE(p.server->lastError(), TcpSocket::kWouldBlock);
}

TEST(TcpSocket, BlockedPeerGivesPartialWritesThenWouldBlockAndLosesNothing) {
    LoopbackPair p;
    p.server->setSendBufferSize(4096);
    // The client does not read: the kernel buffers fill, then the server's
    // writes are cut short and finally refused as "would block".
    const QByteArray data = pattern(4 << 20);
    qsizetype sent = 0;
    bool sawPartial = false;
    qint64 w = 0;
    while (sent < data.size()) {
        w = p.server->write(data.mid(sent, 256 * 1024));
        if (w < 0) break;
        ASSERT_GT(w, 0);
        if (w < 256 * 1024 && sent + w < data.size()) sawPartial = true;
        sent += w;
    }
    ASSERT_EQ(w, -1) << "a peer that does not read must block the writer";
    EXPECT_EQ(p.server->lastError(), TcpSocket::kWouldBlock);
    EXPECT_TRUE(sawPartial);
    EXPECT_TRUE(p.server->isConnected());

    // Writing again is refused the same way until the peer reads.
    EXPECT_EQ(p.server->write(data.mid(sent, 16)), -1);
    EXPECT_EQ(p.server->lastError(), TcpSocket::kWouldBlock);

    // Everything accepted arrives, in order; then writing works again.
    EXPECT_EQ(LoopbackPair::drain(p.client, sent), data.left(sent));
    EXPECT_GT(p.server->write(data.mid(sent, 16)), 0);
}

TEST(TcpSocket, QueuedWritesNeverBlockAndArriveWholeInOrderOnceThePeerReads) {
    LoopbackPair p;
    p.server->setSendBufferSize(4096);
    // Far more than the kernel buffers hold while the client does not read:
    // every write is taken at once, the rest waits in the queue.
    const QByteArray data = pattern(1 << 19);
    for (qsizetype at = 0; at < data.size(); at += 64 * 1024)
        ASSERT_TRUE(p.server->writeQueued(data.mid(at, 64 * 1024)));
    EXPECT_GT(p.server->queuedBytes(), 0);

    // The queue drains from the event loop as the client reads.
    EXPECT_EQ(LoopbackPair::drain(p.client, data.size()), data);
    EXPECT_TRUE(waitUntil([&] { return p.server->queuedBytes() == 0; }));

    // With nothing queued a write goes straight out.
    ASSERT_TRUE(p.server->writeQueued(QByteArrayLiteral("end")));
    EXPECT_EQ(p.server->queuedBytes(), 0);
    EXPECT_EQ(LoopbackPair::drain(p.client, 3), QByteArrayLiteral("end"));
}

TEST(TcpSocket, CloseDropsTheQueueAndAClosedSocketRefusesQueuedWrites) {
    LoopbackPair p;
    p.server->setSendBufferSize(4096);
    const QByteArray data = pattern(1 << 19);
    ASSERT_TRUE(p.server->writeQueued(data));
    ASSERT_GT(p.server->queuedBytes(), 0);
    p.server->close();
    EXPECT_EQ(p.server->queuedBytes(), 0);
    EXPECT_FALSE(p.server->writeQueued(QByteArrayLiteral("x")));
    turnLoop();  // no wait for room left behind to fire on a closed socket
}

TEST(TcpSocket, QueuedWritesTellTheirTagsAndOnlyMessagesNotYetStartedAreDropped) {
    LoopbackPair p;
    p.server->setSendBufferSize(4096);
    // Message A (two pieces), then B and C: A is under way when the peer
    // stops reading, B and C have not started.
    const QByteArray a1 = pattern(1 << 19);
    const QByteArray a2 = QByteArray(1000, 'a');
    const QByteArray b = QByteArray(1000, 'b');
    const QByteArray c = QByteArray(1000, 'c');
    const qint64 sentBefore = p.server->bytesSent();
    ASSERT_TRUE(p.server->writeQueued(a1, 1));
    ASSERT_TRUE(p.server->writeQueued(a2, 2, true));
    ASSERT_TRUE(p.server->writeQueued(b, 3));
    ASSERT_TRUE(p.server->writeQueued(c, 4));
    ASSERT_GT(p.server->bytesSent(), sentBefore) << "the kernel took the start of A at once";
    EXPECT_EQ(p.server->queuedBytes(),
              a1.size() + a2.size() + b.size() + c.size() - (p.server->bytesSent() - sentBefore));
    EXPECT_EQ(p.server->pendingTag(), 1u) << "the first piece of A is the one waiting";

    p.server->dropUnstartedMessages();
    EXPECT_EQ(p.server->queuedBytes(), a1.size() + a2.size() - (p.server->bytesSent() - sentBefore));
    EXPECT_EQ(LoopbackPair::drain(p.client, a1.size() + a2.size()), a1 + a2) << "A arrives whole";
    ASSERT_TRUE(waitUntil([&] { return p.server->queuedBytes() == 0; }));
    EXPECT_EQ(p.server->pendingTag(), 0u);
    turnLoop(30);
    EXPECT_TRUE(p.client.read(65536).isEmpty()) << "nothing of B and C";

    // A message of which nothing has gone out goes whole.
    ASSERT_TRUE(p.server->writeQueued(pattern(1 << 19), 5));
    ASSERT_TRUE(p.server->writeQueued(b, 6));
    const qint64 queuedAfterA = p.server->queuedBytes() - b.size();
    p.server->dropUnstartedMessages();
    EXPECT_EQ(p.server->queuedBytes(), queuedAfterA);
    p.server->discardQueue();
    EXPECT_EQ(p.server->queuedBytes(), 0);
    turnLoop();
}

// How own writes and shared writes interleave in the queue is the queue's
// rule (platform/send_queue.h); the socket sends none of them until the flush.
TEST(TcpSocket, GatheredWritesAndSharedRangesGoOutInOrderWhenFlushed) {
    LoopbackPair p;
    auto shared = std::make_shared<SharedWrites>();
    ASSERT_TRUE(p.server->appendQueued(QByteArrayLiteral("own"), 1));
    shared->append(QByteArrayLiteral("A1"), 2);
    ASSERT_TRUE(p.server->appendShared(shared, 0, 2));
    ASSERT_TRUE(p.server->appendQueued(QByteArrayLiteral("own2"), 3));
    ASSERT_TRUE(p.server->appendShared(shared, 0, 2));

    // Nothing has been sent: all of it waits for the flush.
    EXPECT_EQ(p.server->bytesSent(), 0);
    EXPECT_EQ(p.server->queuedBytes(), 3 + 2 + 4 + 2);
    turnLoop(30);
    EXPECT_TRUE(p.client.read(65536).isEmpty());

    ASSERT_TRUE(p.server->flushQueued());
    EXPECT_EQ(p.server->queuedBytes(), 0);
    EXPECT_EQ(LoopbackPair::drain(p.client, 11), QByteArrayLiteral("ownA1own2A1"));

    // A shared range written at once goes straight out behind an empty
    // queue; what shared gets later is in no range, and is not sent.
    shared->append(QByteArrayLiteral("E"), 5);
    ASSERT_TRUE(p.server->writeShared(shared, 2, 3));
    shared->append(QByteArrayLiteral("F"), 6);
    ASSERT_TRUE(p.server->writeQueued(QByteArrayLiteral("now")));
    EXPECT_EQ(LoopbackPair::drain(p.client, 4), QByteArrayLiteral("Enow"));
    turnLoop(30);
    EXPECT_TRUE(p.client.read(65536).isEmpty());

    // An unconnected socket queues nothing.
    TcpSocket unconnected;
    EXPECT_FALSE(unconnected.appendQueued(QByteArrayLiteral("x")));
    EXPECT_FALSE(unconnected.appendShared(shared, 0, 2));
    EXPECT_FALSE(unconnected.writeShared(shared, 0, 2));
}

TEST(TcpSocket, CloseFirstTriesWhatWasQueuedWithoutATry) {
    struct Case {
        const char* name;
        bool shared;
    };
    for (const Case& c : {Case{"own writes", false}, Case{"shared writes", true}}) {
        LoopbackPair p;
        bool closed = false;
        QObject::connect(&p.client, &TcpSocket::peerClosed, &p.client, [&] { closed = true; });
        auto shared = std::make_shared<SharedWrites>();
        if (c.shared) {
            shared->append(QByteArrayLiteral("goodbye"), 1);
            ASSERT_TRUE(p.server->appendShared(shared, 0, shared->size()));
        } else {
            ASSERT_TRUE(p.server->appendQueued(QByteArrayLiteral("goodbye"), 1));
        }
        p.server->close();
        EXPECT_EQ(LoopbackPair::drain(p.client, 7), QByteArrayLiteral("goodbye")) << c.name;
        EXPECT_TRUE(waitUntil([&] { return closed; })) << c.name << ": then the close";
    }
}

TEST(TcpSocket, PausedReadingLeavesBytesInTheKernelUntilResumed) {
    LoopbackPair p;
    QByteArray received;
    int closed = 0;
    QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64) {
        for (QByteArray chunk = p.server->read(); !chunk.isEmpty(); chunk = p.server->read()) received += chunk;
    });
    QObject::connect(p.server.get(), &TcpSocket::peerClosed, p.server.get(), [&] { ++closed; });
    p.server->setReadingPaused(true);
    EXPECT_TRUE(p.server->readingPaused());
    const QByteArray data = pattern(100000);
    ASSERT_EQ(p.client.write(data), data.size());
    p.client.close();
    turnLoop(100);
    EXPECT_TRUE(received.isEmpty()) << "nothing is announced while paused";
    EXPECT_EQ(closed, 0) << "nor the close behind the bytes";

    p.server->setReadingPaused(false);
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    EXPECT_EQ(received, data);
}

TEST(TcpSocket, BytesAlreadyTakenFromTheKernelAreAnnouncedAgainAfterAPause) {
    // An owner that takes a little of what was announced and then pauses
    // (its buffer is full): the rest was taken from the kernel before the
    // announcement, so no read event of the kernel's would bring it.
    LoopbackPair p;
    QByteArray received;
    int events = 0;
    QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64) {
        ++events;
        received += p.server->read(10);
        p.server->setReadingPaused(true);
    });
    const QByteArray data = pattern(100);
    ASSERT_EQ(p.client.write(data), data.size());
    ASSERT_TRUE(waitUntil([&] { return events == 1; }));
    turnLoop(50);
    EXPECT_EQ(received, data.left(10)) << "nothing more while paused";

    for (int round = 0; round < 9 && received.size() < data.size(); ++round) {
        p.server->setReadingPaused(false);
        const int before = events;
        ASSERT_TRUE(waitUntil([&] { return events > before; }, 2000)) << "after " << received.size() << " bytes";
    }
    EXPECT_EQ(received, data) << "every byte, in order, and nothing twice";
}

TEST(TcpSocket, DataBeforePeerCloseIsDeliveredFirstAndCloseReportedOnce) {
    LoopbackPair p;
    QStringList events;
    QByteArray received;
    QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64) {
        events << QStringLiteral("data");
        for (;;) {
            QByteArray chunk = p.server->read(3);  // small reads: several per event
            if (chunk.isEmpty()) break;
            received += chunk;
        }
        EXPECT_EQ(p.server->lastError(), TcpSocket::kWouldBlock);
    });
    QObject::connect(p.server.get(), &TcpSocket::peerClosed, p.server.get(),
                     [&] { events << QStringLiteral("closed"); });

    ASSERT_EQ(p.client.write("last words"), 10);
    p.client.close();
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("closed")); }));
    turnLoop(50);
    EXPECT_EQ(received, QByteArray("last words"));
    EXPECT_EQ(events.count(QStringLiteral("closed")), 1);
    EXPECT_EQ(events.last(), QStringLiteral("closed"));
    EXPECT_EQ(events.first(), QStringLiteral("data"));

    // Writing to the closed connection fails without a SIGPIPE (which would
    // end this test program) and is told apart from "would block".
    qint64 w = 0;
    for (int i = 0; i < 100 && w >= 0; ++i) {
        w = p.server->write(pattern(65536));
        if (w >= 0) turnLoop(5);
    }
    EXPECT_EQ(w, -1);
    EXPECT_NE(p.server->lastError(), TcpSocket::kWouldBlock);
    EXPECT_NE(p.server->lastError(), 0);
}

TEST(TcpSocket, UnreadDataIsAnnouncedOnceUntilTheOwnerReads) {
    LoopbackPair p;
    int arrived = 0;
    int closed = 0;
    QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64) { ++arrived; });
    QObject::connect(p.server.get(), &TcpSocket::peerClosed, p.server.get(), [&] { ++closed; });

    ASSERT_EQ(p.client.write("abc"), 3);
    p.client.close();
    ASSERT_TRUE(waitUntil([&] { return arrived > 0; }));
    turnLoop(100);
    // The handler left the bytes waiting: no repeat announcements, and the
    // close is not reported while data before it is still unread.
    EXPECT_EQ(arrived, 1);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(p.server->bytesAvailable(), 3);

    EXPECT_EQ(p.server->read(), QByteArray("abc"));
    EXPECT_TRUE(p.server->read().isEmpty());
    EXPECT_EQ(p.server->lastError(), TcpSocket::kWouldBlock);
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    turnLoop(30);
    EXPECT_EQ(closed, 1);
}

TEST(TcpSocket, ConnectOutcomeArrivesFromTheEventLoop) {
    // A port with nobody listening: take an ephemeral one and close it.
    quint16 deadPort;
    {
        TcpListener probe;
        probe.listen(0, QStringLiteral("127.0.0.1"));
        deadPort = probe.localPort();
    }
    TcpSocket s;
    int failedWith = 0;
    bool completed = false;
    QObject::connect(&s, &TcpSocket::connectFailed, &s, [&](int e) { failedWith = e; });
    QObject::connect(&s, &TcpSocket::connectCompleted, &s, [&] { completed = true; });
    s.connectTo(QStringLiteral("127.0.0.1"), deadPort);
    EXPECT_EQ(failedWith, 0) << "the outcome must not be reported inside connectTo";
    ASSERT_TRUE(waitUntil([&] { return failedWith != 0; }));
    EXPECT_EQ(failedWith, ECONNREFUSED);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(s.peerAddress(), QString());

    // The same socket then connects, by host name and with a bind address.
    TcpListener listener;
    listener.listen(0, QStringLiteral("127.0.0.1"));
    std::vector<qintptr> offered;
    QObject::connect(&listener, &TcpListener::connectionOffered, &listener, [&](qintptr h) { offered.push_back(h); });
    failedWith = 0;
    s.connectTo(QStringLiteral("localhost"), listener.localPort(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(waitUntil([&] { return completed || failedWith != 0; }));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(s.isConnected());
    EXPECT_EQ(s.peerAddress(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return !offered.empty(); }));
    for (qintptr h : offered) TcpListener::closeHandle(h);

    // A bad bind address is the caller's error, raised at once.
    EXPECT_THROW(s.connectTo(QStringLiteral("127.0.0.1"), deadPort, QStringLiteral("1.2.3")), RuntimeError);
    EXPECT_THROW(s.connectTo(QString(), deadPort), RuntimeError);
}

TEST(TcpSocket, CloseBeforeTheOutcomeCancelsIt) {
    quint16 deadPort;
    {
        TcpListener probe;
        probe.listen(0, QStringLiteral("127.0.0.1"));
        deadPort = probe.localPort();
    }
    TcpSocket s;
    int events = 0;
    QObject::connect(&s, &TcpSocket::connectFailed, &s, [&](int) { ++events; });
    QObject::connect(&s, &TcpSocket::connectCompleted, &s, [&] { ++events; });
    s.connectTo(QStringLiteral("127.0.0.1"), deadPort);
    s.close();
    turnLoop(100);
    EXPECT_EQ(events, 0);
}

TEST(TcpSocket, OwnerMayDeleteSocketsInsideTheirHandlers) {
    auto listener = std::make_unique<TcpListener>();
    listener->listen(0, QStringLiteral("127.0.0.1"));
    const quint16 port = listener->localPort();
    TcpSocket* server = nullptr;
    bool serverGone = false;
    QObject::connect(listener.get(), &TcpListener::connectionOffered, listener.get(), [&](qintptr h) {
        server = new TcpSocket;
        server->accept(h);
        QObject::connect(server, &TcpSocket::dataArrived, server, [&](qint64) { server->read(); });
        QObject::connect(server, &TcpSocket::peerClosed, server, [&] {
            delete server;  // plain delete, inside the socket's own event
            server = nullptr;
            serverGone = true;
        });
        listener.reset();  // the listener too, inside its own event
    });
    TcpSocket client;
    client.connectTo(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return server != nullptr; }));
    EXPECT_FALSE(listener);
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
    client.write("bye");
    client.close();
    ASSERT_TRUE(waitUntil([&] { return serverGone; }));
    turnLoop(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// A listener with many connections to it: the clients, and the connections
// it took over, in the order they were made.
struct ManyConnections {
    TcpListener listener;
    std::vector<std::unique_ptr<TcpSocket>> clients;
    std::vector<std::unique_ptr<TcpSocket>> servers;

    explicit ManyConnections(int count) {
        listener.listen(0, QStringLiteral("127.0.0.1"));
        QObject::connect(&listener, &TcpListener::connectionOffered, &listener, [this](qintptr h) {
            servers.push_back(std::make_unique<TcpSocket>());
            servers.back()->accept(h);
        });
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<TcpSocket>());
            clients.back()->connectTo(QStringLiteral("127.0.0.1"), listener.localPort());
            // Accepted one by one, so servers[i] is the far end of clients[i].
            EXPECT_TRUE(waitUntil([&] { return servers.size() == clients.size() && clients.back()->isConnected(); }));
        }
    }
};

// Counts the turns of the event loop in a short while (a 5 ms tick turns it
// about 20 times; a socket reported ready forever turns it thousands).
int turnsIn(int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    int turns = 0;
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++turns;
    }
    return turns;
}

}  // namespace

TEST(TcpSocket, OfManyOpenConnectionsOnlyThoseWithDataAreServedAndAllOfThemAre) {
    // More connections with data than one turn serves: every one is served,
    // in later turns; then of all the open ones only the few that got data.
    constexpr int kCount = 300;
    ManyConnections m(kCount);
    ASSERT_EQ(m.servers.size(), static_cast<size_t>(kCount));
    std::vector<QByteArray> received(kCount);
    std::vector<int> events(kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        TcpSocket* s = m.servers[static_cast<size_t>(i)].get();
        QObject::connect(s, &TcpSocket::dataArrived, s, [&, s, i](qint64) {
            ++events[static_cast<size_t>(i)];
            for (QByteArray chunk = s->read(); !chunk.isEmpty(); chunk = s->read())
                received[static_cast<size_t>(i)] += chunk;
        });
    }
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(m.clients[static_cast<size_t>(i)]->write(QByteArray::number(i)), QByteArray::number(i).size());
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < kCount; ++i)
            if (received[static_cast<size_t>(i)] != QByteArray::number(i)) return false;
        return true;
    }));

    std::fill(events.begin(), events.end(), 0);
    const std::vector<int> few = {7, 150, 299};
    for (int i : few) m.clients[static_cast<size_t>(i)]->write("+");
    ASSERT_TRUE(waitUntil([&] {
        for (int i : few)
            if (!received[static_cast<size_t>(i)].endsWith('+')) return false;
        return true;
    }));
    turnLoop(50);
    for (int i = 0; i < kCount; ++i) {
        const bool wrote = std::find(few.begin(), few.end(), i) != few.end();
        EXPECT_EQ(events[static_cast<size_t>(i)], wrote ? 1 : 0) << "connection " << i;
    }
}

TEST(TcpSocket, WorkAskedForAfterServingRunsOnceEveryConnectionReadyInTheTurnWasReadAndAtOnceOutsideATurn) {
    // Two connections ready in the same turn: whichever is served first asks
    // for work after serving; it runs after the other's read, in that turn.
    ManyConnections m(2);
    ASSERT_EQ(m.servers.size(), 2u);
    std::vector<QByteArray> order;
    for (int i = 0; i < 2; ++i) {
        TcpSocket* s = m.servers[static_cast<size_t>(i)].get();
        QObject::connect(s, &TcpSocket::dataArrived, s, [&, s](qint64) {
            const QByteArray got = s->read();
            order.push_back(got);
            if (order.size() == 1)
                ReadySet::afterServing([&] { order.push_back("after " + QByteArray::number(order.size())); });
        });
    }
    for (int i = 0; i < 2; ++i) ASSERT_EQ(m.clients[static_cast<size_t>(i)]->write(QByteArray::number(i)), 1);
    // Both are in the server's kernel buffers before the loop turns.
    QThread::msleep(20);
    ASSERT_TRUE(waitUntil([&] { return order.size() >= 3; }));
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], "after 2") << "it ran once both reads were handled";

    bool ran = false;
    ReadySet::afterServing([&] { ran = true; });
    EXPECT_TRUE(ran) << "outside a turn it runs at once";
}

TEST(TcpSocket, AConnectionClosedByAnotherInTheSameTurnGetsNoEventNorDoesItsSuccessor) {
    // Two connections ready in the same turn: whichever is served first
    // deletes the other and takes a new connection that gets the freed
    // descriptor. The one deleted is not served, and the new one is not
    // served for the readiness of the one before it.
    ManyConnections m(2);
    ASSERT_EQ(m.servers.size(), 2u);
    int served = 0;
    int successorEvents = 0;
    std::unique_ptr<TcpSocket> successor;
    int successorPeer = -1;
    for (size_t i = 0; i < 2; ++i) {
        TcpSocket* s = m.servers[i].get();
        QObject::connect(s, &TcpSocket::dataArrived, s, [&, s, i](qint64) {
            ++served;
            s->read();
            m.servers[1 - i].reset();
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            successorPeer = pair[1];
            successor = std::make_unique<TcpSocket>();
            successor->accept(pair[0]);
            QObject::connect(successor.get(), &TcpSocket::dataArrived, successor.get(),
                             [&](qint64) { ++successorEvents; });
            QObject::connect(successor.get(), &TcpSocket::peerClosed, successor.get(), [&] { ++successorEvents; });
        });
    }
    m.clients[0]->write("a");
    m.clients[1]->write("b");
    // Both are ready before the loop turns again.
    ASSERT_TRUE(waitUntil([&] { return m.servers[0]->bytesAvailable() > 0 && m.servers[1]->bytesAvailable() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return served > 0; }));
    turnLoop(50);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(successorEvents, 0);

    // The successor is served for what is its own.
    ASSERT_EQ(::write(successorPeer, "c", 1), 1);
    EXPECT_TRUE(waitUntil([&] { return successorEvents == 1; }));
    ::close(successorPeer);
}

TEST(TcpSocket, AQueueDrainsWhileReadingIsPausedAndAPausedConnectionThatBrokeDoesNotSpin) {
    // The peer is a plain socket, so that it can reset the connection.
    ManyConnections m(0);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m.listener.localPort());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(waitUntil([&] { return m.servers.size() == 1; }));
    TcpSocket& server = *m.servers[0];
    server.setSendBufferSize(4096);
    int events = 0;
    int closed = 0;
    QObject::connect(&server, &TcpSocket::dataArrived, &server, [&](qint64) {
        ++events;
        while (!server.read().isEmpty()) {
        }
    });
    QObject::connect(&server, &TcpSocket::peerClosed, &server, [&] { ++closed; });
    server.setReadingPaused(true);

    // Output waits for room, while what the peer sends waits unread.
    const QByteArray data = pattern(1 << 19);
    ASSERT_TRUE(server.writeQueued(data));
    ASSERT_GT(server.queuedBytes(), 0);
    ASSERT_EQ(::send(peer, "held", 4, 0), 4);
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
        char buf[65536];
        for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, n);
        return got.size() >= data.size();
    }));
    EXPECT_EQ(got, data);
    EXPECT_TRUE(waitUntil([&] { return server.queuedBytes() == 0; }));
    EXPECT_EQ(events, 0);

    // The peer resets the connection: nothing is reported while paused,
    // and the broken connection does not keep the loop turning.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    EXPECT_LT(turnsIn(100), 500);
    EXPECT_EQ(closed, 0);

    server.setReadingPaused(false);
    EXPECT_TRUE(waitUntil([&] { return closed == 1; }));
    EXPECT_LT(turnsIn(50), 500) << "nor once its close was reported";
}

TEST(TcpSocket, AnUnsentLimitKeepsTheRestInTheQueueUntilThePeerReadsAndCountsWhatThePeerTookIn) {
    constexpr int kLimit = 16 * 1024;
    LoopbackPair p;
    p.server->setUnsentLimit(kLimit);
    // Far more than the peer's receive buffer and the limit together.
    const QByteArray data = pattern(4 << 20);
    for (qsizetype at = 0; at < data.size(); at += 256 * 1024)
        ASSERT_TRUE(p.server->writeQueued(data.mid(at, 256 * 1024)));
    turnLoop(50);
    ASSERT_TRUE(p.server->waitingForRoom()) << "the kernel took what the limit lets it hold, no more";
    EXPECT_GT(p.server->queuedBytes(), data.size() / 2);
    // What the kernel holds and the peer has not taken in: about the limit
    // (the kernel may go past it by one segment it was filling).
    const qint64 held = p.server->bytesSent() - p.server->bytesTakenByPeer();
    EXPECT_LE(held, kLimit + 64 * 1024);
    EXPECT_GE(p.server->bytesTakenByPeer(), 0);

    // As the peer reads, the queue goes on from the event loop: every byte,
    // once, in order; and what the peer took in grows with it.
    const qint64 takenBefore = p.server->bytesTakenByPeer();
    EXPECT_EQ(LoopbackPair::drain(p.client, data.size()), data);
    EXPECT_TRUE(waitUntil([&] { return p.server->queuedBytes() == 0 && !p.server->waitingForRoom(); }));
    EXPECT_TRUE(waitUntil([&] { return p.server->bytesTakenByPeer() == data.size(); }));
    EXPECT_GT(p.server->bytesTakenByPeer(), takenBefore);

    // No limit: the kernel's own buffers again.
    p.server->setUnsentLimit(0);
    ASSERT_TRUE(p.server->writeQueued(QByteArrayLiteral("end")));
    EXPECT_EQ(LoopbackPair::drain(p.client, 3), QByteArrayLiteral("end"));
}

namespace {

// A listener on an ephemeral loopback port and the element that took over
// the connection of a plain client socket (support/loopback_peer.h), which
// can close one side of it.
struct PlainPeerPair {
    TcpListener listener;
    std::unique_ptr<TcpSocket> server = std::make_unique<TcpSocket>();
    std::unique_ptr<LoopbackPeer> peer;

    explicit PlainPeerPair(int receiveBuffer = 0) {
        listener.listen(0, QStringLiteral("127.0.0.1"));
        QObject::connect(&listener, &TcpListener::connectionOffered, &listener,
                         [this](qintptr h) { server->accept(h); });
        peer = std::make_unique<LoopbackPeer>(listener.localPort(), receiveBuffer);
        EXPECT_TRUE(waitUntil([&] { return server->isConnected(); }));
    }
};

}  // namespace

TEST(TcpSocket, LiveBytesBehindBulkWaitingForRoomGoFromTheLoopPastTheLimitAndTheLimitHoldsAgainAfter) {
    constexpr int kLimit = 16 * 1024;
    PlainPeerPair p(4096);
    p.server->setSendBufferSize(1 << 20);
    p.server->setUnsentLimit(kLimit);
    const QByteArray bulk = pattern(256 * 1024);
    ASSERT_TRUE(p.server->writeQueued(bulk));
    turnLoop(20);
    ASSERT_TRUE(p.server->waitingForRoom()) << "the limit holds the bulk back";
    const qint64 queuedBefore = p.server->queuedBytes();
    ASSERT_GT(queuedBefore, 0);

    // A live message behind it: nothing is sent in the call itself (the
    // bulk of many connections would all go at once), but the loop sends
    // it and the bulk before it though the peer reads nothing.
    ASSERT_TRUE(p.server->appendQueued(QByteArrayLiteral("live")));
    p.server->markLive();
    const qint64 sentBefore = p.server->bytesSent();
    ASSERT_TRUE(p.server->flushQueued());
    EXPECT_EQ(p.server->bytesSent(), sentBefore) << "nothing went in the call";
    EXPECT_TRUE(waitUntil([&] { return p.server->queuedBytes() == 0; })) << "the loop sent up to the live end";

    // After it, the limit holds again.
    ASSERT_TRUE(p.server->writeQueued(bulk));
    turnLoop(20);
    EXPECT_GT(p.server->queuedBytes(), 0) << "the limit holds again";
}

TEST(TcpSocket, APeerThatClosesOnlyItsSendingSideStillGetsWhatIsSentAndItsEndIsReportedOnceAsLost) {
    enum class End { HalfThenWhole, Whole, Reset };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"half-close, later the whole", End::HalfThenWhole}, {"close", End::Whole}, {"reset", End::Reset}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainPeerPair p;
        QStringList events;
        QObject::connect(p.server.get(), &TcpSocket::dataArrived, p.server.get(), [&](qint64) {
            while (!p.server->read().isEmpty()) {
            }
        });
        QObject::connect(p.server.get(), &TcpSocket::peerClosed, p.server.get(),
                         [&] { events << QStringLiteral("closed"); });
        QObject::connect(p.server.get(), &TcpSocket::connectionLost, p.server.get(),
                         [&] { events << QStringLiteral("lost"); });
        switch (c.end) {
        case End::HalfThenWhole: p.peer->shutdownWrite(); break;
        case End::Whole: p.peer->close(); break;
        case End::Reset: p.peer->reset(); break;
        }
        ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("closed")); }));
        if (c.end == End::HalfThenWhole) {
            // It still reads: what is sent reaches it whole, more than its
            // buffer holds, and nothing is reported lost.
            const QByteArray data = pattern(1 << 20);
            ASSERT_TRUE(p.server->writeQueued(data));
            ASSERT_TRUE(p.peer->receiveAtLeast(data.size()));
            EXPECT_TRUE(p.peer->received() == data);
            turnLoop(50);
            EXPECT_EQ(events, QStringList{QStringLiteral("closed")});
            EXPECT_FALSE(p.server->isLost());
            p.peer->close();
        }
        // Once it has closed entirely, the first send meets its reset (a
        // reset peer needs none).
        if (c.end != End::Reset) p.server->writeQueued(QByteArrayLiteral("anyone there?"));
        ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("lost")); }));
        turnLoop(50);
        EXPECT_EQ(events, (QStringList{QStringLiteral("closed"), QStringLiteral("lost")})) << "each once, in order";
        EXPECT_TRUE(p.server->isLost());
        EXPECT_EQ(p.server->queuedBytes(), 0);
        EXPECT_FALSE(p.server->writeQueued(QByteArrayLiteral("more"))) << "nothing more can be sent";
    }
}

TEST(TcpSocket, CloseWhenSentEndsTheStreamAfterEverythingQueuedOrAtItsLimit) {
    {
        SCOPED_TRACE("a peer that reads");
        PlainPeerPair p(kSmallSocketBuffer);
        p.server->setSendBufferSize(4096);
        const QByteArray data = pattern(1 << 20);
        ASSERT_TRUE(p.server->writeQueued(data));
        ASSERT_GT(p.server->queuedBytes(), 0);
        p.server->closeWhenSent(60000);
        EXPECT_FALSE(p.server->writeQueued(QByteArrayLiteral("late"))) << "it takes nothing more";
        EXPECT_EQ(p.server->lastError(), EPIPE);
        EXPECT_TRUE(p.server->isConnected()) << "not before its queue has gone";
        ASSERT_TRUE(p.peer->waitForClose(10000));
        EXPECT_TRUE(p.peer->received() == data) << "every byte, then the end of the stream";
        EXPECT_FALSE(p.server->isConnected());
    }
    {
        SCOPED_TRACE("a peer that takes nothing");
        PlainPeerPair p(kSmallSocketBuffer);
        p.server->setSendBufferSize(4096);
        ASSERT_TRUE(p.server->writeQueued(pattern(1 << 20)));
        p.server->closeWhenSent(100);
        EXPECT_TRUE(p.server->isConnected());
        EXPECT_TRUE(waitUntil([&] { return !p.server->isConnected(); }));
    }
    {
        SCOPED_TRACE("nothing queued");
        PlainPeerPair p;
        p.server->closeWhenSent(60000);
        EXPECT_FALSE(p.server->isConnected()) << "closed at once";
        EXPECT_TRUE(p.peer->waitForClose());
    }
}

TEST(TcpSocket, TheKernelTellsWhatThePeerTookInAndThatItsWindowStaysClosedWhileItTakesNothingMore) {
    PlainPeerPair p;
    const QByteArray data = pattern(4 << 20);
    ASSERT_TRUE(p.server->writeQueued(data));
    // It reads nothing: its buffer fills and it takes nothing more, but its
    // kernel answers the probes of its closed window, again and again.
    qint64 taken = -1;
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = p.server->peerState().taken;
        if (now == taken) return true;
        taken = now;
        turnLoop(100);
        return false;
    }));
    EXPECT_GT(taken, 0);
    EXPECT_EQ(taken, p.server->bytesTakenByPeer());
    for (int k = 0; k < 15; ++k) {
        turnLoop(100);
        const TcpSocket::PeerState full = p.server->peerState();
        EXPECT_EQ(full.taken, taken);
        EXPECT_TRUE(full.windowClosed) << "after " << (k + 1) * 100 << " ms";
        EXPECT_EQ(full.unacked, 0);
        EXPECT_GT(full.notSent, 0) << "the kernel holds what it cannot send";
    }
    const TcpSocket::PeerState closed = p.server->peerState();
    EXPECT_GE(closed.sinceDataSentMs, 1000) << "nothing was sent into its closed window";
    EXPECT_LT(closed.sinceAckMs, closed.sinceDataSentMs) << "its kernel answered the probes of its window";
    // It reads everything: all of it taken.
    ASSERT_TRUE(p.peer->receiveAtLeast(data.size()));
    EXPECT_TRUE(waitUntil([&] { return p.server->peerState().taken == data.size(); }));
}
