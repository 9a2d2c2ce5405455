// The decode turns: every whole message of a connection within its time
// slice per turn, reading no faster than decoding, turns only while a
// connection can progress, and the stale rule for half-received messages
// measured on the context's clock from each buffer's last byte.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "model/receive_buffers.h"
#include "platform/tcp_socket.h"
#include "server/decode_timers.h"
#include "server/send_ops.h"
#include "server/socket_reads.h"
#include "base/error_repeats.h"
#include "support/parts_in_context.h"
#include "support/recording_ports.h"
#include "support/server_fixture.h"

namespace {

// A slice no burst of cheap decoder calls can spend, however the machine is
// loaded (a case of the turn's own 2 ms would be a measure of the scheduler):
// for the cases that are about whole messages in one turn, not the slice's end.
constexpr qint64 kUnspentSliceNs = 60'000'000'000;

// A client decoder that takes one whole frame and notes in which turn.
struct FrameRecorder {
    struct Taken {
        quint64 turn;
        int slot;
        QByteArray frame;
    };
    std::vector<Taken> taken;
    std::function<void(Model&, Ports&, int)> decoder(const DecodeTimers& timers) {
        return [this, &timers](Model& model, Ports& io, int slot) {
            const qint32 end = FindEndOfMessage(model.ClientTable[static_cast<size_t>(slot)].RxBuffer);
            if (end > 0) taken.push_back({timers.turnCount(), slot, TakeClientBytes(model, io, end, slot)});
        };
    }
    std::vector<QByteArray> framesOf(int slot) const {
        std::vector<QByteArray> out;
        for (const Taken& t : taken)
            if (t.slot == slot) out.push_back(t.frame);
        return out;
    }
};

QByteArray Frame(int command, std::initializer_list<int> data) {
    FrameBuilder b(static_cast<uint8_t>(command));
    for (int d : data) b.u7(d);
    return b.finish();
}

// A context with three client slots, one QLT and two Logitek connections,
// whose decoders are doubles that take one byte per call, or nothing while
// a buffer's first byte is 0x00 (the start of a message that waits).
struct Turns {
    TestContext t;
    ClientProtocolDouble clients;
    ConsoleProtocolDouble qlt{*t.ctx.consoleProtocols.entry(kQltConsoles).protocol};
    ConsoleProtocolDouble logitek{*t.ctx.consoleProtocols.entry(kLogitekConsoles).protocol};
    QStringList familyCalls;
    RecordingFamily family{familyCalls, &t.ctx.ports.families.FamilyFor(swTolvex)};
    InContext<DecodeTimers> timers{t.ctx};
    std::vector<std::pair<char, int>> calls;

    Turns() {
        Model& m = t.ctx.model;
        t.ctx.clientProtocol = &clients;
        t.ctx.consoleProtocols.Replace(kQltConsoles, &qlt);
        t.ctx.consoleProtocols.Replace(kLogitekConsoles, &logitek);
        t.ctx.ports.families.Replace(swTolvex, &family);
        t.ctx.BindFamily();
        m.ClientTable.resize(4);
        m.ClientSlotCount = 3;
        m.QLTConnections.resize(2);
        m.QLTSlotCount = 1;
        m.LogitekConnections.resize(3);
        m.LogitekSlotCount = 2;
        clients.decode = [this](Model& c, Ports&, int slot) { oneByte('c', c.ClientTable[slot].RxBuffer, slot); };
        qlt.decode = [this](Model& c, Ports&, int slot) { oneByte('q', c.QLTConnections[slot].RxBuffer, slot); };
        logitek.decode = [this](Model& c, Ports&, int slot) {
            oneByte('l', c.LogitekConnections[slot].RxBuffer, slot);
        };
        family.decode = [this](Model&, Ports&, QByteArray& rx) { oneByte('s', rx, 0); };
    }
    void oneByte(char kind, QByteArray& buffer, int slot) {
        calls.push_back({kind, slot});
        if (!buffer.isEmpty() && buffer[0] != '\0') buffer.remove(0, 1);
    }
    std::vector<std::pair<char, int>> turn() {
        calls.clear();
        timers.decodeTurn();
        return calls;
    }
};

using Calls = std::vector<std::pair<char, int>>;

}  // namespace

