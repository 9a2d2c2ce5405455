// What the console port dialog stores and applies, without its widgets:
// the port boxes' values, the invalid-port and port-change boxes, the QLT
// listener restarted on a new port (its connections dropped), the Logitek
// listener keeping its port, and the CVN console port only stored. Real
// listeners and consoles on loopback.
#include <gtest/gtest.h>

#include "platform/message_boxes.h"
#include "server/console_setup.h"
#include "support/recording_history.h"
#include "support/server_fixture.h"

namespace {

// Saves edited copies of the console port form and checks the three places a save can show up: the
// boxes asked, the stored settings and the live listeners. FakeBoxes stands in for the user,
// noting each box and returning a preset answer, while ConsolePorts puts it and a history recorder
// into a running Server. A case loads a form from the settings, edits rows found by their console
// kind, and saves it. Settings change during a save row by row, so a save that returns false can
// still leave some of them changed. The last case needs no sockets and runs on a bare TestContext.
struct FakeBoxes : MessageBoxes {
    struct Call {
        QString text, title;
        Buttons buttons;
    };
    std::vector<Call> calls;
    // Ok by default, so a case that sets nothing confirms every port change; an invalid port fails
    // the save even with this answer.
    int answer = Ok;
    int show(const QString& text, const QString& title, Buttons buttons, Icon, Answer) override {
        calls.push_back({text, title, buttons});
        return answer;
    }
};

// A server whose QLT and Logitek ports listen on the ports of its settings.
struct ConsolePorts : Server {
    FakeBoxes boxes;
    RecordingHistory history;
    // Chosen before the constructor body runs and kept, so that a case can compare both the stored
    // number and the listener's real port with the one it started on.
    quint16 qltPort = FreePort();
    quint16 logitekPort = FreePort();

