// First contact with a Tolvex switcher over a real loopback TCP link: the
// server's switcher link, decode timers and poll cycle against the fake
// switcher, from "nothing heard yet" to a complete state picture, and back
// to first contact when the link is lost or dropped.
//
// The poll cycle is driven tick by tick (tmrPoll_Timer called directly) with
// the event loop turned between ticks; the wait after each second only
// guards against a hang.
//
// Two switchers are played. The whole one answers every code of the request
// for everything (request words 1 and 2, and the codes of words 4 and 5 that
// follow as advanced requests) with the tables of a small system. The
// minimal one answers polls, its version report (one card that is not the
// frame controller, so the version stays unknown) and the crosspoint map,
// source, destination and console names; for it the request for everything
// is narrowed to those kinds plus three kinds a switcher may leave unanswered
// (LVDS map, transition controls, automation events), which it does not
// answer: they are re-sent once by the countdown and then given up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <bit>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/switcher_link.h"
#include "server/switcher_link_writer.h"
#include "platform/tcp_socket.h"
#include "storage/settings.h"
#include "support/error_lines.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "support/family_link_server.h"
#include "support/parts_in_context.h"
#include "support/program_on_loopback.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

constexpr int kChannels = 8;
constexpr int kLabelLength = 8;

const QStringList kSourceNames = {"MIC 1", "MIC 2", "CD 1", "CD 2", "SAT A", "SAT B", "PHONE", "TONE"};
const QStringList kDestinationNames = {"PGM L", "PGM R", "AUD L", "AUD R", "REC 1", "REC 2", "CUE", "MON"};
const QStringList kConsoleNames = {"STUDIO A", "STUDIO B"};

// The source each output is switched to (one source per output, unity gain).
int SourceOf(int output) { return (output * 3 + 1) % kChannels; }

QByteArray NamedAlphaFrame(int type, const QStringList& names) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(kLabelLength).u14(static_cast<int>(names.size())).u14(0);
    for (int j = 0; j < names.size(); ++j)
        b.raw(names[j].leftJustified(kLabelLength, QLatin1Char(' ')).toLatin1()).u14(names.size() - 1 - j);
    return b.finish();
}

// Format 4: per output an entry count, a priority level, then source and gain.
QByteArray CrosspointMapFrame() {
    FrameBuilder b(0xF6);
    b.u7(4).u14(kChannels).u14(0);
    for (int o = 0; o < kChannels; ++o) b.u14(1).u7(0).u14(SourceOf(o)).u14(1024);
    return b.finish();
}

// One frame with one card that is not the frame controller: the switcher's
// version stays unknown, so the version-gated request codes stay held back.
QByteArray VersionFrame() {
    FrameBuilder b(0xE5);
    b.u7(0).u7(1).u7(0);                       // sub-type, one frame, local frame 0
    b.u14(1000).u7(1).u7(0);                   // frame type, one slot from 0
    b.u14(3000).u7(3).raw("CPU").u7(0).u7(0);  // card type and text, no versions
    b.u7(0).u7(0);                             // no ports
    return b.finish();
}

const quint32 kWord1 =
    RequestWordFor(1, {reqCrosspointMap, reqInputAlphas, reqOutputAlphas, reqLVDSMap, reqTransitionControls});
const quint32 kWord2 = RequestWordFor(2, {reqConsoleAlphas, reqAutomationEvents});
// What the fake leaves unanswered in words 1 and 2.
const quint32 kUnanswered1 = RequestWordFor(1, {reqLVDSMap, reqTransitionControls});
const quint32 kUnanswered2 = RequestWordFor(2, {reqAutomationEvents});

const QByteArray kFullRequest = BuildTolvexInfoRequest(1, 0, 0, kRequestParameterNone, 0);
const QByteArray kPoll(1, '\xF5');

// One letter per unit the switcher received: R request for everything,
// I other information request, A advanced request, P poll, ? anything else.
std::string Summary(const QList<QByteArray>& units, qsizetype from = 0) {
    std::string out;
    for (qsizetype i = from; i < units.size(); ++i) {
        const QByteArray& u = units[i];
        if (u == kFullRequest)
            out += 'R';
        else if (u == kPoll)
            out += 'P';
        else if (u.startsWith('\xF2'))
            out += 'I';
        else if (u.startsWith('\xCD'))
            out += 'A';
        else
            out += '?';
    }
    return out;
}

