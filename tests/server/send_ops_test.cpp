// Sends to clients and to the switcher on real loopback sockets: pieces, the
// broadcast's choice of clients, the retry rule with blocked and partial
// writes, and the locking of a client that stops reading.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "server/send_ops.h"
#include "platform/tcp_socket.h"
#include "support/server_fixture.h"

namespace {

// A fake clock whose blocking waits let chosen peers read meanwhile, as a
// peer on another machine would while the server waits.
class ReadingWhileWaitingClock : public FakeClock {
public:
    std::function<void()> duringWait;
    mutable int waits = 0;
    void sleepMs(qint64 ms) const override {
        FakeClock::sleepMs(ms);
        ++waits;
        if (duringWait) duringWait();
    }
};

// A small send buffer on the server's side and a small receive buffer on the
// peer: a peer that does not read blocks the socket after a few kilobytes.
constexpr int kSmallBuffer = 4096;

QByteArray Pattern(qsizetype n, char first) {
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) out[i] = static_cast<char>(i % 127);
    out[0] = first;
    return out;
}

void Admit(Server& s, int slot) { s.ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted = true; }

}  // namespace

TEST(SendOperations, LongMessagesAreCutIntoPiecesOfPacketSizePlusOne) {
    struct Case {
        qsizetype length;
        int packetSize;
        QList<qsizetype> pieces;
    };
    const Case cases[] = {
        {2 * 16384 + 100, 16383, {16384, 16384, 100}},
        {16384, 16383, {16384}},
        {16385, 16383, {16384, 1}},
        {2 * 16384, 16383, {16384, 16384}},
        {5, 16383, {5}},
        {0, 16383, {0}},
        {10, 3, {4, 4, 2}},
        {3, -5, {1, 1, 1}},  // a PacketSize below 0 still makes progress
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendPieceSizes(c.length, c.packetSize), c.pieces) << c.length << " / " << c.packetSize;
}

