// Client, QLT and Logitek connections on real loopback sockets: accept and
// greeting, slot reuse and locking, the browser page, peer close, release,
// refusals and the receive-buffer bound.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>

#include <memory>

#include "base/clock.h"
#include "consoles/logitek/logitek_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "model/receive_buffers.h"
#include "server/busy_rule.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/switcher_link_writer.h"
#include "support/server_fixture.h"
#include "platform/tcp_socket.h"
#include "support/descriptor_limit.h"
#include "support/client_messages.h"
#include "support/error_lines.h"
#include "support/test_support.h"

#include <unistd.h>

TEST(ClientConnections, ANewClientIsGreetedForTheServersMode) {
    struct Case {
        const char* name;
        int switcherType;
        bool demo;
        bool qboot;
        QByteArray greeting;
    };
    // In each frame here the byte before the closing 0xFF is the sum of those after the first:
    // 0x64 + 0x00 = 0x64 in this one, and 0x01 + 0x01 + 0x15 + 0x0A = 0x21 in the Tolvex frame
    // that follows it.
    const QByteArray typeRequest = bytes({0x81, 0x64, 0x00, 0x64, 0xFF});
    const Case cases[] = {
        {"Tolvex", swTolvex, false, false,
         typeRequest + bytes({0xE5, 0x01, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00, 0x21, 0xFF})},
        {"Brenfo", swBrenfo, false, false,
         typeRequest + bytes({0xE5, 0x01, 0x01, 0x00, 0x31, 0x09, 0x00, 0x00, 0x3C, 0xFF})},
        {"demonstration", swTolvex, true, false,
         typeRequest + bytes({0xE5, 0x01, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00, 0x21, 0xFF, 0xA4, 0x16, 0x01, 0x00, 0x00,
                              0x17, 0xFF})},
        {"emergency", swTolvex, false, true,
         typeRequest + bytes({0xE5, 0x01, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00, 0x21, 0xFF, 0xA4, 0x1B, 0x01, 0x00, 0x00,
                              0x1C, 0xFF})},
        {"demonstration wins over emergency", swMereth, true, true,
         typeRequest + bytes({0xE5, 0x01, 0x01, 0x00, 0x47, 0x0A, 0x00, 0x00, 0x53, 0xFF, 0xA4, 0x16, 0x01, 0x00, 0x00,
                              0x17, 0xFF})},
    };
    // A server of its own for each case, so that the connection takes slot 1 and the panel reads
    // 0001 every time.
    for (const Case& c : cases) {
        Server s;
        s.ctx.model.settings.SwitcherType = static_cast<qint16>(c.switcherType);
        // The family is bound once the type is set, and all settings are in place before the
        // client connects, because the greeting goes out when it is accepted.
        s.ctx.BindFamily();
        s.ctx.model.settings.DemoMode = c.demo;
        s.ctx.model.settings.QBootMode = c.qboot;
        auto peer = s.connect();
        // Waits for the expected length, then compares everything received, so surplus bytes that
        // came along fail the case too.
        ASSERT_TRUE(peer->receiveAtLeast(c.greeting.size())) << c.name;
        EXPECT_EQ(hex(peer->received()), hex(c.greeting)) << c.name;

        const ClientInfo& r = s.client(1);
        EXPECT_TRUE(r.InUse) << c.name;
        // Being greeted does not log a client in: the slot is in use and counted, but not
        // admitted, until the client has announced itself.
        EXPECT_FALSE(r.Admitted) << c.name;
        EXPECT_EQ(r.PeerAddress, QStringLiteral("127.0.0.1")) << c.name;
        EXPECT_EQ(r.ClientType, ctUnknown) << c.name;
        EXPECT_EQ(s.ctx.model.ClientSlotCount, 1) << c.name;
        EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0001")) << c.name;
    }
}

TEST(ClientConnections, PassThroughGreetsNobodyAndRelaysClientBytesToTheSwitcher) {
    Server s;
    CapturingSerialLink link;
    s.ctx.switcherLinkWriter = &link;
    s.ctx.model.settings.SwitcherType = swPassThru;
    s.ctx.BindFamily();
    s.ctx.model.settings.PassThroughMode = true;
    auto peer = s.connect();

    // The first bytes the client gets are the server's own, sent now.
    s.ctx.sends.SendToClient(bytes({0xF5}), 1);
    // TCP keeps the order of bytes, so a greeting sent at the accept would stand before this 0xF5.
    ASSERT_TRUE(peer->receiveAtLeast(1));
    EXPECT_EQ(hex(peer->received()), hex(bytes({0xF5})));

    // A whole frame ending in 0xFF with a stray 0x42 behind it: the relay must pass on both,
    // without cutting at the frame's end.
    const QByteArray fromClient = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF, 0x42});
    peer->send(fromClient);
    ASSERT_TRUE(PumpUntil([&] { return link.written.size() >= fromClient.size(); }));
    EXPECT_EQ(hex(link.written), hex(fromClient));
    EXPECT_TRUE(s.client(1).RxBuffer.isEmpty()) << "the client decoder never sees pass-through bytes";
}

