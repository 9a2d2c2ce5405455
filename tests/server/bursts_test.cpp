// Bursts over the whole server on loopback: a switcher that reports a
// hundred thousand takes in one write, and a client that writes its takes
// faster than they are decoded. Nothing that arrives whole is lost, and the
// order is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "base/bytes.h"
#include "model/receive_buffers.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "platform/tcp_socket.h"
#include "server/decode_timers.h"
#include "server/socket_reads.h"
#include "server/switcher_link.h"
#include "server/switcher_link_writer.h"
#include "support/program_on_loopback.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

using Client = LoggedInClient;

// Counts the one-output crosspoint maps a client has received and keeps
// their (output, input) pairs, looking at each byte once.
struct MapCounter {
    qsizetype scanned = 0;
    std::vector<std::pair<int, int>> maps;
    void scan(const QByteArray& data) {
        for (;;) {
            const qsizetype start = data.indexOf('\xF6', scanned);
            if (start < 0) {
                scanned = data.size();
                return;
            }
            const qsizetype end = data.indexOf('\xFF', start);
            if (end < 0) {
                scanned = start;
                return;
            }
            const QByteArray m = data.mid(start, end - start + 1);
            // F6 4A, count, first output, sum count, two flags, the input.
            if (m.size() > 11)
                maps.push_back({(m[4] & 0x7F) | ((m[5] & 0x7F) << 7), (m[10] & 0x7F) | ((m[11] & 0x7F) << 7)});
            scanned = end + 1;
        }
    }
};

constexpr int kChannels = 8;

}  // namespace

struct Bursts : ::testing::Test, ProgramOnLoopback {
    void SetUp() override { ASSERT_TRUE(startWithNamedChannels(kChannels)); }
    void TearDown() override { stop(); }

    TcpSocket& switcherSocket() { return *ctx.switcherLinkWriter->switcherSocket(); }
    // Takes of every input to every output in turn, from the i-th on, and
    // the (output, input) pairs their maps carry.
    static QByteArray Takes(int first, int count, std::vector<std::pair<int, int>>& expected) {
        QByteArray out;
        for (int i = first; i < first + count; ++i) {
            out += BuildTolvexTake(i % kChannels, (i / kChannels) % kChannels, 4, kReserved14);
            expected.push_back({(i / kChannels) % kChannels, i % kChannels});
        }
        return out;
    }
    // Turns the loop until the client has count maps from mark on.
    // Guarded by the maps' progress, not by a deadline: a burst under the
    // sanitizers on a busy machine takes many times longer.
    bool WaitForMaps(Client& control, qsizetype mark, MapCounter& maps, size_t count) {
        return PumpWhileProgressing(
            [&] {
                control.peer->readAvailable();
                maps.scan(control.peer->received().mid(mark));
                return maps.maps.size() >= count;
            },
            [&] { return maps.maps.size(); });
    }
    // Whole seconds of the poll cycle, driven without turning the loop.
    void PollSeconds(int n) {
        for (int i = 0; i < 4 * n; ++i) ctx.pollCycle->tmrPoll_Timer();
    }
};

TEST_F(Bursts, AHundredThousandTakeReportsInOneWriteAllReachTheClientInOrder) {
    Client control = loginRouterControl();
    const qsizetype mark = control.mark();
    constexpr int kTakes = 100000;
    QByteArray burst;
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < kTakes; ++i) {
        const int input = i % kChannels;
        const int output = (i / kChannels) % kChannels;
        burst += BuildTolvexTake(input, output, 4, kReserved14);
        expected.push_back({output, input});
    }
    ASSERT_GT(burst.size(), 2 * kTolvexBufferLimit) << "far beyond the switcher buffer's limit";
    switcher.send(burst);

    MapCounter maps;
    ASSERT_TRUE(PumpUntil(
        [&] {
            control.peer->readAvailable();
            maps.scan(control.peer->received().mid(mark));
            return maps.maps.size() >= expected.size();
        },
        30000))
        << maps.maps.size() << " of " << kTakes;
    EXPECT_EQ(maps.maps, expected) << "every take, in order";
    EXPECT_FALSE(errorLog().contains(QLatin1String("Buffer Overflow"))) << errorLog().left(2000).toStdString();
}