TEST(DecodeTurns, AConnectionsWholeMessagesAreDecodedInOneTurnOverLoopback) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;  // no greeting traffic
    s.ctx.BindFamily();
    FrameRecorder rec;
    s.clientProtocol.decode = rec.decoder(s.timers);
    s.timers.sliceNs = kUnspentSliceNs;
    auto a = s.connect();
    auto b = s.connect();
    const std::vector<QByteArray> fromA = {Frame(0xFE, {4, 0, 5, 0, 10, 0}), Frame(0xF2, {1, 2, 3}),
                                           Frame(0xA4, {100, 0})};
    const std::vector<QByteArray> fromB = {Frame(0xEA, {0, 3, 0}), Frame(0xA4, {110, 0})};
    a->send(fromA[0] + fromA[1] + fromA[2]);  // three messages in one write
    ASSERT_TRUE(PumpUntil([&] { return rec.taken.size() == 3 && !s.timers.turnTimer().isActive(); }));
    EXPECT_EQ(rec.framesOf(1), fromA);
    EXPECT_EQ(rec.taken.front().turn, rec.taken.back().turn) << "all three in one turn";
    b->send(fromB[0] + fromB[1]);
    ASSERT_TRUE(PumpUntil([&] { return rec.taken.size() == 5 && !s.timers.turnTimer().isActive(); }));
    EXPECT_EQ(rec.framesOf(2), fromB);

    // Half a message: one decoder call, then nothing runs until more bytes come.
    a->send(bytes({0xFE, 0x04}));
    ASSERT_TRUE(PumpUntil([&] { return s.client(1).RxBuffer.size() == 2 && !s.timers.turnTimer().isActive(); }));
    const quint64 turns = s.timers.turnCount();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.timers.turnCount(), turns) << "a waiting half message runs no turns";
    EXPECT_TRUE(s.timers.staleTimer().isActive()) << "only its stale deadline is armed";
    a->send(bytes({0x00, 0x05, 0x00, 0x0A, 0x00}) + bytes({0x13, 0xFF}));
    ASSERT_TRUE(PumpUntil([&] { return rec.taken.size() == 6; }));
    EXPECT_EQ(hex(rec.taken.back().frame), "FE 04 00 05 00 0A 00 13 FF");
    ASSERT_TRUE(PumpUntil([&] { return !s.timers.turnTimer().isActive(); }));
    EXPECT_FALSE(s.timers.staleTimer().isActive()) << "no half message is left";
}

TEST(DecodeTurns, AConnectionIsReadNoFasterThanItsMessagesAreDecoded) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
    FrameRecorder rec;
    const auto take = rec.decoder(s.timers);
    auto peer = s.connect();
    // Twice the client buffer's limit, in whole messages of 1000 bytes.
    QByteArray all;
    std::vector<QByteArray> frames;
    for (int i = 0; all.size() < 2 * kMaxRxBufferBytes; ++i) {
        FrameBuilder b(0xFE);
        for (int k = 0; k < 997; ++k) b.u7((i + k) % 128);
        frames.push_back(b.finish());
        all += frames.back();
    }
    qsizetype sent = 0;
    const auto sendMore = [&] {
        if (sent < all.size()) sent += peer->trySend(all.mid(sent, 256 * 1024));
        return sent == all.size();
    };
    // The first decoder call turns the loop for a while (as the request
    // engine does) and the client goes on sending meanwhile: the connection
    // is read only up to the mark, the rest waits in the kernel.
    qsizetype largest = 0;
    bool turned = false;
    s.clientProtocol.decode = [&](Model& model, Ports& io, int slot) {
        largest = std::max(largest, model.ClientTable[static_cast<size_t>(slot)].RxBuffer.size());
        if (!turned) {
            turned = true;
            PumpUntil(sendMore, 300);
        }
        take(model, io, slot);
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
            sendMore();
            return rec.taken.size() >= frames.size();
        },
        20000))
        << rec.taken.size() << " of " << frames.size();
    EXPECT_EQ(rec.framesOf(1), frames) << "every message, in order";
    EXPECT_LE(largest, kReadHighWaterBytes + kReadChunkBytes) << "reading stopped at the mark";
    EXPECT_FALSE(s.errorLog().contains(QLatin1String("Buffer Overflow"))) << s.errorLog().toStdString();
}