TEST(ClientConnections, ABrowserOnPort80GetsThePageAndIsLetGo) {
    Server s;
    s.ctx.model.settings.ClientPort = 80;  // the listener itself is on a free port
    auto browser = s.connect();
    browser->send(QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n"));
    // The page has no length in front of it; the close marks its end, so the comparison waits for
    // that.
    ASSERT_TRUE(browser->waitForClose());
    EXPECT_EQ(browser->received(), kBrowserPage) << "no connection-type request, no HTTP header";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 0);
    EXPECT_FALSE(s.client(1).InUse);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0000"));

    // The page visit must leave nothing behind: the next client gets slot 1 and the slot count
    // does not grow to 2.
    auto next = s.connect();
    EXPECT_TRUE(s.client(1).InUse) << "the slot is reused";
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 1);
}

TEST(ClientConnections, AClosedSlotIsReusedWithACleanRecord) {
    Server s;
    auto a = s.connect();
    auto b = s.connect();
    ASSERT_EQ(s.ctx.model.ClientSlotCount, 2);
    // The fields get values that differ from those of a new record, so one carried over to the
    // next client shows up in the checks below.
    ClientInfo& ra = s.ctx.model.ClientTable[1];
    ra.Admitted = true;
    ra.ClientType = 120;
    ra.PasswordFailures = 2;
    ra.PendingMask.word(1) = ra.PendingMask.word(2) = ra.PendingMask.word(3) = ra.PendingMask.word(4) =
        ra.PendingMask.word(5) = 0x7F;
    ra.RestoreMode = true;
    ra.IdleSeconds = 99;

    // A logged-in client that closes may have closed only its sending side:
    // the next send to it (a keep-alive here) meets its reset.
    a->close();
    s.ctx.sends.SendToClient(bytes({0xF5}), 1);
    // The release follows from the failed send, so it is awaited rather than expected at once.
    ASSERT_TRUE(PumpUntil([&] { return !s.client(1).InUse; }));
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0001"));
    EXPECT_FALSE(s.conns.isConnected(Connections::ClientPort, 1)) << "the server closed its side";

    // Slot 2 is still held by b, so the freed slot 1 is the one a search from the start finds.
    auto c = s.connect();
    const ClientInfo& rc = s.client(1);
    EXPECT_TRUE(rc.InUse);
    EXPECT_FALSE(rc.Admitted);
    EXPECT_FALSE(rc.RestoreMode);
    EXPECT_EQ(rc.ClientType, ctUnknown);
    EXPECT_EQ(rc.PasswordFailures, 0);
    EXPECT_EQ(rc.IdleSeconds, 0);
    for (quint32 m : {rc.PendingMask.word(1), rc.PendingMask.word(2), rc.PendingMask.word(3), rc.PendingMask.word(4),
                      rc.PendingMask.word(5)})
        EXPECT_EQ(m, 0u);
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 2) << "no new slot was needed";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
}

namespace {

// What a send that cannot get through does to a client's slot.
void LockAsIfDropped(Server& s, int slot) {
    // The release clears Locked along with the rest of the record and takes the client off the
    // count; setting the flag first would lose it.
    ReleaseClientSlot(s.ctx, slot);
    s.ctx.model.ClientTable[static_cast<size_t>(slot)].Locked = true;
}

}  // namespace

TEST(ClientConnections, ALockedSlotIsSkippedUntilTheLockedSocketsAreClosed) {
    Server s;
    auto a = s.connect();
    auto b = s.connect();
    LockAsIfDropped(s, 1);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);

    // Slot 1 is locked and slot 2 in use, so the search ends at a new slot 3.
    auto c = s.connect();
    EXPECT_TRUE(s.client(3).InUse) << "the locked slot 1 is passed over";
    EXPECT_TRUE(s.conns.isConnected(Connections::ClientPort, 1)) << "a locked socket stays open";

    // Closes the socket and clears the lock without touching the count: b and c stay counted, and
    // d then brings it to 3.
    s.conns.mnuCloseLockedSockets_Click();
    EXPECT_TRUE(a->waitForClose());
    EXPECT_FALSE(s.client(1).Locked);
    auto d = s.connect();
    EXPECT_TRUE(s.client(1).InUse) << "after closing the locked sockets the slot is reused";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 3);
}