    ConsolePorts() {
        ctx.boxes = &boxes;
        ctx.history = &history;
        ctx.model.settings.MaxListSize = 1000;
        Settings& s = ctx.model.settings;
        // Flags and numbers must agree with the listeners opened below, or an unedited row would
        // already count as a change.
        s.QLTPortEnabled = s.LogitekPortEnabled = true;
        s.QLTPort = qltPort;
        s.LogitekPort = logitekPort;
        // The base Server has these listeners open on ports the system chose. They are closed and
        // opened again by number because a Logitek listener that is re-enabled returns to the
        // number it was opened with.
        conns.closeListener(kQltPort);
        conns.closeListener(kLogitekPort);
        conns.listen(kQltPort, qltPort);
        conns.listen(kLogitekPort, logitekPort);
    }
    // Builds a new form from the settings as they are now; edits to it reach the settings only
    // through SaveConsoleSetup.
    ConsoleSetupForm form() const { return LoadConsoleSetupForm(ctx.consoleProtocols, ctx.model.settings); }
    // The form's row of a console port, and of the CVN console port.
    size_t row(const ConsoleKind& kind) const { return static_cast<size_t>(ctx.consoleProtocols.rowOf(kind)); }
    // The CVN port has no ConsoleKind to look up, and its row follows those of the registered
    // consoles, so it moves when one is added.
    size_t cvnRow() const { return static_cast<size_t>(CvnConsoleRow(ctx.consoleProtocols)); }
    int rowsWith(const QString& text) const {
        int n = 0;
        for (const auto& row : history.rows) n += row.text == text ? 1 : 0;
        return n;
    }
};

TEST(ConsoleSetup, APortBoxGivesTheNumberItsTextStartsWith) {
    // Leading blanks are skipped and reading stops at the first character that fits no number.
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 65535.5 gives 65536, which
    // is one past the last valid port. Negative numbers come through unchanged, and the huge one
    // is capped at 10^15.
    const std::vector<std::pair<const char*, qint64>> rows = {
        {"1200", 1200}, {"  80", 80}, {"", 0},    {"abc", 0},         {"12ab", 12},
        {"2.5", 2},     {"3.5", 4},   {"-7", -7}, {"65535.5", 65536}, {"99999999999999999999999", 1000000000000000},
    };
    for (const auto& [text, value] : rows) EXPECT_EQ(ConsolePortBoxValue(QString::fromLatin1(text)), value) << text;
    // Code 8 is backspace, which has to pass so that typed digits can be erased; minus, point and
    // letters are refused.
    for (int code = 0; code < 128; ++code)
        EXPECT_EQ(KeepsConsolePortKey(code), (code >= '0' && code <= '9') || code == 8) << code;
}

TEST(ConsoleSetup, AnInvalidPortShowsItsRowsBoxAndKeepsTheDialogOpen) {
    struct Row {
        const ConsoleKind* port;  // null: the CVN console port
        const char* text;
        const char* message;
    };
    // Empty text and "x" both read as 0, so they fail the same way as "0"; 65536 is the first
    // number above the range.
    const std::vector<Row> rows = {
        {&kQltConsoles, "", "Invalid IP Port # for QLT commands. Please reenter a number between 1 and 65535"},
        {&kQltConsoles, "0", "Invalid IP Port # for QLT commands. Please reenter a number between 1 and 65535"},
        {&kLogitekConsoles, "65536",
         "Invalid IP Port # for Logitek Console. Please reenter a number between 1 and 65535"},
        {nullptr, "x", "Invalid IP Port # for CVN Console. Please reenter a number between 1 and 65535"},
    };
    for (const Row& row : rows) {
        // A new server for each row, since a failed save still stores the flags and would colour
        // the next row's checks.
        ConsolePorts s;
        ConsoleSetupForm f = s.form();
        const size_t r = row.port ? s.row(*row.port) : s.cvnRow();
        // Matters for the CVN row, which the fixture leaves off; the other two are on already.
        f.rows[r].enabled = true;
        f.rows[r].port = QString::fromLatin1(row.text);
        EXPECT_FALSE(SaveConsoleSetup(s.ctx, f)) << row.message;
        ASSERT_EQ(s.boxes.calls.size(), 1u) << row.message;
        EXPECT_EQ(s.boxes.calls[0].text, QLatin1String(row.message));
        EXPECT_EQ(s.boxes.calls[0].title, QStringLiteral("Port Error"));
        EXPECT_EQ(s.boxes.calls[0].buttons, MessageBoxes::OkOnly);
        // True only in the row that enabled the CVN port: the flags are written before the numbers
        // are checked, and a failed check does not take them back.
        EXPECT_EQ(s.ctx.model.settings.CVNConsolePortEnabled, row.port == nullptr) << "the flags are stored";
        EXPECT_EQ(s.ctx.model.settings.QLTPort, s.qltPort);
        EXPECT_EQ(s.ctx.model.settings.LogitekPort, s.logitekPort);
        EXPECT_TRUE(s.conns.isListening(kQltPort));
    }
}

TEST(ConsoleSetup, DisablingTheQltPortAsksThenDropsEveryQltConnectionAndClosesIt) {
    ConsolePorts s;
    // Two QLT clients and one Logitek console, so the checks can tell dropping every QLT
    // connection from dropping everyone.
    auto a = s.connect(kQltPort);
    auto b = s.connect(kQltPort);
    auto logitek = s.connect(kLogitekPort);
    ConsoleSetupForm f = s.form();
    // The port text stays as it was. A disabled row counts as number 0, which differs from the
    // stored port and so brings up the question.
    f.rows[s.row(kQltConsoles)].enabled = false;
    ASSERT_TRUE(SaveConsoleSetup(s.ctx, f));

    ASSERT_EQ(s.boxes.calls.size(), 1u);
    EXPECT_EQ(s.boxes.calls[0].text, QStringLiteral("You have entered a new QLT IP Port#\r\n"
                                                    "This will disconnect any users currently attached\r\n"
                                                    "Please Confirm"));
    EXPECT_EQ(s.boxes.calls[0].title, QStringLiteral("IP Port Change"));
    EXPECT_EQ(s.boxes.calls[0].buttons, MessageBoxes::OkCancel);
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(b->waitForClose());
    // One history row for each dropped client, hence two.
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - Port Change")), 2);
    EXPECT_EQ(s.ctx.model.settings.QLTPort, 0);
    EXPECT_FALSE(s.conns.isListening(kQltPort));
    EXPECT_EQ(s.ctx.model.QLTConnected, 0);
    EXPECT_EQ(s.ctx.model.QLTSlotCount, 0);
    EXPECT_FALSE(s.ctx.model.QLTConnections[1].InUse);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0001"));  // the Logitek console
    EXPECT_TRUE(s.conns.isConnected(kLogitekPort, 1));
}

TEST(ConsoleSetup, ANewQltPortMovesTheListenerOnceConfirmed) {
    ConsolePorts s;
    auto a = s.connect(kQltPort);
    const quint16 next = FreePort();
    ConsoleSetupForm f = s.form();
    f.rows[s.row(kQltConsoles)].port = QString::number(next);
    // Changed along with the QLT port to show that Cancel at the QLT question also keeps the later
    // rows' numbers from being stored.
    f.rows[s.row(kLogitekConsoles)].port = QStringLiteral("4321");
    f.rows[s.cvnRow()].enabled = true;

    // Cancel: the flags are stored, the ports and connections stay.
    s.boxes.answer = MessageBoxes::Cancel;
    EXPECT_FALSE(SaveConsoleSetup(s.ctx, f));
    EXPECT_EQ(s.ctx.model.settings.QLTPort, s.qltPort);
    EXPECT_EQ(s.ctx.model.settings.LogitekPort, s.logitekPort);
    EXPECT_TRUE(s.ctx.model.settings.CVNConsolePortEnabled);
    EXPECT_EQ(s.ctx.model.QLTConnected, 1);

    // Ok: the connection goes and the listener moves.
    s.boxes.answer = MessageBoxes::Ok;
    // The enabled CVN row needs a valid number now, because this save gets past the QLT question
    // and reaches it.
    f.rows[s.cvnRow()].port = QStringLiteral("5555");
    EXPECT_TRUE(SaveConsoleSetup(s.ctx, f));
    EXPECT_TRUE(a->waitForClose());
    EXPECT_EQ(s.ctx.model.settings.QLTPort, next);
    // kQltPort names the listener and stays the same; only the port number behind it changes.
    EXPECT_EQ(s.conns.localPort(kQltPort), next);
    EXPECT_EQ(s.ctx.model.settings.CVNConsolePort, 5555);
    // Proves that the moved listener accepts clients, and gives the next save a connection it
    // could wrongly drop.
    s.connect(kQltPort);

    // The same port again asks nothing and drops nothing.
    s.boxes.calls.clear();
    EXPECT_TRUE(SaveConsoleSetup(s.ctx, s.form()));
    EXPECT_TRUE(s.boxes.calls.empty());
    EXPECT_EQ(s.ctx.model.QLTConnected, 1);
}

TEST(ConsoleSetup, TheLogitekListenerKeepsItsPortUntilTheNextStart) {
    ConsolePorts s;
    auto console = s.connect(kLogitekPort);
    ConsoleSetupForm f = s.form();
    // This number is only stored and never listened on here, so it need not be free.
    f.rows[s.row(kLogitekConsoles)].port = QString::number(s.logitekPort + 1);
    ASSERT_TRUE(SaveConsoleSetup(s.ctx, f));
    EXPECT_EQ(s.ctx.model.settings.LogitekPort, s.logitekPort + 1);
    EXPECT_EQ(s.conns.localPort(kLogitekPort), s.logitekPort);

    // Disabled: the listener closes, the console already there stays.
    f.rows[s.row(kLogitekConsoles)].enabled = false;
    ASSERT_TRUE(SaveConsoleSetup(s.ctx, f));
    EXPECT_FALSE(s.conns.isListening(kLogitekPort));
    EXPECT_EQ(s.ctx.model.settings.LogitekPort, 0);
    EXPECT_TRUE(s.conns.isConnected(kLogitekPort, 1));

    // Enabled again: back on the port it was opened on.
    f.rows[s.row(kLogitekConsoles)].enabled = true;
    ASSERT_TRUE(SaveConsoleSetup(s.ctx, f));
    // The form still holds logitekPort + 1, yet the listener reopens on logitekPort: the number
    // typed in the dialog is not used for a running server.
    EXPECT_EQ(s.conns.localPort(kLogitekPort), s.logitekPort);
    // Unlike the QLT port, none of the three Logitek changes asks for confirmation.
    EXPECT_TRUE(s.boxes.calls.empty());
}

TEST(ConsoleSetup, AListenerThatNeverHadAPortIsNotOpenedOnOne) {
    Server s;  // every listener on a port the system chose (0)
    ConsoleSetupForm f = LoadConsoleSetupForm(s.ctx.consoleProtocols, s.ctx.model.settings);
    // Closed first, so that enabling the row would have to reopen it. The number it was opened
    // with is 0, which leaves no port to go back to, so the save stores 7001 and opens nothing.
    s.conns.closeListener(kLogitekPort);
    const size_t logitek = static_cast<size_t>(s.ctx.consoleProtocols.rowOf(kLogitekConsoles));
    f.rows[logitek].enabled = true;
    f.rows[logitek].port = QStringLiteral("7001");
    EXPECT_TRUE(SaveConsoleSetup(s.ctx, f));
    EXPECT_EQ(s.ctx.model.settings.LogitekPort, 7001);
    EXPECT_FALSE(s.conns.isListening(kLogitekPort));
}

TEST(ConsoleSetup, AnAddedConsolePortHasItsOwnRowBeforeTheCvnPort) {
    TestContext t;
    FakeBoxes boxes;
    t.ctx.boxes = &boxes;
    MadeUpConsoleProtocol madeUp;
    // Registered after the two shipped consoles, so it takes row 2 and pushes the CVN port from
    // row 2 to row 3.
    t.ctx.consoleProtocols.entries().push_back({&madeUp.info(), &madeUp});
    Settings& s = t.ctx.model.settings;
    s.SoftPanelSupport = true;  // the made-up port's flag and number
    s.MaxArchiveSize = 4321;
    s.CVNConsolePortEnabled = true;
    s.CVNConsolePort = 5000;

    ConsoleSetupForm f = LoadConsoleSetupForm(t.ctx.consoleProtocols, s);
    ASSERT_EQ(f.rows.size(), 4u);
    EXPECT_EQ(CvnConsoleRow(t.ctx.consoleProtocols), 3);
    const char* const captions[] = {"QLT Commands", "Logitek", "Made-up", "CVN"};
    for (size_t row = 0; row < f.rows.size(); ++row)
        EXPECT_EQ(f.rows[row].caption, QLatin1String(captions[row])) << row;
    EXPECT_EQ(f.rows[2].help, QStringLiteral("Enter the IP Port of the made-up consoles."));
    EXPECT_TRUE(f.rows[2].enabled);
    EXPECT_EQ(f.rows[2].port, QStringLiteral("4321"));
    EXPECT_EQ(f.rows[3].port, QStringLiteral("5000"));

    // Checked after the shipped ports and before the CVN port, by its own name.
    f.rows[2].port = QStringLiteral("0");
    f.rows[3].port = QStringLiteral("x");
    // Rows 2 and 3 are both invalid, but only one box appears: the save stops at the first row
    // that fails.
    EXPECT_FALSE(SaveConsoleSetup(t.ctx, f));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text,
              QStringLiteral("Invalid IP Port # for Made-up Console. Please reenter a number between 1 and 65535"));