enum class Switcher { Minimal, Whole };

// A server with a TCP switcher link to the fake, on the Tolvex set-up.
struct Server {
    FakeTolvexSwitcher sw;
    RecordedLog lines;
    TestContext t{&lines.log};
    ServerContext& ctx = t.ctx;
    InContext<SwitcherLink> link{ctx};
    InContext<DecodeTimers> timers{ctx};
    InContext<PollCycle> poll{ctx};

    explicit Server(Switcher kind = Switcher::Minimal, const FakeTolvexSystem& system = {}) {
        ctx.model.settings.SwitcherType = swTolvex;
        ctx.BindFamily();
        ctx.model.settings.SwitcherLinkIsIP = 1;
        ctx.model.settings.SwitcherIPAddress = QStringLiteral("127.0.0.1");
        ctx.model.settings.SwitcherIPPort = sw.port();
        InitTolvexTables(ctx.model);  // every word of the Tolvex request outstanding
        if (kind == Switcher::Whole) {
            ScriptFullState(sw, system);
            return;
        }
        RequestMasks& m = ctx.model.requests;
        m.AllRequestMask.word(1) = kWord1;
        m.AllRequestMask.word(2) = kWord2;
        m.InfoRequestMask.word(1) = kWord1;
        m.InfoRequestMask.word(2) = kWord2;

        sw.setTable(reqVersion, {VersionFrame()});
        sw.setTable(reqCrosspointMap, {CrosspointMapFrame()});
        sw.setTable(reqInputAlphas, {NamedAlphaFrame(10, kSourceNames)});
        sw.setTable(reqOutputAlphas, {NamedAlphaFrame(20, kDestinationNames)});
        sw.setTable(reqConsoleAlphas, {NamedAlphaFrame(70, kConsoleNames)});
    }

    // Turns the loop until the switcher buffer is empty and its decode timer
    // idle, several rounds in a row (answers on the way arrive meanwhile).
    void settle() { SettleSwitcherDecode(ctx.model, timers); }
    void tick() {
        poll.tmrPoll_Timer();
        QCoreApplication::processEvents();
    }
    // One second (four ticks), the loop turned after each.
    void second() {
        for (int i = 0; i < 4; ++i) tick();
        settle();
    }
    // The poll of the last switcher phase was answered and its answer read
    // (the watchdog counted it, the poll answer set the count back to 0).
    bool awaitPollAnswer() {
        const bool ok = sw.waitFor([&] { return ctx.model.SwitcherLinkFlags[2] == 0; }, 3000);
        settle();
        return ok;
    }
    // Seconds of answered polls until the outstanding words 1 and 2 are empty
    // (at most limit).
    int secondsUntilNothingOutstanding(int limit) {
        int n = 0;
        while ((ctx.model.requests.InfoRequestMask.word(1) | ctx.model.requests.InfoRequestMask.word(2)) != 0 &&
               n < limit) {
            second();
            awaitPollAnswer();
            ++n;
        }
        return n;
    }
    // Everything the switcher received, once it makes up `expected` (small
    // writes may reach the peer late; the order is the order sent).
    std::string sent(const std::string& expected) {
        sw.waitFor([&] { return Summary(sw.received()).size() >= expected.size(); }, 3000);
        return Summary(sw.received());
    }
    // Connects on the first tick of a fresh cycle (PollPhase 0 -> 1).
    bool connect() {
        if (!sw.waitFor([&] { return ctx.model.SwitcherTcpConnected && sw.connected(); }, 5000)) return false;
        return true;
    }
    // What the link, decode timers and poll cycle logged (with the socket
    // errors of the link).
    QString eventLog() const { return EventLines(lines.log); }
    QString errorLog() const { return ErrorLog(lines.log); }
};

