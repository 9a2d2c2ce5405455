// The QLT commands against the demonstration system: over loopback, every
// command's answer byte for byte, and the activity row each accepted
// command writes (a refused one writes none); on recording ports, the
// error lines the handlers write.
#include <gtest/gtest.h>

#include <algorithm>

#include "consoles/qlt/qlt_fixture.h"

namespace {

// One exchange on the console's connection: what is sent, the exact bytes that must come back, and
// the activity row it must leave. The name appears only in failure messages.
struct Row {
    const char* name;
    QByteArray command;
    // Without the prompt: a bare CR brings the prompt alone and is listed with an empty answer.
    // Empty therefore means that the command itself was not answered, which differs from a refusal
    // with ERROR.
    QByteArray answer;
    QString logLine;  // empty: the command writes no row
};

// Commands and answers on the simulated 320 x 320 Tolvex system, with
// output 7 fed by input 12 and every other output off, for a console whose
// replies are on and which takes no tallies (^F100). The rows run in order
// on one connection; none of them changes output 7 or output 100.
std::vector<Row> Rows() {
    // Control bytes stand in a literal of their own wherever a hexadecimal digit follows, because
    // a \x escape takes in every such digit after it; "\x14" and "003001" must not be merged.
    // Answers holding a zero byte go through Q, since a plain C string ends at its first zero. The
    // ^D take counts from 0 in hexadecimal: 0A and 01 are input 11 and output 2, and the log shows
    // 011 and 002. The ^X and ^Y answers carry the number less one in a byte, so output 256 is
    // sent as FF.
    return {
        // clang-format off
        {"bare CR: the prompt alone", "", "", ""},
        // Takes.
        {"^T take", "\x14" "003001", "OK\r\n", "Take - In:003-->Out:001"},
        {"^T last input to last output", "\x14" "320320", "OK\r\n", "Take - In:320-->Out:320"},
        {"^T input one past the last", "\x14" "321001", "ERROR\r\n", ""},
        {"^T output one past the last", "\x14" "001321", "ERROR\r\n", ""},
        {"^T input 000 turns the output off", "\x14" "000005", "OK\r\n", "Turn Off-->Out:005"},
        {"^T non-digits give a number out of range", "\x14" "A01001", "ERROR\r\n", ""},
        {"^D T hexadecimal take, logged 1-based", "\x04T10A01", "OK\r\n", "Take - In:011-->Out:002"},
        {"^D T without the 1", "\x04T20A01", "ERROR\r\n", ""},
        {"^E T", "\x05T00020003", "OK\r\n", "Take - In:002-->Out:003"},
        {"^E T input 0000 turns off", "\x05T00000004", "OK\r\n", "Turn off -->Out:004"},
        {"^E T out of range", "\x05T03210001", "ERROR\r\n", ""},
        // Inquiries.
        {"^I routed output", "\x09" "007", "012\r\n", "^I007"},
        {"^I output that is off", "\x09" "100", "000\r\n", "^I100"},
        {"^I past the outputs", "\x09" "321", "", ""},
        {"^I output 000 is no output", "\x09" "000", "", ""},
        {"^D I on a system above 256", "\x04I05", "ERROR\r\n", ""},
        {"^E I routed output", "\x05I0007", "D0007 0012\r\n", "^EI0007"},
        {"^E I output that is off", "\x05I0100", "D0100 0000\r\n", "^EI0100"},
        {"^E I past the outputs", "\x05I0321", "", ""},
        {"^Z50 expanded inquiry", "\x1A" "500007", "U0007:P0:01:0012\r\n", "^Z500007"},
        {"^Z50 output that is off", "\x1A" "500100", "U0100:P0:00:\r\n", "^Z500100"},
        {"^Z50 output 0000", "\x1A" "500000", "ERROR\r\n", ""},
        {"^Z50 letter in the first digit", "\x1A" "50A007", "ERROR\r\n", ""},
        // Names.
        {"^X first input: number byte 0 kept", "\x18" "001", Q("\x18\x00Inpt0001"), "^X001"},
        {"^Y output 256", "\x19" "256", Q("\x19\xFFOut0256"), "^Y256"},
        {"^X 257: no answer", "\x18" "257", "", ""},
        {"^X 258", "\x18" "258", "ERROR\r\n", ""},
        {"^X 000", "\x18" "000", "ERROR\r\n", ""},
        {"^E X first input", "\x05X0001", "\x15" "0001Inpt0001\r\n", "^EX1"},
        {"^E Y last output", "\x05Y0320", "\x16" "0320Out0320\r\n", "^EY320"},
        {"^E X past the inputs", "\x05X0321", "", ""},
        {"^E X 0000", "\x05X0000", "", ""},
        // Salvos: the simulated system has none; the number one past the
        // last still goes to the switcher.
        {"^S one past the salvos", "\x13" "1001", "OK\r\n", "Salvo Execute Number 1"},
        {"^S two past the salvos", "\x13" "1002", "ERROR\r\n", ""},
        {"^S list position one past the salvos", "\x13" "2001", "OK\r\n", "Salvo Execute Number 1"},
        {"^S selector 3", "\x13" "3001", "ERROR\r\n", ""},
        {"^E S salvo 0000", "\x05S10000", "ERROR\r\n", ""},
        // Relays.
        {"^R momentary", "\x12" "1005", "OK\r\n", "Momentary Relay: 005"},
        {"^E R latch", "\x05R20005", "OK\r\n", "Latch Relay: 0005"},
        {"^R release", "\x12" "3005", "OK\r\n", "Release Relay: 005"},
        {"^R state inquiry", "\x12" "9005", "OK\r\n", "Release Inquiry: 0005"},
        {"^R action 4", "\x12" "4001", "ERROR\r\n", ""},
        {"^R relay 000", "\x12" "1000", "ERROR\r\n", ""},
        {"^R one past the last relay", "\x12" "1321", "OK\r\n", "Momentary Relay: 321"},
        {"^R state of the relay one past the last", "\x12" "9321", "OK\r\n", "Release Inquiry: 0321"},
        {"^R two past the last relay", "\x12" "1322", "ERROR\r\n", ""},
        // Optos.
        {"^O on", "\x0F" "1005", "OK\r\n", "Opto On: 005"},
        {"^E O off, logged in three digits", "\x05O00005", "OK\r\n", "Opto Off: 005"},
        {"^E O state inquiry", "\x05O90005", "OK\r\n", "Opto Inquiry: 0005"},
        {"^O action 2", "\x0F" "2005", "ERROR\r\n", ""},
        {"^O opto 000", "\x0F" "1000", "ERROR\r\n", ""},
        {"^O one past the last opto", "\x0F" "1321", "OK\r\n", "Opto On: 321"},
        {"^O state of the opto one past the last", "\x0F" "9321", "OK\r\n", "Opto Inquiry: 0321"},
        {"^O two past the last opto", "\x0F" "1322", "ERROR\r\n", ""},
        // Version.
        {"^E V 1", "\x05V1", "VERSION 2\r\n", "^EV1"},
        {"^E V 2", "\x05V2", "Tolvex\r\n", "^EV2"},
        {"^E V 3", "\x05V3", "VER 02.0\r\n", "^EV3"},
        {"^E V 4: nothing", "\x05V4", "", ""},
        // Feedback settings.
        {"^F tally bitmap A", "\x06" "1A0", "ERROR\r\n", ""},
        {"^F protocol 4", "\x06" "104", "ERROR\r\n", ""},
        // Switcher controls.
        {"^L input link", "\x0C" "0010005", "OK\r\n", "^L0010005"},
        {"^L output link", "\x0C" "1030320", "OK\r\n", "^L1030320"},
        {"^L kind 2", "\x0C" "2010005", "ERROR\r\n", ""},
        {"^L mode 04", "\x0C" "0040005", "ERROR\r\n", ""},
        {"^L channel past the inputs", "\x0C" "0010321", "ERROR\r\n", ""},
        {"^L letter in the channel", "\x0C" "001000A", "ERROR\r\n", ""},
        {"^Q type 9, times 99", "\x11" "999990005", "OK\r\n", "^Q999990005"},
        {"^Q output 0000", "\x11" "100000000", "ERROR\r\n", ""},
        {"^Z00 take with gain", "\x1A" "00" "0003" "0004" "1024" "00004", "OK\r\n", "^Z00" "0003" "0004" "1024" "00004"},
        {"^Z00 gain 2049", "\x1A" "00" "0003" "0004" "2049" "00004", "ERROR\r\n", ""},
        {"^Z00 options 16384", "\x1A" "00" "0003" "0004" "1024" "16384", "ERROR\r\n", ""},
        {"^Z00 options 32768 overflow", "\x1A" "00" "0003" "0004" "1024" "32768", "ERROR\r\n", ""},
        {"^Z00 routing options need an input", "\x1A" "00" "0000" "0004" "1024" "00004", "ERROR\r\n", ""},
        {"^Z00 relay options leave the input unchecked", "\x1A" "00" "0001" "0004" "1024" "00064", "OK\r\n",
         "^Z00" "0001" "0004" "1024" "00064"},
        {"^Z00 input the take message cannot carry", "\x1A" "00" "0000" "0004" "1024" "00064", "ERROR\r\n", ""},
        {"^Z10 stage 2: nothing to send, still OK", "\x1A" "10" "0001" "0001" "1024" "00" "02", "OK\r\n",
         "^Z10" "0001" "0001" "1024" "00" "02"},
        {"^Z10 stage 1 does not check the output", "\x1A" "10" "0001" "0000" "1024" "00" "01", "OK\r\n",
         "^Z10" "0001" "0000" "1024" "00" "01"},
        {"^Z10 stage 3 output 0000", "\x1A" "10" "0001" "0000" "1024" "00" "03", "ERROR\r\n", ""},
        {"^Z10 gain 2049", "\x1A" "10" "0001" "0001" "2049" "00" "03", "ERROR\r\n", ""},
        {"^Z20 all consoles, all channels", "\x1A" "20" "1" "999" "9999", "OK\r\n", "^Z2019999999"},
        {"^Z20 console 258", "\x1A" "20" "1" "258" "0001", "ERROR\r\n", ""},
        {"^Z21 label made printable", "\x1A" "21" "001" "0001" "Mic\x01Gst!", "OK\r\n", "^Z210010001Mic Gst!"},
        {"^Z21 letter in the channel", "\x1A" "21" "001" "000A" "ABCDEFGH", "ERROR\r\n", ""},
        {"^Z30 sum on", "\x1A" "30" "01" "0003" "0004", "OK\r\n", "Sum On - In:003-->Out:004"},
        {"^Z30 priority sum off", "\x1A" "30" "10" "0003" "0004", "OK\r\n", "Priority Sum Off - In:003-->Out:004"},
        {"^Z30 priority flag 2", "\x1A" "30" "21" "0003" "0004", "ERROR\r\n", ""},
        {"^Z30 input 0000", "\x1A" "30" "01" "0000" "0004", "ERROR\r\n", ""},
        // Broken or unknown commands: dropped without an answer.
        {"^Z selector 99", "\x1A" "99", "", ""},
        {"^D with an unknown letter", "\x04Q", "", ""},
        {"junk", "hello", "", ""},
        {"a take cut short by the next command", "\x14" "00", "", ""},
        // clang-format on
    };
}

TEST(QltCommands, EveryAnswerIsByteExactAndAcceptedCommandsWriteTheirRow) {
    QltServer s;
    // The demonstration system must be running before a console connects to it.
    s.startDemo();
    auto console = s.console("100");
    // Feeds output 7 from input 12, which the inquiry rows rely on: ^I007 must answer 012, and the
    // expanded inquiry must list 0012 as the one source. Without this take, those rows would find
    // the output off.
    ASSERT_EQ(console->ask("\x14"
                           "012007"),
              QByteArrayLiteral("OK\r\n"));

    for (const Row& r : Rows()) {
        // The history grows through the whole run, so its length before the command marks where
        // the rows of this command begin.
        const size_t rowsBefore = s.history.rows.size();
        // Both sides are compared as hexadecimal text, so that control bytes and zero bytes can be
        // read in a failure message.
        EXPECT_EQ(hex(console->ask(r.command)).toStdString(), hex(r.answer).toStdString()) << r.name;
        const std::vector<QString> rows = s.consoleRows(rowsBefore);
        // A command without a log line must write no row at all; otherwise all new rows are joined
        // with a bar, so a second, unexpected row fails the comparison too. Reading rows.front()
        // is allowed here because the message after a check is built only when the check fails,
        // and then there is at least one row.
        if (r.logLine.isEmpty())
            EXPECT_TRUE(rows.empty()) << r.name << ": " << rows.front().toStdString();
        else
            EXPECT_EQ(QStringList(rows.begin(), rows.end()).join(QLatin1Char('|')).toStdString(),
                      r.logLine.toStdString())
                << r.name;
    }
    // The tables count from 0: entry 6 is output 7, and source 11 is input 12. These last checks
    // look at the switcher's state itself, since an OK answer alone does not prove that the
    // crosspoint moved.
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[6].Source[0], 11) << "output 7 kept its source";
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[4].SumCount, 0) << "output 5 turned off";
    // Entry 1 is output 2, and 10 is input 11, the same numbers as the hexadecimal digits 0A and
    // 01 in the command.
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[1].Source[0], 10) << "the hexadecimal take";
}

