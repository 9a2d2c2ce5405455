// The poll cycle driven tick by tick: what goes to the switcher second by
// second (a recording serial link), the link watchdog with each family's
// limit, completeness, re-sends and give-ups, the version gate, the module
// upgrade, and on real loopback clients the keep-alives, the idle time-out
// and the replay of pending requests with the event loop turning inside it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "model/family/switcher_decoding.h"
#include "server/connections.h"
#include "server/console_listeners.h"
#include "server/first_contact.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "base/runtime_error.h"
#include "server/server_context.h"
#include "server/switcher_link.h"
#include "server/switcher_link_writer.h"
#include "switchers/brenfo/brenfo.h"
#include "platform/tcp_socket.h"
#include "switchers/saldin/saldin.h"
#include "support/error_lines.h"
#include "support/parts_in_context.h"
#include "support/protocol_doubles.h"
#include "support/request_words_print.h"
#include "support/server_fixture.h"
#include "model/demo_system.h"
#include "storage/soft_panel_files.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

// A serial switcher link that keeps each message the server sends.
struct RecordingSwitcher : SwitcherLinkWriter {
    // One entry per call of serialOutput(), in the order sent. Tests clear the list before the
    // ticks they want to judge, so that it holds just what those ticks sent.
    QList<QByteArray> frames;
    // No socket and a port that reports itself open: together they make the link a serial one, so
    // that what the server sends ends up in serialOutput().
    TcpSocket* switcherSocket() override { return nullptr; }
    bool serialPortOpen() const override { return true; }
    void serialOutput(const QByteArray& bytes) override { frames.append(bytes); }
};

// One letter per message to the switcher: R full request, I other
// information request, A advanced request, P poll, ? anything else.
std::string Summary(const QList<QByteArray>& frames) {
    // The exact comparison with this frame has to come before the test for 0xF2, which takes an
    // information request whatever it asks for. An empty list gives an empty string, which the
    // scripts use for a second in which nothing was sent.
    const QByteArray full = BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0);
    std::string out;
    for (const QByteArray& f : frames) {
        if (f == full)
            out += 'R';
        else if (f == QByteArray(1, '\xF5'))
            out += 'P';
        else if (f.startsWith('\xF2'))
            out += 'I';
        else if (f.startsWith('\xCD'))
            out += 'A';
        else
            out += '?';
    }
    return out;
}

// Reads a log file from the test's own directory. It serves the tests on a LiveServer, whose log
// goes to files; a Cycle keeps its lines in memory and has errorLog() and eventLog() for them.
QString LogText(const TestContext& t, const char* name) {
    return QString::fromLatin1(logEntries(readFile(t.path(QLatin1String(name)))));
}

// A server without sockets: the poll cycle, a Tolvex switcher on a
// recording serial link, nothing heard from it yet; its log lines are
// recorded.
struct Cycle {
    // Declared before the context, which is given a pointer to this log: members are built in the
    // order of declaration and destroyed in reverse, so the log outlives the context that writes
    // to it.
    RecordedLog lines;
    TestContext t{&lines.log};
    ServerContext& ctx = t.ctx;
    RecordingSwitcher link;
    // Declared last, so that the cycle goes before the recorder and the context it works on.
    InContext<PollCycle> poll{ctx};

    // A set-up passed in replaces the default altogether, so a test of another family has to
    // prepare that family's tables itself.
    explicit Cycle(const std::function<void(ServerContext&)>& setup = [](ServerContext& c) {
        InitTolvexTables(c.model);
    }) {
        // The recorder is in place before the set-up runs, so that anything sent from the set-up
        // on has somewhere to go.
        ctx.switcherLinkWriter = &link;
        setup(ctx);
    }
    void ticks(int n) {
        // Calls the timer's handler directly. No real time passes and the test turns no event loop
        // here, so a hundred simulated seconds cost next to nothing and a pending Qt timer does
        // not fire in between.
        for (int i = 0; i < n; ++i) poll.tmrPoll_Timer();
    }
    // Runs n whole seconds; for each, what went to the switcher.
    std::vector<std::string> seconds(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            // Cleared for each second, so on return the list still holds the frames of the last
            // second alone.
            link.frames.clear();
            // Four ticks make one second of the cycle. Called at phase 0 or at any other phase,
            // four ticks pass the switcher's tick exactly once.
            ticks(4);
            out.push_back(Summary(link.frames));
        }
        return out;
    }
    // The switcher has answered once and the link counts as up.
    void answered() {
        // While this flag is set the cycle is in first contact and alternates full requests with
        // polls. Tests of the steady state clear it here, and have the link shown as up so that a
        // later loss can be seen.
        ctx.model.AwaitingSwitcherData = false;
        Show_Connect(ctx, true);
    }
    QString errorLog() const { return ErrorLog(lines.log); }
    // The switcher's event lines.
    QString eventLog() const { return lines.log.events.join(QLatin1Char('\n')); }
};

using Strings = std::vector<std::string>;

}  // namespace

// ---- The switcher side, second by second --------------------------------------------

TEST(PollCycleSwitcher, TickScripts) {
    // The set-up changes a fresh Cycle before its first tick; the length of the list of seconds
    // also decides how long the script runs.
    struct Script {
        const char* name;
        std::function<void(Cycle&)> setup;
        Strings seconds;  // what each second sends to the switcher
    };
    const Script scripts[] = {
        {"first contact alternates, full request first", [](Cycle&) {}, {"RA", "P", "RA", "P", "RA"}},
        {"after the first data: a poll a second",
         [](Cycle& c) {
             // With an answer received and the request words and countdown emptied, neither first
             // contact nor a re-send has anything to add to the poll.
             c.answered();
             c.ctx.model.requests = {};
         },
         {"P", "P", "P"}},
        {"outstanding requests go again when the countdown runs out",
         [](Cycle& c) {
             c.answered();
             c.ctx.model.requests = {};
             c.ctx.model.requests.InfoRequestMask.word(1) = RequestWordFor(1, {reqGains});
             // The countdown goes down once a second: 3 becomes 2, then 1, and at 0 in the third
             // second the outstanding request goes out ahead of the poll. It is then reloaded with
             // the family's limit, 60 for Tolvex, so the fourth second has its poll alone.
             c.ctx.model.requests.RequestCountdown = 3;
         },
         {"P", "P", "IP", "P"}},
        {"outstanding advanced codes go as advanced requests",
         [](Cycle& c) {
             c.answered();
             c.ctx.model.requests = {};
             // A code in word 4 leaves as an advanced request, where one in word 1 leaves as an
             // information request. The countdown of 1 runs out in the first second, hence \"AP\"
             // at once.
             c.ctx.model.requests.InfoRequestMask.word(4) = RequestWordFor(4, {reqPluginAllocations});
             c.ctx.model.requests.RequestCountdown = 1;
         },
         {"AP", "P"}},
        {"demonstration mode sends nothing",
         [](Cycle& c) {
             // as the simulated switcher leaves it: nothing awaited
             c.ctx.model.settings.DemoMode = true;
             c.ctx.model.AwaitingSwitcherData = false;
             // Words 1 and 2 have to be empty and nothing awaited for the state to count as
             // complete, which the check after the script relies on.
             c.ctx.model.requests.InfoRequestMask.word(1) = c.ctx.model.requests.InfoRequestMask.word(2) = 0;
         },
         {"", "", ""}},
        {"no polls or requests during a module upgrade",
         [](Cycle& c) { c.ctx.model.ModuleUpgradeActive = true; },
         {"", "", ""}},
        {"emergency mode polls without first contact",
         [](Cycle& c) { c.ctx.model.settings.QBootMode = true; },
         {"P", "P"}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // A new Cycle for each script: phase, countdown and link flags carry over from tick to
        // tick and would otherwise leak into the next script.
        Cycle c;
        s.setup(c);
        EXPECT_EQ(c.seconds(static_cast<int>(s.seconds.size())), s.seconds);
        // This set-up never calls answered(), so a link flag of 1 here comes from the poll cycle
        // itself, not from the test.
        if (c.ctx.model.settings.DemoMode) {
            EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1);
            EXPECT_TRUE(c.ctx.model.SwitcherDataReady) << "complete at the first switcher tick";
        }
    }
}

