// Tallies and notices over loopback against the demonstration system: each
// console gets the lines its own feedback settings (^F r t p) select, in
// the order the changes happen. Relay, opto, channel and name-table changes
// are also raised by hand as the switcher decoders raise them.
#include <gtest/gtest.h>

#include "consoles/qlt/qlt_fixture.h"
#include "model/ports.h"

namespace {

// Consoles with the given settings; answer() collects what each received
// since the last call, up to a prompt the console asks for, so "nothing"
// is a checked answer too.
struct Consoles {
    QltServer& s;
    std::vector<const char*> settings;
    std::vector<std::unique_ptr<QltConsole>> consoles;
    std::vector<qsizetype> marks;

    Consoles(QltServer& server, std::vector<const char*> feedback) : s(server), settings(std::move(feedback)) {
        for (const char* f : settings) {
            consoles.push_back(s.console(f));
            marks.push_back(consoles.back()->mark());
        }
    }
    // What each console received since the last call.
    std::vector<QByteArray> received() {
        std::vector<QByteArray> out;
        for (size_t i = 0; i < consoles.size(); ++i) {
            // The prompt is asked for after the change was sent: everything
            // before it belongs to the change.
            consoles[i]->ask(QByteArray());
            const QByteArray all = consoles[i]->since(marks[i]);
            out.push_back(all.left(all.lastIndexOf(kRouterPromptText)));
            marks[i] = consoles[i]->mark();
        }
        return out;
    }
};

TEST(QltTallies, EachConsoleGetsTheTallyItsSettingsSelect) {
    QltServer s;
    s.startDemo();
    // Output 1 from input 3, then output 1 turned off.
    struct Case {
        const char* feedback;
        QByteArray onTake;
        QByteArray onTurnOff;
    };
    const std::vector<Case> cases = {
        {"110", "T003:001\r\n", "T000:001\r\n"},
        {"111", "O00 02\r\n", ""},
        {"112", "C0003:0001\r\n", "C0000:0001\r\n"},
        {"120", "Inpt0003 - Out0001 \r\n", "  -Off-  - Out0001 \r\n"},
        {"162", "Inpt0003 - Out0001 \r\n", "  -Off-  - Out0001 \r\n"},
        {"130", "T003:001(Inpt0003 - Out0001 )\r\n", "T000:001(  -Off-  - Out0001 )\r\n"},
        {"131", "O00 02(Inpt0003 - Out0001 )\r\n", ""},
        {"172", "C0003:0001(Inpt0003 - Out0001 )\r\n", "C0000:0001(  -Off-  - Out0001 )\r\n"},
        {"140", "", ""},
        {"180", "", ""},
        {"113", "A0100030001\r\n", "A0000030001\r\n"},
        {"133", "A0100030001[Inpt0003 - Out0001 ]\r\n", "A0000030001[Inpt0003 - Out0001 ]\r\n"},
        {"193", "", ""},
    };
    std::vector<const char*> settings;
    for (const Case& c : cases) settings.push_back(c.feedback);
    Consoles consoles(s, settings);
    auto asker = s.console("100");

    ASSERT_EQ(asker->ask("\x14"
                         "003001"),
              QByteArrayLiteral("OK\r\n"));
    std::vector<QByteArray> got = consoles.received();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].onTake) << "take, ^F" << cases[i].feedback;

    ASSERT_EQ(asker->ask("\x14"
                         "000001"),
              QByteArrayLiteral("OK\r\n"));
    got = consoles.received();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].onTurnOff) << "off, ^F" << cases[i].feedback;
}

TEST(QltTallies, ATakeTalliesTheNewSourceBeforeTheAskerHearsOK) {
    QltServer s;
    s.startDemo();
    auto asker = s.console("113");  // replies, short tally, sum lines
    auto plain = s.console("110");
    ASSERT_EQ(asker->ask("\x14"
                         "003001"),
              QByteArrayLiteral("A0100030001\r\nOK\r\n"));
    ASSERT_TRUE(plain->waitFor("T003:001\r\n"));

    // Replacing the source: the one that left, then the one that joined.
    const qsizetype mark = plain->mark();
    EXPECT_EQ(asker->ask("\x14"
                         "007001"),
              QByteArrayLiteral("A0000030001\r\nA0100070001\r\nOK\r\n"));
    EXPECT_EQ(plain->ask(QByteArray()), QByteArray());
    EXPECT_EQ(plain->since(mark).left(10), QByteArrayLiteral("T007:001\r\n"));

    // The same take again changes nothing in the record, and is still
    // tallied (no sum change, though).
    const qsizetype again = plain->mark();
    EXPECT_EQ(asker->ask("\x14"
                         "007001"),
              QByteArrayLiteral("OK\r\n"));
    EXPECT_TRUE(plain->waitFor("T007:001\r\n", again));
}