TEST_F(Bursts, TakesAClientWritesAtOnceAllReachTheSwitcherInOrder) {
    struct Case {
        const char* name;
        int takes;
    };
    // Ten thousand, and more than the client buffer's limit holds.
    for (const Case c : {Case{"ten thousand", 10000}, Case{"beyond the buffer limit", 130000}}) {
        Client control = loginRouterControl();
        const qsizetype seen = switcher.received().size();
        QByteArray all;
        std::vector<QByteArray> takes;
        for (int i = 0; i < c.takes; ++i) {
            takes.push_back(BuildTolvexTake(i % kChannels, (i / kChannels) % kChannels, 4, kReserved14));
            all += takes.back();
        }
        if (c.takes > 100000) {
            ASSERT_GT(all.size(), kMaxRxBufferBytes) << c.name;
        }
        // What the switcher received since, polls left out.
        std::vector<QByteArray> arrived;
        qsizetype looked = seen;
        const auto collect = [&] {
            for (; looked < switcher.received().size(); ++looked)
                if (static_cast<quint8>(switcher.received()[looked][0]) == 0xFE)
                    arrived.push_back(switcher.received()[looked]);
        };
        qsizetype sent = 0;
        ASSERT_TRUE(PumpWhileProgressing(
            [&] {
                if (sent < all.size()) sent += control.peer->trySend(all.mid(sent, 256 * 1024));
                collect();
                return arrived.size() >= takes.size();
            },
            [&] { return sent + static_cast<qsizetype>(arrived.size()); }))
            << c.name << ": " << arrived.size() << " of " << c.takes;
        EXPECT_EQ(arrived, takes) << c.name << ": every take, unchanged and in order";
        EXPECT_FALSE(errorLog().contains(QLatin1String("Buffer Overflow"))) << c.name;
    }
}

TEST_F(Bursts, BytesThatCannotBeCutIntoMessagesAreStillBoundedAndLogged) {
    Client control = loginRouterControl();
    // The start of a frame that never ends, then a whole take.
    const QByteArray garbage = bytes({0xFE}) + QByteArray(600000, '\x01');
    const QByteArray take = BuildTolvexTake(2, 3, 4, kReserved14);

    // From the switcher: its buffer is emptied past 350,000 bytes.
    const qsizetype mark = control.mark();
    switcher.send(garbage);
    qsizetype largest = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            largest = std::max(largest, ctx.model.SwitcherRxBuffer.size());
            return errorLog().contains(QLatin1String("Buffer Overflow"));
        },
        20000));
    EXPECT_TRUE(errorLog().contains(QLatin1String("Tolvex Command Error")));
    EXPECT_LE(largest, kTolvexBufferLimit + 1 + kReadChunkBytes);
    switcher.send(take);
    MapCounter maps;
    ASSERT_TRUE(PumpUntil(
        [&] {
            control.peer->readAvailable();
            maps.scan(control.peer->received().mid(mark));
            return !maps.maps.empty();
        },
        20000))
        << "the switcher's next take is decoded";
    EXPECT_EQ(maps.maps.back(), std::make_pair(3, 2));

    // From a client: its buffer is emptied at 1 MiB.
    const qsizetype seen = switcher.received().size();
    const QByteArray fromClient = bytes({0xFE}) + QByteArray(kMaxRxBufferBytes + 100000, '\x01') + take;
    qsizetype sent = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (sent < fromClient.size()) sent += control.peer->trySend(fromClient.mid(sent, 256 * 1024));
            return switcher.received().size() > seen && switcher.received().back() == take;
        },
        20000))
        << "the client's take after its garbage reaches the switcher";
    EXPECT_TRUE(errorLog().contains(QLatin1String("Buffer Overflow(127.0.0.1)")));
    EXPECT_TRUE(errorLog().contains(QLatin1String("IP Buffer Error")));
}