TEST(ClientConnections, WhenTheClientOfALockedSlotGoesTheSlotAndItsSocketAreFreed) {
    Server s;
    auto a = s.connect();
    auto b = s.connect();
    LockAsIfDropped(s, 1);

    a->close();
    // Waits on the lock and not on InUse, which has been false since the slot was locked.
    ASSERT_TRUE(PumpUntil([&] { return !s.client(1).Locked; }));
    EXPECT_FALSE(s.conns.isConnected(Connections::ClientPort, 1)) << "its descriptor is given back";
    // Of two clients one was taken off at the lock; a second release at the close would leave 0.
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1) << "released once, when it was locked";
    EXPECT_FALSE(s.errorLog().contains(QLatin1String("Invalid Socket Count")));
    auto c = s.connect();
    EXPECT_TRUE(s.client(1).InUse) << "the next client takes the slot";
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 2);
}

TEST(ClientConnections, APeerCloseAfterAnEarlierReleaseCountsOnce) {
    Server s;
    auto a = s.connect();
    auto b = s.connect();
    ReleaseClientSlot(s.ctx, 1);  // refused at login, say; the socket is still open
    ASSERT_EQ(s.ctx.model.ClientsConnected, 1);
    a->close();
    // InUse is already false here, so the closing of the server's own socket is what tells that
    // the peer's close has been handled.
    ASSERT_TRUE(PumpUntil([&] { return !s.conns.isConnected(Connections::ClientPort, 1); }));
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1) << "client B is still counted";
    EXPECT_FALSE(s.errorLog().contains(QLatin1String("Invalid Socket Count")));
}

TEST(ClientConnections, ReleasingClearsTheWholeRecordAndNeverCountsBelowZero) {
    RecordedLog lines;
    TestContext t{&lines.log};
    // Slots are numbered from 1, so two entries give one usable slot and leave entry 0 aside.
    t.ctx.model.ClientTable.resize(2);
    t.ctx.model.ClientSlotCount = 1;
    ClientInfo& r = t.ctx.model.ClientTable[1];
    // The record is filled by hand and ClientsConnected stays at 0, so the release finds nothing
    // to count down.
    r.InUse = r.Admitted = r.RestoreMode = r.Locked = true;
    r.PeerAddress = QStringLiteral("10.1.2.3");
    r.RxBuffer = bytes({0x80, 0x01});
    r.ClientType = 130;
    r.PasswordFailures = 3;
    r.IdleSeconds = 17;
    r.PendingMask.word(1) = r.PendingMask.word(2) = r.PendingMask.word(3) = r.PendingMask.word(4) =
        r.PendingMask.word(5) = 0x0FFFFFFF;

    // With the count at 0 the release writes the error line and leaves the count there, yet still
    // clears the record.
    ReleaseClientSlot(t.ctx, 1);
    EXPECT_EQ(t.ctx.model.ClientsConnected, 0);
    const QString log = ErrorLog(lines.log);
    EXPECT_TRUE(lines.log.errors.contains(QStringLiteral("IP Message Error | Invalid Socket Count")))
        << log.toStdString();
    EXPECT_FALSE(r.InUse || r.Admitted || r.RestoreMode || r.Locked);
    EXPECT_TRUE(r.PeerAddress.isEmpty());
    EXPECT_TRUE(r.RxBuffer.isEmpty());
    EXPECT_EQ(r.ClientType, ctUnknown);
    EXPECT_EQ(r.PasswordFailures + r.IdleSeconds, 0);
    for (int w = 1; w <= 5; ++w) EXPECT_EQ(r.PendingMask.word(w), 0u) << "word " << w;

    // Slot 5 lies outside the table of two entries; the release reports that with an error line
    // and the program goes on.
    ReleaseClientSlot(t.ctx, 5);
    EXPECT_TRUE(ErrorLog(lines.log).contains(QLatin1String("Error Disconnecting Socket: Error # 9")));
}

TEST(ClientConnections, AFullTableRefusesTheConnectionAndKeepsServing) {
    Server s;
    // A small limit fills the table with two clients.
    s.conns.maxClientSlots = 2;
    auto a = s.connect();
    auto b = s.connect();
    // Both logged in: neither gives way.
    s.ctx.model.ClientTable[1].Admitted = true;
    s.ctx.model.ClientTable[2].Admitted = true;
    // The kernel completes this connection before the server looks at it, so the refusal shows as
    // a close and not as a failed connect.
    LoopbackPeer refused(s.conns.localPort(Connections::ClientPort));
    EXPECT_TRUE(refused.waitForClose());
    // A refusal adds neither a slot nor a client.
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 2);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);

    a->close();
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
    auto c = s.connect();
    EXPECT_TRUE(s.client(1).InUse) << "a freed slot takes the next connection";
}