TEST(SendOperations, ABroadcastReachesOnlyAdmittedClientsThatAreNotRestoring) {
    struct Case {
        const char* name;
        bool passThrough;
        std::vector<bool> receives;  // slots 1 to 4
    };
    // Slot 1 admitted, 2 not yet admitted, 3 admitted but reloading the whole
    // state, 4 admitted and then dropped as busy (locked).
    const Case cases[] = {
        {"logged-in clients only", false, {true, false, false, false}},
        {"pass-through: every connected client", true, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        Server s;
        s.ctx.model.settings.SwitcherType = swPassThru;  // nothing is greeted
        s.ctx.model.settings.PassThroughMode = c.passThrough;
        std::vector<std::unique_ptr<LoopbackPeer>> peers;
        for (int i = 0; i < 4; ++i) peers.push_back(s.connect());
        Admit(s, 1);
        Admit(s, 3);
        s.ctx.model.ClientTable[3].RestoreMode = true;
        ReleaseClientSlot(s.ctx, 4);
        s.ctx.model.ClientTable[4].Locked = true;

        const QByteArray map = bytes({0xF6, 0x4A, 0x01, 0x00, 0x00, 0x00, 0x4B, 0xFF});
        SendToAllClients(s.ctx, map);
        // A marker sent to each slot afterwards: what arrives before it is
        // what the broadcast sent.
        const QByteArray marker = bytes({0xF5});
        for (int slot = 1; slot <= 3; ++slot) SendToClient(s.ctx, marker, slot);
        for (int slot = 1; slot <= 3; ++slot) {
            LoopbackPeer& p = *peers[static_cast<size_t>(slot - 1)];
            const QByteArray expected = c.receives[static_cast<size_t>(slot - 1)] ? map + marker : marker;
            ASSERT_TRUE(p.receiveAtLeast(expected.size())) << c.name << " slot " << slot;
            EXPECT_EQ(hex(p.received()), hex(expected)) << c.name << " slot " << slot;
        }
        EXPECT_TRUE(peers[3]->readAvailable().isEmpty()) << c.name << ": nothing goes to a locked slot";
        EXPECT_EQ(s.t.clock.nowMs(), 1000) << c.name << ": nobody blocked";
    }
}

TEST(SendOperations, BlockedAndPartialWritesGoOnWithTheRest) {
    struct Case {
        const char* name;
        std::function<void(ServerContext&, const QByteArray&)> send;
    };
    const Case cases[] = {
        {"one client", [](ServerContext& ctx, const QByteArray& m) { SendToClient(ctx, m, 1); }},
        {"all clients", [](ServerContext& ctx, const QByteArray& m) { SendToAllClients(ctx, m); }},
    };
    for (const Case& c : cases) {
        Server s;
        s.ctx.model.settings.SwitcherType = swPassThru;
        ReadingWhileWaitingClock clock;
        s.ctx.clock = &clock;
        auto peer = s.connect(Connections::ClientPort, kSmallBuffer);
        Admit(s, 1);
        s.conns.clientSocket(1)->setSendBufferSize(kSmallBuffer);
        clock.duringWait = [&] { peer->readAvailable(); };

        const QByteArray message = Pattern(3 * 16384 + 777, static_cast<char>(0xF6));
        c.send(s.ctx, message);
        ASSERT_TRUE(peer->receiveAtLeast(message.size())) << c.name;
        EXPECT_EQ(peer->received(), message) << c.name << ": every byte once, in order";
        EXPECT_GT(clock.waits, 0) << c.name << ": the socket really blocked";
        EXPECT_TRUE(s.client(1).InUse) << c.name;
        EXPECT_FALSE(s.client(1).Locked) << c.name;
        EXPECT_FALSE(s.errorLog().contains(QLatin1String("Socket Busy"))) << c.name;
    }
}

TEST(SendOperations, AClientThatStopsReadingIsLockedWhileTheOthersGetEverything) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    ReadingWhileWaitingClock clock;
    s.ctx.clock = &clock;
    auto first = s.connect();
    auto stuck = s.connect(Connections::ClientPort, kSmallBuffer);
    auto third = s.connect();
    for (int slot = 1; slot <= 3; ++slot) Admit(s, slot);
    s.conns.clientSocket(2)->setSendBufferSize(kSmallBuffer);
    // The readers read whenever the server waits; the stuck client never does.
    clock.duringWait = [&] {
        first->readAvailable();
        third->readAvailable();
    };

    const QByteArray message = Pattern(6 * 16384, static_cast<char>(0xF6));
    SendToAllClients(s.ctx, message);
    ASSERT_TRUE(first->receiveAtLeast(message.size()));
    ASSERT_TRUE(third->receiveAtLeast(message.size()));
    EXPECT_EQ(first->received(), message);
    EXPECT_EQ(third->received(), message) << "the client after the stuck one gets the message too";

    const ClientInfo& r = s.client(2);
    EXPECT_TRUE(r.Locked);
    EXPECT_FALSE(r.InUse);
    EXPECT_FALSE(r.Admitted);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
    EXPECT_TRUE(s.ctx.model.LogNextReceive);
    EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 2)) << "the locked socket stays open";
    EXPECT_GE(clock.waits, kMaxWriteAttempts - 1);
    const QString log = s.errorLog();
    EXPECT_TRUE(log.contains(QLatin1String("Socket Busy "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("IP Send Error 127.0.0.1")));

    // Later messages skip the locked client at once and reach the others.
    const int waitsBefore = clock.waits;
    const QByteArray next = bytes({0xA4, 0x64, 0x00, 0x64, 0xFF});
    SendToAllClients(s.ctx, next);
    SendToClient(s.ctx, next, 2);
    EXPECT_EQ(clock.waits, waitsBefore) << "nothing is tried on the locked slot";
    ASSERT_TRUE(first->receiveAtLeast(message.size() + next.size()));
    EXPECT_EQ(first->received().right(next.size()), next);

    // The locked client's own bytes are dropped; its next read clears the
    // busy note.
    stuck->send(bytes({0xF5}));
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.LogNextReceive; }));
    EXPECT_TRUE(s.client(2).RxBuffer.isEmpty());
}