// Drives a fresh server through its first second: the first tick connects
// (the reconnect countdown starts at 0) and the connection asks for
// everything; the answers are read before the switcher phase, which polls.
void FirstSecond(Server& s) {
    s.tick();
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(s.sw.waitFor([&] { return s.ctx.model.requests.InfoRequestMask.word(1) == kUnanswered1; }, 3000));
    s.settle();
    for (int i = 0; i < 3; ++i) s.tick();
    s.settle();
}

// From nothing heard to a complete state picture.
void ReachCompleteState(Server& s) {
    FirstSecond(s);
    s.secondsUntilNothingOutstanding(2 * s.ctx.model.state.PollRetryLimit);
    s.second();
    s.awaitPollAnswer();
    ASSERT_TRUE(s.ctx.model.SwitcherDataReady);
}

int CountOf(const QString& text, const QString& what) { return static_cast<int>(text.count(what)); }

}  // namespace

TEST(TolvexFirstContact, FromNothingHeardToACompleteStatePicture) {
    Server s;
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    FirstSecond(s);
    // A request for everything (words 4 and 5 as an advanced one) was
    // answered: the link counts as up. The switcher then answered the poll
    // with nothing more of its answer: at the next switcher tick, what it
    // left unanswered is asked again, and given up.
    EXPECT_EQ(s.sent("RAP"), "RAP");
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1) << "an alpha table marks the link up";
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer());
    EXPECT_EQ(s.sent("RAPIP"), "RAPIP");
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0u);
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(2), 0u);
    EXPECT_FALSE(s.ctx.model.SwitcherDataReady) << "completeness is judged at the next switcher phase";
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer()) << "every poll was answered";
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(s.sent("RAPIPP"), "RAPIPP");

    // The re-sent request named exactly what was outstanding.
    const QList<QByteArray>& got = s.sw.received();
    ASSERT_GT(got.size(), 3);
    EXPECT_EQ(hex(got[3]), hex(BuildTolvexInfoRequest(kUnanswered1, kUnanswered2, 0, kRequestParameterNone, 0)));

    // The state picture holds what the switcher reported.
    const StatePicture& st = s.ctx.model.state;
    ASSERT_EQ(st.InputCount, kChannels);
    ASSERT_EQ(st.OutputCount, kChannels);
    ASSERT_GE(st.CrosspointMap.size(), static_cast<size_t>(kChannels));
    for (int o = 0; o < kChannels; ++o) {
        SCOPED_TRACE(o);
        const CrosspointRecord& r = st.CrosspointMap[static_cast<size_t>(o)];
        EXPECT_EQ(r.SumCount, 1);
        EXPECT_EQ(r.Source[0], SourceOf(o));
        EXPECT_EQ(r.SourceGain[0], 1024);
        EXPECT_EQ(st.SourceLabels[static_cast<size_t>(o)].trimmed(), kSourceNames[o]);
        EXPECT_EQ(st.DestinationLabels[static_cast<size_t>(o)].trimmed(), kDestinationNames[o]);
    }
    ASSERT_GE(st.ConsoleLabels.size(), 2u);
    EXPECT_EQ(st.ConsoleLabels[0].trimmed(), kConsoleNames[0]);
    EXPECT_EQ(st.ConsoleLabels[1].trimmed(), kConsoleNames[1]);

    // Link flags and lines.
    EXPECT_TRUE(s.ctx.model.SwitcherTcpConnected);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[2], 0);
    const QString events = s.eventLog();
    EXPECT_EQ(CountOf(events, QStringLiteral("Switcher IP Connection")), 1) << events.toStdString();
    EXPECT_EQ(CountOf(events, QStringLiteral("Switcher Connection")), 1) << events.toStdString();
    // Every frame the switcher sent was decoded without a fault.
    const QString errors = s.errorLog();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_EQ(st.FrameTable[0].Slot[0].VersionText, QStringLiteral("CPU"));
    EXPECT_TRUE(st.FrameTable[0].VersionText.isEmpty());

    // What the switcher was asked for, in order: everything, word 4 as an
    // advanced request (the silence-detect kinds wait for a known version),
    // then the re-send of the unanswered kinds of words 1 and 2 (word 4
    // waits for the countdown: it does not keep the state from being whole).
    const QList<int> word4 = {101, 102, 103, 104, 105, 106};
    QList<int> asked = {0};
    asked += word4;
    asked += QList<int>{reqLVDSMap, reqTransitionControls, reqAutomationEvents};
    EXPECT_EQ(s.sw.requestedCodes(), asked);
    QString why;
    EXPECT_TRUE(s.sw.verify(&why)) << why.toStdString();
}

