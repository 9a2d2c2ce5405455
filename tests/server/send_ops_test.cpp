// Sends to clients and to the switcher on real loopback sockets: pieces, the
// broadcast's choice of clients, output queues that drain as the peers
// read, and the busy rule (a deadline, and a cap) for a peer that stops
// reading.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "server/connections.h"  // kClientUnsentBytes
#include "server/decode_timers.h"
#include "server/main_window_logic.h"
#include "server/busy_rule.h"
#include "server/send_ops.h"
#include "platform/tcp_socket.h"
#include "support/error_lines.h"
#include "support/recording_history.h"
#include "support/paced_reader.h"
#include "support/server_fixture.h"

namespace {

// A small send buffer on the server's side and a small receive buffer on the
// peer: a peer that does not read blocks the socket after a few kilobytes.

QByteArray Pattern(qsizetype n, char first) {
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) out[i] = static_cast<char>(i % 127);
    out[0] = first;
    return out;
}

void Admit(Server& s, int slot) { s.ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted = true; }

// A server that greets nobody: a client gets only what a test sends it.
void GreetNobody(Server& s) {
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
}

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
        s.ctx.BindFamily();
        s.ctx.model.settings.PassThroughMode = c.passThrough;
        std::vector<std::unique_ptr<LoopbackPeer>> peers;
        for (int i = 0; i < 4; ++i) peers.push_back(s.connect());
        Admit(s, 1);
        Admit(s, 3);
        s.ctx.model.ClientTable[3].RestoreMode = true;
        ReleaseClientSlot(s.ctx, 4);
        s.ctx.model.ClientTable[4].Locked = true;

        const QByteArray map = bytes({0xF6, 0x4A, 0x01, 0x00, 0x00, 0x00, 0x4B, 0xFF});
        s.ctx.sends.SendToAllClients(map);
        // A marker sent to each slot afterwards: what arrives before it is
        // what the broadcast sent.
        const QByteArray marker = bytes({0xF5});
        for (int slot = 1; slot <= 3; ++slot) s.ctx.sends.SendToClient(marker, slot);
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

TEST(SendOperations, WhatATurnGathersReachesEachClientWhenItEndsInTheOrderSent) {
    struct Case {
        const char* name;
        bool loopTurnsWithin;  // the loop turns in the middle of the turn
    };
    for (const Case& c : {Case{"one turn", false}, Case{"the loop turns within", true}}) {
        Server s;
        s.ctx.model.settings.SwitcherType = swPassThru;  // nothing is greeted
        s.ctx.BindFamily();
        s.ctx.model.settings.PacketSize = 7;  // the messages to all go in pieces
        std::vector<std::unique_ptr<LoopbackPeer>> peers;
        for (int i = 0; i < 3; ++i) peers.push_back(s.connect());
        Admit(s, 1);
        Admit(s, 2);
        const QByteArray a = Pattern(20, static_cast<char>(0xF6));
        const QByteArray b = Pattern(21, static_cast<char>(0xF7));
        const QByteArray cc = Pattern(22, static_cast<char>(0xF8));
        const QByteArray d = Pattern(23, static_cast<char>(0xF9));
        const QByteArray e = Pattern(24, static_cast<char>(0xFA));
        const QByteArray x1 = bytes({0xA4, 0x01, 0x00, 0x01, 0xFF});
        const QByteArray x2 = bytes({0xA4, 0x02, 0x00, 0x02, 0xFF});
        const QByteArray x3 = bytes({0xA4, 0x03, 0x00, 0x03, 0xFF});
        // A page of a table to two clients in one call: kept once, in pieces.
        const QByteArray page = Pattern(17, static_cast<char>(0xFB));
        ClientInfo& second = s.ctx.model.ClientTable[2];
        ActivityLamps lamps(s.ctx);
        lamps.tmrLed_Timer();
        s.ctx.lamps = &lamps;
        {
            const GatheredClientSends turn(s.ctx.sends);
            s.ctx.sends.SendToAllClients(a);  // 1, 2
            s.ctx.sends.SendToClient(x1, 1);
            s.ctx.sends.SendToClient(x1, 2);
            Admit(s, 3);
            s.ctx.sends.SendToAllClients(b);  // 1, 2, 3
            second.RestoreMode = true;
            s.ctx.sends.SendToAllClients(cc);  // 1, 3
            if (c.loopTurnsWithin) {
                s.ctx.ports.pacer.TurnEventLoop();
                for (size_t i = 0; i < peers.size(); ++i) peers[i]->readAvailable();
                EXPECT_EQ(hex(peers[0]->received()), hex(a + x1 + b + cc))
                    << c.name << ": written before the loop turned";
                EXPECT_EQ(hex(peers[1]->received()), hex(a + x1 + b)) << c.name;
                EXPECT_EQ(hex(peers[2]->received()), hex(b + cc)) << c.name;
            }
            s.ctx.sends.SendToClient(x2, 2);
            s.ctx.sends.SendToClient(x3, 3);
            s.ctx.sends.SendToEach(page, std::vector<int>{3, 1});
            s.ctx.sends.SendToAllClients(d);  // 1, 3
            second.RestoreMode = false;
            s.ctx.sends.SendToAllClients(e);  // 1, 2, 3
            if (!c.loopTurnsWithin) {
                for (auto& p : peers) EXPECT_TRUE(p->readAvailable().isEmpty()) << c.name << ": nothing written yet";
                EXPECT_EQ(s.conns.clientSocket(1)->bytesSent(), 0) << c.name;
                EXPECT_FALSE(lamps.isLit(ServerView::ClientSendLamp)) << c.name << ": lit when written";
            }
        }
        EXPECT_TRUE(lamps.isLit(ServerView::ClientSendLamp)) << c.name;
        s.ctx.lamps = nullptr;
        const QByteArray expected[] = {a + x1 + b + cc + page + d + e, a + x1 + b + x2 + e, b + cc + x3 + page + d + e};
        for (size_t i = 0; i < peers.size(); ++i) {
            ASSERT_TRUE(peers[i]->receiveAtLeast(expected[i].size())) << c.name << " client " << i + 1;
            PumpFor(20);
            peers[i]->readAvailable();
            EXPECT_EQ(hex(peers[i]->received()), hex(expected[i])) << c.name << " client " << i + 1;
        }
    }
}