TEST(PollCycleSwitcher, TheSwitcherIsServedOnTheThirdTickOfEachSecond) {
    Cycle c;
    c.answered();
    // Leaves nothing outstanding, so that a tick with traffic is a tick with a poll.
    c.ctx.model.requests = {};
    std::string perTick;
    for (int i = 0; i < 8; ++i) {
        c.link.frames.clear();
        c.poll.tmrPoll_Timer();
        // Marks a tick by whether anything was sent at all; which message it was is the business
        // of the scripts above.
        perTick += Summary(c.link.frames).empty() ? '-' : 'P';
    }
    EXPECT_EQ(perTick, "--P---P-");
    // The phase counts up with each tick and is back at 0 after the fourth, so eight ticks are two
    // full rounds.
    EXPECT_EQ(c.poll.PollPhase, 0);
}

TEST(PollCycleSwitcher, TheLinkIsLostAfterMorePollsThanTheFamilyAllows) {
    struct Family {
        const char* name;
        std::function<void(ServerContext&)> setup;
        // How many polls may stay unanswered with the link still up. The test expects the same
        // number as the reload value of the request countdown, so both change together.
        int limit;
    };
    const Family families[] = {
        {"Saldin",
         [](ServerContext& ctx) {
             // The order matters: the type is chosen first, BindFamily() then binds the family,
             // and only after that does ctx.io.family() give the decoding whose state is set up.
             ctx.model.settings.SwitcherType = swSaldin;
             ctx.BindFamily();
             ctx.io.family().decoding().SetupState(ctx.model);
         },
         15},
        {"Brenfo",
         [](ServerContext& ctx) {
             ctx.model.settings.SwitcherType = swBrenfo;
             ctx.BindFamily();
             ctx.io.family().decoding().SetupState(ctx.model);
         },
         40},
        {"Tolvex",
         [](ServerContext& ctx) {
             ctx.model.settings.SwitcherType = swTolvex;
             ctx.BindFamily();
             InitTolvexTables(ctx.model);
         },
         60},
        {"Mereth",
         [](ServerContext& ctx) {
             ctx.model.settings.SwitcherType = swMereth;
             ctx.BindFamily();
             SetupMerethState(ctx.model);
         },
         40},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        Cycle c(f.setup);
        c.answered();
        // Runs out in the first second, so that the reload value can be read right after it.
        c.ctx.model.requests.RequestCountdown = 1;
        c.seconds(1);
        EXPECT_EQ(c.ctx.model.requests.RequestCountdown, f.limit) << "the same number reloads the request countdown";
        // Element 2 counts the polls sent without an answer; the second just run has sent the
        // first of them.
        EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 1);

        // For Saldin, with a limit of 15: one second has passed and 14 more make 15 unanswered
        // polls, which still leaves the link up. The sixteenth, a second later, ends it.
        c.seconds(f.limit - 1);
        EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1) << f.limit << " unanswered polls are allowed";
        EXPECT_FALSE(c.eventLog().contains("Switcher Connection Lost"));
        c.seconds(1);
        EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 0) << "one more declares the link lost";
        EXPECT_TRUE(c.eventLog().contains("Switcher Connection Lost")) << c.eventLog().toStdString();
        EXPECT_TRUE(c.ctx.model.AwaitingSwitcherData) << "back to first contact";
        // The count starts afresh with the loss, so the next connection has the full limit again.
        EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 0);
    }
}

TEST(PollCycleSwitcher, AnsweredPollsAndSuspendedWatchdogCountNothing) {
    Cycle c;
    c.answered();
    // A hundred seconds is well beyond the Tolvex limit of 60, so without the resets in this loop
    // the link would be lost on the way.
    for (int i = 0; i < 100; ++i) {
        c.seconds(1);
        // Set by hand to what an answer leaves behind, since nothing is connected that could send
        // one: the answer flag up and the count of unanswered polls back at 0.
        c.ctx.model.SwitcherLinkFlags[1] = 1;  // the poll answer
        c.ctx.model.SwitcherLinkFlags[2] = 0;
    }
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1);

    c.ctx.model.SuspendPollWatchdog = true;  // a module-upgrade message went to the switcher
    // Again longer than the limit of 60: a count that went on while suspended would have ended the
    // link.
    c.seconds(100);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 0);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1);

    // Taken back first, so that in the next hundred seconds the module upgrade alone is what keeps
    // the watchdog still.
    c.ctx.model.SuspendPollWatchdog = false;
    c.ctx.model.ModuleUpgradeActive = true;
    c.seconds(100);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1) << "no watchdog counts during a module upgrade";
}

TEST(PollCycleSwitcher, PollsAreNotCountedWhileTheSwitchersBytesWaitToBeDecoded) {
    Cycle c;
    InContext<DecodeTimers> timers(c.ctx);
    c.answered();
    const auto workOff = [&] {
        // Runs the decode turns by hand for as long as their timer is armed. The bound of 1000
        // turns a decoder that never finishes into a failed check further down instead of a test
        // that hangs.
        for (int turn = 0; turn < 1000 && timers.turnTimer().isActive(); ++turn) timers.decodeTurn();
    };
    // Bytes from the switcher that no decode turn has reached yet (polls,
    // which the reader drops, stand in for a backlog): the answers may be
    // among them.
    c.ctx.model.SwitcherRxBuffer = QByteArray(100, '\xF5');
    // Arms the decode timer. The test turns no event loop during the ticks that follow, so the
    // bytes stay undecoded for all hundred seconds.
    timers.switcherBytesArrived();
    c.seconds(100);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 0);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 1) << "nothing is missed behind a backlog";

    // Worked off, with only the start of a message left: the second it
    // arrived in, and the pause a message may make after it, the switcher
    // talked; from then on polls are missed again, and the family's limit
    // still holds.
    c.ctx.model.SwitcherRxBuffer += bytes({0xFE, 0x04});
    timers.switcherBytesArrived();
    workOff();
    // The hundred dropped bytes are gone and the two of the unfinished message are kept for the
    // rest of it. They no longer count as a backlog, which is what the next steps depend on.
    ASSERT_EQ(c.ctx.model.SwitcherRxBuffer, bytes({0xFE, 0x04}));
    c.seconds(1);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 0) << "a message arriving is no silence";
    // The constant is counted in switcher ticks, of which each second has one, so it can be passed
    // as a number of seconds.
    c.seconds(FirstContact::kPauseTicks);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 0) << "nor is a pause of two seconds inside it, wherever it falls";
    // From here the count runs as on a silent line: 60 unanswered polls reach the Tolvex limit
    // without passing it, and the next second makes 61 and loses the link.
    c.seconds(60);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[2], 60);
    c.seconds(1);
    EXPECT_EQ(c.ctx.model.SwitcherLinkFlags[0], 0);
    EXPECT_TRUE(c.eventLog().contains("Switcher Connection Lost"));
}