TEST(TolvexFirstContact, EveryCodeOfTheWholeRequestIsAnsweredAndEveryWordCleared) {
    // Forty channels: the inhibit map comes in two pages.
    const FakeTolvexSystem system = FakeTolvexSystemOf(40);
    Server s(Switcher::Whole, system);
    const RequestMasks& m = s.ctx.model.requests;
    ASSERT_EQ(m.InfoRequestMask.word(1), kTolvexRequestWord1);
    ASSERT_EQ(m.InfoRequestMask.word(2), kTolvexRequestWord2);
    ASSERT_EQ(std::popcount(kTolvexRequestWord1) + std::popcount(kTolvexRequestWord2), 45);

    // The first second: connected, everything asked for, and the answers to
    // the request for everything leave nothing of words 1 and 2 outstanding,
    // before any re-send could give a code up.
    s.tick();
    ASSERT_TRUE(s.connect());
    for (int i = 0; i < 3; ++i) s.tick();
    ASSERT_TRUE(s.sw.waitFor([&] { return (m.InfoRequestMask.word(1) | m.InfoRequestMask.word(2)) == 0; }, 10000))
        << std::hex << "word 1 " << m.InfoRequestMask.word(1) << ", word 2 " << m.InfoRequestMask.word(2);
    s.settle();
    EXPECT_EQ(m.InfoRequestMask.word(3), 0u);
    // Of words 4 and 5 only what waits for the switcher's version is left.
    EXPECT_EQ(m.InfoRequestMask.word(4), RequestWordFor(4, {reqSilenceDetectConfig, reqSilenceDetectStatus}));
    EXPECT_EQ(m.InfoRequestMask.word(5), kTolvexRequestWord5);

    // Complete by the next switcher phase at the latest; the clients' gate
    // (link up and state complete) is open.
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer());
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);

    // The version known, the countdown asks for the rest of words 4 and 5,
    // and their answers clear them: nothing is outstanding in any word.
    const int limit = s.ctx.model.state.PollRetryLimit;
    int seconds = 0;
    while (!NothingOutstanding(m) && seconds < 2 * limit) {
        s.second();
        s.awaitPollAnswer();
        ++seconds;
    }
    EXPECT_TRUE(NothingOutstanding(m)) << std::hex << m.InfoRequestMask.word(4) << " " << m.InfoRequestMask.word(5);
    EXPECT_LE(seconds, limit);
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    QList<int> asked = {0, 101, 102, 103, 104, 105, 106, 90, 91, 200, 202, 205, 210};
    EXPECT_EQ(s.sw.requestedCodes(), asked);

    // What the tables said is in the state picture.
    const StatePicture& st = s.ctx.model.state;
    ASSERT_EQ(st.InputCount, system.channels);
    ASSERT_EQ(st.OutputCount, system.channels);
    EXPECT_EQ(st.OptoCount, system.optos);
    EXPECT_EQ(st.RelayCount, system.relays);
    EXPECT_EQ(st.FrameTable[0].VersionText, QString::fromLatin1(system.version));
    for (int o : {0, 1, 31, 32, system.channels - 1}) {
        SCOPED_TRACE(o);
        EXPECT_EQ(st.CrosspointMap[static_cast<size_t>(o)].Source[0], system.sourceOf(o));
        EXPECT_EQ(st.SourceLabels[static_cast<size_t>(o)], QString::fromLatin1(FakeTolvexLabel("Src ", o)));
        EXPECT_EQ(st.DestinationLabels[static_cast<size_t>(o)], QString::fromLatin1(FakeTolvexLabel("Dst ", o)));
        EXPECT_TRUE(st.InhibitMaps.IsInhibited(o, o));
        EXPECT_FALSE(st.InhibitMaps.IsInhibited(o, (o + 1) % system.channels));
    }

    // Every frame was decoded without a fault, every poll answered, nothing
    // unexpected reached the switcher.
    const QString errors = s.errorLog();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    QString why;
    EXPECT_TRUE(s.sw.verify(&why)) << why.toStdString();
}