TEST(QltCommands, RefusalsThatMeetATableEndWriteTheHandlersErrorLine) {
    QltDemo s;
    // The same setting as in the loopback test, replies on and no tallies, so that these refusals
    // run under the same conditions.
    s.setFeedback("100");
    struct Case {
        QByteArray command;
        // Compared with the end of each recorded line. The leading bar keeps the text whole from
        // its start, and the end of the line keeps it whole at the back: "Error Processing QLT
        // Sum" does not match the line that goes on with error 9.
        const char* line;
    };
    // Each line whole ("category | text"): a condition without a reason
    // has no "Error # 0 - " after it.
    const Case cases[] = {
        {"\x05T03210001", " | Error Processing QLT Take"},
        {"\x1A"
         "30"
         "01"
         "0000"
         "0004",
         " | Error Processing QLT Sum: Error # 9 - Subscript out of range"},
        {"\x1A"
         "30"
         "21"
         "0003"
         "0004",
         " | Error Processing QLT Sum"},
        {"\x1A"
         "00"
         "0003"
         "0004"
         "1024"
         "32768",
         " | Error Processing Take Command: Error # 6 - Overflow"},
        {"\x05I0000", " | Error Processing Inquire from Console: Error # 9 - Subscript out of range"},
        {"\x1A"
         "20"
         "1"
         "258"
         "0001",
         "Invalide Channel control messgae | "},
    };
    // The recorded errors are not cleared between cases. That works because no expected line is
    // the ending of another one in the list; a new case has to keep this, or an earlier line could
    // satisfy it.
    for (const Case& c : cases) {
        s.ask(c.command);
        const QStringList& lines = s.ports.log.errors;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& l) { return l.endsWith(QLatin1String(c.line)); }))
            << c.line << "\n"
            << s.errorLog().toStdString();
    }
}