TEST_F(Bursts, EveryEventLineOfABurstIsInTheEventLogOnceTheBurstIsDecoded) {
    Client control = loginRouterControl();
    ctx.model.settings.MaxLogFileSize = 0;  // one file holds all of them
    const QString eventLogPath = t.path(QStringLiteral("Eventlog.txt"));
    const qsizetype logBefore = readFile(eventLogPath).size();
    const qsizetype mark = control.mark();
    constexpr int kTakes = 8000;
    QByteArray burst;
    QByteArrayList expected;
    for (int i = 0; i < kTakes; ++i) {
        const int input = i % kChannels;
        const int output = (i / kChannels) % kChannels;
        burst += BuildTolvexTake(input, output, 4, kReserved14);
        expected << QStringLiteral("Take - In:%1-->Out:%2")
                        .arg(input + 1, 4, 10, QLatin1Char('0'))
                        .arg(output + 1, 4, 10, QLatin1Char('0'))
                        .toLatin1();
    }
    switcher.send(burst);

    MapCounter maps;
    ASSERT_TRUE(PumpUntil(
        [&] {
            control.peer->readAvailable();
            maps.scan(control.peer->received().mid(mark));
            return maps.maps.size() >= static_cast<size_t>(kTakes);
        },
        30000))
        << maps.maps.size() << " of " << kTakes;
    // Read before the loop turns again: the last take's decode slice has
    // ended, so its lines are on disk.
    QByteArrayList logged;
    for (const QByteArray& line : readFile(eventLogPath).mid(logBefore).split('\n')) {
        const QByteArray text = line.mid(44).trimmed();
        if (text.startsWith("Take - In:")) logged << text;
    }
    EXPECT_EQ(logged.size(), expected.size());
    EXPECT_TRUE(logged == expected) << "every take's line, in order";
}

TEST_F(Bursts, PollAnswersWaitingBehindABacklogKeepTheLinkUp) {
    Client control = loginRouterControl();
    ctx.pollCycle->stop();  // its ticks are driven below
    struct Case {
        const char* name;
        int takes;
        // Turns the loop until the backlog stands as the case wants it.
        std::function<bool()> ready;
    };
    const Case cases[] = {
        // The loop is held elsewhere: nothing is read yet.
        {"bytes unread on the socket", 2000, [] { return true; }},
        // Read up to the mark and paused while the turns decode.
        {"reading paused behind a decode backlog", 100000,
         [&] { return PumpUntil([&] { return switcherSocket().readingPaused(); }, 10000); }},
    };
    int first = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype mark = control.mark();
        std::vector<std::pair<int, int>> expected;
        switcher.send(Takes(first, c.takes, expected));
        first += c.takes;
        ASSERT_TRUE(c.ready());
        ASSERT_TRUE(switcherSocket().bytesAvailable() > 0 || switcherSocket().readingPaused());
        // More than the family's sixty polls go out while the backlog waits.
        PollSeconds(kTolvexPollRetryLimit + 10);
        EXPECT_EQ(ctx.model.SwitcherLinkFlags[0], 1);
        EXPECT_FALSE(eventLog().contains(QLatin1String("Switcher Connection Lost")));
        MapCounter maps;
        ASSERT_TRUE(WaitForMaps(control, mark, maps, expected.size())) << maps.maps.size() << " of " << c.takes;
        EXPECT_EQ(maps.maps, expected) << "nothing of the backlog is lost";
    }

    // Caught up, a switcher that stops answering is still found out.
    switcher.setAnswerPolls(false);
    ASSERT_TRUE(
        PumpUntil([&] { return !ctx.decodeTimers->switcherBehind() && !ctx.decodeTimers->turnTimer().isActive(); }));
    PollSeconds(kTolvexPollRetryLimit + 1);
    EXPECT_EQ(ctx.model.SwitcherLinkFlags[0], 0);
    EXPECT_TRUE(eventLog().contains(QLatin1String("Switcher Connection Lost")));
}