TEST(SendOperations, WhoGetsTheMessagesToAllIsChosenAgainWhenAClientsFlagsChangeBetweenTurns) {
    Server s;
    GreetNobody(s);
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(s.connect());
    Admit(s, 1);
    Admit(s, 2);
    const auto turn = [&](const QByteArray& toAll, int slot, const QByteArray& own) {
        const GatheredClientSends gathered(s.ctx.sends);
        if (slot > 0) s.ctx.sends.SendToClient(own, slot);
        s.ctx.sends.SendToAllClients(toAll);
        s.ctx.sends.SendToAllClients(toAll);
    };
    const QByteArray a = bytes({0xF6, 0x01, 0xFF});
    const QByteArray b = bytes({0xF6, 0x02, 0xFF});
    const QByteArray c = bytes({0xF6, 0x03, 0xFF});
    const QByteArray d = bytes({0xF6, 0x04, 0xFF});
    const QByteArray own = bytes({0xA4, 0x05, 0xFF});
    turn(a, 0, {});
    s.ctx.model.ClientTable[2].RestoreMode = true;
    Admit(s, 3);
    turn(b, 0, {});
    turn(c, 3, own);              // nothing changed: the same clients
    ReleaseClientSlot(s.ctx, 1);  // its connection stays open for now
    turn(d, 1, own);
    const QByteArray expected[] = {a + a + b + b + c + c + own, a + a, b + b + own + c + c + d + d};
    for (size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(peers[i]->receiveAtLeast(expected[i].size())) << "client " << i + 1;
        PumpFor(20);
        peers[i]->readAvailable();
        EXPECT_EQ(hex(peers[i]->received()), hex(expected[i])) << "client " << i + 1;
    }
}