    // A new number asks the port's own question first; Cancel keeps the old one.
    const QString question = QStringLiteral("You have entered a new Made-up IP Port#");
    f.rows[2].port = QStringLiteral("6000");
    boxes.calls.clear();
    boxes.answer = MessageBoxes::Cancel;
    // The CVN text is still "x"; a single box shows that Cancel ends the save before that row is
    // checked.
    EXPECT_FALSE(SaveConsoleSetup(t.ctx, f));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, question);
    EXPECT_EQ(boxes.calls[0].title, QStringLiteral("IP Port Change"));
    EXPECT_EQ(boxes.calls[0].buttons, MessageBoxes::OkCancel);
    EXPECT_EQ(s.MaxArchiveSize, 4321);

    // Confirmed: stored; the CVN port's box comes next.
    boxes.calls.clear();
    boxes.answer = MessageBoxes::Ok;
    // False because of the CVN row, although the made-up port has already gone from 4321 to 6000:
    // rows stored before a failure are not rolled back.
    EXPECT_FALSE(SaveConsoleSetup(t.ctx, f));
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[0].text, question);
    EXPECT_EQ(boxes.calls[1].text,
              QStringLiteral("Invalid IP Port # for CVN Console. Please reenter a number between 1 and 65535"));
    EXPECT_EQ(s.MaxArchiveSize, 6000);

    // Disabled, with the CVN port put right: the flag goes and the number is 0.
    f.rows[2].enabled = false;
    f.rows[3].port = QStringLiteral("5001");
    boxes.calls.clear();
    // Going from 6000 to 0 is a change like any other, so the question comes once more and the Ok
    // still set above confirms it.
    EXPECT_TRUE(SaveConsoleSetup(t.ctx, f));
    EXPECT_EQ(boxes.calls.size(), 1u) << "the number changes to 0";
    EXPECT_FALSE(s.SoftPanelSupport);
    EXPECT_EQ(s.MaxArchiveSize, 0);
    EXPECT_EQ(s.CVNConsolePort, 5001);
}

}  // namespace