TEST(QltCommands, TheSimulatedSwitcherTakesALabelOverrideWithoutAnErrorLine) {
    QltDemo s;
    s.setFeedback("100");
    // Both labels fill the eight characters exactly, so the log row must repeat them unchanged,
    // with no padding.
    for (const QByteArray& label : {QByteArray("Mic Gst1"), QByteArray("Presentr")}) {
        EXPECT_EQ(s.ask("\x1A"
                        "21"
                        "001"
                        "0001" +
                        label),
                  QByteArrayLiteral("OK\r\n"));
        // The newest row is the one of this command: ^Z21, then the console, the channel and the
        // label as sent.
        EXPECT_EQ(s.consoleRows().back(), QStringLiteral("^Z210010001") + QString::fromLatin1(label));
    }
    // The next command is served as before.
    EXPECT_EQ(s.ask("\x14"
                    "002003"),
              QByteArrayLiteral("OK\r\n"));
    // Entry 2 is output 3 and source 1 is input 2, so the take after the labels was really carried
    // out.
    EXPECT_EQ(s.model.state.CrosspointMap[2].Source[0], 1);
    // Also shows that no part of a label was taken for a command of its own.
    EXPECT_FALSE(s.errorLog().contains(QLatin1String("Unknown Command"))) << s.errorLog().toStdString();
}