TEST(DecodeTurns, ATurnServesThePendingConnectionsInOrderAndStopsWhenNoneCanProgress) {
    Turns u;
    u.timers.sliceNs = 0;  // one decoder call per connection and turn
    Model& m = u.t.ctx.model;
    m.ClientTable[1].RxBuffer = bytes({1, 2, 3});
    m.ClientTable[3].RxBuffer = bytes({1});
    m.QLTConnections[1].RxBuffer = bytes({1, 2});
    m.LogitekConnections[2].RxBuffer = bytes({1});
    m.SwitcherRxBuffer = bytes({1, 0});         // one byte, then the start of a message
    m.ClientTable[2].RxBuffer = bytes({0, 9});  // waits from the start
    for (int slot : {1, 2, 3}) u.timers.clientBytesArrived(slot);
    u.timers.consoleBytesArrived(u.t.ctx.consoleProtocols.rowOf(kQltConsoles), 1);
    u.timers.consoleBytesArrived(u.t.ctx.consoleProtocols.rowOf(kLogitekConsoles), 2);
    u.timers.switcherBytesArrived();
    EXPECT_TRUE(u.timers.turnTimer().isActive());

    const Calls perTurn[] = {
        {{'c', 1}, {'c', 2}, {'c', 3}, {'q', 1}, {'l', 2}, {'s', 0}},
        {{'c', 1}, {'q', 1}, {'s', 0}},  // slot 2 took nothing: it waits
        {{'c', 1}},                      // the switcher's half message waits too
        {},
    };
    for (size_t i = 0; i < std::size(perTurn); ++i) {
        EXPECT_EQ(u.turn(), perTurn[i]) << "turn " << i + 1;
        EXPECT_EQ(u.timers.turnTimer().isActive(), i + 2 < std::size(perTurn)) << "turn " << i + 1;
    }
    EXPECT_EQ(u.turn(), Calls{}) << "waiting buffers get no calls";

    // New bytes bring calls for their connection only (the rest of slot 2's
    // message, then the start of another); the poll cycle's retry gives
    // every waiting buffer one more.
    m.ClientTable[2].RxBuffer = bytes({7, 0});
    u.timers.clientBytesArrived(2);
    EXPECT_EQ(u.turn(), (Calls{{'c', 2}}));
    EXPECT_EQ(u.turn(), (Calls{{'c', 2}}));
    EXPECT_EQ(u.turn(), Calls{});
    u.timers.retryWaitingBuffers();
    EXPECT_EQ(u.turn(), (Calls{{'c', 2}, {'s', 0}}));

    // Bytes of a slot beyond the table, or of a released slot, cost nothing.
    u.timers.clientBytesArrived(9);
    m.ClientSlotCount = 1;
    u.timers.clientBytesArrived(2);
    EXPECT_EQ(u.turn(), Calls{});
    EXPECT_FALSE(u.timers.turnTimer().isActive());
}