TEST(PollCycleSwitcher, StateCountsCompleteOnceWordsOneAndTwoAreEmptyAfterAnAnswer) {
    struct Case {
        const char* name;
        bool awaiting;
        // Put into the masks of the same number. Words 4 and 5 stay empty in each case, so nothing
        // but these three and the two flags can decide the result.
        quint32 word1, word2, word3;
        bool qboot;
        bool complete;
    };
    const Case cases[] = {
        {"all answered", false, 0, 0, 0, false, true},
        {"word 3 does not count", false, 0, 0, 0x10, false, true},
        {"word 1 outstanding", false, 0x80, 0, 0, false, false},
        {"word 2 outstanding", false, 0, 0x2, 0, false, false},
        {"nothing heard yet", true, 0, 0, 0, false, false},
        {"emergency mode: complete at every switcher tick", true, 0x80, 0x2, 0, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Cycle c;
        c.ctx.model.AwaitingSwitcherData = k.awaiting;
        c.ctx.model.requests = {};
        c.ctx.model.requests.InfoRequestMask.word(1) = k.word1;
        c.ctx.model.requests.InfoRequestMask.word(2) = k.word2;
        c.ctx.model.requests.InfoRequestMask.word(3) = k.word3;
        // Far from running out within three ticks, so no re-send takes place and the words stay as
        // the case set them.
        c.ctx.model.requests.RequestCountdown = 100;
        c.ctx.model.settings.QBootMode = k.qboot;
        // Phases 1 and 2 of the second; the switcher is served in the third, and completeness is
        // judged there.
        c.ticks(2);
        EXPECT_FALSE(c.ctx.model.SwitcherDataReady) << "only the switcher tick decides";
        c.ticks(1);
        EXPECT_EQ(c.ctx.model.SwitcherDataReady, k.complete);
    }
}

TEST(PollCycleSwitcher, TolvexGivesUpKindsItNeedNotAnswerAfterOneMoreRequest) {
    Cycle c;
    c.answered();
    c.ctx.model.requests = {};
    // Only kinds that may be given up are outstanding, in both words, and the countdown runs out
    // at the first switcher tick.
    c.ctx.model.requests.InfoRequestMask.word(1) =
        kTolvexGiveUpWord1;  // LVDS map, transition controls, location alphas
    c.ctx.model.requests.InfoRequestMask.word(2) = kTolvexGiveUpWord2;
    c.ctx.model.requests.RequestCountdown = 1;
    EXPECT_EQ(c.seconds(1), Strings{"IP"}) << "requested once more";
    // Given up in the same tick that sent the last request. No answer came in, so it is the cycle
    // that empties the words.
    EXPECT_EQ(c.ctx.model.requests.InfoRequestMask.word(1), 0u);
    EXPECT_EQ(c.ctx.model.requests.InfoRequestMask.word(2), 0u);
    // The words were still set when this tick judged completeness, so the state becomes complete
    // one switcher tick, that is one second, later.
    EXPECT_FALSE(c.ctx.model.SwitcherDataReady);
    c.seconds(1);
    EXPECT_TRUE(c.ctx.model.SwitcherDataReady) << "complete at the following switcher tick";

    Cycle keep;  // anything else outstanding: nothing is given up
    keep.answered();
    keep.ctx.model.requests = {};
    // One kind the switcher does have to answer is added. Giving up goes by the whole set: the
    // kinds that could be dropped stay as well and are asked for again along with it.
    keep.ctx.model.requests.InfoRequestMask.word(1) = kTolvexGiveUpWord1 | RequestWordFor(1, {reqGains});
    keep.ctx.model.requests.RequestCountdown = 1;
    keep.seconds(1);
    EXPECT_EQ(keep.ctx.model.requests.InfoRequestMask.word(1), kTolvexGiveUpWord1 | RequestWordFor(1, {reqGains}));
}

TEST(PollCycleSwitcher, VersionGateEmptiesWordFiveForOldSwitchers) {
    struct Case {
        const char* version;
        bool upgrade;
        bool kept;
    };
    // The border lies between 02.03.0000, still counted as old, and 02.03.0001, the first that
    // keeps its requests. An empty text, as before any version is known, counts as old.
    const Case cases[] = {
        {"02.03.0000", false, false}, {"02.02.0100", false, false}, {"", false, false},
        {"02.03.0001", false, true},  {"02.03.0000", true, false},  // also during a module upgrade
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        Cycle c;
        c.answered();
        c.ctx.model.requests = {};
        // Keeps the countdown from running out during the three ticks, so a change in word 5 is
        // the gate's doing.
        c.ctx.model.requests.RequestCountdown = 100;
        c.ctx.model.requests.InfoRequestMask.word(5) = RequestWordFor(5, {reqLocalZORConfig});
        // The gate goes by the version text of frame 0, so this entry has to exist when the
        // switcher tick runs.
        c.ctx.model.state.FrameTable.at(0).VersionText = QLatin1String(k.version);
        c.ctx.model.ModuleUpgradeActive = k.upgrade;
        c.ticks(2);
        EXPECT_NE(c.ctx.model.requests.InfoRequestMask.word(5), 0u) << "only the switcher tick applies it";
        c.ticks(1);
        EXPECT_EQ(c.ctx.model.requests.InfoRequestMask.word(5) != 0, k.kept);
    }
}

TEST(PollCycleSwitcher, ReconnectTriesEvery41stTickWhileTheTcpLinkIsDown) {
    Cycle c;
    c.ctx.model.settings.SwitcherLinkIsIP = 1;
    std::vector<int> attempts;
    for (int tick = 1; tick <= 90; ++tick) {
        const qint16 before = c.ctx.model.ReconnectCountdown;
        c.poll.tmrPoll_Timer();
        // An attempt is recognised by the countdown jumping from 0 to its full value within one
        // tick. It does so at tick 1, the forty ticks 2 to 41 bring it back to 0, and tick 42
        // tries again. A Cycle has no SwitcherLink, so the attempts never lead to a connection
        // that would stop them.
        if (before == 0 && c.ctx.model.ReconnectCountdown == kReconnectCountdownTicks) attempts.push_back(tick);
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 42, 83}));

    // Each of the three takes away one condition for an attempt. The IP link is switched on first,
    // so that the change under test is what stops it; otherwise the very first tick would start
    // the countdown.
    for (const auto& quiet : std::vector<std::function<void(ServerContext&)>>{
             [](ServerContext& ctx) { ctx.model.settings.SwitcherLinkIsIP = 0; },
             [](ServerContext& ctx) { ctx.model.settings.DemoMode = true; },
             [](ServerContext& ctx) { ctx.model.SwitcherTcpConnected = true; }}) {
        Cycle q;
        q.ctx.model.settings.SwitcherLinkIsIP = 1;
        quiet(q.ctx);
        q.ticks(10);
        EXPECT_EQ(q.ctx.model.ReconnectCountdown, 0) << "no attempts";
    }
}