TEST(QltCommands, FeedbackSettingsTakeEffectAtTheNextReply) {
    QltServer s;
    s.startDemo();
    // The console starts with replies on, so the silence below comes from the ^F command and not
    // from the way it connected.
    auto console = s.console("100");
    // Replies off: the command itself is not answered, nor the next take.
    EXPECT_EQ(console->ask("\x06"
                           "000"),
              QByteArray());
    // Silent, but still carried out: the expanded inquiry further down finds input 1 on output 2,
    // which only this take can have put there.
    EXPECT_EQ(console->ask("\x14"
                           "001002"),
              QByteArray());
    // A refused command is silent too, and the expanded inquiry answers
    // whatever the setting.
    EXPECT_EQ(console->ask("\x14"
                           "999002"),
              QByteArray());
    // Does two jobs: it answers although replies are off, and it shows that the refused take from
    // input 999 left output 2 with its one source, 0001.
    EXPECT_EQ(console->ask("\x1A"
                           "500002"),
              QByteArrayLiteral("U0002:P0:01:0001\r\n"));
    // A bad setting changes nothing.
    EXPECT_EQ(console->ask("\x06"
                           "1A0"),
              QByteArray());
    // The new setting already holds for the reply to this very command, so it answers OK, just as
    // ^F000 above was silent about itself.
    EXPECT_EQ(console->ask("\x06"
                           "100"),
              QByteArrayLiteral("OK\r\n"));
    // The same take as before, now answered, which shows that replies stay on after the setting
    // command.
    EXPECT_EQ(console->ask("\x14"
                           "001002"),
              QByteArrayLiteral("OK\r\n"));
}