// Refusals for a full table are one episode while they go on: its line
// once, then its count when a connection is accepted again; an episode that
// lasts writes its count and its line again after a minute.
TEST(ClientConnections, RefusalsForAFullTableAreToldOncePerEpisodeWithTheirCount) {
    Server s;
    s.conns.maxClientSlots = 1;
    const QString line = QStringLiteral("Client Connection Refused - Table Full");
    auto a = s.connect();
    // Without the login this client would give way to the next one and nothing would be refused.
    s.ctx.model.ClientTable[1].Admitted = true;
    // Each refusal is awaited before the next attempt, so the number of refusals is exact.
    const auto refuseSome = [&](int count) {
        for (int i = 0; i < count; ++i) {
            LoopbackPeer refused(s.conns.localPort(Connections::ClientPort));
            EXPECT_TRUE(refused.waitForClose());
        }
    };
    // The first of the five writes the line; the other four are only counted.
    refuseSome(5);
    EXPECT_EQ(s.eventLog().count(line), 1) << s.eventLog().toStdString();

    a->close();
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 0; }));
    auto b = s.connect();
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Repeated 4 More Times: ") + line), 1) << s.eventLog().toStdString();
    // The count line contains the refusal text as well, so the text is found twice: once alone and
    // once behind "Repeated 4 More Times: ".
    EXPECT_EQ(s.eventLog().count(line), 2);

    // A new episode that lasts beyond a minute.
    s.ctx.model.ClientTable[1].Admitted = true;
    // The first of the three writes its line at once and two are held. The next refusal, after the
    // clock has moved, writes "Repeated 2 More Times" and then a line of its own.
    refuseSome(3);
    s.t.clock.advance(kRefusalCountEveryMs);
    refuseSome(1);
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Repeated 2 More Times: ") + line), 1) << s.eventLog().toStdString();
    // Two from the first episode and three from this one: 2 + 3 = 5.
    EXPECT_EQ(s.eventLog().count(line), 5) << "its first line, the count, the line again";
}

// A flood of connections that are greeted and closed by their peer without
// logging in is one episode: its line once, its count when it ends (not at
// the flood's own accepts), and its line again after a minute; a client that
// logged in still has its own line when it closes.
TEST(ClientConnections, ConnectionsClosedBeforeTheyLogInAreToldOncePerEpisodeWithTheirCount) {
    Server s;
    const QString line = QStringLiteral("Client Disconnect - Not Logged In");
    auto real = s.connect();
    // The login makes this client's close an event of its own, and keeps the count at 1 while the
    // flood comes and goes.
    s.ctx.model.ClientTable[1].Admitted = true;
    // An ASSERT in here leaves the lambda and not the test, so the checks after a failed flood
    // still run.
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto peer = s.connect();
            // It reads its greeting and closes.
            ASSERT_TRUE(PumpUntil([&] { return !peer->readAvailable().isEmpty() || !peer->received().isEmpty(); }));
            peer->close();
            // The slot is released before the next peer connects, so the closes are handled one at
            // a time and their number is exact.
            ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
        }
    };
    flood(300);
    EXPECT_EQ(s.eventLog().count(line), 1) << "one line for the flood so far";
    // The carriage return makes this match the plain line alone: the flood's lines go on with " -
    // Not Logged In" at that point.
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Client Disconnect\r")), 0);

    // A minute on, its count and its line again.
    s.t.clock.advance(kRefusalCountEveryMs);
    // The first of these two writes the count of the 299 held so far and the line again; the
    // second is held in its turn.
    flood(2);
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Repeated 299 More Times: ") + line), 1) << s.eventLog().toStdString();
    // The first line, the count line, which contains the same text, and the line again.
    EXPECT_EQ(s.eventLog().count(line), 3);

    real->close();
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 0; }));
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Client Disconnect\r")), 1) << "the client that logged in";
    // Ends the episode by hand, which writes out the one close still held.
    s.conns.endRefusals();
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Repeated 1 More Times: ") + line), 1) << s.eventLog().toStdString();
    // Two lines and two counts for the flood, and one line for the client that had logged in: 2 +
    // 2 + 1 = 5.
    EXPECT_EQ(s.eventLog().count(QStringLiteral("127.0.0.1 ")), 5)
        << "302 closes in four lines" << s.eventLog().toStdString();
}

