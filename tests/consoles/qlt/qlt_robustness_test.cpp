// Consoles that misbehave on the QLT port (garbage, a line of a megabyte, a
// console that asks for much and never reads) cost the others nothing; the
// peer allow-list keeps out everyone it does not name.
#include <gtest/gtest.h>

#include "consoles/qlt/qlt_fixture.h"
#include "platform/tcp_socket.h"
#include "model/receive_buffers.h"
#include "server/connections.h"

namespace {

// Sends data without ever blocking the test: what the kernel does not take
// waits while the server runs.
void SendWhileServing(QltConsole& c, const QByteArray& data) {
    qsizetype sent = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            sent += c.peer.trySend(data.mid(sent, 65536));
            return sent == data.size();
        },
        20000));
}

TEST(QltRobustness, GarbageHugeLinesAndAConsoleThatNeverReadsLeaveTheOthersServed) {
    QltServer s;
    s.startDemo();
    s.ctx.connections->maxConsoleQueue = 64 * 1024;

    auto good = s.console("110");
    // Never reads, and asks for every input name again and again.
    auto stuck = s.console(4096);
    const int stuckSlot = s.ctx.model.QLTSlotCount;
    s.ctx.connections->socket(kQltPort, stuckSlot)->setSendBufferSize(4096);
    auto noisy = s.console("100");
    const int noisySlot = s.ctx.model.QLTSlotCount;

    QByteArray garbage;
    while (garbage.size() < 64 * 1024)
        garbage +=
            Q("\x01\x02\x1B\x7F\xFF"
              "abc\x1A"
              "99\x04Q\x00\x14"
              "0");
    QByteArray requests;
    for (int i = 0; i < 200; ++i) requests += "\x05X9999";
    stuck->send(requests);
    SendWhileServing(*noisy, garbage);
    SendWhileServing(*noisy, QByteArray(1 << 20, 'x'));

    // Meanwhile the good console is answered and tallied, take after take.
    for (int k = 1; k <= 20; ++k) {
        const QByteArray in = QByteArray::number(k).rightJustified(3, '0');
        EXPECT_EQ(good->ask("\x14" + in + "001"), "T" + in + ":001\r\nOK\r\n") << k;
    }

    // The console that never read was dropped once its queue overflowed.
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.QLTConnections[static_cast<size_t>(stuckSlot)].InUse; }, 20000));
    EXPECT_EQ(s.ctx.model.QLTConnected, 2);
    const std::vector<QString> rows = s.consoleRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), QStringLiteral("Console Disconnect - Not Reading")), rows.end());

    // The noisy console is still there, and served once its junk is gone.
    ASSERT_TRUE(
        PumpUntil([&] { return s.ctx.model.QLTConnections[static_cast<size_t>(noisySlot)].RxBuffer.isEmpty(); }));
    noisy->mark();
    EXPECT_EQ(noisy->ask("\x09"
                         "001"),
              QByteArrayLiteral("020\r\n"));
    EXPECT_TRUE(s.errorLog().contains(QLatin1String("QLT Buffer cleared - IP 127.0.0.1")));
}

TEST(QltRobustness, ALongAnswerToASlowReaderArrivesWholeAndInOrder) {
    QltServer s;
    s.startDemo();
    auto slow = s.console(4096);
    s.ctx.connections->socket(kQltPort, 1)->setSendBufferSize(4096);
    slow->send(
        QByteArrayLiteral("\x06"
                          "100"
                          "\x05X9999"
                          "\x05Y9999"));
    // Nothing is read until the server has written (queued) both lists.
    ASSERT_TRUE(PumpUntil([&] { return s.consoleRows().size() >= 3; }));
    QByteArray expected = "OK\r\n";
    for (int i = 1; i <= 320; ++i)
        expected += "\x15" + QByteArray::number(i).rightJustified(4, '0') + "Inpt" +
                    QByteArray::number(i).rightJustified(4, '0') + "\r\n";
    for (int i = 1; i <= 320; ++i)
        expected += "\x16" + QByteArray::number(i).rightJustified(4, '0') + "Out" +
                    QByteArray::number(i).rightJustified(4, '0') + "\r\n";
    ASSERT_TRUE(slow->waitFor(expected));
    EXPECT_TRUE(slow->since(0).endsWith(expected));
    EXPECT_TRUE(s.ctx.model.QLTConnections[1].InUse);
}

TEST(QltRobustness, ABurstOfCommandsBeyondTheBufferLimitIsAnsweredWholeAndInOrder) {
    QltServer s;
    s.start({{QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
             {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
             {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
             {QStringLiteral("Log QLT"), QStringLiteral("No")}});
    ASSERT_TRUE(s.ready());
    auto c = s.console();
    // Queries of output 1, more than a receive buffer may hold, in one go;
    // the console reads its answers as they come.
    const QByteArray query(
        "\x09"
        "001");
    const QByteArray answer = c->ask(query);
    ASSERT_EQ(answer.size(), 5);  // "nnn" CR LF
    constexpr int kQueries = 300000;
    const QByteArray all = query.repeated(kQueries);
    ASSERT_GT(all.size(), kMaxRxBufferBytes);
    const qsizetype from = c->mark();
    qsizetype sent = 0;
    // Guarded against a hang by progress, not by a deadline: under the
    // sanitizers on a busy machine the answers take many times longer.
    ASSERT_TRUE(PumpWhileProgressing(
        [&] {
            if (sent < all.size()) sent += c->peer.trySend(all.mid(sent, 65536));
            return c->mark() - from >= kQueries * answer.size();
        },
        [&] { return c->mark(); }))
        << (c->mark() - from) / answer.size() << " of " << kQueries;
    EXPECT_EQ(c->since(from), answer.repeated(kQueries));
    EXPECT_FALSE(s.errorLog().contains(QLatin1String("Buffer Overflow")));
    EXPECT_TRUE(s.ctx.model.QLTConnections[1].InUse);
}

TEST(QltRobustness, TheAllowListAdmitsOnlyThePeersItNames) {
    {
        QltServer s;
        s.start({{QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
                 {QStringLiteral("Console Allowed Peers"), QStringLiteral("10.1.2.3")}});
        QltConsole refused(s.qltPort);
        EXPECT_TRUE(refused.peer.waitForClose());
        EXPECT_EQ(refused.peer.received(), QByteArray());
        EXPECT_EQ(s.ctx.model.QLTConnected, 0);
        EXPECT_EQ(s.consoleRows(), std::vector<QString>{QStringLiteral("Console Connection Refused - Not Allowed")});
    }
    {
        QltServer s;
        s.start({{QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
                 {QStringLiteral("Console Allowed Peers"), QStringLiteral("10.1.2.3, 127.0.0.1")}});
        auto admitted = s.console();
        EXPECT_EQ(s.ctx.model.QLTConnected, 1);
    }
}

}  // namespace