TEST_F(Bursts, ANewSwitcherConnectionNeverRunsIntoTheMessageTheOldOneLeftHalfSent) {
    Client control = loginRouterControl();
    ctx.pollCycle->stop();  // the test connects again itself, at once
    struct Case {
        const char* name;
        int takes;     // whole takes before the half one
        bool backlog;  // whole takes are still to be decoded when the new connection comes
    };
    const Case cases[] = {{"only the half message left", 3, false}, {"a backlog left", 60000, true}};
    int first = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype mark = control.mark();
        const int sourceTables = eventLog().count(QLatin1String("Source Alpha Table"));
        const int destinationTables = eventLog().count(QLatin1String("Destination Alpha Table"));
        std::vector<std::pair<int, int>> expected;
        QByteArray burst = Takes(first, c.takes, expected);
        first += c.takes;
        burst += BuildTolvexTake(1, 2, 4, kReserved14).left(4);
        switcher.send(burst);
        switcher.dropConnection();
        ASSERT_TRUE(PumpUntil([&] { return !ctx.model.SwitcherTcpConnected; }, 30000));
        if (c.backlog) {
            ASSERT_GT(ctx.model.SwitcherRxBuffer.size(), 4) << "whole messages of the old connection wait";
        } else {
            ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherRxBuffer.size() == 4; }));
        }
        // Connected again at once; the poll cycle then asks for everything,
        // and the switcher's first answer on the new connection is its
        // alpha tables.
        ConnectSwitcher(ctx);
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherTcpConnected; }));
        ctx.pollCycle->start();
        MapCounter maps;
        ASSERT_TRUE(WaitForMaps(control, mark, maps, expected.size())) << maps.maps.size() << " of " << c.takes;
        ASSERT_TRUE(PumpUntil(
            [&] { return eventLog().count(QLatin1String("Destination Alpha Table")) > destinationTables; }, 30000));
        EXPECT_EQ(eventLog().count(QLatin1String("Source Alpha Table")), sourceTables + 1)
            << "the first message of the new connection is whole";
        switcher.send(Takes(first, 1, expected));
        first += 1;
        ASSERT_TRUE(WaitForMaps(control, mark, maps, expected.size()));
        EXPECT_EQ(maps.maps, expected);
        EXPECT_FALSE(errorLog().contains(QLatin1String("Check Sum Error"))) << errorLog().toStdString();
        EXPECT_FALSE(errorLog().contains(QLatin1String("Length Error"))) << errorLog().toStdString();
        EXPECT_EQ(ctx.model.SwitcherLinkFlags[0], 1);
        ctx.pollCycle->stop();
    }
}

TEST_F(Bursts, AStreamReadInTwoPiecesCutAtEveryOffsetReachesTheClientWhole) {
    Client control = loginRouterControl();
    std::vector<std::pair<int, int>> expected;
    const QByteArray firstTake = Takes(9, 1, expected);
    const QByteArray secondTake = Takes(30, 1, expected);
    // A take, the poll answer, an alpha table and another take.
    const QByteArray stream = firstTake + bytes({0xF4}) + FakeTolvexNames(10, "In ", kChannels) + secondTake;
    const int tablesBefore = eventLog().count(QLatin1String("Source Alpha Table"));
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const qsizetype mark = control.mark();
        switcher.send(stream.left(cut));
        ASSERT_TRUE(PumpUntil([&] {
            return switcherSocket().bytesAvailable() == 0 && !ctx.decodeTimers->turnTimer().isActive() &&
                   !ctx.decodeTimers->switcherBehind();
        }));
        // The switcher is silent for a while, though less than the stale
        // limit, before the rest comes.
        t.clock.advance(StaleAfterMs(kSwitcherIdleTickLimit) - 1000);
        switcher.send(stream.mid(cut));
        MapCounter maps;
        ASSERT_TRUE(WaitForMaps(control, mark, maps, 2));
        EXPECT_EQ(maps.maps, expected);
    }
    EXPECT_EQ(eventLog().count(QLatin1String("Source Alpha Table")), tablesBefore + stream.size() - 1)
        << "the alpha table every time";
    EXPECT_FALSE(errorLog().contains(QLatin1String("Error"))) << errorLog().toStdString();
}