// A connection that has not logged in within the deadline is closed with one
// event line; one that logged in keeps its slot, and so does one that has
// not waited that long.
TEST(ClientConnections, AConnectionThatDoesNotLogInWithinTheDeadlineIsClosed) {
    Server s;
    auto late = s.connect();
    // The manual clock spaces the arrivals: slot 1 at 0, slot 2 at 1000 ms and slot 3 at the
    // deadline less 1000 ms.
    s.t.clock.advance(1000);
    auto loggedIn = s.connect();
    s.ctx.model.ClientTable[2].Admitted = true;
    s.t.clock.advance(kLoginDeadlineMs - 2000);
    auto recent = s.connect();
    // Slot 1 has waited the deadline less 1000 ms here, so the call must close nobody.
    s.conns.closeLateLogins();
    EXPECT_EQ(s.ctx.model.ClientsConnected, 3) << "none has waited the whole deadline";

    // Slot 1 has now waited exactly the deadline, which is enough to be closed; slot 3 has waited
    // 1000 ms.
    s.t.clock.advance(1000);
    s.conns.closeLateLogins();
    EXPECT_TRUE(late->waitForClose());
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
    EXPECT_FALSE(s.client(1).InUse);
    EXPECT_TRUE(s.client(2).InUse);
    EXPECT_TRUE(s.client(3).InUse);
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Client Disconnected - Login Time Out 60")), 1)
        << s.eventLog().toStdString();

    // In pass-through mode clients do not log in: none is closed.
    s.t.clock.advance(kLoginDeadlineMs);
    // Slot 3 is past the deadline by now and not logged in, so the mode alone keeps it; slot 2 is
    // logged in anyway.
    s.ctx.model.settings.PassThroughMode = true;
    s.conns.closeLateLogins();
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
}

// With the table full, the connection that has waited longest without
// logging in gives way to an arriving client; once every slot is logged in,
// the next is refused.
TEST(ClientConnections, AFullTableMakesTheOldestConnectionNotLoggedInGiveWay) {
    Server s;
    s.conns.maxClientSlots = 3;
    // The waiting times are set apart by the clock: slot 1 came first, slot 2 is logged in, and
    // slot 3 came 2000 ms after slot 1.
    auto oldest = s.connect();
    s.t.clock.advance(1000);
    auto loggedIn = s.connect();
    s.ctx.model.ClientTable[2].Admitted = true;
    s.t.clock.advance(1000);
    auto younger = s.connect();
    // Slot 1 is in use before and after the change, so its serial is what tells the new connection
    // from the old one.
    const quint64 serial = s.client(1).ConnectionSerial;

    LoopbackPeer arriving(s.conns.localPort(Connections::ClientPort));
    ASSERT_TRUE(PumpUntil([&] { return s.client(1).ConnectionSerial != serial; }))
        << "slot 1 takes the arriving client";
    EXPECT_TRUE(oldest->waitForClose());
    // Five bytes are the length of the connection-type request that opens the greeting.
    EXPECT_TRUE(arriving.receiveAtLeast(5)) << "the arriving client is greeted";
    // One left and one came, so the count is back at the limit.
    EXPECT_EQ(s.ctx.model.ClientsConnected, 3);
    EXPECT_TRUE(s.client(3).InUse) << "the younger one stays";
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Client Disconnected - Not Logged In")), 1)
        << s.eventLog().toStdString();
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Refused")), 0);

    // This includes the newcomer in slot 1: with nobody left who could give way, the next
    // connection must be refused.
    for (int slot = 1; slot <= 3; ++slot) s.ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted = true;
    LoopbackPeer refused(s.conns.localPort(Connections::ClientPort));
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Client Connection Refused - Table Full")), 1);
}

// A flood of connections that never log in, from 25 addresses, into a full
// table: each arriving one takes the place of one from the address that
// holds the most, so a client from another address keeps its connection
// while a person types its password (20 s) and logs in. The evictions are
// one line and its count.
TEST(ClientConnections, AFloodFromManyAddressesEvictsNoClientFromAnAddressThatHoldsOne) {
    Server s;
    // The real client holds one slot and 25 addresses share the other 29, so with the table full
    // at least one of those addresses holds two or more. The real client's address, holding one,
    // is therefore not the one with the most.
    s.conns.maxClientSlots = 30;
    const quint16 port = s.conns.localPort(Connections::ClientPort);
    auto real = s.connect();
    // The slot number would stay the same if the client were replaced; the serial would not.
    const quint64 realSerial = s.client(1).ConnectionSerial;
    std::vector<int> flood;
    // Starts at 1 for the real client, which has been accepted already.
    int accepted = 1;
    const auto floodOnce = [&](int perAddress) {
        for (int k = 0; k < perAddress; ++k) {
            for (int a = 2; a <= 26; ++a) {
                const int fd = ConnectFromAddress(QStringLiteral("127.0.0.%1").arg(a).toLatin1().constData(), port);
                ASSERT_GE(fd, 0) << errno;
                flood.push_back(fd);
                ++accepted;
                // Each taken before the next arrives, as at 1,000 a second.
                ASSERT_TRUE(PumpUntil([&] {
                    // An accept raises the serial of the slot it takes by one, so the sum over the
                    // slots is the number of connections accepted so far. It goes on growing when
                    // the table is full, where the count of clients stands still.
                    quint64 serials = 0;
                    for (int slot = 1; slot <= s.ctx.model.ClientSlotCount; ++slot)
                        serials += s.client(slot).ConnectionSerial;
                    return serials == static_cast<quint64>(accepted);
                }));
            }
        }
    };
    // 4 connections from each of 25 addresses make 100: the first 29 fill the table and the other
    // 71 each push one out.
    floodOnce(4);
    // The real client is now the oldest connection not logged in, so a choice by age alone would
    // evict it in the next round.
    s.t.clock.advance(20000);
    floodOnce(4);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 30);
    EXPECT_EQ(s.client(1).ConnectionSerial, realSerial) << "the client from another address kept its slot";
    real->send(ConnectionType(ctKVT));
    ASSERT_TRUE(PumpUntil([&] { return s.client(1).Admitted; })) << s.eventLog().toStdString();
    // After the login another 25 arrive, and the client in slot 1 must stay as before.
    floodOnce(1);
    EXPECT_EQ(s.client(1).ConnectionSerial, realSerial);

    // 226 connections into 30 slots: 196 gave way, told once with the count
    // of the rest once the episode ends.
    s.conns.endRefusals();
    // The text appears in the first line and again in the count line, hence two matches for 196
    // evictions.
    const QString line = QStringLiteral("Client Disconnected - Not Logged In");
    EXPECT_EQ(s.eventLog().count(line), 2) << s.eventLog().toStdString();
    EXPECT_EQ(s.eventLog().count(QStringLiteral("Repeated 195 More Times: ") + line), 1) << s.eventLog().toStdString();
    for (const QString& row : s.eventLog().split(QStringLiteral("\r\n")))
        EXPECT_FALSE(row.contains(QLatin1String("127.0.0.1 ")) && row.contains(QLatin1String("Disconnect")))
            << row.toStdString();
    // The descriptors are held open until here, so slots changed hands by eviction and not because
    // a peer closed.
    for (int fd : flood) ::close(fd);
}