TEST(SendOperations, APacerStepGathersItsSendsAndCountsTheirWritingInItsSlice) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;  // nothing is greeted
    s.ctx.BindFamily();
    auto peer = s.connect();
    Admit(s, 1);
    const QByteArray small = bytes({0xA4, 0x01, 0x00, 0x01, 0xFF});
    // As many bytes as take about a slice to write.
    const QByteArray large = Pattern(kGatheredBytesPerUs * kDecodeSliceNs / 1000, static_cast<char>(0xF6));
    bool ran = false;
    bool spent = false;
    qint64 sentWithin = -1;
    s.ctx.io.pacer.Defer([&] {
        s.ctx.sends.SendToClient(small, 1);
        s.ctx.sends.SendToClient(large, 1);
        spent = s.ctx.io.pacer.SliceSpent();
        sentWithin = s.conns.clientSocket(1)->bytesSent();
        ran = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_TRUE(spent) << "the writing to come counts in the slice";
    EXPECT_EQ(sentWithin, 0) << "nothing is written before the step ends";
    ASSERT_TRUE(peer->receiveAtLeast(small.size() + large.size()));
    EXPECT_TRUE(peer->received() == small + large);
}

TEST(SendOperations, TheWriteCostFollowsTheWritesMeasured) {
    // Writes that cost 10 us per client and 2 ns per byte, of many small
    // messages and of bulk by turns: both parts are learned, whatever the
    // estimate began with.
    struct Truth {
        double perCall;
        double perByte;
    };
    for (const Truth truth : {Truth{10'000, 2.0}, Truth{1'000, 0.05}}) {
        WriteCost cost;
        const auto real = [&](qint64 calls, qint64 bytes) {
            return static_cast<qint64>(truth.perCall * static_cast<double>(calls) +
                                       truth.perByte * static_cast<double>(bytes));
        };
        for (int i = 0; i < 200; ++i) {
            const qint64 calls = i % 2 ? 1000 : 20;
            const qint64 bytes = i % 2 ? 50'000 : 20 * 200'000;
            cost.learn(calls, bytes, real(calls, bytes));
        }
        EXPECT_NEAR(cost.nsPerCall(), truth.perCall, truth.perCall * 0.1) << truth.perCall;
        EXPECT_NEAR(cost.nsPerByte(), truth.perByte, truth.perByte * 0.1) << truth.perByte;
        EXPECT_NEAR(static_cast<double>(cost.estimateNs(300, 3'000'000)), static_cast<double>(real(300, 3'000'000)),
                    static_cast<double>(real(300, 3'000'000)) * 0.1);
        // One write held up a hundredfold moves the estimate by a step, not
        // a hundredfold.
        const double before = cost.nsPerCall();
        cost.learn(1000, 0, 100 * real(1000, 0));
        EXPECT_LT(cost.nsPerCall(), before * 2);
    }
}

TEST(SendOperations, AStepsSliceCountsTheWritingAsTheClockMeasuredIt) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;  // nothing is greeted
    s.ctx.BindFamily();
    auto peer = s.connect();
    Admit(s, 1);
    // Each write of a gathering takes 3 ms on this clock (longer than a
    // slice): read at its start and at its end.
    qint64 now = 0;
    s.ctx.sends.writeCost().clockNs = [&] { return now += 3'000'000; };
    const QByteArray small = bytes({0xA4, 0x01, 0x00, 0x01, 0xFF});
    const qint64 before = s.ctx.sends.GatheredWriteNs();
    EXPECT_EQ(before, 0) << "nothing gathered";
    for (int i = 0; i < 40; ++i) {
        const GatheredClientSends turn(s.ctx.sends);
        s.ctx.sends.SendToClient(small, 1);
    }
    ASSERT_TRUE(peer->receiveAtLeast(40 * small.size()));
    EXPECT_GT(s.ctx.sends.writeCost().nsPerCall(), 2'000'000) << "learned from the writes done, not the constant";
    // A step that gives one client one small message has spent its slice.
    bool spent = false;
    bool ran = false;
    s.ctx.io.pacer.Defer([&] {
        s.ctx.sends.SendToClient(small, 1);
        spent = s.ctx.io.pacer.SliceSpent();
        ran = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_TRUE(spent);
}

TEST(SendOperations, AClientWhoseQueueWaitsForRoomCostsAGatheringNoWriteAndGetsEverythingInOrder) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
    auto peer = s.connect();
    Admit(s, 1);
    // Far more than the kernel holds for a client that does not read: the
    // rest waits in the queue, and the kernel keeps no more than the
    // client's unsent limit beyond what the peer took in.
    const QByteArray large = Pattern(4 << 20, static_cast<char>(0xF6));
    s.ctx.sends.SendToClient(large, 1);
    PumpFor(50);
    TcpSocket* socket = s.conns.clientSocket(1);
    ASSERT_TRUE(socket->waitingForRoom());
    EXPECT_LE(socket->bytesSent() - socket->bytesTakenByPeer(), kClientUnsentBytes + 64 * 1024);
    const QByteArray next = bytes({0xA4, 0x64, 0x00, 0x64, 0xFF});
    {
        const GatheredClientSends turn(s.ctx.sends);
        s.ctx.sends.SendToClient(next, 1);
        EXPECT_EQ(s.ctx.sends.GatheredWriteNs(), 0) << "its queue goes out as its socket drains";
    }
    ASSERT_TRUE(peer->receiveAtLeast(large.size() + next.size()));
    EXPECT_TRUE(peer->received() == large + next);
    EXPECT_TRUE(s.client(1).InUse);
}

TEST(SendOperations, APeerThatHoldsWhatItTookHasTheTimeTheSlowestReaderNeedsForItThenIsDropped) {
    struct Case {
        const char* name;
        int segment;        // 0: loopback's own
        int receiveBuffer;  // 0: the system's
    };
    const Case cases[] = {
        {"network segments, the system's buffer", kNetworkSegment, 0},
        {"loopback segments, the system's buffer", 0, 0},
        {"network segments, a small buffer", kNetworkSegment, kSmallSocketBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        GreetNobody(s);
        // A client that never reads.
        PacedReader peer(s.conns.localPort(Connections::ClientPort), c.segment, c.receiveBuffer);
        ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
        Admit(s, 1);
        s.ctx.sends.SendToClient(Pattern(1 << 20, static_cast<char>(0xF6)), 1);
        TcpSocket* socket = s.conns.clientSocket(1);
        // Its buffer fills up, and it takes no more.
        qint64 taken = -1;
        ASSERT_TRUE(PumpUntil([&] {
            const TcpSocket::PeerState peer = socket->peerState();
            if (!peer.windowClosed || peer.taken != taken) {
                taken = peer.taken;
                PumpFor(50);
                return false;
            }
            return true;
        }));
        s.ctx.sends.busyRule().check();
        const qint64 held = std::min(taken, kMostHeldBytes);
        const qint64 allowed = kBusyAfterMs + held * 1000 / kSlowestReaderBytesPerSecond;
        if (c.receiveBuffer == 0) {
            EXPECT_GT(held, 100 * 1000) << "a full buffer of the system's size";
        }
        EXPECT_GT(allowed, kBusyAfterMs + held * 1000 / 8000) << "more than a reader at 8 KB a second needs";
        // Looked at a few times a second, as its timer does (its quiet may
        // have begun a few real milliseconds before the look that saw the
        // last byte taken: when its kernel last sent it data).
        for (qint64 waited = 0; waited < allowed - 250; waited += 250) {
            s.t.clock.advance(std::min<qint64>(250, allowed - 250 - waited));
            s.ctx.sends.busyRule().check();
        }
        ASSERT_TRUE(s.client(1).InUse) << "kept as long as a slow reader would need";
        // Dropped once its window has been closed for that long by its own
        // word: its kernel's latest answer to a probe of the window, which
        // lies as many real milliseconds back as the kernel's probes are
        // apart by now (they back off) and the fake clock ran ahead of.
        qint64 past = 0;
        for (; past < 10000 && !s.client(1).Locked; past += 250) {
            s.t.clock.advance(250);
            s.ctx.sends.busyRule().check();
        }
        EXPECT_TRUE(s.client(1).Locked);
        EXPECT_EQ(socket->queuedBytes(), 0) << "its queue is freed";
        EXPECT_TRUE(s.errorLog().contains(QLatin1String("the peer took nothing for "))) << s.errorLog().toStdString();
    }
}

TEST(SendOperations, AQueueThatWaitsForTheServersOwnTurnToWriteIsNoFaultOfItsClient) {
    Server s;
    GreetNobody(s);
    auto peer = s.connect();
    Admit(s, 1);
    const QByteArray large = Pattern(2 << 20, static_cast<char>(0xF6));
    s.ctx.sends.SendToClient(large, 1);
    TcpSocket* socket = s.conns.clientSocket(1);
    ASSERT_GT(socket->queuedBytes(), 0);
    // The client reads everything the kernel was given while the server's
    // loop is held elsewhere (it does not turn), long past the kernel's
    // tries: nothing of the server's waits in the kernel.
    const qint64 given = socket->bytesSent();
    QElapsedTimer reading;
    reading.start();
    while (peer->received().size() < given && reading.elapsed() < 5000) peer->readAvailable();
    ASSERT_EQ(peer->received().size(), given);
    s.ctx.sends.busyRule().check();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s.t.clock.advance(2 * kBusyAfterMs);
    s.ctx.sends.busyRule().check();
    EXPECT_TRUE(s.client(1).InUse) << s.errorLog().toStdString();
    ASSERT_TRUE(peer->receiveAtLeast(large.size()));
    EXPECT_TRUE(peer->received() == large);
}

TEST(SendOperations, AMessageToAllIsNotHeldBehindTheUnsentLimitNorIsWhatWaitedBeforeIt) {
    // A client that reads nothing for now, with bulk of its own queued
    // beyond its unsent limit: a change to all clients, sent in a turn or at
    // once, goes to the kernel with what waited before it as the loop turns
    // (as far as the kernel's send buffer goes), the peer still reading
    // nothing; answers of its own still wait for the limit, before and
    // after.
    for (const bool inATurn : {true, false}) {
        const char* name = inATurn ? "in a turn" : "at once";
        Server s;
        GreetNobody(s);
        auto peer = s.connect(Connections::ClientPort, kSmallSocketBuffer);
        Admit(s, 1);
        TcpSocket* socket = s.conns.clientSocket(1);
        socket->setSendBufferSize(1 << 20);
        const qint64 holds = socket->kernelSendBuffer() / 2;
        ASSERT_GT(holds, 4 * kClientUnsentBytes) << name;

        const QByteArray bulk = Pattern(holds / 2, static_cast<char>(0xF6));
        const QByteArray answer = bytes({0xA4, 0x01, 0x00, 0x01, 0xFF});
        s.ctx.sends.SendToClient(bulk, 1);
        s.ctx.sends.SendToClient(answer, 1);
        PumpFor(50);
        ASSERT_GT(socket->queuedBytes(), answer.size()) << name << ": the limit holds the bulk and the answer back";

        const QByteArray change = bytes({0xF6, 0x4A, 0x00, 0x01, 0x00, 0x04, 0xFF});
        if (inATurn) {
            const GatheredClientSends turn(s.ctx.sends);
            s.ctx.sends.SendToAllClients(change);
        } else {
            s.ctx.sends.SendToAllClients(change);
        }
        PumpFor(50);
        EXPECT_EQ(socket->queuedBytes(), 0) << name << ": the change went, and everything before it";

        const QByteArray after = Pattern(holds / 2, static_cast<char>(0xF7));
        s.ctx.sends.SendToClient(after, 1);
        PumpFor(50);
        EXPECT_GT(socket->queuedBytes(), 0) << name << ": the limit holds again";

        const QByteArray expected = bulk + answer + change + after;
        ASSERT_TRUE(peer->receiveAtLeast(expected.size())) << name;
        EXPECT_TRUE(peer->received() == expected) << name << ": whole and in order";
        EXPECT_TRUE(s.client(1).InUse) << name;
    }
}

TEST(SendOperations, ADecodeTurnDueGoesBeforeThePacersNextStep) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
    auto asker = s.connect();
    auto live = s.connect();
    Admit(s, 1);
    Admit(s, 2);
    const QByteArray first = Pattern(300, static_cast<char>(0xF6));
    const QByteArray second = Pattern(300, static_cast<char>(0xF7));
    const QByteArray map = bytes({0xA4, 0x02, 0x00, 0x02, 0xFF});
    // What the second client sends makes a message to the asker (as a
    // switcher's take report makes a map for every client).
    s.clientProtocol.decode = [&](Model& model, Ports&, int slot) {
        model.ClientTable[static_cast<size_t>(slot)].RxBuffer.clear();
        s.ctx.sends.SendToClient(map, 1);
    };
    // Two pieces of a large answer, the second one step later; between
    // them the second client's bytes arrive.
    s.ctx.io.pacer.Defer([&] {
        s.ctx.sends.SendToClient(first, 1);
        s.ctx.model.ClientTable[2].RxBuffer = bytes({0xA4, 0x02, 0x00, 0x02, 0xFF});
        s.timers.clientBytesArrived(2);
    });
    s.ctx.io.pacer.Defer([&] { s.ctx.sends.SendToClient(second, 1); });
    ASSERT_TRUE(asker->receiveAtLeast(first.size() + map.size() + second.size()));
    EXPECT_EQ(hex(asker->received()), hex(first + map + second));
}

TEST(SendOperations, ASendNeverWaitsAndWhatTheSocketDoesNotTakeFollowsAsItDrains) {
    struct Case {
        const char* name;
        std::function<void(ServerContext&, const QByteArray&)> send;
    };
    const Case cases[] = {
        {"one client", [](ServerContext& ctx, const QByteArray& m) { ctx.sends.SendToClient(m, 1); }},
        {"all clients", [](ServerContext& ctx, const QByteArray& m) { ctx.sends.SendToAllClients(m); }},
    };
    for (const Case& c : cases) {
        Server s;
        s.ctx.model.settings.SwitcherType = swPassThru;
        s.ctx.BindFamily();
        auto peer = s.connect(Connections::ClientPort, kSmallSocketBuffer);
        Admit(s, 1);
        s.conns.clientSocket(1)->setSendBufferSize(kSmallSocketBuffer);

        const QByteArray message = Pattern(3 * 16384 + 777, static_cast<char>(0xF6));
        const QByteArray next = bytes({0xA4, 0x64, 0x00, 0x64, 0xFF});
        c.send(s.ctx, message);
        c.send(s.ctx, next);
        EXPECT_EQ(s.t.clock.nowMs(), 1000) << c.name << ": nothing waited";
        EXPECT_GT(s.conns.clientSocket(1)->queuedBytes(), 0) << c.name << ": the socket really blocked";
        ASSERT_TRUE(peer->receiveAtLeast(message.size() + next.size())) << c.name;
        EXPECT_EQ(peer->received(), message + next) << c.name << ": every byte once, in order";
        EXPECT_EQ(s.conns.clientSocket(1)->queuedBytes(), 0) << c.name;
        EXPECT_TRUE(s.client(1).InUse) << c.name;
        EXPECT_FALSE(s.client(1).Locked) << c.name;
        EXPECT_FALSE(s.errorLog().contains(QLatin1String("Socket Busy"))) << c.name;
    }
}

TEST(SendOperations, AClientThatStopsReadingIsDroppedByADeadlineWhileTheOthersGetEverything) {
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered" : "written at once");
        Server s;
        // Written at once, or gathered in a turn of its own.
        const auto sendToAll = [&](const QByteArray& m) {
            if (!gathered) return s.ctx.sends.SendToAllClients(m);
            const GatheredClientSends turn(s.ctx.sends);
            s.ctx.sends.SendToAllClients(m);
        };
        RecordingHistory history;
        s.ctx.history = &history;
        s.ctx.model.settings.SwitcherType = swPassThru;
        s.ctx.BindFamily();
        auto first = s.connect();
        auto stuck = s.connect(Connections::ClientPort, kSmallSocketBuffer);
        auto third = s.connect();
        for (int slot = 1; slot <= 3; ++slot) Admit(s, slot);
        s.conns.clientSocket(2)->setSendBufferSize(kSmallSocketBuffer);

        // Six pieces, each starting with 0xF6.
        QByteArray message = Pattern(6 * 16384, static_cast<char>(0xF6));
        for (qsizetype at = 0; at < message.size(); at += 16384) message[at] = static_cast<char>(0xF6);
        sendToAll(message);
        EXPECT_EQ(s.t.clock.nowMs(), 1000) << "the broadcast waited for nobody";
        ASSERT_TRUE(first->receiveAtLeast(message.size()));
        ASSERT_TRUE(third->receiveAtLeast(message.size()));
        EXPECT_EQ(first->received(), message);
        EXPECT_EQ(third->received(), message) << "the client after the stuck one gets the message too";
        EXPECT_TRUE(s.client(2).InUse) << "a queue that waits is no fault yet";

        // Progress keeps it: the stuck client reads a little, now and then.
        for (int k = 0; k < 3; ++k) {
            s.t.clock.advance(kBusyAfterMs - 1);
            ASSERT_TRUE(PumpUntil([&] { return !stuck->readAvailable().isEmpty(); }));
            PumpFor(20);
            s.ctx.sends.busyRule().check();
            ASSERT_TRUE(s.client(2).InUse) << k;
        }
        // Without progress it is dropped: after a second, or, while its
        // window is closed, a second more than the slowest reader needs for
        // what it holds. (The fake clock runs ahead of the kernel: first the
        // kernel's segments to it are answered, as they would be within the
        // rule's second, until its kernel shows the window closed with
        // everything sent to it acknowledged; segments under way, or an
        // acknowledgement held back by a busy machine, are no sign of a
        // reader that stopped.)
        ASSERT_TRUE(PumpUntil([&] { return s.conns.clientSocket(2)->peerState().windowClosed; }));
        qint64 quiet = 0;
        while (s.client(2).InUse && quiet <= kBusyAfterMs + kMostHeldBytes * 1000 / kSlowestReaderBytesPerSecond) {
            s.t.clock.advance(50);
            quiet += 50;
            s.ctx.sends.busyRule().check();
        }
        EXPECT_GE(quiet, kBusyAfterMs);
        const ClientInfo& r = s.client(2);
        EXPECT_TRUE(r.Locked);
        EXPECT_FALSE(r.InUse);
        EXPECT_FALSE(r.Admitted);
        EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
        EXPECT_TRUE(s.ctx.model.LogNextReceive);
        EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 2)) << "the locked socket stays open";
        EXPECT_EQ(s.conns.clientSocket(2)->queuedBytes(), 0) << "what it still waited for is dropped";
        const QString log = s.errorLog();
        // Its quiet counts from the last progress the rule saw (the kernel's
        // segments under way answered at its first look, or the kernel's last
        // send to it).
        const QRegularExpressionMatch told =
            QRegularExpression(QStringLiteral("Socket Busy F6: Error # 0 - the peer took nothing for (\\d+) ms"))
                .match(log);
        ASSERT_TRUE(told.hasMatch()) << log.toStdString();
        EXPECT_NEAR(told.captured(1).toLongLong(), quiet, 1000);
        EXPECT_TRUE(log.contains(QLatin1String("IP Send Error 127.0.0.1")));
        const std::vector<QString> rows = history.texts();
        const auto lost =
            std::find(rows.begin(), rows.end(), QStringLiteral("Client Disconnected - Connection Lost(1)"));
        ASSERT_NE(lost, rows.end()) << "a full piece stuck";
        ASSERT_NE(lost + 1, rows.end());
        EXPECT_EQ(*(lost + 1), QStringLiteral("Data Struct Cleared"));

        // Later messages skip the locked client and reach the others.
        const QByteArray next = bytes({0xA4, 0x64, 0x00, 0x64, 0xFF});
        sendToAll(next);
        s.ctx.sends.SendToClient(next, 2);
        EXPECT_EQ(s.conns.clientSocket(2)->queuedBytes(), 0) << "nothing is queued for the locked slot";
        ASSERT_TRUE(first->receiveAtLeast(message.size() + next.size()));
        EXPECT_EQ(first->received().right(next.size()), next);

        // The locked client's own bytes are dropped; its next read clears the
        // busy note.
        stuck->send(bytes({0xF5}));
        ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.LogNextReceive; }));
        EXPECT_TRUE(s.client(2).RxBuffer.isEmpty());
    }
}

