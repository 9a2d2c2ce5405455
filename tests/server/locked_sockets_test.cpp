// Locked client sockets: headless they are closed by themselves a short
// time after the lock, as "Close Locked Sockets" closes them; with a window
// they wait for the operator. Real loopback sockets; a client that stops
// reading is dropped by the cap of its output queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/tcp_socket.h"
#include "server/locked_sockets.h"
#include "server/busy_rule.h"
#include "server/send_ops.h"
#include "support/recording_history.h"
#include "support/server_fixture.h"

namespace {

// Connects a client that never reads and sends it short messages until the
// server drops it; returns its peer.
std::unique_ptr<LoopbackPeer> LockAStuckClient(Server& s, int slot) {
    auto stuck = s.connect(Connections::ClientPort, kSmallSocketBuffer);
    s.ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted = true;
    s.conns.clientSocket(slot)->setSendBufferSize(kSmallSocketBuffer);
    const QByteArray message(1000, '\x11');
    for (int k = 0; k < 200 && s.client(slot).InUse; ++k)
        s.ctx.sends.SendToClient(QByteArray(1, '\xE5') + message, slot);
    EXPECT_TRUE(s.client(slot).Locked);
    return stuck;
}

}  // namespace

TEST(LockedSockets, HeadlessALockedSocketIsClosedByItselfAShortTimeAfterTheLock) {
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "with a window");
        Server s;
        RecordingHistory history;
        s.ctx.history = &history;
        s.ctx.model.settings.MaxListSize = 1000;
        s.ctx.headless = headless;
        s.ctx.model.settings.SwitcherType = swPassThru;  // nothing is greeted
        s.ctx.BindFamily();
        s.ctx.sends.busyRule().maxClientQueue = 64 * 1024;
        auto keeps = s.connect();  // slot 1: a client that reads
        auto stuck = LockAStuckClient(s, 2);

        s.t.clock.advance(kLockedSocketCloseDelayMs - 1);
        PumpFor(250);
        EXPECT_TRUE(s.client(2).Locked) << "not before its time";
        EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 2));

        s.t.clock.advance(1);
        if (!headless) {
            PumpFor(250);
            EXPECT_TRUE(s.client(2).Locked) << "the operator closes it";
            EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 2));
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return !s.client(2).Locked; }));
        EXPECT_FALSE(s.conns.isConnected(Connections::ClientPort, 2));
        EXPECT_TRUE(stuck->waitForClose()) << "the peer sees its connection end";
        const std::vector<QString> rows = history.texts();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("Client Disconnected - Locked")), 1);
        EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 1)) << "the other client stays";

        // The slot is free again.
        auto next = s.connect();
        EXPECT_TRUE(s.client(2).InUse);
    }
}

TEST(LockedSockets, ASlotFreedBeforeItsTimeIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(Server&, LoopbackPeer&)> free;
    };
    const Case cases[] = {
        {"the operator closed the locked sockets",
         [](Server& s, LoopbackPeer&) { s.conns.mnuCloseLockedSockets_Click(); }},
        {"the peer closed",
         [&](Server& s, LoopbackPeer& peer) {
             peer.close();
             ASSERT_TRUE(PumpUntil([&] { return !s.client(1).Locked; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        RecordingHistory history;
        s.ctx.history = &history;
        s.ctx.model.settings.MaxListSize = 1000;
        s.ctx.headless = true;
        s.ctx.model.settings.SwitcherType = swPassThru;
        s.ctx.BindFamily();
        s.ctx.sends.busyRule().maxClientQueue = 64 * 1024;
        auto stuck = LockAStuckClient(s, 1);
        c.free(s, *stuck);
        // A new client takes the slot before the old lock's time is up.
        auto next = s.connect();
        ASSERT_TRUE(s.client(1).InUse);
        const size_t rowsBefore = history.texts().size();

        s.t.clock.advance(kLockedSocketCloseDelayMs);
        PumpFor(250);
        EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 1)) << "the new client keeps its connection";
        EXPECT_EQ(history.texts().size(), rowsBefore);
    }
}
