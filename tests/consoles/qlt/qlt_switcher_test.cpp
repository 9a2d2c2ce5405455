// The QLT port with the server linked over TCP to the fake Tolvex switcher
// (an 8 x 8 system, output k fed by input 8 - k, inputs named "Mic k",
// outputs "Studio k"): every command reaches the switcher as the exact
// frame, refused commands send nothing, and the tallies follow what the
// switcher reports.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "consoles/qlt/qlt_fixture.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_switcher.h"
#include "switchers/tolvex/builders.h"

namespace {

constexpr int kChannels = 8;
// The largest 14-bit value, passed to the builders for a field the command leaves unset, such as
// the gain of a plain take.
constexpr int kNone = 0x3FFF;

// A one-entry-per-output crosspoint map from first on (the "J" form).
QByteArray MapFrom(int first, const std::vector<int>& sources) {
    // After the count and the first output, each output takes ten bytes: entry count 1, level 0,
    // kind 0, then source, gain 1024 and a third value of 0. MapFrom(1, {5}) feeds output 2 from
    // input 6.
    FrameBuilder b(0xF6);
    b.u7(0x4A).u14(static_cast<int>(sources.size())).u14(first);
    for (int source : sources) b.u14(1).u7(0).u7(0).u14(source).u14(1024).u14(0);
    return b.finish();
}

struct QltWithSwitcher : ::testing::Test {
    // Declared ahead of the server, so it has a port before the server starts and is destroyed
    // after it.
    FakeTolvexSwitcher switcher;
    QltServer s;