TEST(SendOperations, AClientQueueBeyondItsCapDropsTheClientAtOnce) {
    struct Case {
        const char* name;
        std::function<void(ServerContext&, const QByteArray&)> send;
        const char* line;
    };
    const Case cases[] = {
        {"one client, the final piece", [](ServerContext& ctx, const QByteArray& m) { ctx.sends.SendToClient(m, 1); },
         "Client Disconnected - Connection Lost(S2)"},
        {"all clients, the final piece", [](ServerContext& ctx, const QByteArray& m) { ctx.sends.SendToAllClients(m); },
         "Client Disconnected - Connection Lost(2)"},
        {"one client, gathered turns",
         [](ServerContext& ctx, const QByteArray& m) {
             const GatheredClientSends turn(ctx.sends);
             ctx.sends.SendToClient(m, 1);
         },
         "Client Disconnected - Connection Lost(S2)"},
        {"all clients, gathered turns",
         [](ServerContext& ctx, const QByteArray& m) {
             const GatheredClientSends turn(ctx.sends);
             ctx.sends.SendToAllClients(m);
         },
         "Client Disconnected - Connection Lost(2)"},
    };
    for (const Case& c : cases) {
        Server s;
        RecordingHistory history;
        s.ctx.history = &history;
        s.ctx.model.settings.SwitcherType = swPassThru;
        s.ctx.BindFamily();
        s.ctx.sends.busyRule().maxClientQueue = 64 * 1024;
        auto stuck = s.connect(Connections::ClientPort, kSmallSocketBuffer);
        Admit(s, 1);
        s.conns.clientSocket(1)->setSendBufferSize(kSmallSocketBuffer);
        // Short messages, one piece each, until the queue passes the cap.
        const QByteArray map = Pattern(1000, static_cast<char>(0xE5));
        for (int k = 0; k < 200 && s.client(1).InUse; ++k) c.send(s.ctx, map);
        EXPECT_TRUE(s.client(1).Locked) << c.name;
        EXPECT_EQ(s.t.clock.nowMs(), 1000) << c.name << ": dropped without waiting";
        EXPECT_TRUE(s.errorLog().contains(QLatin1String("Socket Busy E5: Error # 0 - ")) &&
                    s.errorLog().contains(QLatin1String(" a connection may hold")))
            << c.name << "\n"
            << s.errorLog().toStdString();
        EXPECT_NE(std::find(history.texts().begin(), history.texts().end(), QString::fromLatin1(c.line)),
                  history.texts().end())
            << c.name;
        auto next = s.connect();
        EXPECT_TRUE(s.client(2).InUse) << c.name << ": the locked slot is not reused";
    }
}