TEST(TolvexFirstContact, TheRequestGoesOutOnConnectAndTheLastTableCompletesTheState) {
    Server s(Switcher::Whole, FakeTolvexSystemOf(40));
    // The first tick connects; no switcher phase runs after it.
    s.tick();
    ASSERT_TRUE(s.connect());
    ASSERT_EQ(s.poll.PollPhase, 1);
    EXPECT_TRUE(s.sw.waitFor([&] { return s.ctx.model.SwitcherDataReady; }, 10000))
        << "asked for everything at once, complete with the last table: " << Summary(s.sw.received());
    EXPECT_EQ(s.poll.PollPhase, 1);
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1) | s.ctx.model.requests.InfoRequestMask.word(2), 0u);
    EXPECT_EQ(s.sent("RA"), "RA");

    // The alternation goes on with a poll, and nothing is asked twice.
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer());
    EXPECT_EQ(s.sent("RAP"), "RAP");
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    QString why;
    EXPECT_TRUE(s.sw.verify(&why)) << why.toStdString();
}

// The whole program, its poll timer stopped before its first tick: the
// connection made at start asks for everything, and a router-control client
// polling on the client port is answered 0xF4 once the last table is in.
TEST(TolvexFirstContact, WithoutAPollTickAPollingClientIsAnsweredOnceTheLastTableIsIn) {
    ProgramOnLoopback program;
    program.extraSettings[QStringLiteral("Emergency Mode")] = QStringLiteral("No");
    program.stopPollTimer = true;
    ScriptFullState(program.switcher, FakeTolvexSystemOf(40));
    ASSERT_TRUE(program.start());
    LoggedInClient client = program.loginRouterControl();

    // One poll at a time; the answer is 0xF1 (not ready) or 0xF4.
    const auto pollOnce = [&] {
        const qsizetype from = client.mark();
        client.peer->send(QByteArray(1, '\xF5'));
        char answer = 0;
        PumpUntil([&] {
            client.peer->readAvailable();
            const QByteArray got = client.peer->received().mid(from);
            if (got.contains('\xF4'))
                answer = '\xF4';
            else if (got.contains('\xF1'))
                answer = '\xF1';
            return answer != 0;
        });
        return answer;
    };
    int polls = 0;
    char answer = 0;
    while (answer != '\xF4' && polls < 5000) {
        answer = pollOnce();
        ASSERT_NE(answer, 0) << "a poll went unanswered";
        ++polls;
    }
    EXPECT_EQ(answer, '\xF4');
    EXPECT_TRUE(program.ctx.model.SwitcherDataReady);
    EXPECT_EQ(program.ctx.model.requests.InfoRequestMask.word(1) | program.ctx.model.requests.InfoRequestMask.word(2),
              0u);
    ASSERT_NE(program.ctx.pollCycle, nullptr);
    EXPECT_EQ(program.ctx.pollCycle->PollPhase, 0) << "no tick ran";
    EXPECT_EQ(program.switcher.requestedCodes(), (QList<int>{0, 101, 102, 103, 104, 105, 106}));
    program.stop();
}