    void SetUp() override {
        std::vector<int> before;
        for (int k = 0; k < kChannels; ++k) before.push_back(kChannels - 1 - k);
        // The fake must hold its tables before the server starts, since the server loads them once
        // connected. The sources run from 7 down to 0, so no two outputs share one.
        switcher.setTable(reqCrosspointMap, {MapFrom(0, before)});
        switcher.setTable(reqInputAlphas, {FakeTolvexNames(10, "Mic ", kChannels)});
        switcher.setTable(reqOutputAlphas, {FakeTolvexNames(20, "Studio ", kChannels)});
        s.start({{QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
                 {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
                 {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
                 {QStringLiteral("Switcher IP Port"), QString::number(switcher.port())},
                 {QStringLiteral("Emergency Mode"), QStringLiteral("Yes")}});
        ASSERT_TRUE(switcher.waitForConnection());
        // A connection alone is not enough: the tests use the map and the names, so the wait runs
        // until the last output label and a filled map entry are there. The size test stands
        // before back(), which must not be called on an empty list.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const StatePicture& st = s.ctx.model.state;
                return s.ctx.model.SwitcherDataReady && s.ctx.model.SwitcherLinkFlags[0] == 1 &&
                       st.OutputCount == kChannels && st.DestinationLabelsByNumber.size() == kChannels &&
                       st.DestinationLabelsByNumber.back().startsWith(QLatin1String("Studio 8")) &&
                       st.CrosspointMap[0].SumCount == 1;
            },
            10000));
    }
    void TearDown() override {
        QString why;
        EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    }
};

// The rows share one server and one console, but a take does not alter the stored map here,
// because the fake is given no report to send back. That is why ^D I04 still answers source 03
// after two commands for that output.
TEST_F(QltWithSwitcher, EachCommandReachesTheSwitcherAsItsFrame) {
    StatePicture& st = s.ctx.model.state;
    // Three salvos, listed in the order 3, 1, 2.
    st.SalvoCount = 3;
    // Holds 0-based salvo numbers by list position: ^E S position 1 selects entry 0, salvo 2,
    // while ^S 1002 goes by number and runs salvo 1.
    st.SalvoSortOrder = {2, 0, 1};
    TransitionRecord transition;
    transition.TransitionType = 2;
    transition.FadeInTime = 5;
    transition.FadeOutTime = 10;
    // Read before any command runs, since the expected ^Q frame carries the control byte that
    // output 3 already has.
    const quint8 control = st.TransitionTable[2].ControlByte;

    struct Row {
        const char* name;
        QByteArray command;
        QByteArray frame;  // empty: nothing goes to the switcher
        QByteArray answer;
    };
    // Decimal commands count from 1 and frames from 0: 003005 becomes take 2, 4, while the
    // hexadecimal ^D form is 0-based already. Relays travel in the frame's output field, optos in
    // its input field. Literals such as \x14 are split from the digits after them because a hex
    // escape takes in every hex digit that follows; letters such as T, R, S and O end it by
    // themselves.
    const std::vector<Row> rows = {
        // clang-format off
        {"^T take", "\x14" "003005", BuildTolvexTake(2, 4, 4, kNone), "OK\r\n"},
        {"^T turn off", "\x14" "000005", BuildTolvexTake(0, 4, 0, kNone), "OK\r\n"},
        {"^D T hexadecimal", "\x04T10206", BuildTolvexTake(2, 6, 4, kNone), "OK\r\n"},
        {"^E T", "\x05T00080008", BuildTolvexTake(7, 7, 4, kNone), "OK\r\n"},
        {"^D I on a small system", "\x04I04", "", "O04 03\r\n"},
        {"^R momentary", "\x12" "1005", BuildTolvexTake(0, 4, 72, kNone), "OK\r\n"},
        {"^E R latch", "\x05R20005", BuildTolvexTake(0, 4, 68, kNone), "OK\r\n"},
        {"^R release", "\x12" "3005", BuildTolvexTake(0, 4, 64, kNone), "OK\r\n"},
        {"^O off", "\x0F" "0003", BuildTolvexTake(2, 0, 96, kNone), "OK\r\n"},
        {"^E O on", "\x05O10003", BuildTolvexTake(2, 0, 100, kNone), "OK\r\n"},
        {"^S by number", "\x13" "1002", BuildTolvexSalvoExecute(1), "OK\r\n"},
        {"^E S by list position", "\x05S20001", BuildTolvexSalvoExecute(2), "OK\r\n"},
        {"^L output link", "\x0C" "1010005", BuildTolvexLinks(4, 20, {1}), "OK\r\n"},
        {"^Q transition", "\x11" "205100003", BuildTolvexTransitionControl(control, transition, 2), "OK\r\n"},
        {"^Z00 take with gain", "\x1A" "00" "0003" "0004" "1024" "00004", BuildTolvexTake(2, 3, 4, 1024), "OK\r\n"},
        {"^Z10 stage 1", "\x1A" "10" "0003" "0000" "1000" "00" "01", BuildTolvexGain(1, 1000, 2, kNone, kNone), "OK\r\n"},
        {"^Z10 stage 3", "\x1A" "10" "0000" "0004" "0900" "00" "03", BuildTolvexGain(3, 900, 3, kNone, kNone), "OK\r\n"},
        {"^Z10 stage 10", "\x1A" "10" "0002" "0004" "0800" "07" "10", BuildTolvexGain(10, 800, 3, 1, kNone), "OK\r\n"},
        {"^Z10 stage 11", "\x1A" "10" "0002" "0004" "0800" "07" "11", BuildTolvexGain(11, 800, 3, 1, 7), "OK\r\n"},
        {"^Z10 stage 15", "\x1A" "10" "0000" "0006" "2048" "00" "15", BuildTolvexGain(15, 2048, 5, kNone, kNone), "OK\r\n"},
        {"^Z10 stage 16", "\x1A" "10" "0000" "0006" "0000" "99" "16", BuildTolvexGain(16, 0, 5, kNone, 99), "OK\r\n"},
        {"^Z10 stage 2 sends nothing", "\x1A" "10" "0001" "0001" "1024" "00" "02", "", "OK\r\n"},
        {"^Z20 console channel", "\x1A" "20" "3" "001" "0002", BuildTolvexChannelOnOff(1, 3, 127, 0), "OK\r\n"},
        {"^Z20 every console and channel", "\x1A" "20" "0" "999" "9999", BuildTolvexChannelOnOff(9999, 0, 127, 999), "OK\r\n"},
        {"^Z21 label override, made printable", "\x1A" "21" "002" "0003" "Mic\x01\x7F\xFF" "AB",
         BuildTolvexLabelOverride(0, 2, 127, 1, QStringLiteral("Mic   AB")), "OK\r\n"},
        {"^Z30 sum on", "\x1A" "30" "01" "0003" "0004", BuildTolvexTake(2, 3, 36, kNone), "OK\r\n"},
        {"^Z30 priority sum on", "\x1A" "30" "11" "0003" "0004", BuildTolvexTake(2, 3, 37, kNone), "OK\r\n"},
        // Refused: nothing reaches the switcher.
        {"^Z30 input 0000", "\x1A" "30" "01" "0000" "0004", "", "ERROR\r\n"},
        {"^Z00 an input the take message cannot carry", "\x1A" "00" "0000" "0004" "1024" "00064", "", "ERROR\r\n"},
        {"^S two past the salvos", "\x13" "1005", "", "ERROR\r\n"},
        {"^E S list position past the list", "\x05S20004", "", "ERROR\r\n"},
        {"^R two past the relays", "\x12" "1010", "", "ERROR\r\n"},
        {"^O two past the optos", "\x0F" "1010", "", "ERROR\r\n"},
        // Numbers one past the last pass on to the switcher as they are.
        {"^S one past the salvos", "\x13" "1004", BuildTolvexSalvoExecute(3), "OK\r\n"},
        {"^E R one past the relays", "\x05R10009", BuildTolvexTake(0, 8, 72, kNone), "OK\r\n"},
        {"^O one past the optos", "\x0F" "1009", BuildTolvexTake(8, 0, 100, kNone), "OK\r\n"},
        {"^R state of the relay one past", "\x12" "9009", "", "OK\r\n"},
        {"^E O state of the opto one past", "\x05O90009", "", "OK\r\n"},
        // clang-format on
    };
    // Feedback 100 asks for replies but no tallies, so each answer can be compared whole.
    auto console = s.console("100");
    for (const Row& r : rows) {
        // The expectation is set before the command goes out, because the frame may arrive while
        // ask still waits for the answer.
        if (!r.frame.isEmpty()) switcher.expect(r.frame);
        EXPECT_EQ(console->ask(r.command), r.answer) << r.name;
        // Waiting here keeps the frame of one row from being matched against the next row's; a row
        // without a frame passes at once.
        EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; })) << r.name;
    }
    // Depends on the last row of the table: a row added after it that logs something else breaks
    // this check.
    EXPECT_EQ(s.consoleRows().back(), QStringLiteral("Opto Inquiry: 0009"));
    EXPECT_NE(
        std::find(s.consoleRows().begin(), s.consoleRows().end(), QStringLiteral("Priority Sum On - In:003-->Out:004")),
        s.consoleRows().end());
    // A number one past the end is logged like a valid one, here 4 with three salvos.
    EXPECT_NE(std::find(s.consoleRows().begin(), s.consoleRows().end(), QStringLiteral("Salvo Execute Number 4")),
              s.consoleRows().end());
    EXPECT_NE(std::find(s.consoleRows().begin(), s.consoleRows().end(), QStringLiteral("Momentary Relay: 0009")),
              s.consoleRows().end());
    EXPECT_TRUE(s.errorLog().contains(QLatin1String("Error Executing Salvo: Error # 9 - Subscript out of range")));
    // The bytes 01, 7F and FF each became a blank, and the leading control byte is written as ^Z.
    EXPECT_NE(std::find(s.consoleRows().begin(), s.consoleRows().end(), QStringLiteral("^Z210020003Mic   AB")),
              s.consoleRows().end());
}