// Byte 0x08 is Control-H, which is why the log row at the end reads ^H.
TEST(QltCommands, TheHelpScreenClearsTheScreenAndSendsItsLines) {
    QltServer s;
    s.startDemo();
    auto console = s.console("100");
    const QByteArray help = console->ask("\x08");
    // The two escape sequences clear the terminal and move the cursor to the top left, so they
    // must come before the first line of text.
    ASSERT_TRUE(help.startsWith("\x1b[2J\x1b[H               CALVORN QLT PORT(1) HELP SCREEN\r\n"))
        << help.left(80).toStdString();
    EXPECT_EQ(help.count("\r\n"), 49);  // 48 lines and a blank one
    // Each sample line is matched together with the line end before and after it, so its leading
    // and trailing spaces count as well.
    EXPECT_TRUE(
        help.contains("\r\n                (ii=FadeIn Time)(oo=FadeOut Time)(yyyy=output channel)         \r\n"));
    EXPECT_TRUE(
        help.contains("\r\n  ^EVx     - Version Inquiry (x=1 QLT Ver, x=2 Switcher Type, x=3 Server Ver   \r\n"));
    // The second line end is the blank line that closes the screen.
    EXPECT_TRUE(help.endsWith("  'Cxxxx:yyyy'  - Tally(1) Protocol(0) (ie ^Fx10) xxx=Input, yyy=Output\r\n\r\n"));
    EXPECT_EQ(s.consoleRows().back(), QStringLiteral("^H"));
}

TEST(QltCommands, ListsAnswerEveryOutputAndNameInOrder) {
    QltServer s;
    s.startDemo();
    auto console = s.console("100");
    // Output 7 is the only one fed, so a list that is out of order or shifted by one shows up at
    // once.
    ASSERT_EQ(console->ask("\x14"
                           "012007"),
              QByteArrayLiteral("OK\r\n"));

    // ^I 999: 320 entries, the first 255 ended by a space, the rest by CR LF.
    QByteArray list;
    // Builds the whole expected list, 255 entries of four bytes and 65 of five, 1345 bytes
    // together. Output 255 is the last one ended by a space, and output 256 the first ended by CR
    // LF.
    for (int o = 1; o <= 320; ++o) list += (o == 7 ? QByteArray("012") : QByteArray("000")) + (o <= 255 ? " " : "\r\n");
    EXPECT_EQ(console->ask("\x09"
                           "999"),
              list);

    // ^E I 9999: one line per output, in output order.
    QByteArray lines;
    // Here each entry names its output, with both numbers padded to four digits: output 7 gives
    // "D0007 0012", the others a source of 0000.
    for (int o = 1; o <= 320; ++o)
        lines += "D" + QByteArray::number(o).rightJustified(4, '0') + (o == 7 ? " 0012\r\n" : " 0000\r\n");
    EXPECT_EQ(console->ask("\x05I9999"), lines);

    // ^X 999 stops at 256 names; ^E X 9999 sends all 320.
    QByteArray names;
    // The number byte counts from 0, so the 256 names use up every value a byte has, from 00 for
    // Inpt0001 to FF for Inpt0256. The cast only keeps the bits; a negative char is still the
    // right byte.
    for (int i = 0; i < 256; ++i)
        names +=
            QByteArray(1, '\x18') + static_cast<char>(i) + "Inpt" + QByteArray::number(i + 1).rightJustified(4, '0');
    EXPECT_EQ(console->ask("\x18"
                           "999"),
              names);
    const QByteArray all = console->ask("\x05X9999");
    // The number is text in this form, so it is not bound to 256. The count proves that all names
    // came, and the ending below that input 320 came last.
    EXPECT_EQ(all.count("\r\n"), 320);
    EXPECT_TRUE(
        all.endsWith("\x15"
                     "0320Inpt0320\r\n"));
    // In list order: the simulated system lists its names in number order.
    EXPECT_EQ(console
                  ->ask("\x19"
                        "998")
                  .left(9),
              Q("\x19\x00Out0001"));
    // Only the newest row is checked: a list request is logged as the command that was sent, not
    // once for each name.
    EXPECT_EQ(s.consoleRows().back(), QStringLiteral("^Y998"));
}

}  // namespace