// The bytes a switcher received, summarised as Summary() does: single poll
// bytes and frames up to their end byte.
std::string SummaryOfBytes(const QByteArray& data) {
    QList<QByteArray> frames;
    QByteArray frame;
    for (const char b : data) {
        // 0xF5 is a poll only between frames. Within a frame it is kept as content, or the frame
        // would be torn in two.
        if (frame.isEmpty() && b == '\xF5') {
            frames.append(QByteArray(1, b));
            continue;
        }
        frame.append(b);
        // A frame counts once its end byte is there. A part still on its way is left out of the
        // result, so a caller that waits for a number of letters goes on waiting until the frame
        // is whole.
        if (b == '\xFF') {
            frames.append(frame);
            frame.clear();
        }
    }
    return Summary(frames);
}

// A poll cycle with a TCP switcher link to a plain loopback listener, on the
// Tolvex set-up; what the listener sends is decoded.
struct LinkedCycle {
    // The order of these members is needed: the context comes first because the link, the timers
    // and the cycle refer to it, and the listener has its port before the constructor body reads
    // it.
    TestContext t;
    LoopbackListener switcher;
    InContext<SwitcherLink> link{t.ctx};
    InContext<DecodeTimers> timers{t.ctx};
    InContext<PollCycle> poll{t.ctx};
    LinkedCycle() {
        InitTolvexTables(t.ctx.model);
        t.ctx.model.settings.SwitcherLinkIsIP = 1;
        t.ctx.model.settings.SwitcherIPAddress = QStringLiteral("127.0.0.1");
        // The port the listener was given, known once it is built. Nothing connects yet: the first
        // tick of the cycle makes the attempt.
        t.ctx.model.settings.SwitcherIPPort = switcher.port();
    }
};

TEST(PollCycleSwitcher, EachConnectionAsksForEverythingAtOnceAndFirstContactGoesOn) {
    LinkedCycle c;
    TestContext& t = c.t;
    LoopbackListener& switcher = c.switcher;
    PollCycle& poll = c.poll;
    // What the switcher received. Small writes may reach the peer late
    // (delayed acknowledgement), so the bytes are awaited until they make up
    // what is expected or time runs out.
    const auto received = [&](LoopbackPeer& peer, const std::string& expected) {
        // Starts empty with each call, so a result covers what arrived since the previous one. A
        // message too many that arrives late shows up in the next call and fails the comparison
        // there.
        QByteArray got;
        PumpUntil(
            [&] {
                got += peer.readAvailable();
                // Waits for the number of messages, not for the right ones, so that a wrong
                // message ends the wait at once and is reported by the caller's comparison.
                return SummaryOfBytes(got).size() >= expected.size();
            },
            2000);
        return SummaryOfBytes(got);
    };
    // One second of ticks, and what the switcher received meanwhile.
    const auto second = [&](LoopbackPeer& peer, const std::string& expected) {
        // The four ticks run back to back. The event loop turns afterwards in received(), and only
        // there do the bytes reach the peer and its answers get decoded.
        for (int i = 0; i < 4; ++i) poll.tmrPoll_Timer();
        return received(peer, expected);
    };
    const auto answer = [&](LoopbackPeer& peer) {
        peer.send(bytes({0xF4}));
        // Waits for the effect, since the byte has to cross the socket and a decode turn before
        // the first answer counts as heard.
        EXPECT_TRUE(PumpUntil([&] { return !t.ctx.model.AwaitingSwitcherData; }));
    };

    poll.tmrPoll_Timer();
    ASSERT_TRUE(PumpUntil([&] { return t.ctx.model.SwitcherTcpConnected; }));
    auto peer = switcher.accept();
    EXPECT_EQ(received(*peer, "RA"), "RA") << "asked for everything once connected, before any switcher phase";
    // One tick has run, so each later call of second() goes from phase 1 round to phase 1 and
    // passes the switcher tick once on the way.
    EXPECT_EQ(poll.PollPhase, 1);
    EXPECT_EQ(second(*peer, "P"), "P") << "first contact goes on with a poll";
    EXPECT_EQ(second(*peer, "RA"), "RA");
    // The switcher answers the poll it is sent next: the requests before it
    // went unanswered, and everything is asked for at once.
    EXPECT_EQ(second(*peer, "P"), "P");
    answer(*peer);
    // No tick has run since the answer: the request is sent from the decoding of it, not from the
    // poll cycle.
    EXPECT_EQ(received(*peer, "RA"), "RA");
    EXPECT_EQ(second(*peer, "P"), "P");
    EXPECT_EQ(t.ctx.model.ReconnectCountdown, kReconnectCountdownTicks) << "connected: the countdown rests";

    peer->close();  // the switcher drops the connection
    ASSERT_TRUE(PumpUntil([&] { return !t.ctx.model.SwitcherTcpConnected; }));
    // The loss sets the countdown to 0. Left at its full value it would hold back the next attempt
    // for forty ticks, about ten seconds.
    EXPECT_EQ(t.ctx.model.ReconnectCountdown, 0);
    EXPECT_TRUE(t.ctx.model.SwitcherReconnected);
    poll.tmrPoll_Timer();
    ASSERT_TRUE(PumpUntil([&] { return t.ctx.model.SwitcherTcpConnected; })) << "the next tick tries at once";
    auto again = switcher.accept();
    EXPECT_EQ(received(*again, "RA"), "RA") << "the one extra request for everything, on the new connection";
    // Set by the loss and used up by the request just received, so that a connection gets this
    // extra request once.
    EXPECT_FALSE(t.ctx.model.SwitcherReconnected);
    // Answered (a table of the state): nothing is asked twice.
    again->send(FrameBuilder(0xFC).u7(10).u7(8).u14(0).u14(0).finish());  // no source names
    EXPECT_EQ(second(*again, "P"), "P");
    // Here the first answer already carries a table of the state, so the connection's requests are
    // evidently being answered. The polls that follow come without the further \"RA\" that the
    // bare 0xF4 brought about above.
    EXPECT_TRUE(PumpUntil([&] { return !t.ctx.model.AwaitingSwitcherData; }));
    EXPECT_EQ(second(*again, "P"), "P") << "nothing asked twice";
    EXPECT_EQ(second(*again, "P"), "P");
}