TEST(SendOperations, ASingleClientThatStaysBlockedIsReleasedAndLocked) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    auto stuck = s.connect(Connections::ClientPort, kSmallBuffer);
    auto other = s.connect();
    s.conns.clientSocket(1)->setSendBufferSize(kSmallBuffer);
    const QByteArray message(4 * 16384, static_cast<char>(0xE5));

    const qint64 before = s.t.clock.nowMs();
    SendToClient(s.ctx, message, 1);
    EXPECT_GE(s.t.clock.nowMs() - before, (kMaxWriteAttempts - 1) * kWriteRetryMs)
        << "20 attempts, 50 ms apart, on the piece that blocked";
    EXPECT_TRUE(s.client(1).Locked);
    EXPECT_FALSE(s.client(1).InUse);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
    const QString log = s.errorLog();
    EXPECT_TRUE(log.contains(QLatin1String("Socket Busy E5: Error # 0"))) << log.toStdString();

    auto next = s.connect();
    EXPECT_TRUE(s.client(3).InUse) << "the locked slot is not reused";
}

TEST(SendOperations, ASendToASlotOutsideTheTableIsLogged) {
    Server s;
    SendToClient(s.ctx, bytes({0xF5}), 7);
    SendToClient(s.ctx, bytes({0xF5}), 0);
    const QString log = s.errorLog();
    EXPECT_EQ(log.count(QLatin1String("Error Sending Message to Single IP: Error # 9")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("IP Send Error")));
}

namespace {

struct FakeSwitcherLink : SwitcherLinkWriter {
    TcpSocket* socket = nullptr;
    bool open = false;
    QList<QByteArray> serialWrites;
    TcpSocket* switcherSocket() override { return socket; }
    bool serialPortOpen() const override { return open; }
    void serialOutput(const QByteArray& bytes) override { serialWrites.append(bytes); }
};

}  // namespace

TEST(SendOperations, SerialSendsGoOutInPiecesOnlyWhileThePortIsOpen) {
    TestContext t;
    const QByteArray message = bytes({0xEA, 0x00, 0x03, 0x00, 0x03, 0xFF, 0xF5});
    SendToSwitcher(t.ctx, message);  // no link at all: nothing, no line

    FakeSwitcherLink link;
    t.ctx.switcherLink = &link;
    t.ctx.model.settings.PacketSize = 2;
    SendToSwitcher(t.ctx, message);
    EXPECT_TRUE(link.serialWrites.isEmpty()) << "a closed port sends nothing";

    link.open = true;
    SendToSwitcher(t.ctx, message);
    EXPECT_EQ(link.serialWrites, (QList<QByteArray>{message.left(3), message.mid(3, 3), message.mid(6)}));

    link.serialWrites.clear();
    t.ctx.model.settings.SwitcherLinkIsIP = 1;
    SendToSwitcher(t.ctx, message);
    EXPECT_TRUE(link.serialWrites.isEmpty()) << "the TCP link is chosen";
    EXPECT_TRUE(readFile(t.path(QStringLiteral("Errorlog.txt"))).isEmpty());
}

TEST(SendOperations, TcpSendsReachTheSwitcherAndABlockedSwitcherKeepsItsConnection) {
    Server s;
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    LoopbackListener switcherSide;
    TcpSocket socket;
    socket.connectTo(QStringLiteral("127.0.0.1"), switcherSide.port());
    auto switcher = switcherSide.accept(kSmallBuffer);
    ASSERT_TRUE(PumpUntil([&] { return socket.isConnected(); }));
    socket.setSendBufferSize(kSmallBuffer);
    FakeSwitcherLink link;
    link.socket = &socket;
    s.ctx.switcherLink = &link;

    const QByteArray take = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF});
    SendToSwitcher(s.ctx, take);
    ASSERT_TRUE(switcher->receiveAtLeast(take.size()));
    EXPECT_EQ(hex(switcher->received()), hex(take));

    // The switcher stops reading: the send gives up after its retries.
    const QByteArray big(8 * 16384, static_cast<char>(0xC3));
    SendToSwitcher(s.ctx, big);
    const QString log = s.errorLog();
    EXPECT_TRUE(log.contains(QLatin1String("Socket Busy C3: Error # 0"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Switcher IP Send Error")));
    EXPECT_TRUE(socket.isConnected()) << "the poll cycle, not the sender, gives up on the link";
}