TEST(SendOperations, SendToEachGivesEachRecipientTheMessageOnceInOrderWithItsOtherSends) {
    for (const bool gathered : {false, true})
        for (const bool series : {false, true}) {
            SCOPED_TRACE(gathered ? "gathered" : "written at once");
            SCOPED_TRACE(series ? "a series of two pages (SendSeriesToEach)" : "one page (SendToEach)");
            Server s;
            GreetNobody(s);
            s.ctx.model.settings.PacketSize = 7;  // the page goes in pieces
            std::vector<std::unique_ptr<LoopbackPeer>> peers;
            for (int i = 0; i < 4; ++i) peers.push_back(s.connect());
            // 1 and 4 admitted, 2 not yet (a send to one client reaches it all
            // the same), 3 dropped as busy earlier (locked).
            Admit(s, 1);
            Admit(s, 4);
            ReleaseClientSlot(s.ctx, 3);
            s.ctx.model.ClientTable[3].Locked = true;
            const QByteArray a = Pattern(12, static_cast<char>(0xF6));
            const QByteArray x = bytes({0xA4, 0x01, 0x00, 0x01, 0xFF});
            const QByteArray pages[] = {Pattern(17, static_cast<char>(0xFB)), Pattern(9, static_cast<char>(0xFC))};
            const QByteArray page = series ? pages[0] + pages[1] : pages[0];
            const QByteArray y = bytes({0xA4, 0x02, 0x00, 0x02, 0xFF});
            const QByteArray b = Pattern(13, static_cast<char>(0xF7));
            size_t served = 0;
            qsizetype keptForOne = -1;
            {
                std::optional<GatheredClientSends> turn;
                if (gathered) turn.emplace(s.ctx.sends);
                s.ctx.sends.SendToAllClients(a);
                s.ctx.sends.SendToClient(x, 1);
                served = series ? s.ctx.sends.SendSeriesToEach(pages, std::vector<int>{4, 1, 2, 3})
                                : s.ctx.sends.SendToEach(pages[0], std::vector<int>{4, 1, 2, 3});
                s.ctx.sends.SendToClient(y, 4);
                s.ctx.sends.SendToAllClients(b);
                if (gathered) keptForOne = s.ctx.sends.gathered().toOne->size();
            }
            EXPECT_EQ(served, 4u);
            if (gathered) {
                EXPECT_EQ(keptForOne, x.size() + page.size() + y.size()) << "the page is kept once for all three";
            }
            const QByteArray expected[] = {a + x + page + b, page, {}, a + page + y + b};
            for (size_t i = 0; i < 4; ++i) {
                if (!expected[i].isEmpty()) {
                    ASSERT_TRUE(peers[i]->receiveAtLeast(expected[i].size())) << "client " << i + 1;
                }
                PumpFor(20);
                peers[i]->readAvailable();
                EXPECT_EQ(hex(peers[i]->received()), hex(expected[i])) << "client " << i + 1;
            }
            EXPECT_TRUE(s.errorLog().isEmpty()) << s.errorLog().toStdString();
        }
}