TEST(ClientConnections, RunningOutOfDescriptorsRefusesTheConnectionAndKeepsServing) {
    Server s;
    QBuffer standardError;
    // A buffer stands in for standard error, so the message can be read back below.
    standardError.open(QIODevice::ReadWrite);
    s.ctx.standardError = &standardError;
    std::unique_ptr<LoopbackPeer> refused;
    {
        // The peer is made first because it needs a descriptor itself. The kernel completes its
        // connection without the server's accept, so it is waiting when the descriptors run out.
        refused = std::make_unique<LoopbackPeer>(s.conns.localPort(Connections::ClientPort));
        // No descriptor is left for the server's accept.
        const NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        // The loop has to run while no descriptor is left, so that the accept meets the failure.
        // The block's end gives the descriptors back before the next client connects.
        PumpFor(100);
    }
    EXPECT_TRUE(refused->waitForClose()) << "the offered connection is refused";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 0);
    auto next = s.connect();
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1) << "the server keeps serving";
    // The limit differs from one machine to another, so the comparison stops in front of the
    // number.
    EXPECT_TRUE(standardError.data().startsWith("cvn-server: no file descriptor left (open file limit "))
        << standardError.data().toStdString();
}

TEST(ClientConnections, AnOverflowingReceiveBufferIsEmptiedWithAnErrorLine) {
    Server s;
    // With a decoder that takes nothing, what the client sends piles up in the buffer until it
    // reaches the bound.
    s.clientProtocol.decode = [](Model&, Ports&, int) {};  // nothing is decoded
    auto peer = s.connect();
    // 4096 bytes more than the buffer may hold, so the bound is passed once and little is left to
    // arrive afterwards.
    const qsizetype total = kMaxRxBufferBytes + 4096;
    peer->send(QByteArray(total, '\x01'));
    ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(QLatin1String("Buffer Overflow(127.0.0.1)")); }));
    // Once the overflowing buffer has been emptied, what is still to come is at most 4096 bytes.
    // How much of it is left depends on how the reads divide the stream, so smaller sizes count as
    // well.
    EXPECT_TRUE(PumpUntil([&] {
        return s.client(1).RxBuffer.size() == total - kMaxRxBufferBytes || s.client(1).RxBuffer.size() < 4096 + 1;
    }));
    EXPECT_LE(s.client(1).RxBuffer.size(), kMaxRxBufferBytes);
    EXPECT_TRUE(s.client(1).InUse) << "the connection itself stays";
}