TEST(TolvexFirstContact, UnansweredPollsLoseTheLinkAndFirstContactResumes) {
    Server s;
    ReachCompleteState(s);

    // The switcher stops answering polls: the watchdog counts each missed
    // one and declares the link lost once the count passes the limit.
    s.sw.setAnswerPolls(false);
    const int limit = s.ctx.model.state.PollRetryLimit;
    int seconds = 0;
    while (s.ctx.model.SwitcherLinkFlags[0] == 1 && seconds < 3 * limit) {
        s.second();
        ++seconds;
    }
    EXPECT_EQ(seconds, limit + 1);
    EXPECT_EQ(CountOf(s.eventLog(), QStringLiteral("Switcher Connection Lost")), 1);
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData) << "back to first contact";
    EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
    EXPECT_FALSE(s.ctx.model.SwitcherTcpConnected) << "the connection is closed and made again by the countdown";
    EXPECT_EQ(CountOf(s.eventLog(), QStringLiteral("Switcher IP Disconnected")), 1);
    ASSERT_TRUE(s.sw.waitFor([&] { return !s.sw.connected(); }));
    const qsizetype beforeReconnect = s.sw.received().size();

    // The countdown reconnects within its period.
    s.sw.setAnswerPolls(true);
    int ticks = 0;
    while (!s.ctx.model.SwitcherTcpConnected && ticks < 2 * kReconnectCountdownTicks) {
        s.tick();
        ++ticks;
    }
    ASSERT_TRUE(s.connect());
    EXPECT_LE(ticks, kReconnectCountdownTicks + 1);

    // First contact: whatever the alternation starts with on the new
    // connection, a request for everything follows within two seconds and
    // its answers bring the state back.
    for (int i = 0; i < 3; ++i) {
        s.second();
        s.settle();
    }
    ASSERT_TRUE(s.sw.waitFor(
        [&] {
            return (s.ctx.model.requests.InfoRequestMask.word(1) & ~kUnanswered1) == 0 &&
                   !s.ctx.model.AwaitingSwitcherData;
        },
        3000))
        << Summary(s.sw.received(), beforeReconnect);
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1) << "the answers mark the link up again";
    EXPECT_NE(Summary(s.sw.received(), beforeReconnect).find("RA"), std::string::npos);
    EXPECT_EQ(s.ctx.model.state.DestinationLabels[0].trimmed(), kDestinationNames[0]);
    s.secondsUntilNothingOutstanding(2 * limit);
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer());
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);

    // Only the unanswered polls are unplanned traffic; nothing sent while the
    // link was down made an error line: the error log holds the outage and
    // its end, one line each.
    QString why;
    s.sw.verify(&why);
    for (const QString& problem : why.split(QStringLiteral("; "), Qt::SkipEmptyParts))
        EXPECT_EQ(problem, QStringLiteral("unexpected: F5"));
    const QString switcher = QStringLiteral("Connection Error | Switcher 127.0.0.1 port ") +
                             QString::number(s.ctx.model.settings.SwitcherIPPort);
    EXPECT_EQ(s.errorLog(), switcher + QStringLiteral(" has not answered for ") + QString::number(limit + 1) +
                                QStringLiteral(" s\n") + switcher + QStringLiteral(" answers again"));
}

TEST(TolvexFirstContact, ADroppedConnectionIsMadeAgainAndEverythingAskedAgain) {
    Server s;
    ReachCompleteState(s);
    const qsizetype before = s.sw.received().size();
    const auto fullRequests = [&] { return s.sw.requestedCodes().count(0); };
    const qsizetype fullBefore = fullRequests();

    s.sw.dropConnection();
    ASSERT_TRUE(s.sw.waitFor([&] { return !s.ctx.model.SwitcherTcpConnected; }));
    EXPECT_TRUE(s.ctx.model.SwitcherReconnected);
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(s.ctx.model.ReconnectCountdown, 0);
    EXPECT_EQ(CountOf(s.eventLog(), QStringLiteral("Switcher IP Disconnect")), 1) << s.eventLog().toStdString();

    // The next tick connects, and the one extra request for everything after
    // a reconnection goes out on the new connection at once; the first-contact
    // alternation goes on with polls.
    s.tick();
    ASSERT_TRUE(s.connect());
    for (int i = 0; i < 3; ++i) {
        s.second();
        s.awaitPollAnswer();
    }
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_FALSE(s.ctx.model.SwitcherReconnected);
    EXPECT_EQ(fullRequests(), fullBefore + 1);
    ASSERT_TRUE(s.sw.waitFor([&] { return s.sw.received().size() >= before + 3; }));
    EXPECT_EQ(Summary(s.sw.received(), before).substr(0, 3), "RAP");

    // And the state completes again once the rest was asked again and given up.
    s.secondsUntilNothingOutstanding(2 * s.ctx.model.state.PollRetryLimit);
    s.second();
    EXPECT_TRUE(s.awaitPollAnswer());
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[3].Source[0], SourceOf(3));
    EXPECT_EQ(CountOf(s.eventLog(), QStringLiteral("Switcher IP Connection")), 2);
    QString why;
    EXPECT_TRUE(s.sw.verify(&why)) << why.toStdString();
}