TEST(DecodeTurns, AConnectionsTurnLastsUntilItsBufferHoldsNoWholeMessageOrItsSliceIsSpent) {
    struct Case {
        const char* name;
        qint64 sliceNs;
        int burnUs;  // processor time each decoder call takes
        // Calls of the bursting client per turn, and whether the others are
        // served in the first turn.
        int firstTurnMin;
        int firstTurnMax;
    };
    const Case cases[] = {
        {"a long slice: every byte in one turn", kUnspentSliceNs, 0, 200, 200},
        // Each call takes at least 0.5 ms, so the 2 ms slice is spent after
        // four calls at most (at least one call runs, even if preempted).
        {"slow decoding: the slice ends the turn", 2'000'000, 500, 1, 4},
        {"slice 0: one call a turn", 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        Turns u;
        u.timers.sliceNs = c.sliceNs;
        Model& m = u.t.ctx.model;
        u.clients.decode = [&](Model& model, Ports&, int slot) {
            QElapsedTimer burn;
            burn.start();
            while (burn.nsecsElapsed() < c.burnUs * 1000LL) {
            }
            u.oneByte('c', model.ClientTable[slot].RxBuffer, slot);
        };
        m.ClientTable[1].RxBuffer = QByteArray(200, '\x01');  // a burst: 200 messages
        m.ClientTable[2].RxBuffer = bytes({1});
        m.SwitcherRxBuffer = bytes({1});
        for (int slot : {1, 2}) u.timers.clientBytesArrived(slot);
        u.timers.switcherBytesArrived();

        const Calls first = u.turn();
        const auto burst = std::count(first.begin(), first.end(), std::pair<char, int>{'c', 1});
        EXPECT_GE(burst, c.firstTurnMin) << c.name;
        EXPECT_LE(burst, c.firstTurnMax) << c.name;
        EXPECT_EQ(std::count(first.begin(), first.end(), std::pair<char, int>{'c', 2}), 1) << c.name;
        EXPECT_EQ(std::count(first.begin(), first.end(), std::pair<char, int>{'s', 0}), 1)
            << c.name << ": the others get their turn beside the burst";
        // The burst is worked off over the next turns, in order.
        for (int turn = 0; turn < 1000 && !m.ClientTable[1].RxBuffer.isEmpty(); ++turn) u.turn();
        EXPECT_TRUE(m.ClientTable[1].RxBuffer.isEmpty()) << c.name;
        EXPECT_EQ(u.turn(), Calls{}) << c.name;
        EXPECT_FALSE(u.timers.turnTimer().isActive()) << c.name;
    }
}

TEST(DecodeTurns, ADecoderThatTurnsTheLoopDoesNotEnterTheRunningTurn) {
    Turns u;
    u.timers.sliceNs = 0;
    Model& m = u.t.ctx.model;
    m.ClientTable[1].RxBuffer = bytes({1, 2});
    m.ClientTable[3].RxBuffer = bytes({1});
    u.timers.clientBytesArrived(1);
    int nested = 0;
    u.clients.decode = [&](Model& c, Ports&, int slot) {
        u.oneByte('c', c.ClientTable[slot].RxBuffer, slot);
        if (slot != 1 || nested++ > 0) return;
        // Meanwhile slot 3 receives and the turn's timer fires again.
        u.timers.clientBytesArrived(3);
        u.timers.decodeTurn();
    };
    EXPECT_EQ(u.turn(), (Calls{{'c', 1}, {'c', 3}})) << "slot 3 comes after slot 1, in the same turn";
    EXPECT_EQ(u.turn(), (Calls{{'c', 1}}));
    EXPECT_EQ(u.turn(), Calls{});
}

TEST(DecodeTurns, TheSwitchersBytesAreDecodedInTheirReadEventUnlessATurnIsDueForItOrRunning) {
    using Step = std::function<void(Turns&)>;
    struct Case {
        const char* name;
        qint64 sliceNs;
        QByteArray switcherBytes;
        Step before;     // what happened before the read event
        Calls inRead;    // decoder calls made by the read event
        bool turnsGoOn;  // the turn timer runs afterwards
        Calls nextTurn;
    };
    const auto read = [](Turns& u) { u.timers.switcherBytesRead(); };
    const Case cases[] = {
        // clang-format off
        {"idle: every whole message at once, the half one waits", kUnspentSliceNs, bytes({1, 2, 0}), {},
         {{'s', 0}, {'s', 0}, {'s', 0}}, false, {}},
        // clang-format on
        {"a client waits (its take read first): the read's turn serves it before the switcher, whose slice "
         "runs out: the rest in turns",
         0,
         bytes({1, 2}),
         [](Turns& u) {
             u.t.ctx.model.ClientTable[1].RxBuffer = bytes({1});
             u.timers.clientBytesArrived(1);
         },
         {{'c', 1}, {'s', 0}},
         true,
         {{'s', 0}}},
        {"it waits for a turn already: its backlog keeps its place",
         kUnspentSliceNs,
         bytes({1}),
         [](Turns& u) {
             u.t.ctx.model.ClientTable[1].RxBuffer = bytes({1});
             u.timers.clientBytesArrived(1);
             u.timers.switcherBytesArrived();
         },
         {},
         true,
         {{'c', 1}, {'s', 0}}},
    };
    for (const Case& c : cases) {
        Turns u;
        u.timers.sliceNs = c.sliceNs;
        if (c.before) c.before(u);
        u.t.ctx.model.SwitcherRxBuffer += c.switcherBytes;
        u.calls.clear();
        const quint64 turns = u.timers.turnCount();
        read(u);
        EXPECT_EQ(u.calls, c.inRead) << c.name;
        EXPECT_EQ(u.timers.turnCount(), turns + (c.inRead.empty() ? 0 : 1)) << c.name;
        EXPECT_EQ(u.timers.turnTimer().isActive(), c.turnsGoOn) << c.name;
        EXPECT_EQ(u.turn(), c.nextTurn) << c.name;
    }

    // A read while a decoder turns the loop (a turn runs, or the switcher's
    // own read event) enters no decoder: its bytes are served after the
    // running call.
    Turns u;
    u.timers.sliceNs = 0;
    Model& m = u.t.ctx.model;
    m.ClientTable[1].RxBuffer = bytes({1});
    u.timers.clientBytesArrived(1);
    u.clients.decode = [&](Model& model, Ports&, int slot) {
        u.oneByte('c', model.ClientTable[slot].RxBuffer, slot);
        m.SwitcherRxBuffer += bytes({1});
        read(u);
    };
    EXPECT_EQ(u.turn(), (Calls{{'c', 1}, {'s', 0}})) << "the switcher after the client, in the same turn";
    int nested = 0;
    u.family.decode = [&](Model&, Ports&, QByteArray& rx) {
        u.oneByte('s', rx, 0);
        if (nested++ > 0) return;
        rx += bytes({2});
        read(u);
        EXPECT_EQ(u.calls, (Calls{{'s', 0}})) << "not entered again";
    };
    u.calls.clear();
    m.SwitcherRxBuffer = bytes({1});
    read(u);
    EXPECT_EQ(u.calls, (Calls{{'s', 0}}));
    EXPECT_TRUE(u.timers.turnTimer().isActive()) << "the bytes of the nested read wait for the next turn";
    EXPECT_EQ(u.turn(), (Calls{{'s', 0}}));
    EXPECT_TRUE(m.SwitcherRxBuffer.isEmpty());
}

TEST(DecodeTurns, AHalfMessageGoesStaleFromItsLastByteAndConsoleBuffersStay) {
    Turns u;
    Model& m = u.t.ctx.model;
    FakeClock& clock = u.t.clock;
    const auto waitWith = [&](QByteArray& buffer, const QByteArray& bytesNow, auto arrived) {
        buffer += bytesNow;
        arrived();
        u.turn();
    };
    waitWith(m.ClientTable[1].RxBuffer, bytes({0, 4}), [&] { u.timers.clientBytesArrived(1); });
    waitWith(m.SwitcherRxBuffer, bytes({0, 0x4A}), [&] { u.timers.switcherBytesArrived(); });
    waitWith(m.QLTConnections[1].RxBuffer, bytes({0, 'A'}),
             [&] { u.timers.consoleBytesArrived(u.t.ctx.consoleProtocols.rowOf(kQltConsoles), 1); });
    ASSERT_TRUE(u.timers.staleTimer().isActive());
    EXPECT_EQ(u.timers.staleTimer().interval(), 3141) << "armed at the client's deadline: more than 200 ticks";

    clock.advance(2000);
    // More of the client's message, still not whole: its deadline moves on.
    waitWith(m.ClientTable[1].RxBuffer, bytes({5}), [&] { u.timers.clientBytesArrived(1); });
    // The server's own sends do not count as progress.
    CapturingSerialLink link;
    u.t.ctx.switcherLinkWriter = &link;
    m.settings.SwitcherLinkIsIP = 0;
    u.t.ctx.sends.SendToSwitcher(bytes({0xF5}));
    u.t.ctx.sends.SendToAllClients(bytes({0xF5}));

    struct Step {
        qint64 at;  // ms after the first bytes
        bool client;
        bool switcher;
    };
    const Step steps[] = {
        {3141, true, true},  // the first bytes' deadline, but more came since
        {5140, true, true},  // 3140 after the client's last byte
        {5141, false, true}, {7828, false, true}, {7829, false, false},  // more than 500 ticks
    };
    qint64 now = 2000;
    for (const Step& s : steps) {
        clock.advance(s.at - now);
        now = s.at;
        u.timers.flushStaleBuffers();
        EXPECT_EQ(!m.ClientTable[1].RxBuffer.isEmpty(), s.client) << s.at;
        EXPECT_EQ(!m.SwitcherRxBuffer.isEmpty(), s.switcher) << s.at;
        EXPECT_EQ(m.QLTConnections[1].RxBuffer.size(), 2) << "console buffers are not emptied by time";
    }
    EXPECT_FALSE(u.timers.staleTimer().isActive()) << "no half message left to wait for";
    u.t.ctx.switcherLinkWriter = nullptr;
}

TEST(DecodeTurns, AHalfMessageIsStaleOnlyAfterThatLongWhileTheServerReads) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
    FakeClock& clock = s.t.clock;
    FrameRecorder rec;
    const auto take = rec.decoder(s.timers);
    // A slow decoder (a millisecond a message, as a take is at a hundred
    // clients), which holds everything back at first.
    bool held = true;
    s.clientProtocol.decode = [&](Model& model, Ports& io, int slot) {
        if (held) return;
        QElapsedTimer burn;
        burn.start();
        while (burn.nsecsElapsed() < 1'000'000) {
        }
        take(model, io, slot);
    };
    auto peer = s.connect();
    TcpSocket* socket = s.conns.clientSocket(1);
    ASSERT_NE(socket, nullptr);
    const QByteArray& buffer = s.client(1).RxBuffer;

    // Messages of 1000 bytes, more than the read mark holds, and the first
    // half of one more.
    std::vector<QByteArray> frames;
    QByteArray all;
    for (int i = 0; all.size() < kReadHighWaterBytes + 20000; ++i) {
        FrameBuilder b(0xFE);
        for (int k = 0; k < 997; ++k) b.u7((i + k) % 128);
        frames.push_back(b.finish());
        all += frames.back();
    }
    FrameBuilder lastBuilder(0xFE);
    for (int k = 0; k < 997; ++k) lastBuilder.u7(k % 100);
    const QByteArray last = lastBuilder.finish();
    all += last.left(500);
    qsizetype sent = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (sent < all.size()) sent += peer->trySend(all.mid(sent, 64 * 1024));
            return buffer.size() == all.size();
        },
        10000))
        << "everything read while the decoder holds back";

    // The decoder goes on and one more byte comes: the buffer is over the
    // mark, and the connection is not read while its backlog is decoded.
    held = false;
    peer->send(last.mid(500, 1));
    ASSERT_TRUE(PumpUntil([&] { return socket->readingPaused(); }));
    // The backlog outlasts the stale limit several times over.
    clock.advance(10000);
    ASSERT_TRUE(PumpUntil([&] { return buffer.size() == 501 && !s.timers.turnTimer().isActive(); }, 10000))
        << "the start of the last message waits: " << buffer.size() << " bytes";
    EXPECT_FALSE(socket->readingPaused());
    EXPECT_EQ(rec.framesOf(1), frames);

    // Its deadline counts from the end of the pause: the peer was silent for
    // no time while the server read.
    s.timers.flushStaleBuffers();
    EXPECT_EQ(buffer.size(), 501) << "not stale the moment it is reached";
    EXPECT_TRUE(s.timers.staleTimer().isActive());
    clock.advance(StaleAfterMs(kClientIdleTickLimit) - 1);
    s.timers.flushStaleBuffers();
    EXPECT_EQ(buffer.size(), 501);

    // Past the deadline, but the rest of the message waits unread (the loop
    // was held elsewhere): the peer was not silent.
    clock.advance(1000);
    peer->send(last.mid(501));
    ASSERT_GT(socket->bytesAvailable(), 0) << "on loopback the bytes are there once sent";
    s.timers.flushStaleBuffers();
    EXPECT_EQ(buffer.size(), 501) << "not emptied while its peer's bytes wait";
    ASSERT_TRUE(PumpUntil([&] { return rec.taken.size() == frames.size() + 1; }));
    EXPECT_TRUE(rec.taken.back().frame == last) << "the last message whole";
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(DecodeTurns, TheSwitcherTurnDecodesByTheConfiguredFamily) {
    const QByteArray twoFrames = Frame(0xE5, {21, 10}) + Frame(0xA4, {1, 0});
    struct Case {
        int type;
        bool decoded;
    };
    for (const Case c : {Case{swTolvex, true}, Case{swMereth, true}, Case{swBrenfo, true}, Case{swSaldin, true},
                         Case{swPassThru, false}}) {
        TestContext t;
        InContext<DecodeTimers> timers(t.ctx);
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(c.type);
        // The type's own family, its decodes counted.
        QStringList ignored;
        RecordingFamily family(ignored, &t.ctx.ports.families.FamilyFor(c.type));
        t.ctx.ports.families.Replace(c.type, &family);
        t.ctx.BindFamily();
        t.ctx.model.SwitcherRxBuffer = twoFrames + bytes({0xF6, 0x4A});  // and the start of a third
        timers.switcherBytesArrived();
        for (int i = 0; i < 4; ++i) timers.decodeTurn();
        EXPECT_EQ(family.decoded.size(), c.decoded ? 3u : 1u) << c.type << ": two frames, then one look at the half";
        EXPECT_EQ(t.ctx.model.SwitcherRxBuffer.size(), c.decoded ? 2 : twoFrames.size() + 2) << c.type;
        EXPECT_FALSE(timers.turnTimer().isActive()) << c.type;
        t.clock.advance(StaleAfterMs(kSwitcherIdleTickLimit));
        timers.flushStaleBuffers();
        EXPECT_TRUE(t.ctx.model.SwitcherRxBuffer.isEmpty()) << c.type;
    }
}