TEST(QltTallies, NamesLongerThanEightAreCutAndTheOtherLinesStillGo) {
    QltServer s;
    s.startDemo();
    s.ctx.model.state.SourceLabelsByNumber[2] = QStringLiteral("Microphone 3");
    s.ctx.model.state.DestinationLabelsByNumber[0] = QStringLiteral("Studio Output A");
    Consoles consoles(s, {"110", "120", "130", "133"});
    auto asker = s.console("100");
    ASSERT_EQ(asker->ask("\x14"
                         "003001"),
              QByteArrayLiteral("OK\r\n"));
    const std::vector<QByteArray> got = consoles.received();
    EXPECT_EQ(got[0], QByteArrayLiteral("T003:001\r\n"));
    EXPECT_EQ(got[1], QByteArrayLiteral("Micropho - Studio O\r\n"));
    EXPECT_EQ(got[2], QByteArrayLiteral("T003:001(Micropho - Studio O)\r\n"));
    EXPECT_EQ(got[3], QByteArrayLiteral("A0100030001[Micropho - Studio O]\r\n"));
}

TEST(QltTallies, RelayOptoChannelAndNameNoticesFollowTheTallyBitmap) {
    QltServer s;
    s.startDemo();
    // Tally bitmaps 0, 3, 7, 8 and 9 (protocol 0).
    Consoles consoles(s, {"100", "130", "170", "180", "190"});
    Model& m = s.ctx.model;
    Ports& io = s.ctx.io;

    struct Case {
        const char* name;
        std::function<void()> raise;
        std::vector<QByteArray> expected;  // per console, in the order above
    };
    const QByteArray relay = "Z01:0012:1\r\n";
    const QByteArray opto = "Z00:0005:0\r\n";
    const std::vector<Case> cases = {
        {"relay state of a take",
         [&] { io.events.RelayOptoChanged(m, io, 40, 11, 1, RelayOptoCause::Take); },
         {"", relay, relay, "", relay}},
        {"opto state of a state report",
         [&] { io.events.RelayOptoChanged(m, io, 30, 4, 0, RelayOptoCause::StateReport); },
         {"", opto, opto, "", opto}},
        {"another kind",
         [&] { io.events.RelayOptoChanged(m, io, 50, 4, 0, RelayOptoCause::Take); },
         {"", "", "", "", ""}},
        {"channel on",
         [&] { io.events.ChannelOnOffChanged(m, io, 5, 0, 1); },
         {"", "", "", "M10010006\r\n", "M10010006\r\n"}},
        {"channel of every console",
         [&] { io.events.ChannelOnOffChanged(m, io, 9999, 999, 3); },
         {"", "", "", "M39999999\r\n", "M39999999\r\n"}},
        {"console above 255",
         [&] { io.events.ChannelOnOffChanged(m, io, 0, 300, 0); },
         {"", "", "", "M09990001\r\n", "M09990001\r\n"}},
        {"input names", [&] { io.events.LabelsChanged(m, io, 10); }, {"", "", "\x07IAC", "\x07IAC", "\x07IAC"}},
        {"output names", [&] { io.events.LabelsChanged(m, io, 20); }, {"", "", "\x07OAC", "\x07OAC", "\x07OAC"}},
    };
    for (const Case& c : cases) {
        c.raise();
        const std::vector<QByteArray> got = consoles.received();
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << c.name << ", console " << i;
    }
}

TEST(QltTallies, RelayAndOptoCommandsReportTheNewStateToEveryConsole) {
    QltServer s;
    s.startDemo();
    Consoles consoles(s, {"190", "180"});
    auto asker = s.console("100");  // bitmap 0: sees only its OK
    // The simulated switcher applies the command at once and reports it.
    EXPECT_EQ(asker->ask("\x12"
                         "2012"),
              QByteArrayLiteral("OK\r\n"));
    EXPECT_EQ(consoles.received(), (std::vector<QByteArray>{"Z01:0012:1\r\n", ""}));
    EXPECT_EQ(asker->ask("\x0F"
                         "1005"),
              QByteArrayLiteral("OK\r\n"));
    EXPECT_EQ(consoles.received(), (std::vector<QByteArray>{"Z00:0005:1\r\n", ""}));
    // The inquiries answer from the stored state, to every console that
    // takes such lines.
    EXPECT_EQ(asker->ask("\x05R90012"), QByteArrayLiteral("OK\r\n"));
    EXPECT_EQ(asker->ask("\x05O90006"), QByteArrayLiteral("OK\r\n"));
    EXPECT_EQ(consoles.received(), (std::vector<QByteArray>{"Z01:0012:1\r\nZ00:0006:0\r\n", ""}));
}

TEST(QltTallies, ClosedSlotsAreSkippedAndLaterSlotsStillServed) {
    QltServer s;
    s.startDemo();
    auto first = s.console("110");
    auto second = s.console("110");
    auto third = s.console("110");
    second->peer.close();
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.QLTConnections[2].InUse; }));
    first->peer.close();
    ASSERT_TRUE(PumpUntil([&] { return !s.ctx.model.QLTConnections[1].InUse; }));
    auto asker = s.console("100");  // takes slot 1 again
    ASSERT_EQ(asker->ask("\x14"
                         "004002"),
              QByteArrayLiteral("OK\r\n"));
    EXPECT_TRUE(third->waitFor("T004:002\r\n"));
}

}  // namespace