TEST(SendOperations, SendToEachGoesOnPastARecipientThatFailsOrIsDropped) {
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered" : "written at once");
        Server s;
        RecordingHistory history;
        s.ctx.history = &history;
        GreetNobody(s);
        s.ctx.sends.busyRule().maxClientQueue = 64 * 1024;
        auto first = s.connect();
        auto stuck = s.connect(Connections::ClientPort, kSmallSocketBuffer);
        auto third = s.connect();
        for (int slot = 1; slot <= 3; ++slot) Admit(s, slot);
        s.conns.clientSocket(2)->setSendBufferSize(kSmallSocketBuffer);
        // The stuck client's queue close to its cap: the next message passes it.
        const QByteArray filler = Pattern(1000, static_cast<char>(0xE5));
        while (s.conns.clientSocket(2)->queuedBytes() + 3 * filler.size() < s.ctx.sends.busyRule().maxClientQueue)
            s.ctx.sends.SendToClient(filler, 2);
        ASSERT_TRUE(s.client(2).InUse);
        const qsizetype fillerBytes = s.conns.clientSocket(2)->bytesSent() + s.conns.clientSocket(2)->queuedBytes();

        const QByteArray message = Pattern(4000, static_cast<char>(0xD4));
        size_t served = 0;
        {
            std::optional<GatheredClientSends> turn;
            if (gathered) turn.emplace(s.ctx.sends);
            // A slot outside the table among them, and the stuck client.
            served = s.ctx.sends.SendToEach(message, std::vector<int>{1, 99, 2, 3});
        }
        EXPECT_EQ(served, 4u);
        ASSERT_TRUE(first->receiveAtLeast(message.size()));
        ASSERT_TRUE(third->receiveAtLeast(message.size()));
        EXPECT_TRUE(first->received() == message);
        EXPECT_TRUE(third->received() == message) << "the clients after the failures get it too";
        EXPECT_TRUE(s.client(2).Locked) << "the stuck client is dropped";
        EXPECT_FALSE(s.client(2).InUse);
        const QString log = s.errorLog();
        EXPECT_EQ(log.count(QLatin1String("Error Sending Message to Single IP: Error # 9")), 1) << log.toStdString();
        // The busy line names the piece that stuck: the filler's.
        EXPECT_TRUE(log.contains(QLatin1String("Socket Busy E5: Error # 0 - "))) << log.toStdString();
        const std::vector<QString> rows = history.texts();
        EXPECT_NE(std::find(rows.begin(), rows.end(), QStringLiteral("Client Disconnected - Connection Lost(S2)")),
                  rows.end());
        // Of the dropped client's stream nothing of the message comes after
        // what it was given before.
        PumpFor(20);
        EXPECT_LE(stuck->readAvailable().size() + stuck->received().size(), fillerBytes);
    }
}