TEST(ClientConnections, DisconnectAllEndsEveryConnectionOfEveryPort) {
    Server s;
    // Called first with nothing connected: it must cope with empty tables and still set the panel.
    s.conns.mnuDisconnectAllClients_Click();
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0000")) << "with nothing connected";

    auto c1 = s.connect();
    auto c2 = s.connect();
    auto q = s.connect(kQltPort);
    auto l = s.connect(kLogitekPort);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0004"));

    s.conns.mnuDisconnectAllClients_Click();
    for (LoopbackPeer* p : {c1.get(), c2.get(), q.get(), l.get()}) EXPECT_TRUE(p->waitForClose());
    // The slot counts go back to 0 along with the connection counts, so numbering starts afresh
    // and the next client gets slot 1 with a slot count of 1.
    EXPECT_EQ(s.ctx.model.ClientSlotCount + s.ctx.model.QLTSlotCount + s.ctx.model.LogitekSlotCount, 0);
    EXPECT_EQ(s.ctx.model.ClientsConnected + s.ctx.model.QLTConnected + s.ctx.model.LogitekConnected, 0);
    EXPECT_EQ(s.ctx.model.TotalConnections, 0);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0000"));
    EXPECT_FALSE(s.client(1).InUse);
    EXPECT_FALSE(s.ctx.model.QLTConnections[1].InUse);
    EXPECT_TRUE(s.conns.isListening(Connections::ClientPort)) << "the listeners stay open";

    auto again = s.connect();
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 1);
    EXPECT_TRUE(s.client(1).InUse);
}

