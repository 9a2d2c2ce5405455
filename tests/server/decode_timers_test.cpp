// The decode ticks: one message per connection per tick, self-stopping
// timers, and the idle rule measured on the context's clock.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "server/decode_timers.h"
#include "model/receive_buffers.h"
#include "support/recording_ports.h"
#include "support/server_fixture.h"

namespace {

// A client decoder that takes one whole frame and notes when it did.
struct FrameRecorder {
    struct Taken {
        quint64 tick;
        int slot;
        QByteArray frame;
    };
    std::vector<Taken> taken;
    std::function<void(Model&, Ports&, int)> decoder(const DecodeTimers& timers) {
        return [this, &timers](Model& model, Ports& io, int slot) {
            const qint32 end = FindEndOfMessage(model.ClientTable[static_cast<size_t>(slot)].RxBuffer);
            if (end > 0) taken.push_back({timers.tcpTickCount(), slot, TakeClientBytes(model, io, end, slot)});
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

}  // namespace

TEST(DecodeTimers, EachConnectionGivesUpOneMessagePerTick) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;  // no greeting traffic
    FrameRecorder rec;
    s.clientProtocol.decode = rec.decoder(s.timers);
    auto a = s.connect();
    auto b = s.connect();
    const std::vector<QByteArray> fromA = {Frame(0xFE, {4, 0, 5, 0, 10, 0}), Frame(0xF2, {1, 2, 3}), Frame(0xA4, {100, 0})};
    const std::vector<QByteArray> fromB = {Frame(0xEA, {0, 3, 0}), Frame(0xA4, {110, 0})};
    a->send(fromA[0] + fromA[1] + fromA[2]);  // three messages in one write
    b->send(fromB[0] + fromB[1]);

    ASSERT_TRUE(PumpUntil([&] { return rec.taken.size() == 5 && !s.timers.tmrDecodeTcp().isActive(); }));
    EXPECT_EQ(rec.framesOf(1), fromA);
    EXPECT_EQ(rec.framesOf(2), fromB);
    std::set<std::pair<quint64, int>> seen;
    for (const auto& t : rec.taken)
        EXPECT_TRUE(seen.insert({t.tick, t.slot}).second) << "slot " << t.slot << " decoded twice in tick " << t.tick;
}

TEST(DecodeTimers, TheTcpTickServesEveryBufferAndStopsOneTickAfterTheLastEmptied) {
    TestContext t;
    ClientProtocolDouble clients;
    ConsoleProtocolDouble qlt{*t.ctx.consoleProtocols.entry(ConsolePort::QLT).protocol};
    ConsoleProtocolDouble logitek{*t.ctx.consoleProtocols.entry(ConsolePort::Logitek).protocol};
    t.ctx.clientProtocol = &clients;
    t.ctx.consoleProtocols.Replace(ConsolePort::QLT, &qlt);
    t.ctx.consoleProtocols.Replace(ConsolePort::Logitek, &logitek);
    DecodeTimers timers(t.ctx);
    t.ctx.model.ClientTable.resize(4);
    t.ctx.model.ClientSlotCount = 3;
    t.ctx.model.QLTConnections.resize(2);
    t.ctx.model.QLTSlotCount = 1;
    t.ctx.model.LogitekConnections.resize(3);
    t.ctx.model.LogitekSlotCount = 2;
    t.ctx.model.ClientTable[1].RxBuffer = bytes({1, 2, 3});
    t.ctx.model.ClientTable[3].RxBuffer = bytes({1});
    t.ctx.model.QLTConnections[1].RxBuffer = bytes({1, 2});
    t.ctx.model.LogitekConnections[2].RxBuffer = bytes({1});

    std::vector<std::pair<char, int>> calls;
    auto oneByte = [&](char kind, QByteArray& buffer, int slot) {
        calls.push_back({kind, slot});
        buffer.remove(0, 1);
    };
    clients.decode = [&](Model& c, Ports&, int slot) { oneByte('c', c.ClientTable[slot].RxBuffer, slot); };
    qlt.decode = [&](Model& c, Ports&, int slot) { oneByte('q', c.QLTConnections[slot].RxBuffer, slot); };
    logitek.decode = [&](Model& c, Ports&, int slot) { oneByte('l', c.LogitekConnections[slot].RxBuffer, slot); };

    timers.startTcpDecode();
    using Calls = std::vector<std::pair<char, int>>;
    const Calls perTick[] = {
        {{'c', 1}, {'c', 3}, {'q', 1}, {'l', 2}},
        {{'c', 1}, {'q', 1}},
        {{'c', 1}},
        {},
    };
    for (size_t i = 0; i < std::size(perTick); ++i) {
        calls.clear();
        timers.tmrDecodeTcp_Timer();
        EXPECT_EQ(calls, perTick[i]) << "tick " << i + 1;
        EXPECT_EQ(timers.tmrDecodeTcp().isActive(), i + 1 < std::size(perTick)) << "tick " << i + 1;
    }
}

TEST(DecodeTimers, StaleClientFragmentsAreEmptiedAfterAboutThreeSecondsButConsoleBuffersStay) {
    Server s;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.qlt.decode = [](Model&, Ports&, int) {};            // an incomplete console command waits
    s.clientProtocol.decode = [](Model&, Ports&, int) {};  // so do the clients' half messages
    auto a = s.connect();
    auto b = s.connect();
    auto console = s.connect(Connections::QLTPort);
    a->send(bytes({0xFE, 0x04, 0x00}));  // the first half of a take
    b->send(bytes({0xA4, 0x64}));
    console->send(QByteArrayLiteral("\x05" "A"));
    ASSERT_TRUE(PumpUntil([&] {
        return s.client(1).RxBuffer.size() == 3 && s.client(2).RxBuffer.size() == 2 &&
               s.ctx.model.QLTConnections[1].RxBuffer.size() == 2;
    }));

    auto tickOnce = [&] {
        const quint64 before = s.timers.tcpTickCount();
        return PumpUntil([&] { return s.timers.tcpTickCount() > before + 1; });
    };
    s.t.clock.advance(3000);  // 192 ticks of 15.625 ms
    ASSERT_TRUE(tickOnce());
    EXPECT_EQ(s.client(1).RxBuffer.size(), 3) << "not stale yet";
    EXPECT_EQ(s.client(2).RxBuffer.size(), 2);

    s.t.clock.advance(150);  // 201 ticks in all
    ASSERT_TRUE(tickOnce());
    EXPECT_TRUE(s.client(1).RxBuffer.isEmpty());
    EXPECT_TRUE(s.client(2).RxBuffer.isEmpty()) << "every client's fragment goes";
    EXPECT_EQ(s.ctx.model.QLTConnections[1].RxBuffer.size(), 2) << "console buffers are not emptied by the idle rule";
    EXPECT_TRUE(s.timers.tmrDecodeTcp().isActive()) << "the waiting console command keeps the tick running";
}

TEST(DecodeTimers, TheSwitcherTickDecodesByFamilyAndEmptiesAStaleBufferAfterAboutEightSeconds) {
    const QByteArray twoFrames = Frame(0xE5, {21, 10}) + Frame(0xA4, {1, 0});
    struct Case {
        int type;
        bool decoded;
    };
    for (const Case c : {Case{swTolvex, true}, Case{swMereth, true}, Case{swBrenfo, true}, Case{swSaldin, true},
                         Case{swPassThru, false}}) {
        TestContext t;
        DecodeTimers timers(t.ctx);
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(c.type);
        // The type's own family, its decodes counted.
        QStringList ignored;
        RecordingFamily family(ignored, &t.ctx.ports.families.FamilyFor(c.type));
        t.ctx.ports.families.Replace(c.type, &family);
        const auto calls = [&] { return static_cast<int>(family.decoded.size()); };
        t.ctx.model.SwitcherRxBuffer = twoFrames + bytes({0xF6, 0x4A});  // and a fragment
        timers.startSwitcherDecode();
        timers.tmrSerialDecode_Timer();
        timers.tmrSerialDecode_Timer();
        EXPECT_EQ(calls(), 2) << c.type;
        EXPECT_EQ(t.ctx.model.SwitcherRxBuffer.size(), c.decoded ? 2 : twoFrames.size() + 2) << c.type;

        t.clock.advance(7800);  // 499 ticks
        timers.tmrSerialDecode_Timer();
        EXPECT_FALSE(t.ctx.model.SwitcherRxBuffer.isEmpty()) << c.type;
        t.clock.advance(50);  // 502
        timers.tmrSerialDecode_Timer();
        EXPECT_TRUE(t.ctx.model.SwitcherRxBuffer.isEmpty()) << c.type;
        EXPECT_TRUE(timers.tmrSerialDecode().isActive()) << c.type;
        timers.tmrSerialDecode_Timer();
        EXPECT_FALSE(timers.tmrSerialDecode().isActive()) << c.type << ": an empty buffer stops the tick";
    }
}

TEST(DecodeTimers, IdleTimeIsCountedOnceWhileBothTimersRunAndNotWhileTheyStand) {
    TestContext t;
    ClientProtocolDouble clients;
    t.ctx.clientProtocol = &clients;
    QStringList ignored;
    RecordingFamily family(ignored, &t.ctx.ports.families.FamilyFor(swTolvex));
    t.ctx.ports.families.Replace(swTolvex, &family);
    DecodeTimers timers(t.ctx);
    t.ctx.model.ClientTable.resize(2);
    t.ctx.model.ClientSlotCount = 1;
    t.ctx.model.ClientTable[1].RxBuffer = bytes({0x90});
    t.ctx.model.SwitcherRxBuffer = bytes({0x90});
    clients.decode = [](Model&, Ports&, int) {};
    family.decode = [](Model&, Ports&) {};

    t.clock.advance(60000);  // nothing runs: no idle time
    timers.startTcpDecode();
    timers.startSwitcherDecode();
    t.clock.advance(2000);
    timers.tmrDecodeTcp_Timer();
    timers.tmrSerialDecode_Timer();
    EXPECT_EQ(t.ctx.model.DecodeIdleTicks, 128) << "2 s are 128 ticks, whichever timer counts them";

    t.ctx.model.DecodeIdleTicks = 0;  // what any read or send does
    t.clock.advance(1000);
    timers.tmrSerialDecode_Timer();
    EXPECT_EQ(t.ctx.model.DecodeIdleTicks, 64);
}