TEST(DecodeTurns, APeersGarbageWritesItsFirstReportsAndThenOneCountWhenItGoes) {
    Server s;
    auto a = s.connect();
    auto b = s.connect();
    // Before login every "01 02 A4" is a two-byte fragment (one error-log
    // line) and a command byte dropped without one.
    ASSERT_TRUE(a->receiveAtLeast(5) && b->receiveAtLeast(5));  // the type requests
    const QByteArray unit("\x01\x02\xA4", 3);
    a->send(unit.repeated(40));
    b->send(unit.repeated(3));
    const QString fragment = QStringLiteral("Message Fragment (2bytes)");
    const int expected = ErrorRepeats::kRepeatsWritten + 3;  // ten of A's forty, all three of B's
    ASSERT_TRUE(PumpUntil([&] {
        return s.errorLog().count(fragment) >= expected && s.client(1).RxBuffer.isEmpty() &&
               !s.timers.turnTimer().isActive();
    })) << s.errorLog().toStdString();
    EXPECT_EQ(s.errorLog().count(fragment), expected);

    a->close();
    ASSERT_TRUE(PumpUntil([&] { return !s.client(1).InUse; }));
    const QString count = QStringLiteral("Repeated 30 More Times: ") + fragment;
    EXPECT_EQ(s.errorLog().count(count), 1) << s.errorLog().toStdString();
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("KVT Command Error").leftJustified(36) + count))
        << "in the location column of its lines";
}