TEST(ConsoleConnections, AQLTConsoleIsGreetedAndGetsItsTallyProtocol) {
    struct Case {
        int inputs;
        int outputs;
        int protocol;
    };
    // 1000 inputs or 1000 outputs are enough for protocol 2, whatever the other number is, while
    // 999 of both still gives 0.
    for (const Case c : {Case{1000, 8, 2}, Case{999, 999, 0}, Case{0, 1000, 2}}) {
        Server s;
        // The sizes are set before the console connects, because the protocol is chosen when it is
        // accepted.
        s.ctx.model.state.InputCount = c.inputs;
        s.ctx.model.state.OutputCount = c.outputs;
        auto console = s.connect(kQltPort);
        // The greeting is 15 characters with a carriage return and a line feed: 17 bytes.
        ASSERT_TRUE(console->receiveAtLeast(17));
        EXPECT_EQ(console->received(), QByteArrayLiteral("Login Sucessful\r\n")) << "before the state is complete";
        const ConsoleConnection& r = s.ctx.model.QLTConnections.at(1);
        EXPECT_TRUE(r.InUse);
        // The greeting's wording does not mean that the record is marked as logged in.
        EXPECT_FALSE(r.LoggedIn);
        EXPECT_EQ(r.ConnectionType, ctConsole);
        EXPECT_TRUE(QLTSettings(r).Replies);
        EXPECT_EQ(QLTSettings(r).TallyMode, 9);
        EXPECT_EQ(QLTSettings(r).TallyProtocol, c.protocol) << c.inputs << " inputs, " << c.outputs << " outputs";
        EXPECT_EQ(r.PeerAddress, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(s.ctx.model.TotalConnections, 1);
    }
}

TEST(ConsoleConnections, ClosedConsoleIndexesAreReused) {
    for (Port p : {kQltPort, kLogitekPort}) {
        Server s;
        // The reference is to the vector itself and not to an entry, so it stays good when a new
        // connection makes the table grow.
        std::vector<ConsoleConnection>& table =
            p == kQltPort ? s.ctx.model.QLTConnections : s.ctx.model.LogitekConnections;
        auto first = s.connect(p);
        auto second = s.connect(p);
        auto client = s.connect();
        EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0003")) << "consoles count like clients";

        first->close();
        // A console's slot is released on its peer's close alone; no send to it is needed first.
        ASSERT_TRUE(PumpUntil([&] { return !table[1].InUse; }));
        EXPECT_EQ(s.connected(p), 1);
        EXPECT_TRUE(table[1].PeerAddress.isEmpty());
        EXPECT_TRUE(table[1].RxBuffer.isEmpty());
        EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0002"));

        auto third = s.connect(p);
        EXPECT_TRUE(table[1].InUse) << "the next console takes index 1 again";
        // The slot count is the highest index handed out, not the number connected: with index 1
        // taken again it stays at 2.
        EXPECT_EQ(p == kQltPort ? s.ctx.model.QLTSlotCount : s.ctx.model.LogitekSlotCount, 2);
    }
}

TEST(ConsoleConnections, ALogitekConsoleGetsTheGreetingFrame) {
    Server s;
    auto console = s.connect(kLogitekPort);
    ASSERT_TRUE(console->receiveAtLeast(7));
    // All seven bytes are compared, so anything sent along with the greeting frame fails the test
    // as well.
    EXPECT_EQ(hex(console->received()), hex(bytes({0xBC, 0x00, 0x00, 0x02, 0x02, 0xF9, 0x01})));
    EXPECT_TRUE(s.ctx.model.LogitekConnections.at(1).InUse);
    EXPECT_EQ(s.ctx.model.LogitekConnections.at(1).ConnectionType, ctConsole);
}

// A console is judged as a client is: one that stops reading while what it
// is sent waits in its kernel (far below its queue's cap) is dropped once
// its window has stayed closed for its allowance and the time given for an
// opening not heard of, with the port's "Not Reading" line; one that reads
// beside it keeps its connection and gets every byte. (The rule's times are
// scaled down, on the steady clock.)
TEST(ConsoleConnections, AConsoleThatStopsReadingIsDroppedByItsWindowAsAClientIs) {
    for (Port p : {kQltPort, kLogitekPort}) {
        SCOPED_TRACE(p == kQltPort ? "QLT" : "Logitek");
        // Declared before the server, so that it is destroyed after it: the server's context keeps
        // a pointer to this clock.
        SteadyClock steady;
        Server s;
        s.ctx.clock = &steady;
        // A reference to the rule in use, so the shorter times below apply to this server's own
        // connections.
        PeerLimits& limits = s.ctx.sends.busyRule().limits;
        limits.busyAfterMs = 200;
        limits.slowestReaderBytesPerSecond = 70 * 1024;
        limits.unheardOpeningMs = 400;
        auto stuck = s.connect(p, 4096);
        ReadingPeer reading(s.conns.localPort(p));
        // Both must be accepted before the writes below address index 1 and index 2.
        ASSERT_TRUE(PumpUntil([&] { return s.connected(p) == 2; }));
        const std::vector<ConsoleConnection>& table =
            p == kQltPort ? s.ctx.model.QLTConnections : s.ctx.model.LogitekConnections;

        // 256 KB each, in pieces: a quarter of the queue's cap.
        const QByteArray piece(1024, '\x55');
        // 256 pieces of 1024 bytes to each console in turn. Every write must be taken as sent, so
        // that the later drop comes from the closed window and not from a queue that refused data.
        for (int i = 0; i < 256; ++i)
            for (int index : {1, 2}) ASSERT_EQ(s.conns.writeConsole(p - 1, index, piece), WriteOutcome::Sent);
        // Index 1 is the console that does not read.
        TcpSocket* socket = s.conns.socket(p, 1);
        QElapsedTimer since;
        since.start();
        qint64 closedAtMs = -1;
        ASSERT_TRUE(PumpUntil(
            [&] {
                // Notes the first moment the window is seen closed, since the allowance is
                // measured from there and not from the writes. The connection is checked first, so
                // the state of a dropped socket is not asked for.
                if (closedAtMs < 0 && socket->isConnected() && socket->peerState().windowClosed)
                    closedAtMs = since.elapsed();
                return !table[1].Counted;
            },
            20000));
        const qint64 droppedAtMs = since.elapsed();
        // If no closed window had been seen, the time would still be -1 and the difference below
        // would mean nothing.
        ASSERT_GE(closedAtMs, 0);
        // The longest wait the rule may need, in milliseconds: the two 200 ms periods and the 400
        // ms for an unheard opening make 800, and to that comes the time to read kMostHeldBytes at
        // 71680 bytes a second.
        const qint64 bound = limits.busyAfterMs + kMostHeldBytes * 1000 / limits.slowestReaderBytesPerSecond +
                             limits.unheardOpeningMs + limits.busyAfterMs;
        // The 500 ms on top leave room for the loop's turns, as both moments are noticed by
        // polling.
        EXPECT_LE(droppedAtMs - closedAtMs, bound + 500);
        const QString line = QString::fromLatin1(p == kQltPort ? "Console Disconnect - Not Reading"
                                                               : "Logitek Disconnect - Not Reading");
        EXPECT_EQ(s.eventLog().count(line), 1) << s.eventLog().toStdString();
        EXPECT_TRUE(stuck->waitForClose(10000));
        // The whole 256 KB must arrive, so dropping the console beside it cost this one nothing.
        EXPECT_TRUE(PumpUntil([&] { return reading.received().size() >= 256 * 1024; }));
        EXPECT_TRUE(table[2].Counted) << "the console that reads keeps its connection";
    }
}

TEST(ConsoleConnections, QLTBytesWaitForTheDecodeTurnAndGoWithTheConnection) {
    Server s;
    int calls = 0;
    // The decoder counts its calls and takes nothing out, so the bytes that arrived can still be
    // seen in the buffer.
    s.qlt.decode = [&](Model&, Ports&, int) { ++calls; };  // bytes wait in the buffer
    auto console = s.connect(kQltPort);
    // The literal is split because a hex escape runs on over any hex digits that follow: written
    // together, \x05A would be read as one character.
    console->send(
        QByteArrayLiteral("\x05"
                          "A"));
    // The size shows that both bytes arrived, the call count that their arrival led to a decode
    // turn; either alone would miss the other.
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.QLTConnections[1].RxBuffer.size() == 2 && calls > 0; }))
        << "console data brings a decode turn";
    console->close();
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.QLTConnections[1].InUse; }));
    EXPECT_EQ(s.ctx.model.QLTConnected, 0);
    // Bytes left undecoded are dropped with the connection, so the next console at index 1 does
    // not inherit them.
    EXPECT_TRUE(s.ctx.model.QLTConnections[1].RxBuffer.isEmpty());
}