TEST(PollCycleSwitcher, ALinkMadeDuringFirstContactAsksForEverythingBeforeAnyPollWhateverTheTurn) {
    struct Family {
        const char* name;
        std::function<void(ServerContext&)> setup;
    };
    const Family families[] = {
        {"Tolvex, which asks at once", [](ServerContext& ctx) { InitTolvexTables(ctx.model); }},
        {"Brenfo, which asks at the next switcher tick",
         [](ServerContext& ctx) {
             ctx.model.settings.SwitcherType = swBrenfo;
             ctx.BindFamily();
             ctx.io.family().decoding().SetupState(ctx.model);
         }},
    };
    for (const Family& f : families) {
        // What the family's request for everything sends.
        Cycle reference(f.setup);
        // Sent through the same dispatch on a Cycle of its own without a tick, so that the
        // recorder holds this request and nothing else. The test then need not know how many
        // frames a family uses for it.
        DispatchInfoRequest(reference.ctx.model, reference.ctx.io, RequestWords(1, 0, 0, 0, 0), 0x3FFF, 0);
        // An empty reference would equal the empty start of any list and let the comparison below
        // pass without proof.
        ASSERT_FALSE(reference.link.frames.isEmpty());
        for (const bool pollIsNext : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (pollIsNext ? ", a poll next" : ", a request next"));
            Cycle c(f.setup);
            c.ctx.model.settings.SwitcherLinkIsIP = 0;
            c.seconds(3);  // first contact on a serial port that is not open
            // Set by hand, because after three seconds the alternation would stand at one of its
            // two turns and the other would go untested.
            c.ctx.firstContact.FirstContactToggle = pollIsNext;
            c.link.frames.clear();
            c.ctx.firstContact.linkMade();  // the port is open
            // Four ticks at most, so that one switcher tick is certain to be among them. For a
            // family that asks at once the list is already filled and no tick runs.
            for (int i = 0; i < 4 && c.link.frames.isEmpty(); ++i) c.ticks(1);
            // Compares the start of the list alone: a poll may follow the request in the same
            // tick, but one sent before it would shift the frames and fail.
            EXPECT_EQ(c.link.frames.mid(0, reference.link.frames.size()), reference.link.frames)
                << Summary(c.link.frames);
        }
    }
}

TEST(PollCycleSwitcher, NoRequestOnConnectInEmergencyOrPassThroughMode) {
    for (const bool emergency : {true, false}) {
        SCOPED_TRACE(emergency ? "emergency" : "pass-through");
        LinkedCycle c;
        TestContext& t = c.t;
        PollCycle& poll = c.poll;
        if (emergency)
            t.ctx.model.settings.QBootMode = true;
        else
            t.ctx.model.settings.PassThroughMode = true;
        // One tick starts the connection and stops short of the switcher's own tick, so anything
        // received would have come from the connecting.
        poll.tmrPoll_Timer();
        ASSERT_TRUE(PumpUntil([&] { return t.ctx.model.SwitcherTcpConnected; }));
        auto peer = c.switcher.accept();
        // The wait ends with the first byte, which is already a failure. When things go as
        // expected it takes the full 300 ms, so keep it short.
        QByteArray got;
        PumpUntil(
            [&] {
                got += peer->readAvailable();
                return !got.isEmpty();
            },
            300);
        EXPECT_TRUE(got.isEmpty()) << "the switcher phase keeps first contact: " << hex(got).toStdString();
        // Still as it was at the start: connecting has not used up a turn of the alternation.
        EXPECT_FALSE(t.ctx.firstContact.FirstContactToggle);
    }
}

// ---- Every tick: take-request files, request-status refresh, failures ----------------------

TEST(PollCycleTicks, SoftPanelTakeRequestsAreReadOnEveryTickWhileSupportIsOn) {
    Cycle c;
    c.ctx.model.requests = {};
    const QString one = c.t.path(kTakeRequestByteFile), two = c.t.path(kTakeRequestWordFile);
    const auto put = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // One byte for each number here, and two bytes with the low one first in the other file: {2,
    // 0, 3, 0} is read as 2 and 3. The takes expected below are therefore (0, 1) and (2, 3).
    put(one, bytes({0, 1}));
    put(two, bytes({2, 0, 3, 0}));
    c.ticks(1);
    EXPECT_TRUE(QFile::exists(one) && QFile::exists(two)) << "support off: the files are left alone";

    c.ctx.model.settings.SoftPanelSupport = true;
    c.link.frames.clear();
    c.ticks(1);  // a tick that serves neither side
    // The files are removed once read. Left in place, they would send the same take again at the
    // next tick, a quarter of a second later.
    EXPECT_FALSE(QFile::exists(one));
    EXPECT_FALSE(QFile::exists(two));
    EXPECT_EQ(c.link.frames, (QList<QByteArray>{BuildTolvexTake(0, 1, 4, 0x3FFF), BuildTolvexTake(2, 3, 4, 0x3FFF)}))
        << "both requests in one tick, the byte form first";
}

TEST(PollCycleTicks, RequestStatusWindowIsRefreshedWhileOpenAndTheWordsChanged) {
    Cycle c;
    c.answered();
    c.ctx.model.requests = {};
    c.ctx.model.requests.RequestCountdown = 100;
    int refreshes = 0;
    // Stands in for the window and, like it, copies the request words to the shown ones. The cycle
    // compares the two sets, so without the copy they would differ for good and each tick would
    // refresh.
    c.ctx.UpdateRequestStatus = [&] {
        ++refreshes;
        RequestMasks& m = c.ctx.model.requests;
        m.ShownRequestMask.word(1) = m.InfoRequestMask.word(1);
        m.ShownRequestMask.word(2) = m.InfoRequestMask.word(2);
        m.ShownRequestMask.word(3) = m.InfoRequestMask.word(3);
        m.ShownRequestMask.word(4) = m.InfoRequestMask.word(4);
        m.ShownRequestMask.word(5) = m.InfoRequestMask.word(5);
    };
    // A change in word 4 and, later, one in word 2: the comparison must not stop at the first
    // word. This one is made while the window is closed and is still noticed when it opens.
    c.ctx.model.requests.InfoRequestMask.word(4) = 0x40;
    c.ticks(1);
    EXPECT_EQ(refreshes, 0) << "window closed";
    c.ctx.model.InfoRequestFormOpen = true;
    c.ticks(1);
    EXPECT_EQ(refreshes, 1);
    c.ticks(3);
    EXPECT_EQ(refreshes, 1) << "unchanged words: no refresh";
    c.ctx.model.requests.InfoRequestMask.word(2) = 0x8;
    c.ticks(1);
    EXPECT_EQ(refreshes, 2);
}