namespace {

// Counts the bytes the server hands the serial port.
struct CountingSerial : SwitcherLinkWriter {
    explicit CountingSerial(SwitcherLinkWriter* link) : link(link) {}
    SwitcherLinkWriter* link;
    qint64 bytes = 0;
    TcpSocket* switcherSocket() override { return link->switcherSocket(); }
    bool serialPortOpen() const override { return link->serialPortOpen(); }
    void serialOutput(const QByteArray& data) override {
        bytes += data.size();
        link->serialOutput(data);
    }
};

}  // namespace

// A switcher switched on after its link was made (a converter that takes the
// connection while the switcher behind it is off, a serial line to a
// switcher still off): what first contact asks meanwhile is lost. Whether
// the first thing it hears is a poll or the request for everything, it is
// asked for its state once, and a polling client is answered "ready" once
// that state is in, without waiting for another poll tick.
TEST(TolvexFirstContact, ASwitcherSwitchedOnAfterItsLinkWasMadeIsAskedForItsStateAtItsFirstAnswer) {
    using LateServer = FamilyLinkServer<FakeTolvexSwitcher>;
    using Line = LateServer::Line;
    struct Case {
        const char* name;
        Line line;
        int silentSeconds;
        bool pollFirst;  // what it hears first: a poll, or the request for everything
        int channels;
    };
    const Case cases[] = {
        {"TCP, silent 15 s, a poll heard first", Line::Tcp, 15, true, 40},
        {"TCP, silent 40 s, the request heard first", Line::Tcp, 40, false, 40},
        {"serial, silent 70 s, a poll heard first", Line::Serial, 70, true, 40},
        {"serial, silent 15 s, the request heard first", Line::Serial, 15, false, 40},
        {"TCP, 8,196 channels, silent 150 s, a poll heard first", Line::Tcp, 150, true, 8196},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateServer s(swTolvex, 7, c.line, false);
        if (c.line == Line::Serial && !s.serialReady) continue;  // socat is needed for the serial link
        CountingSerial serial(s.ctx.switcherLinkWriter);
        s.ctx.switcherLinkWriter = &serial;
        s.sw.setSwitchedOn(false);
        ScriptFullState(s.sw, FakeTolvexSystemOf(c.channels));
        if (c.line == Line::Serial) {
            ASSERT_TRUE(s.openSerial());
        }
        ASSERT_TRUE(s.connectAndAsk());
        auto client = s.client(ctKVT);
        for (int i = 0; i < c.silentSeconds; ++i) s.second();
        ASSERT_TRUE(s.ctx.model.AwaitingSwitcherData);
        EXPECT_EQ(client->pollAnswer(), '\xF1');
        // Everything sent while it was off has reached it (and is lost).
        const qint64 sent = c.line == Line::Tcp ? s.link.wscktSwitcher().bytesSent() : serial.bytes;
        ASSERT_TRUE(s.sw.waitFor([&] { return s.sw.bytesRead() == sent; }));

        // Switched on just before the switcher phase's next turn.
        s.sw.setSwitchedOn(true);
        s.ctx.firstContact.FirstContactToggle = c.pollFirst;
        s.second();
        EXPECT_TRUE(s.sw.waitFor([&] { return s.ctx.model.SwitcherDataReady; }, 120000))
            << "asked: " << Summary(s.sw.received());
        EXPECT_EQ(client->pollAnswer(), '\xF4');
        EXPECT_EQ(s.ctx.model.state.OutputCount, c.channels);
        EXPECT_EQ(s.sw.requestedCodes().count(0), 1) << "asked once: " << Summary(s.sw.received());
        EXPECT_EQ(s.sw.received().value(0), c.pollFirst ? kPoll : kFullRequest);
        EXPECT_EQ(CountOf(s.eventLog(), QStringLiteral("Switcher Connection")), 1);
    }
}