TEST(SendOperations, SendToEachLeavesTheRestWhenTheCallerHasDoneEnough) {
    Server s;
    GreetNobody(s);
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(s.connect());
    const QByteArray page = Pattern(30, static_cast<char>(0xF8));
    const QByteArray later = Pattern(31, static_cast<char>(0xF9));
    const std::vector<int> to{3, 1, 2};
    int asked = 0;
    size_t served = 0;
    {
        const GatheredClientSends turn(s.ctx.sends);
        // Asked before the second and the third: enough at the second question.
        served = s.ctx.sends.SendToEach(page, to, [&] { return ++asked == 2; });
    }
    EXPECT_EQ(served, 2u);
    EXPECT_EQ(asked, 2);
    {
        const GatheredClientSends turn(s.ctx.sends);
        EXPECT_EQ(s.ctx.sends.SendToEach(later, std::span<const int>(to).subspan(served), [] { return true; }), 1u)
            << "the first recipient is always served";
        EXPECT_EQ(s.ctx.sends.SendToEach(later, std::vector<int>{}), 0u);
    }
    const QByteArray expected[] = {page, later, page};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers[i]->receiveAtLeast(expected[i].size())) << "client " << i + 1;
        PumpFor(20);
        peers[i]->readAvailable();
        EXPECT_EQ(hex(peers[i]->received()), hex(expected[i])) << "client " << i + 1;
    }
}