TEST(PollCycleTicks, AFailureEndsTheTickWithItsLocationAndTheCycleGoesOn) {
    struct Case {
        const char* name;
        std::function<void(Cycle&)> setup;
        int ticks;
        const char* line;
    };
    // The window is open and word 1 differs from what is shown, so the refresh runs at the first
    // tick and raises its error from within the cycle's work.
    const auto failingRefresh = [](Cycle& c) {
        c.ctx.model.InfoRequestFormOpen = true;
        c.ctx.model.requests.InfoRequestMask.word(1) = 0x4;
        c.ctx.UpdateRequestStatus = [] { RaiseRuntimeError(kErrOverflow); };
    };
    const Case cases[] = {
        {"every-tick work", failingRefresh, 1, "Poll Timer Error: Error # 6 - Overflow"},
        {"every-tick work with soft panels",
         [&](Cycle& c) {
             // The same failure as before; soft panel support alone changes the label under which
             // the tick reports it.
             failingRefresh(c);
             c.ctx.model.settings.SoftPanelSupport = true;
         },
         1, "Poll File Error: Error # 6 - Overflow"},
        {"switcher phase",
         [](Cycle& c) {
             c.answered();
             // A bit in word 5 gives the version gate something to decide, which makes it read the
             // version of frame 0, and the table has none.
             c.ctx.model.requests.InfoRequestMask.word(5) = 1;
             c.ctx.model.state.FrameTable.clear();  // no frame 0 to read the version from
         },
         3, "Poll Switcher Error: Error # 9 - Subscript out of range"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Cycle c;
        // Emptied before the set-up, which puts its own failing words in.
        c.ctx.model.requests = {};
        c.ctx.model.requests.RequestCountdown = 100;
        k.setup(c);
        c.ticks(k.ticks);
        EXPECT_TRUE(c.errorLog().contains(QLatin1String(k.line))) << c.errorLog().toStdString();
        EXPECT_TRUE(c.errorLog().contains("Timer Error"));
        // The phase moves on before the work that may fail. The next tick therefore goes to the
        // next phase instead of running into the same failure again and again.
        EXPECT_EQ(c.poll.PollPhase, k.ticks) << "the phase had advanced";
        // A flag left up by the failure would make later ticks look nested, and nested ticks are
        // skipped, so the cycle would stand still for good.
        EXPECT_FALSE(c.poll.tickRunning());
    }
}

// ---- Loopback clients -----------------------------------------------------------------

namespace {

// A server on loopback ports with the poll cycle; the cycle's timer is not
// started, the test ticks it.
struct LiveServer {
    // First of the members and so the last to go: the recorder and the cycle work on its context.
    Server s;
    ServerContext& ctx = s.ctx;
    RecordingSwitcher link;
    InContext<PollCycle> poll{ctx};
    LiveServer() {
        ctx.switcherLinkWriter = &link;
        InitTolvexTables(ctx.model);
        // Starts in the steady state: an answer heard, nothing outstanding and the countdown far
        // from its end. The state is then complete at the first switcher tick, and clients may be
        // served from the beginning.
        ctx.model.requests = {};
        ctx.model.requests.RequestCountdown = 100;
        ctx.model.AwaitingSwitcherData = false;
    }
    // A connected client in the next slot, identified as type, admitted or
    // not; whatever the server greeted it with is read and dropped.
    std::unique_ptr<LoopbackPeer> client(int type, bool admitted = true) {
        auto peer = s.connect();
        // Takes the newest client to be in the highest slot, which holds as long as no lower slot
        // has been freed. Slots count from 1.
        const int slot = ctx.model.ClientSlotCount;
        ClientInfo& c = ctx.model.ClientTable.at(static_cast<size_t>(slot));
        c.ClientType = type;
        c.Admitted = admitted;
        // Gives the greeting time to arrive so that it can be dropped; otherwise keepAlives()
        // would count it and report bytes that are no keep-alives.
        PumpFor(20);
        peer->readAvailable();
        return peer;
    }
    ClientInfo& slot(int i) { return ctx.model.ClientTable.at(static_cast<size_t>(i)); }
    void seconds(int n) {
        // Without an event loop turn between the ticks: what the clients are sent is collected
        // afterwards, when a test asks for it.
        for (int i = 0; i < 4 * n; ++i) poll.tmrPoll_Timer();
    }
    // Keep-alive bytes a peer received since it was last asked, waiting for
    // the expected number (small writes may arrive late) and a moment more
    // for any beyond it.
    static int keepAlives(LoopbackPeer& peer, int expected) {
        QByteArray got;
        // With 0 expected the condition holds at once, so a check that nothing came rests on the
        // 20 ms that follow, not on the two seconds.
        PumpUntil(
            [&] {
                got += peer.readAvailable();
                return got.size() >= expected;
            },
            2000);
        PumpFor(20);
        got += peer.readAvailable();
        EXPECT_EQ(got.count('\xF5'), got.size()) << "only keep-alive bytes";
        return static_cast<int>(got.size());
    }
};

}  // namespace

TEST(PollCycleClients, KeepAliveCadenceByTypeAndTimeOut) {
    struct Case {
        const char* name;
        int type;
        bool admitted;
        bool timeoutOn;
        int idleStart;
        int keepAlivesIn4s;
    };
    // Panels get theirs when the idle count is even. With the time-out on, the count passes four
    // values in four seconds, two of them even, which gives 2. With it off the count stands still:
    // at 0 it is even each second and gives 4, at 1 it never is and gives 0. Router-control
    // clients do not depend on it, as the start at 7 shows.
    const Case cases[] = {
        {"router-control client: every second", ctKVT, true, true, 0, 4},
        {"panel: every other second", ctSoftPanel, true, true, 0, 2},
        {"later type 170 counts as a panel", ctMemoryRecall, true, true, 0, 2},
        {"panel, time-out off, stopped even: every second", ctSoftPanel, true, false, 0, 4},
        {"panel, time-out off, stopped odd: never", ctSoftPanel, true, false, 1, 0},
        {"router-control client, time-out off", ctKVT, true, false, 7, 4},
        {"not identified yet: none", ctKVT, false, true, 0, 0},
    };
    LiveServer live;
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (const Case& k : cases) {
        peers.push_back(live.client(k.type, k.admitted));
        ClientInfo& c = live.slot(live.ctx.model.ClientSlotCount);
        c.IdleTimeoutEnabled = k.timeoutOn;
        // Set after the client has connected and before the first tick, so that the count starts
        // from exactly this value.
        c.IdleSeconds = k.idleStart;
    }
    // One run for all cases together: the clients share a server, and none may disturb another's
    // rhythm.
    live.seconds(4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(LiveServer::keepAlives(*peers[i], cases[i].keepAlivesIn4s), cases[i].keepAlivesIn4s);
        const ClientInfo& c = live.slot(static_cast<int>(i) + 1);
        // The idle count goes up with the time-out setting, whether or not the client has been
        // identified: the last case gets no keep-alive and still reaches 4.
        EXPECT_EQ(c.IdleSeconds, cases[i].idleStart + (cases[i].timeoutOn ? 4 : 0));
    }
}

TEST(PollCycleClients, PassThroughModeHasNoClientPhase) {
    LiveServer live;
    live.ctx.model.settings.PassThroughMode = true;
    auto peer = live.client(ctKVT);
    // An admitted client of this type would get three keep-alives and an idle count of 3 in normal
    // mode.
    live.seconds(3);
    EXPECT_EQ(LiveServer::keepAlives(*peer, 0), 0);
    EXPECT_EQ(live.slot(1).IdleSeconds, 0);
}

TEST(PollCycleClients, AClientSilentFor2401SecondsIsDisconnectedAndItsSlotFreed) {
    LiveServer live;
    auto quiet = live.client(ctKVT);
    auto busy = live.client(ctKVT);
    // The check comes second by second because the other client's count has to be put back each
    // time; in a single run of 2400 seconds both would grow old together.
    for (int second = 1; second <= 2400; ++second) {
        live.seconds(1);
        live.slot(2).IdleSeconds = 0;  // this one keeps talking
    }
    EXPECT_TRUE(live.slot(1).InUse);
    EXPECT_EQ(live.slot(1).IdleSeconds, 2400);
    EXPECT_EQ(LiveServer::keepAlives(*quiet, 2400), 2400) << "kept alive up to 2400 seconds";
    EXPECT_EQ(live.ctx.model.ClientsConnected, 2);

    // The limit is passed, not reached: 2400 idle seconds still leave the client connected, and
    // the next one ends it and appears in the event line as 2401.
    live.seconds(1);
    EXPECT_TRUE(quiet->waitForClose()) << "the server closed the connection";
    EXPECT_FALSE(live.slot(1).InUse);
    // Put back with the slot, or the next client to take it would start with the old idle time and
    // be cut off at once.
    EXPECT_EQ(live.slot(1).IdleSeconds, 0);
    EXPECT_EQ(live.ctx.model.ClientsConnected, 1);
    EXPECT_TRUE(live.slot(2).InUse);
    const QString events = LogText(live.s.t, "Eventlog.txt");
    EXPECT_TRUE(events.contains("Client Disconnected - Time Out 2401")) << events.toStdString();
    EXPECT_TRUE(events.contains("127.0.0.1"));

    auto next = live.client(ctKVT);
    EXPECT_EQ(live.ctx.model.ClientSlotCount, 2) << "the freed slot takes the next connection";
    EXPECT_TRUE(live.slot(1).InUse);
}

TEST(PollCycleClients, RestoringClientsAreServedOnceNothingIsOutstanding) {
    LiveServer live;
    auto restoring = live.client(ctKVT);
    auto waiting = live.client(ctKVT);  // pending, not restoring: never served here
    std::vector<std::pair<int, RequestWords>> calls;
    ClientProtocolDouble protocol;
    live.ctx.clientProtocol = &protocol;
    // The double gets the pending words by reference and clears the bits it has answered. What it
    // leaves set stays pending for a later round.
    protocol.serve = [&](Model&, Ports&, int slot, RequestWords& w) {
        calls.push_back({slot, w});
        w.word(1) &= ~0x80u;  // answers code 7, cannot answer the rest yet
    };
    live.slot(1).RestoreMode = true;
    live.slot(1).PendingMask.word(1) = 0x80 | 0x100;
    live.slot(1).PendingMask.word(3) = 0x1;
    live.slot(2).PendingMask.word(2) = 0x2;
    live.ctx.model.ClientRefreshRequested = true;

    // Word 4 has no part in completeness, yet it holds back the clients: here an outstanding bit
    // in any word counts, since its answer may be what they wait for.
    live.ctx.model.requests.InfoRequestMask.word(4) = 0x40;  // something outstanding from the switcher
    live.seconds(1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(live.ctx.model.ClientRefreshRequested) << "clients still have pending bits";

    live.ctx.model.requests.InfoRequestMask.word(4) = 0;
    live.seconds(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 1);
    // The double saw the words as they were before it answered: 0x80 and 0x100 together are 0x180
    // in word 1, and word 3 came along unchanged.
    EXPECT_EQ(calls[0].second, RequestWords(0x180, 0, 0x1, 0, 0));
    EXPECT_EQ(live.slot(1).PendingMask.word(1), 0x100u) << "the answered bit is cleared";
    EXPECT_EQ(live.slot(1).PendingMask.word(3), 0x1u);
    // Two seconds have run, the one without service included, and each brought its keep-alive.
    EXPECT_EQ(LiveServer::keepAlives(*restoring, 2), 2) << "and it still gets its keep-alive";

    live.slot(1).PendingMask.word(1) = live.slot(1).PendingMask.word(3) = 0;
    // Slot 2 is not restoring and so is never served here, but its pending bit alone would keep
    // the refresh flag up.
    live.slot(2).PendingMask.word(2) = 0;
    live.seconds(1);
    EXPECT_FALSE(live.ctx.model.ClientRefreshRequested) << "no client has pending bits";
}

TEST(PollCycleClients, LoopTurnedWhileServingSkipsNestedTicksAndLeavesReleasedSlotsAlone) {
    LiveServer live;
    auto first = live.client(ctKVT);
    auto second = live.client(ctKVT);
    live.slot(1).RestoreMode = true;
    live.slot(1).PendingMask.word(1) = 0x80;
    live.slot(2).RestoreMode = true;
    live.slot(2).PendingMask.word(1) = 0x80 | 0x200;

    // Held outside the callback: peers local to it would close their connections on return, and
    // the slots would be free again before the checks.
    std::unique_ptr<LoopbackPeer> newcomer;
    std::vector<std::unique_ptr<LoopbackPeer>> crowd;
    int calls = 0;
    ClientProtocolDouble protocol;
    live.ctx.clientProtocol = &protocol;
    protocol.serve = [&](Model& model, Ports&, int slot, RequestWords& w) {
        ++calls;
        // A tick arriving meanwhile is skipped whole.
        const qint16 phase = live.poll.PollPhase;
        // The handler is entered again from within its own tick, as a timer would do when serving
        // a client turns the event loop. The phase must stand still, or the outer tick would lose
        // its place.
        live.poll.tmrPoll_Timer();
        EXPECT_EQ(live.poll.PollPhase, phase);
        EXPECT_TRUE(live.poll.tickRunning());
        if (slot == 1) {
            // The client leaves (a reset: a logged-in client that merely
            // closes may still read, and is let go at the next send) and a
            // new one takes its slot; more arrive and the client table grows.
            first->reset();
            // Turns the event loop in the middle of the serving, so the slot is released while the
            // cycle is still busy with it.
            EXPECT_TRUE(PumpUntil([&] { return !model.ClientTable.at(1).InUse; }));
            newcomer = live.s.connect();
            EXPECT_TRUE(model.ClientTable.at(1).InUse);
            model.ClientTable.at(1).PendingMask.word(1) = 0x80;  // the newcomer's own request
            // Enough connections to make the table grow during the call. The cycle therefore has
            // to look the slot up again afterwards; a reference taken before the call may no
            // longer hold.
            for (int i = 0; i < 20; ++i) crowd.push_back(live.s.connect());
        } else {
            model.ClientTable.at(2).PendingMask.word(2) |= 0x4;  // set by a decoder meanwhile
        }
        // Reports code 7 as answered for both slots. For slot 1 the answer belongs to the client
        // that has left, so the same bit of the newcomer has to survive it.
        w.word(1) &= ~0x80u;
    };
    live.seconds(1);

    EXPECT_EQ(calls, 2) << "the phase went on with the next slot";
    const ClientInfo& taken = live.slot(1);
    EXPECT_EQ(taken.PendingMask.word(1), 0x80u) << "the newcomer's request is not cleared for the old client";
    EXPECT_EQ(taken.IdleSeconds, 0) << "the released slot is not touched again in that tick";
    // 0x280 less the answered 0x80. Together with the next check this shows that just the answered
    // bits are taken out: writing the double's words back whole would have wiped the bit set
    // meanwhile in word 2.
    EXPECT_EQ(live.slot(2).PendingMask.word(1), 0x200u);
    EXPECT_EQ(live.slot(2).PendingMask.word(2), 0x4u) << "bits set meanwhile stay";
    EXPECT_EQ(live.slot(2).IdleSeconds, 1);
    EXPECT_EQ(LiveServer::keepAlives(*second, 1), 1);
    // Four outer ticks bring the phase round to 0; the two nested ones have not moved it.
    EXPECT_EQ(live.poll.PollPhase, 0) << "the second's other three ticks ran";
}

TEST(PollCycleClients, TheCycleMayEndWhileTheLoopTurns) {
    LiveServer live;
    auto peer = live.client(ctKVT);
    live.slot(1).RestoreMode = true;
    live.slot(1).PendingMask.word(1) = 0x80;
    // On the heap, and in place of the fixture's own cycle in the context, so that it can be
    // destroyed from within its own tick.
    auto* cycle = new InContext<PollCycle>(live.ctx);
    ClientProtocolDouble protocol;
    live.ctx.clientProtocol = &protocol;
    protocol.serve = [&](Model&, Ports&, int, RequestWords&) { delete cycle; };
    // One tick is enough, since clients are served in the first tick of the second. When the
    // callback returns, the object whose handler is running is gone, so the handler must leave
    // without touching its members or the slot again.
    cycle->tmrPoll_Timer();
    EXPECT_EQ(live.ctx.pollCycle, nullptr);
    EXPECT_EQ(live.slot(1).IdleSeconds, 0);
}

// ---- The QLT listener ---------------------------------------------------------------------

TEST(PollCycleSwitcher, CompleteStateReopensAClosedQltListenerOnlyWhenEnabled) {
    quint16 freePort = 0;
    {
        // Closed at the end of the block, which gives a port number that was free a moment ago for
        // the listener to open.
        LoopbackListener probe;
        freePort = probe.port();
    }
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        LiveServer live;
        live.s.conns.closeListener(kQltPort);
        live.ctx.model.settings.QLTPortEnabled = enabled;
        live.ctx.model.settings.QLTPort = freePort;
        // Keeps the state incomplete for the first second, so that the check that nothing opens is
        // not passed merely for want of a switcher tick.
        live.ctx.model.requests.InfoRequestMask.word(1) = 0x80;
        live.seconds(1);
        EXPECT_FALSE(live.s.conns.isListening(kQltPort)) << "not while the state is incomplete";
        live.ctx.model.requests.InfoRequestMask.word(1) = 0;
        live.seconds(1);
        EXPECT_EQ(live.s.conns.isListening(kQltPort), enabled);
        if (enabled) {
            EXPECT_EQ(live.s.conns.localPort(kQltPort), freePort);
        }
    }
}

TEST(PollCycleSwitcher, AConsolePortInUseIsToldOncePerOutageWithItsReasonAndTakenWhenFree) {
    // Start-up tells the outage of each enabled port it cannot open; the
    // QLT port follows the server, the Logitek port is opened at start only:
    // both are tried again while the switcher's state is complete.
    struct Case {
        // The name begins the log line for the port; the two pointers to members let the same
        // steps run on either port's settings.
        const char* name;
        Connections::Port port;
        bool Settings::*enabled;
        qint32 Settings::*number;
    } cases[] = {
        {"QLT commands", kQltPort, &Settings::QLTPortEnabled, &Settings::QLTPort},
        {"Logitek Console", kLogitekPort, &Settings::LogitekPortEnabled, &Settings::LogitekPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that the port can be given up in the middle of the test.
        auto occupant = std::make_unique<LoopbackListener>();
        const quint16 port = occupant->port();
        LiveServer live;
        QBuffer standardError;
        standardError.open(QIODevice::ReadWrite);
        // With these two set, the console lines also go to the buffer, where their exact text and
        // number can be checked.
        live.ctx.standardError = &standardError;
        live.ctx.headless = true;
        // The fixture has this listener open on another port; it has to be closed for the outage
        // to begin.
        live.s.conns.closeListener(c.port);
        live.ctx.model.settings.*c.enabled = true;
        live.ctx.model.settings.*c.number = port;
        const QString taken = QLatin1String(c.name) + QStringLiteral(" port ") + QString::number(port) +
                              QStringLiteral(" cannot be opened: Address already in use");
        const QString open =
            QLatin1String(c.name) + QStringLiteral(" port ") + QString::number(port) + QStringLiteral(" is open");
        const auto errors = [&] { return LogText(live.s.t, "Errorlog.txt"); };

        // This call writes the line and begins the outage. The cycle's own tries in the five
        // seconds after it fail as well and must add nothing to the log. The console row is one
        // less than the port's number.
        EXPECT_THROW(ListenConsolePort(live.ctx, c.port - 1, port), RuntimeError) << "as start-up opens it";
        live.link.frames.clear();
        live.seconds(5);
        EXPECT_EQ(errors().count(taken), 1) << errors().toStdString();
        EXPECT_TRUE(errors().contains(QStringLiteral("Console Socket Error") + QString(16, QLatin1Char(' ')) + taken));
        EXPECT_FALSE(errors().contains("Error #")) << "not the runtime error's \"Permission denied\", not every second";
        // Five seconds, five polls: the failed try to open the port does not break off the
        // switcher tick it is made in.
        EXPECT_EQ(live.link.frames.count(QByteArray(1, '\xF5')), 5)
            << "the switcher is polled every second all the same";
        EXPECT_FALSE(live.s.conns.isListening(c.port));

        // The port is given up: the next complete tick takes it, and says so.
        occupant.reset();
        live.seconds(1);
        EXPECT_TRUE(live.s.conns.isListening(c.port));
        EXPECT_EQ(live.s.conns.localPort(c.port), port);
        EXPECT_EQ(errors().count(open), 1) << errors().toStdString();
        live.seconds(3);
        EXPECT_EQ(errors().count(open), 1);
        // Compares the whole output, so a repeated line or one from the failed tries between the
        // two would show.
        EXPECT_EQ(QString::fromLocal8Bit(standardError.data()),
                  QStringLiteral("cvn-server: Console Socket Error: ") + taken +
                      QStringLiteral("\ncvn-server: Console Socket Error: ") + open + QLatin1Char('\n'));
        // Consoles are served on it.
        live.s.connect(c.port);

        // Taken again: a new outage, told again.
        live.s.conns.closeListener(c.port);
        QTcpServer again;
        ASSERT_TRUE(again.listen(QHostAddress::AnyIPv4, port));
        EXPECT_THROW(ListenConsolePort(live.ctx, c.port - 1, port), RuntimeError);
        live.seconds(3);
        // The log still holds the line of the first outage, so two in total means one for each.
        // The successful opening in between is what makes the second outage a new one.
        EXPECT_EQ(errors().count(taken), 2) << errors().toStdString();
        EXPECT_FALSE(live.s.conns.isListening(c.port));
    }
}

TEST(PollCycleSwitcher, AConsolePortOpenedAtStartOnlyIsNotOpenedByThePollCycleWithoutAnOutage) {
    // The Logitek port closed (or never opened) without an outage is left
    // as it is: only start-up and the console set-up open it.
    LiveServer live;
    live.s.conns.closeListener(kLogitekPort);
    live.ctx.model.settings.LogitekPortEnabled = true;
    // A port that could be opened, so that it is the missing outage, not an occupied port, that
    // keeps it closed. The state is complete in each of the three seconds, and the QLT port would
    // have been reopened under the same conditions.
    live.ctx.model.settings.LogitekPort = FreePort();
    live.seconds(3);
    EXPECT_FALSE(live.s.conns.isListening(kLogitekPort));
}
