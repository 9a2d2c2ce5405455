// Cutting Logitek frames out of a connection's receive buffer, one per
// decode tick: login and logout, the status poll and the console set-up,
// frames that arrive in pieces, and everything that must not block the
// buffer (stray bytes, unknown frames, bad polls, a flood).
#include "consoles/logitek/logitek_fixture.h"

namespace {

// Each login field is exactly 16 characters, padded with spaces. The two fill 32 of the login's 38
// bytes, and the tables must keep the padding.
const QByteArray kFieldOne = "Studio One Desk ";
const QByteArray kFieldTwo = "operator 7      ";

TEST(LogitekDecoder, ALoginSplitAnywhereIsTakenOnceWhole) {
    const QByteArray login = Console::login(kFieldOne, kFieldTwo);
    ASSERT_EQ(login.size(), 38);
    // The cuts run from 1 to 37, so both parts hold at least one byte. Each cut gets a fresh link,
    // because a login accepted for one cut would hide a failure in the next.
    for (qsizetype cut = 1; cut < login.size(); ++cut) {
        LogitekLink l;
        l.buffer() = login.left(cut);
        l.decode();
        EXPECT_EQ(l.buffer(), login.left(cut)) << "cut at " << cut;
        EXPECT_FALSE(l.record().LoggedIn);
        // The poll arrives together with the login's last bytes to prove that one tick takes one
        // frame. A decoder that ran on would empty the buffer and write more than the login reply.
        l.buffer() += login.mid(cut) + Console::statusPoll();
        l.decode();
        EXPECT_TRUE(l.record().LoggedIn) << "cut at " << cut;
        EXPECT_EQ(l.tables().LoginField1, kFieldOne);
        EXPECT_EQ(l.tables().LoginField2, kFieldTwo);
        EXPECT_EQ(l.written(), QList<QByteArray>{Console::loginReply()});
        // What follows the login waits for the next tick.
        EXPECT_EQ(l.buffer(), Console::statusPoll());
    }
}

// Readiness does not hold back a login: the console gets its reply at once. The fader move behind
// it is discarded, not kept, so it can't be applied later against a state that has changed.
TEST(LogitekDecoder, WhileTheSwitcherIsNotReadyALoginIsAnsweredAndTheRestDropped) {
    LogitekLink l;
    l.setReady(false);
    l.buffer() = Console::login() + Console::fader(1, 0xC3);
    l.decode();
    EXPECT_TRUE(l.record().LoggedIn);
    EXPECT_EQ(l.written(), QList<QByteArray>{Console::loginReply()});
    EXPECT_TRUE(l.buffer().isEmpty());

    // A login start of fewer than six bytes waits while ready, and goes
    // while not.
    l.buffer() = QByteArray::fromHex("BC0300");
    l.decode();
    EXPECT_TRUE(l.buffer().isEmpty());
    l.setReady(true);
    l.buffer() = QByteArray::fromHex("BC0300");
    l.decode();
    EXPECT_EQ(l.buffer(), QByteArray::fromHex("BC0300"));
}

// Logging out is not disconnecting. LoggedIn and InUse go false and the frames behind the logout
// are thrown away, but Counted and LogitekConnected stay as they were because the socket is still
// open. Only releasing the connection lowers the count.
TEST(LogitekDecoder, ALogoutEmptiesTheBufferAndALoginOnTheSameConnectionUsesItAgain) {
    LogitekLink l;
    l.feed(Console::login());
    l.buffer() = Console::logout() + Console::statusPoll() + Console::fader(1, 10);
    l.decode();
    EXPECT_TRUE(l.buffer().isEmpty());
    EXPECT_FALSE(l.record().LoggedIn);
    EXPECT_FALSE(l.record().InUse);
    EXPECT_TRUE(l.record().Counted);
    EXPECT_EQ(l.model.LogitekConnected, 1);

    // No new record is opened here, so the login itself has to set InUse again.
    l.feed(Console::login());
    EXPECT_TRUE(l.record().LoggedIn);
    EXPECT_TRUE(l.record().InUse);
}

TEST(LogitekDecoder, APollIsAnsweredNotReadyUntilTheSwitcherIsReadyAndThenWithTheSetUp) {
    LogitekLink l;
    l.feed(Console::login());
    l.ports.consoles.written.clear();
    l.setReady(false);
    // Two polls are queued so that the first tick can show both results: one not-ready reply with
    // no table built, and the second poll left for the next tick.
    l.buffer() = Console::statusPoll() + Console::statusPoll();
    l.decode();
    EXPECT_EQ(l.written(), QList<QByteArray>{Console::ready(false)});
    EXPECT_TRUE(l.tables().ChannelSource.empty());
    // The rest of the buffer stays after a poll.
    EXPECT_EQ(l.buffer(), Console::statusPoll());

    // Nothing new is put in the buffer. The poll left over from the tick before is the one that
    // now runs the set-up.
    l.setReady(true);
    l.decode();
    const QList<QByteArray> frames = l.written();
    // The names alone make 1792 frames: 10 channels times 128 sources is 1280, and 4 buses times
    // 128 destinations is 512. The ready reply must come after all of them.
    ASSERT_GT(frames.size(), 1792);
    EXPECT_EQ(frames.last(), Console::ready(true));
    // Channels are numbered from 1, so ten channels need eleven entries and index 0 is not a
    // channel.
    EXPECT_EQ(l.tables().ChannelSource.size(), 11u);
    EXPECT_TRUE(l.commands().isEmpty());
}

TEST(LogitekDecoder, TheSetUpListsTheNamesSetsTheFadersAndTakesOutputOnesSources) {
    LogitekLink l;
    CrosspointRecord& out1 = l.model.state.CrosspointMap[0];
    out1.SumCount = 12;  // only the first ten become channels
    // The switcher's state counts sources from 0 and the console from 1. Channel 1 comes from
    // entry 0, which holds source 20 and gain 1000, and so shows source 21. In general channel c
    // gets source 20 + c and gain 999 + c.
    for (int k = 0; k < 12; ++k) {
        out1.Source[static_cast<size_t>(k)] = static_cast<qint16>(20 + k);
        out1.SourceGain[static_cast<size_t>(k)] = static_cast<qint16>(1000 + k);
    }
    out1.OutputGain = 924;
    // The set-up is called directly, not through a poll, so no ready reply ends the list and the
    // frames can be compared exactly.
    l.record().LoggedIn = true;
    SendLogitekConsoleSetup(l.model, l.io, 1);
    const QList<QByteArray> f = l.written();

    // Names: ten channels of 128 sources, then buses 25, 26, 27, 33 of 128
    // destinations.
    ASSERT_GE(f.size(), 1792);
    // The length byte 0E counts what follows it: 6 bytes up to the 22 and 8 characters of name,
    // which is 14. The number after the channel or bus is two bytes, high byte first, and the next
    // byte is 01 for a source name and 00 for a destination name.
    EXPECT_EQ(f[0], QByteArray::fromHex("010300020EF501000101 22") + "Src 1   ");
    EXPECT_EQ(f[127], QByteArray::fromHex("010300020EF501008001 22") + "Src 128 ");
    EXPECT_EQ(f[1280], QByteArray::fromHex("010300020EF519000100 22") + "Dst 1   ");
    EXPECT_EQ(f[1791], QByteArray::fromHex("010300020EF521008000 22") + "Dst 128 ");

    QList<QByteArray> rest = f.mid(1792);
    QList<QByteArray> expected;
    for (int c = 1; c <= 10; ++c)
        expected << Console::fader(c, 0xC3) << Console::channelState(c, 0) << Console::channelOn(c, 1);
    for (int c = 1; c <= 10; ++c) expected << Console::inputAssign(c, 20 + c) << Console::channelOn(c, 0);
    expected << Console::inputAssign(25, 1) << Console::fader(25, 0xC3) << Console::inputAssign(26, 2)
             << Console::fader(26, 0xC3);
    // Then output 1's faders from the switcher's gains: bus 25, then the
    // channels of its sums.
    expected << Console::fader(25, 135);
    for (int c = 1; c <= 10; ++c) expected << Console::fader(c, RouterGainToLogitekFader(l.io.log, 999 + c));
    EXPECT_EQ(rest, expected);

    const LogitekTables& r = l.tables();
    EXPECT_EQ(r.ChannelCount, 10);
    EXPECT_EQ(r.ChannelSource[10], 30);
    // The last channelOn frame of each channel carries 0 while the table holds 1, so the frame's
    // argument can't be read as the table's value.
    EXPECT_EQ(r.ChannelOn[10], 1);
    EXPECT_EQ(r.ChannelFader[1], 1000);
    EXPECT_EQ(r.BusOutput25, 1);
    EXPECT_EQ(r.BusOutput26, 2);
    EXPECT_EQ(r.BusFader25, 924);
    // Bus 26 stands on output 2, so output 1's gain of 924 leaves it at the starting level: 1024,
    // sent as fader 0xC3.
    EXPECT_EQ(r.BusFader26, 1024);
}

TEST(LogitekDecoder, ASecondPollRebuildsTheTablesAndSendsTheSwitcherNothing) {
    LogitekLink l;
    l.model.state.CrosspointMap[0].SumCount = 1;
    l.model.state.CrosspointMap[0].Source[0] = 4;
    l.setUp();
    l.feed(Console::inputAssign(2, 9) + Console::channelState(1, 1) + Console::fader(1, 0));
    EXPECT_EQ(l.tables().ChannelSource[2], 9);
    // The recorded calls are cleared here so that the check at the end sees just what the second
    // poll caused, not the moves before it.
    l.ports.calls.clear();

    l.feed(Console::statusPoll());
    const LogitekTables& r = l.tables();
    // Source index 4 in the switcher's state is input 5 on the console. Channel 2's assignment of
    // 9 existed only in the tables, so the rebuild resets it to 0x3FFF, the value of a channel
    // without a source.
    EXPECT_EQ(r.ChannelSource[1], 5);
    EXPECT_EQ(r.ChannelSource[2], 0x3FFF);
    EXPECT_EQ(r.ChannelState[1], 0);
    EXPECT_EQ(r.ChannelOn[1], 1);
    EXPECT_TRUE(l.commands().isEmpty());
}

TEST(LogitekDecoder, AShortNameTableEndsTheSetUpButThePollIsStillAnsweredReady) {
    LogitekLink l;
    l.model.state.DestinationLabelsByNumber.resize(40);
    l.feed(Console::login());
    l.ports.consoles.written.clear();
    l.feed(Console::statusPoll());
    const QList<QByteArray> f = l.written();
    // All 1280 source names go out, then 40 destination names for bus 25. The 41st is out of range
    // and ends the set-up, so the one frame left is the ready reply.
    EXPECT_EQ(f.size(), 1280 + 40 + 1);
    EXPECT_EQ(f.last(), Console::ready(true));
    EXPECT_TRUE(l.errorLog().contains(QLatin1String("Error Setting Up Console: Error # 9 - Subscript out of range")));
}

// What one decode tick leaves of a buffer, frame rule by frame rule.
TEST(LogitekDecoder, EachTickTakesOneUnitOffTheFrontByTheFrameRule) {
    const QByteArray fader = Console::fader(1, 0xC3);
    struct Row {
        const char* name;
        QByteArray buffer;
        QByteArray left;
    };
    QByteArray longLength = fader;
    // With a length byte of 6 the decoder waits for 5 + 6 = 11 bytes, yet it then removes only the
    // fader command's 8. Three stray bytes complete the frame and are left over; with two, all 10
    // bytes stay.
    longLength[4] = 0x06;  // says 6, the command's size is 8
    const std::vector<Row> rows = {
        {"a stray byte goes alone", "\x55" + fader, fader},
        {"a bad header loses its first byte", QByteArray::fromHex("0104000203AD0BC3") + fader,
         QByteArray::fromHex("04000203AD0BC3") + fader},
        {"an unknown command empties the buffer", Console::engine(0x99, {1, 2}) + fader, QByteArray()},
        {"a long length byte waits, then only the command's size goes", longLength + QByteArray(3, '\x55'),
         QByteArray(3, '\x55')},
        {"a long length byte's frame waits whole", longLength + QByteArray(2, '\x55'),
         longLength + QByteArray(2, '\x55')},
        {"a frame without its command byte waits", QByteArray::fromHex("0103000200"),
         QByteArray::fromHex("0103000200")},
        {"fewer than five bytes wait", QByteArray::fromHex("01030002"), QByteArray::fromHex("01030002")},
        {"a frame shorter than its command's size waits", fader.left(7), fader.left(7)},
    };
    for (const Row& row : rows) {
        LogitekLink l;
        l.setUp();
        l.buffer() = row.buffer;
        l.decode();
        EXPECT_EQ(hex(l.buffer()), hex(row.left)) << row.name;
        // Resynchronising is silent: none of these rows may write a Logitek error line.
        EXPECT_FALSE(l.errorLog().contains(QLatin1String("Logitek"))) << row.name;
    }
}

TEST(LogitekDecoder, AnotherLoginFamilyFrameIsDroppedWholeWithAnErrorLine) {
    LogitekLink l;
    // The length byte 03 makes this frame 5 + 3 = 8 bytes. The first six are not enough to drop
    // it, and once it is whole the login behind it must survive untouched.
    const QByteArray other = QByteArray::fromHex("BC0300020355AABB");
    l.buffer() = other.left(6);
    l.decode();
    EXPECT_EQ(l.buffer(), other.left(6)) << "waits for its length";
    l.buffer() += other.mid(6) + Console::login();
    l.decode();
    EXPECT_EQ(l.buffer(), Console::login());
    EXPECT_TRUE(l.ports.log.errors.contains(QStringLiteral("Logitek Error | Error Decoding Logitek")));
    l.decode();
    EXPECT_TRUE(l.record().LoggedIn);

    // A start that is no frame at all goes byte by byte.
    l.buffer() = QByteArray::fromHex("BC0300990000") + Console::statusPoll();
    l.decode();
    EXPECT_EQ(l.buffer(), QByteArray::fromHex("0300990000") + Console::statusPoll());
}

TEST(LogitekDecoder, APollWithBadDataIsDroppedUnansweredWithAnErrorLine) {
    LogitekLink l;
    l.feed(Console::login());
    l.ports.consoles.written.clear();
    l.buffer() = QByteArray::fromHex("0103000203F00107") + Console::statusPoll();
    // Not ready keeps the answer to the good poll down to a single frame. It also shows that a bad
    // poll, like a good one, leaves the rest of the buffer in place.
    l.setReady(false);
    l.decode();
    EXPECT_TRUE(l.written().isEmpty());
    EXPECT_EQ(l.buffer(), Console::statusPoll());
    EXPECT_TRUE(l.ports.log.errors.contains(QStringLiteral("Logitek Error | Error Decoding Logitek")));
    l.decode();
    EXPECT_EQ(l.written(), QList<QByteArray>{Console::ready(false)});
}

TEST(LogitekDecoder, FramesOfAConsoleNotLoggedInAreTakenOffWithoutEffect) {
    LogitekLink l;
    l.setUp();
    l.record().LoggedIn = false;
    // Channel 1 is given a source and switched on so that the fader move has something to act on.
    // The login flag is then what stops it.
    l.tables().ChannelOn[1] = 1;
    l.tables().ChannelSource[1] = 3;
    l.feed(Console::fader(1, 0xC3) + Console::statusPoll() + Console::inputAssign(2, 7));
    EXPECT_TRUE(l.buffer().isEmpty());
    EXPECT_TRUE(l.written().isEmpty());
    EXPECT_TRUE(l.commands().isEmpty());
    EXPECT_EQ(l.tables().ChannelSource[2], 0x3FFF);
}

TEST(LogitekDecoder, AHandledFrameRunsWhileNotReadyAndTheRestIsDropped) {
    LogitekLink l;
    l.setUp();
    l.tables().ChannelOn[1] = 1;
    l.tables().ChannelSource[1] = 12;
    l.tables().ChannelState[1] = 1;
    l.setReady(false);
    l.buffer() = Console::fader(1, 0xC3) + Console::fader(1, 0);
    l.decode();
    // Console source 12 is index 11 at the switcher, and fader 0xC3 is unity gain, 1024.
    // ChannelState 1 makes the channel single, so there is one gain and not a pair. The second
    // fader move is dropped because the switcher is not ready.
    EXPECT_EQ(l.commands(), QStringList{QStringLiteral("gain 10 1024 0 11 16383")});
    EXPECT_TRUE(l.buffer().isEmpty());
}

TEST(LogitekDecoder, AFloodIsClearedAtTheBufferLimitWithAnErrorLine) {
    LogitekLink l;
    // A tick takes one stray byte. From two over the limit that would still leave one too many, so
    // everything is cleared; from one over it leaves exactly the limit, which is allowed.
    l.buffer() = QByteArray(kLogitekBufferLimit + 2, '\x55');
    l.decode();
    EXPECT_TRUE(l.buffer().isEmpty());
    EXPECT_TRUE(l.errorLog().contains(QLatin1String("Logitek Buffer cleared - IP 10.0.0.7")));

    // Up to the limit it is worked off byte by byte.
    l.buffer() = QByteArray(kLogitekBufferLimit + 1, '\x55');
    l.decode();
    EXPECT_EQ(l.buffer().size(), kLogitekBufferLimit);
}

TEST(LogitekDecoder, ABurstOfWholeFramesBeyondTheLimitIsWorkedOffFrameByFrame) {
    LogitekLink l;
    l.setUp();
    l.tables().ChannelOn[1] = 1;
    l.tables().ChannelSource[1] = 12;
    l.tables().ChannelState[1] = 1;
    const QByteArray pair = Console::fader(1, 0xC3) + Console::fader(1, 0);
    // Rounding down loses less than one pair, so 100 extra pairs always put the buffer well over
    // the limit. Size alone must not clear it while whole frames stand at the front.
    const int pairs = static_cast<int>(kLogitekBufferLimit / pair.size()) + 100;
    l.buffer() = pair.repeated(pairs);
    // One frame goes per tick, so 2 * pairs ticks are just enough, and the bound ends the loop if
    // the decoder gets stuck.
    for (int k = 0; k < 2 * pairs && !l.buffer().isEmpty(); ++k) l.decode();
    EXPECT_TRUE(l.buffer().isEmpty());
    EXPECT_EQ(l.commands().size(), 2 * pairs) << "every fader move went to the switcher";
    EXPECT_FALSE(l.errorLog().contains(QLatin1String("Buffer cleared")));
}

TEST(LogitekDecoder, ReleasingTwiceNeverTakesTheCountBelowZeroAndKeepsTheTables) {
    LogitekLink l;
    l.setUp();
    l.tables().ChannelSource[4] = 44;
    DisconnectLogitekConsole(l.model, l.io, 1);
    // The fixture starts with one connection counted. The first release brings the count to 0 and
    // the second must find nothing left to count off.
    DisconnectLogitekConsole(l.model, l.io, 1);
    EXPECT_EQ(l.model.LogitekConnected, 0);
    EXPECT_FALSE(l.record().InUse);
    EXPECT_FALSE(l.record().LoggedIn);
    EXPECT_TRUE(l.record().PeerAddress.isEmpty());
    EXPECT_EQ(l.tables().ChannelSource[4], 44);
}

}  // namespace