TEST(SendOperations, ASendToASlotOutsideTheTableIsLogged) {
    Server s;
    s.ctx.sends.SendToClient(bytes({0xF5}), 7);
    s.ctx.sends.SendToClient(bytes({0xF5}), 0);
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
    RecordedLog lines;
    TestContext t{&lines.log};
    const QByteArray message = bytes({0xEA, 0x00, 0x03, 0x00, 0x03, 0xFF, 0xF5});
    t.ctx.sends.SendToSwitcher(message);  // no link at all: nothing, no line

    FakeSwitcherLink link;
    t.ctx.switcherLinkWriter = &link;
    t.ctx.model.settings.PacketSize = 2;
    t.ctx.sends.SendToSwitcher(message);
    EXPECT_TRUE(link.serialWrites.isEmpty()) << "a closed port sends nothing";

    link.open = true;
    t.ctx.sends.SendToSwitcher(message);
    EXPECT_EQ(link.serialWrites, (QList<QByteArray>{message.left(3), message.mid(3, 3), message.mid(6)}));

    link.serialWrites.clear();
    t.ctx.model.settings.SwitcherLinkIsIP = 1;
    t.ctx.sends.SendToSwitcher(message);
    EXPECT_TRUE(link.serialWrites.isEmpty()) << "the TCP link is chosen";
    EXPECT_TRUE(ErrorLog(lines.log).isEmpty());
}

TEST(SendOperations, TcpSendsReachTheSwitcherAndABlockedSwitcherKeepsItsConnection) {
    Server s;
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    LoopbackListener switcherSide;
    TcpSocket socket;
    socket.connectTo(QStringLiteral("127.0.0.1"), switcherSide.port());
    auto switcher = switcherSide.accept();
    ASSERT_TRUE(PumpUntil([&] { return socket.isConnected(); }));
    socket.setSendBufferSize(kSmallSocketBuffer);
    FakeSwitcherLink link;
    link.socket = &socket;
    s.ctx.switcherLinkWriter = &link;

    const QByteArray take = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF});
    s.ctx.sends.SendToSwitcher(take);
    ASSERT_TRUE(switcher->receiveAtLeast(take.size()));
    EXPECT_EQ(hex(switcher->received()), hex(take));

    // The switcher stops reading: nothing waits, and after about a second
    // without progress the messages not yet started are dropped; the one
    // under way goes on whole.
    QByteArray big = Pattern(64 * 16384, static_cast<char>(0xC3));
    for (qsizetype at = 0; at < big.size(); at += 16384) big[at] = static_cast<char>(0xC3);
    const QByteArray later = Pattern(100, static_cast<char>(0xEA));
    s.ctx.sends.SendToSwitcher(big);
    s.ctx.sends.SendToSwitcher(later);
    EXPECT_EQ(s.t.clock.nowMs(), 1000) << "nothing waited";
    // The loop turns until the kernel takes no more: the switcher's buffer
    // and the kernel's are full. (Looked at before, a peer that took all the
    // kernel had been given is waiting for the server's own write, which is
    // no fault of the peer.)
    for (qint64 sent = -1; sent != socket.bytesSent();) {
        sent = socket.bytesSent();
        PumpFor(50);
    }
    // The kernel may still be handing the peer what fits in its buffer when
    // the watch first looks (a slow build): that is progress, and the second
    // counts from the last of it.
    for (int look = 0; look < 5 && !s.errorLog().contains(QLatin1String("Socket Busy C3")); ++look) {
        PumpFor(20);
        s.t.clock.advance(kBusyAfterMs);
        s.ctx.sends.busyRule().check();
    }
    const QString log = s.errorLog();
    EXPECT_TRUE(log.contains(QLatin1String("Socket Busy C3: Error # 0 - the peer took nothing for 1000 ms")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Switcher IP Send Error")));
    EXPECT_TRUE(socket.isConnected()) << "the poll cycle, not the sender, gives up on the link";

    // Once it reads again it gets the message that was under way, whole,
    // then what is sent next, and nothing of the dropped message.
    const QByteArray after = bytes({0xF5});
    s.ctx.sends.SendToSwitcher(after);
    ASSERT_TRUE(switcher->receiveAtLeast(take.size() + big.size() + after.size()));
    PumpFor(50);
    switcher->readAvailable();
    EXPECT_EQ(switcher->received(), take + big + after);
}