TEST_F(QltWithSwitcher, TalliesFollowTheSwitchersReportsEachInTheConsolesOwnForm) {
    auto asker = s.console("113");      // replies, short form, sum lines
    auto shortForm = s.console("110");  // "Txxx:yyy"
    auto combined = s.console("132");   // "Cxxxx:yyyy(names)"
    const QByteArray take = BuildTolvexTake(2, 0, 4, kNone);
    // The second argument is what the fake sends back when the first arrives; without it no tally
    // would come.
    switcher.expect(take, take);  // the switcher reports the take back
    // The marks are set before the send so that since() covers everything the command causes.
    const qsizetype a = asker->mark();
    const qsizetype t = shortForm->mark();
    const qsizetype c = combined->mark();
    asker->send(
        "\x14"
        "003001");

    // The asker hears OK at once; the tallies follow the switcher's report.
    const QByteArray askerLines = "OK\r\nA0000080001\r\nA0100030001\r\n";
    EXPECT_TRUE(asker->waitFor(askerLines, a));
    // Output 1 was fed by input 8, so source 8 leaves before 3 joins. The exact comparison also
    // shows that protocol 3 brings no T line.
    EXPECT_EQ(asker->since(a), askerLines);
    EXPECT_TRUE(shortForm->waitFor("T003:001\r\n", t));
    EXPECT_TRUE(combined->waitFor("C0003:0001(Mic 3    - Studio 1)\r\n", c));
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[0].Source[0], 2);

    // A one-output map from the switcher tallies the same way, from the
    // record as stored.
    switcher.send(MapFrom(1, {5}));
    // Output 2 had input 7 from the starting map, so the sum lines below report 7 leaving and 6
    // joining.
    EXPECT_TRUE(shortForm->waitFor("T006:002\r\n", t));
    EXPECT_TRUE(asker->waitFor("A0000070002\r\nA0100060002\r\n", a));
    EXPECT_TRUE(combined->waitFor("C0006:0002(Mic 6    - Studio 2)\r\n", c));

    // A take report that changes nothing is tallied still (no sum lines).
    const qsizetype again = shortForm->mark();
    // The fresh mark is needed because T003:001 had already come in after t.
    switcher.send(take);
    EXPECT_TRUE(shortForm->waitFor("T003:001\r\n", again));
}

TEST_F(QltWithSwitcher, CommandsSentJustBeforeTheCloseAreAllCarriedOut) {
    // Two whole commands and a last one without its CR, then the close, with
    // no turn of the server's loop in between: the whole ones are decoded,
    // then the close's CR LF ends the last one.
    for (const bool reset : {false, true}) {
        auto console = s.console();
        switcher.expect(BuildTolvexTake(2, 4, 4, kNone));
        switcher.expect(BuildTolvexTake(3, 5, 4, kNone));
        switcher.expect(BuildTolvexTake(4, 6, 4, kNone));
        console->send(
            "\x14"
            "003005\r"
            "\x14"
            "004006\r"
            "\x14"
            "005007");
        if (reset)
            console->peer.reset();
        else
            console->peer.close();
        EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; })) << "reset " << reset;
        // The next round opens its own console, so this one must be gone first; the disconnect row
        // is then the last one logged.
        EXPECT_TRUE(PumpUntil([&] { return s.ctx.model.QLTConnected == 0; })) << "reset " << reset;
        EXPECT_EQ(s.consoleRows().back(), QStringLiteral("Console Disconnect")) << "reset " << reset;
    }
}

}  // namespace
