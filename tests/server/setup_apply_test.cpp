// Applying the set-up dialog's entries: the steps of OK against a server with
// real sockets on loopback (and a pseudo-terminal for the serial port),
// answered by a recording double of the operator prompts.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "link_fixture.h"
#include "model/family/family_traits.h"
#include "model/request_masks.h"
#include "platform/headless_message_boxes.h"
#include "platform/serial_port.h"
#include "platform/tcp_listener.h"
#include "server/operator_prompts.h"
#include "server/poll_cycle.h"
#include "server/setup_apply.h"
#include "support/parts_in_context.h"
#include "support/write_file.h"

namespace {

using Q = OperatorPrompts::Question;
using N = OperatorPrompts::Notice;

// Pass-through's place in the set-up dialog's family list.
constexpr int kPassThruIndex = 4;

// Answers each question as told (OK unless told otherwise) and records what
// was asked; whileOpen runs inside the prompt, as a box's own loop would let
// events run.
struct RecordingPrompts : OperatorPrompts {
    // Kept in the order the questions came up, and the tests compare the whole vector, so an extra
    // question, a missing one or a swapped pair fails as surely as a wrong one.
    std::vector<Q> asked;
    std::vector<std::pair<N, int>> notices;
    // Filled in step with notices: entry i is the reason passed along with notice i. A test that
    // clears one must clear the other, or the indexes no longer match.
    std::vector<QString> reasons;
    // Holds just the answers that differ from OK. A test normally stores false here for the
    // question it wants to cancel.
    std::map<Q, bool> answers;
    std::function<void(Q)> whileOpen;
    bool confirm(Question q) override {
        asked.push_back(q);
        // Runs after the question is recorded and before the answer is looked up, so a callback
        // sees its own question in asked and can still change the reply through answers.
        if (whileOpen) whileOpen(q);
        const auto it = answers.find(q);
        return it == answers.end() || it->second;
    }
    void notify(Notice n, int number, const QString& reason) override {
        notices.push_back({n, number});
        reasons.push_back(reason);
    }
};

// What the apply shows on the window: labels, status panels and caption.
struct ApplyView : LinkView {
    std::map<Label, QString> labels;
    std::map<int, QString> panels;
    void setLabel(Label l, const QString& text) override { labels[l] = text; }
    // Records the text by panel number for the tests and then passes the call on to PanelView, so
    // what the base class does with a panel still happens under this override.
    void setStatusPanel(int panel, const QString& text) override {
        panels[panel] = text;
        PanelView::setStatusPanel(panel, text);
    }
};

// A link fixture completed with what an apply needs: a view that remembers its texts, a running
// poll cycle and scripted prompts. The usual course of a test is to take shown(), edit a few
// entries, call apply() and then look at the settings, the view, the prompts and the sockets.
struct ApplyServer : LinkServer {
    ApplyView view;
    InContext<PollCycle> poll{ctx};
    RecordingPrompts prompts;

    ApplyServer() {
        ctx.view = &view;
        // The listener's real port goes into the settings so that an untouched clientPort entry
        // equals the stored one. With any other number here, each apply would ask the client port
        // question and restart the listener.
        ctx.model.settings.ClientPort = conns.localPort(Connections::ClientPort);
        ctx.model.settings.LogFileEnabled = true;
        // The timer has to be running from the start, or the pass-through test could not tell a
        // timer that was stopped from one that never ran.
        poll.start();
    }
    // Gives the entries as the dialog would show them for the settings of this moment. It is a
    // copy: settings changed afterwards do not reach entries already taken, which is how a test
    // can hold an entry that differs from the server.
    SetupEntries shown() const { return SetupEntriesFrom(ctx.model.settings, ctx.ports.families.types()); }
    // Builds a new applier for each OK, so whatever an applier takes from the settings when it is
    // made is up to date. The test of a port that will not open keeps one applier across several
    // calls instead.
    bool apply(const SetupEntries& e) {
        SetupApplier applier(ctx, prompts);
        return applier.apply(e);
    }
    QString eventLog() const {
        return QString::fromLatin1(logEntries(readFile(t.path(QStringLiteral("Eventlog.txt")))));
    }
};

}  // namespace

// ---------------------------------------------------------------- reading the boxes

TEST(SetupEntryReading, NumberBoxesTakeTheLeadingNumberRoundedHalfToEven) {
    // 2.5 gives 2 and 3.5 gives 4, since a tie goes to the even neighbour, while 12.51 is past the
    // tie and gives 13. Text without a leading number reads as 0, and values outside 32 bits stop
    // at the nearest limit. The lowest value is written as a subtraction because 2147483648 does
    // not fit an int.
    const std::pair<const char*, qint32> cases[] = {
        // clang-format off
        {"1250", 1250}, {"", 0},         {"abc", 0},         {"  42", 42},      {"12abc", 12},
        {"-5", -5},     {"2.5", 2},      {"3.5", 4},         {"12.51", 13},     {"+7", 7},
        {"99999999999", 2147483647},      {"-99999999999", -2147483647 - 1},
        // clang-format on
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ReadNumberBox(QString::fromLatin1(text)), value) << text;
}

TEST(SetupEntryReading, AddressesAreNormalisedOrRefused) {
    // The text needs three points and something after the third: "10.0.0." is refused, but "...7"
    // passes with its empty parts read as 0. A part above 255 is held to 255 and leading zeros go.
    // In the last case part 4 is "1.5", which rounds half to even and becomes 2.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"300.1.2.3", "255.1.2.3"},
        {"..1.", nullptr},
        {"...7", "0.0.0.7"},
        {"10.0.0", nullptr},
        {"10.0.0.", nullptr},
        {"10", nullptr},
        {"10.0.0.1.5", "10.0.0.2"},  // everything after the third point is part 4, read as 1.5
    };
    for (const auto& [text, expected] : cases) {
        // A marker that no address can produce. It shows that a refused text leaves the caller's
        // string untouched, which lets the apply keep the stored address.
        QString result = QStringLiteral("unchanged");
        EXPECT_EQ(FormatIP(QString::fromLatin1(text), &result), expected != nullptr) << text;
        EXPECT_EQ(result, expected ? QString::fromLatin1(expected) : QStringLiteral("unchanged")) << text;
    }
}

TEST(SetupEntryReading, FillingShowsTheSettingsAndFailsOnAComPortWithoutEntry) {
    Settings s;
    // List indexes start at 0 and COM numbers at 1, so port 3 is expected at index 2, and entry 2
    // of the list reads "Com  3".
    s.SerialPortNumber = 3;
    s.BaudRate = QStringLiteral("19200");
    s.SwitcherType = swMereth;
    s.WindowZOrder = -2;
    s.MaxListSize = 40;
    const FamilyRegistry registry;
    const SwitcherTypeTable& types = registry.types();
    SetupEntries e = SetupEntriesFrom(s, types);
    EXPECT_EQ(e.comPortIndex, 2);
    EXPECT_EQ(e.baudRate, QStringLiteral("19200"));
    EXPECT_EQ(e.familyIndex, 3);
    EXPECT_FALSE(e.stayOnTop);
    EXPECT_EQ(e.maxDisplay, QStringLiteral("40"));
    EXPECT_EQ(ComPortEntries().at(2), QStringLiteral("Com  3"));

    // Families by type; pass-through wins over the type.
    const std::pair<int, int> families[] = {{swSaldin, 0}, {swBrenfo, 1}, {swTolvex, 2}, {swMereth, 3}, {4242, 1}};
    // The last pair uses a type that belongs to no family, 4242, and expects index 1, the same
    // place as Brenfo. An unknown type therefore still selects an entry instead of leaving the
    // list empty.
    for (const auto& [type, index] : families) {
        s.SwitcherType = static_cast<qint16>(type);
        EXPECT_EQ(SetupEntriesFrom(s, types).familyIndex, index) << type;
    }
    // The type is still 4242 from the last round of the loop, which alone would give index 1.
    // Index 4 can therefore come from nothing but the pass-through flag.
    s.PassThroughMode = true;
    EXPECT_EQ(SetupEntriesFrom(s, types).familyIndex, kPassThruIndex);

    s.BaudRate = QStringLiteral("300");
    EXPECT_TRUE(SetupEntriesFrom(s, types).baudRate.isEmpty()) << "a speed without entry leaves the list unselected";

    // Unlike an unknown speed, which leaves its list unselected, a port number without an entry
    // makes the filling throw. The caller's partial entries then keep a comPortIndex of -1 rather
    // than some valid port.
    s.SerialPortNumber = 17;
    SetupEntries partial;
    EXPECT_THROW(SetupEntriesFrom(s, types, &partial), RuntimeError);
    EXPECT_EQ(partial.comPortIndex, -1);
}

TEST(SetupEntryReading, SpeedAdviceFollowsTheFamily) {
    const FamilyRegistry registry;
    const SwitcherTypeTable& types = registry.types();
    EXPECT_EQ(AdvisedBaudRate(types, 0), QStringLiteral("19200"));
    for (int f : {1, 2, 3}) EXPECT_EQ(AdvisedBaudRate(types, f), QStringLiteral("57600")) << f;
    // Pass-through has no speed of its own to advise, so the advice is empty and a speed such as
    // 2400 counts as suitable. For a family with advice, a different speed does not suit: 9600
    // against 57600 at index 1.
    EXPECT_TRUE(AdvisedBaudRate(types, kPassThruIndex).isEmpty());
    EXPECT_FALSE(BaudRateSuits(types, 1, QStringLiteral("9600")));
    EXPECT_TRUE(BaudRateSuits(types, 0, QStringLiteral("19200")));
    EXPECT_TRUE(BaudRateSuits(types, kPassThruIndex, QStringLiteral("2400")));
}

// ---------------------------------------------------------------- the steps, as a table

TEST(SetupApply, EachEntryChangesItsSettingAsTheStepsSay) {
    // One row is one press of OK. before prepares the settings, edit changes the entries, answers
    // scripts the prompts, and closes is the expected result of apply(): true when the dialog may
    // close, false when it stays open. Empty functions are skipped by the loop.
    struct Case {
        const char* name;
        std::function<void(Settings&)> before;
        std::function<void(SetupEntries&)> edit;
        std::map<Q, bool> answers;
        bool closes;
        std::vector<Q> asked;
        std::vector<N> notices;
        std::function<void(const ApplyServer&)> after;
    };
    const Case cases[] = {
        // clang-format off
        {"nothing changed in serial mode asks nothing and rewrites the label", {}, {}, {}, true, {}, {},
         [](const ApplyServer& s) {
             // The label is written even though no entry differs, so its presence also proves that
             // the apply ran through to its label step. The invalid client port row uses the
             // reverse: no label at all means the apply stopped earlier.
             EXPECT_EQ(s.view.labels.at(ServerView::SwitcherLinkLabel),
                       QStringLiteral("Router Serial Activity [COM 1 - 57600 Baud]"));
             EXPECT_FALSE(s.ctx.model.settings.PassThroughMode);
         }},
        // clang-format on
        {"a cancelled COM port question applies nothing at all",
         {},
         [](SetupEntries& e) {
             // Index 4 is COM 5, against COM 1 in the fixture. The other two edits belong to later
             // steps and are there to show that cancelling the first question keeps them from
             // being stored.
             e.comPortIndex = 4;
             e.logGain = true;
             e.maxDisplay = QStringLiteral("60");
         },
         {{Q::SerialPortChange, false}},
         false,
         {Q::SerialPortChange},
         {},
         [](const ApplyServer& s) {
             EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 1);
             EXPECT_FALSE(s.ctx.model.settings.LogGains);
             EXPECT_NE(s.ctx.model.settings.MaxListSize, 60);
         }},
        {"cancelling the speed after confirming the port applies nothing at all",
         {},
         [](SetupEntries& e) {
             e.comPortIndex = 4;
             e.baudRate = QStringLiteral("9600");
         },
         {{Q::BaudRateChange, false}},
         false,
         {Q::SerialPortChange, Q::BaudRateChange},
         {},
         [](const ApplyServer& s) {
             // The operator said OK to the port, yet it is still 1. A confirmed port must not be
             // stored until the speed question is answered too, or a cancel at the second box
             // would leave half a change behind.
             EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 1);
             EXPECT_EQ(s.ctx.model.settings.BaudRate, QStringLiteral("57600"));
         }},
        {"a switcher port of 0 stops after the link mode and the address are stored",
         {},
         [](SetupEntries& e) {
             e.linkIsIP = true;
             // The middle part 000 is stored as 0, so the setting reads 10.0.0.5. The address
             // comes before the port in the order of steps, which is why it is stored although the
             // port 0 then stops the apply.
             e.switcherIPAddress = QStringLiteral("10.000.0.5");
             e.switcherIPPort = QStringLiteral("0");
             e.logGain = true;
         },
         {},
         false,
         {},
         {N::InvalidPort},
         [](const ApplyServer& s) {
             EXPECT_EQ(s.ctx.model.settings.SwitcherLinkIsIP, 1);
             EXPECT_EQ(s.ctx.model.settings.SwitcherIPAddress, QStringLiteral("10.0.0.5"));
             // The rejected number is not stored and no question is asked about it: the range
             // check comes before the IP port question, so the operator sees the notice alone.
             EXPECT_EQ(s.ctx.model.settings.SwitcherIPPort, 3001);
             EXPECT_FALSE(s.ctx.model.settings.LogGains) << "the later steps did not run";
         }},
        {"a switcher port above 65535 stops too",
         {},
         [](SetupEntries& e) {
             e.linkIsIP = true;
             // The first number past the valid range of 1 to 65535, so this row pins the upper
             // edge as the row before it pins the lower one.
             e.switcherIPPort = QStringLiteral("65536");
             // clang-format off
         },
         {}, false, {}, {N::InvalidPort}, {}},
        // clang-format on
        {"an address that does not parse leaves the stored one",
         [](Settings& s) { s.SwitcherIPAddress = QStringLiteral("10.1.1.1"); },
         [](SetupEntries& e) {
             e.linkIsIP = true;
             // Only two points, so FormatIP refuses it. The apply goes on without a notice and
             // closes, and the label shows the address that was kept, not the one that was typed.
             e.switcherIPAddress = QStringLiteral("10.0.0");
         },
         {},
         true,
         {},
         {},
         [](const ApplyServer& s) {
             EXPECT_EQ(s.ctx.model.settings.SwitcherIPAddress, QStringLiteral("10.1.1.1"));
             EXPECT_EQ(s.view.labels.at(ServerView::SwitcherLinkLabel),
                       QStringLiteral("Router IP Activity [IP 10.1.1.1]"));
         }},
        {"the check boxes and size boxes set their settings",
         {},
         [](SetupEntries& e) {
             e.logGain = true;
             e.displayGain = false;
             e.switcherErrorLog = false;
             e.logQLT = true;
             e.displayQLT = true;
             e.stayOnTop = false;
             e.logStatus = e.xpointChanges = e.xpointDetails = e.msgFragments = e.inGains = e.outGains = true;
             e.archive = e.archiveError = e.archiveSwitcherError = false;
             // For the log sizes 0 is stored as it stands, with no lower limit applied. The list
             // size has its own rule in the rows below: -5 becomes 25, 500 becomes 200, and 0
             // stays 0.
             e.maxLogSize = QStringLiteral("0");
             e.maxErrorLogSize = QStringLiteral("5000");
             e.maxSwitcherErrorLogSize = QStringLiteral("12");
         },
         {},
         true,
         {},
         {},
         [](const ApplyServer& s) {
             const Settings& n = s.ctx.model.settings;
             EXPECT_TRUE(n.LogGains);
             EXPECT_FALSE(n.DisplayGains);
             EXPECT_FALSE(n.LogSwitcherErrors);
             EXPECT_TRUE(n.RecordQLT);
             EXPECT_TRUE(n.LogQLT);
             // A cleared stay-on-top box is stored as -2, the same value that the reading test
             // turns back into a cleared box, so the two directions must be changed together.
             EXPECT_EQ(n.WindowZOrder, -2);
             EXPECT_TRUE(n.DetailedStatusLogs && n.LogXpointChanges && n.LogXpointDetails && n.SaveMsgFragments &&
                         n.LogInputTrimGains && n.LogOutputTrimGains);
             EXPECT_FALSE(n.ArchiveLogFiles || n.ArchiveErrorFiles || n.ArchiveSwitcherErrors);
             EXPECT_EQ(n.MaxLogFileSize, 0);
             EXPECT_EQ(n.MaxErrorLogSize, 5000);
             EXPECT_EQ(n.MaxSwitcherErrorLogSize, 12);
         }},
        {"the list size is held to 25 below 0 and to 200 above it",
         {},
         [](SetupEntries& e) { e.maxDisplay = QStringLiteral("-5"); },
         {},
         true,
         {},
         {},
         [](const ApplyServer& s) { EXPECT_EQ(s.ctx.model.settings.MaxListSize, 25); }},
        {"a list size above 200",
         {},
         [](SetupEntries& e) { e.maxDisplay = QStringLiteral("500"); },
         {},
         true,
         {},
         {},
         [](const ApplyServer& s) { EXPECT_EQ(s.ctx.model.settings.MaxListSize, 200); }},
        {"a list size of 0 stays for this run",
         {},
         [](SetupEntries& e) { e.maxDisplay = QStringLiteral("0"); },
         {},
         true,
         {},
         {},
         [](const ApplyServer& s) { EXPECT_EQ(s.ctx.model.settings.MaxListSize, 0); }},
        {"an invalid client port stops at the end",
         {},
         [](SetupEntries& e) { e.clientPort = QStringLiteral("70000"); },
         {},
         false,
         {},
         {N::InvalidPort},
         [](const ApplyServer& s) { EXPECT_TRUE(s.view.labels.empty()) << "step 18 did not run"; }},
        {"a cancelled client port question stops before the label",
         {},
         [](SetupEntries& e) { e.clientPort = QStringLiteral("1"); },
         {{Q::ClientPortChange, false}},
         false,
         {Q::ClientPortChange},
         {},
         [](const ApplyServer& s) { EXPECT_NE(s.ctx.model.settings.ClientPort, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, because settings, sockets and recorded prompts all survive an
        // apply. Sharing one would let a row pass or fail on what the row before it had stored.
        ApplyServer s;
        if (c.before) c.before(s.ctx.model.settings);
        // Must come after before has run: the entries are copied from the settings, and a later
        // change to the settings would look like an edit in the dialog.
        SetupEntries e = s.shown();
        if (c.edit) c.edit(e);
        s.prompts.answers = c.answers;
        EXPECT_EQ(s.apply(e), c.closes);
        EXPECT_EQ(s.prompts.asked, c.asked);
        // The table compares just the kind of each notice, in order. The number and the reason
        // that go with it are checked in the test of a port that will not open.
        std::vector<N> notices;
        for (const auto& n : s.prompts.notices) notices.push_back(n.first);
        EXPECT_EQ(notices, c.notices);
        if (c.after) c.after(s);
    }
}

TEST(SetupApply, EachStepReadsTheSettingsAsTheyAreAfterAPrompt) {
    // While the COM port question is open the speed is changed elsewhere to
    // what the dialog holds: the speed step then finds nothing to ask.
    ApplyServer s;
    // Taken while the settings still hold COM 1 and 57600, so both the port and the speed differ
    // at first. The callback removes the second difference while the first box is open, and a
    // speed question must then not appear.
    SetupEntries e = s.shown();
    e.comPortIndex = 5;
    e.baudRate = QStringLiteral("9600");
    e.clientPort = QString::number(FreePort());
    s.prompts.whileOpen = [&](Q q) {
        if (q == Q::SerialPortChange) s.ctx.model.settings.BaudRate = QStringLiteral("9600");
        // A client arrives while the client port question is open: the
        // restart that follows drops it too.
        if (q == Q::ClientPortChange) s.connect();
    };
    s.ctx.model.ServerEnabled = false;  // the serial port is left alone
    EXPECT_TRUE(s.apply(e));
    EXPECT_EQ(s.prompts.asked, (std::vector<Q>{Q::SerialPortChange, Q::ClientPortChange}));
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 6);
    // The client connected inside the callback, after the apply had begun. One row shows that the
    // restart goes by the clients present after the answer, not by those present when OK was
    // pressed.
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - Port Change")), 1);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 0);
}

TEST(SetupApply, AShutdownWhileAQuestionIsOpenAppliesNothingMore) {
    ApplyServer s;
    SetupEntries e = s.shown();
    e.comPortIndex = 5;
    e.logGain = true;
    // The prompt still answers OK, so it is not a cancel that stops the apply. It has to look at
    // ShutdownDone again after each box returns, because events ran while the box was open.
    s.prompts.whileOpen = [&](Q) { s.ctx.model.ShutdownDone = true; };
    EXPECT_FALSE(s.apply(e));
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 1);
    EXPECT_FALSE(s.ctx.model.settings.LogGains);
}

TEST(SetupApply, ASecondOkAfterAStopFindsTheEarlierStepsDone) {
    ApplyServer s;
    s.ctx.model.ServerEnabled = false;
    SetupEntries e = s.shown();
    e.comPortIndex = 2;
    e.clientPort = QString::number(FreePort());
    // The client port question comes late in the order. Refusing it leaves the dialog open with
    // the serial port, index 2 or COM 3, already stored.
    s.prompts.answers[Q::ClientPortChange] = false;
    EXPECT_FALSE(s.apply(e));
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 3) << "stored by the first OK";

    s.prompts.asked.clear();
    s.prompts.answers.clear();
    // The same entries go in again. The COM port now equals its setting and is passed over, while
    // the client port still differs and is asked a second time.
    EXPECT_TRUE(s.apply(e));
    EXPECT_EQ(s.prompts.asked, std::vector<Q>{Q::ClientPortChange}) << "the port is asked no more";
}

// ---------------------------------------------------------------- logs and soft panels

TEST(SetupApply, TurningTheLogFileOffAndOnWritesBothLinesIntoTheEventLog) {
    ApplyServer s;
    SetupEntries e = s.shown();
    e.logFile = false;
    ASSERT_TRUE(s.apply(e));
    EXPECT_FALSE(s.ctx.model.settings.LogFileEnabled);
    EXPECT_EQ(s.view.panels.at(2), QStringLiteral("Log File: OFF"));
    EXPECT_TRUE(s.hasRow(QStringLiteral(" "), QStringLiteral("Log File Deactivated")));
    // The line has to reach the file before logging is switched off, since nothing is written
    // afterwards. Being the last text in the log shows that it was written in time and that no
    // later line followed it.
    EXPECT_TRUE(s.eventLog().trimmed().endsWith(QStringLiteral("Log File Deactivated"))) << s.eventLog().toStdString();

    e.logFile = true;
    // Turned off in the same OK that turns the event log on again. The log file step must come
    // first, or the line about the error log would find the event log still closed.
    e.errorFile = false;
    ASSERT_TRUE(s.apply(e));
    EXPECT_TRUE(s.ctx.model.settings.LogFileEnabled);
    EXPECT_EQ(s.view.panels.at(2), QStringLiteral("Log File: ON"));
    const QString log = s.eventLog();
    const qsizetype activated = log.indexOf(QStringLiteral("Log File Activated"));
    ASSERT_GE(activated, 0) << log.toStdString();
    // indexOf returns the first match. The first "Log File Deactivated" comes from the first
    // apply; the line about the error log contains the same words but is found further on and does
    // not disturb the comparison.
    EXPECT_GT(activated, log.indexOf(QStringLiteral("Log File Deactivated")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error Log File Deactivated"))) << "written before the error log goes off";
    EXPECT_FALSE(s.ctx.model.settings.ErrorLogEnabled);
}

TEST(SetupApply, SoftPanelSupportAsksForItsDataOnlyWhileEnabledAndTakesItsFilesAway) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "server enabled" : "server disabled");
        ApplyServer s;
        s.ctx.model.ServerEnabled = enabled;
        SetupEntries e = s.shown();
        e.panelMode = true;
        ASSERT_TRUE(s.apply(e));
        EXPECT_TRUE(s.ctx.model.settings.SoftPanelSupport);
        EXPECT_EQ(s.view.panels.at(3), QStringLiteral("Soft Panel Support: ON "));
        // The setting and the panel change either way, but the request goes to the family just
        // when the server is enabled. A disabled server must leave the call list empty.
        const QStringList expected = enabled ? QStringList{QStringLiteral("request 1380 0 0 16383 0")} : QStringList{};
        EXPECT_EQ(s.familyCalls, expected);
    }

    ApplyServer s;
    // Set before shown() is taken, so clearing panelMode counts as a change from on to off.
    // Without a change there would be no reason for the files to be removed.
    s.ctx.model.settings.SoftPanelSupport = true;
    writeFile(s.t.path(QStringLiteral("Status.ndf")), bytes({1}));
    writeFile(s.t.path(QStringLiteral("lxptmap.ndf")), bytes({1, 2}));
    SetupEntries e = s.shown();
    e.panelMode = false;
    ASSERT_TRUE(s.apply(e));
    EXPECT_FALSE(s.ctx.model.settings.SoftPanelSupport);
    EXPECT_EQ(s.view.panels.at(3), QStringLiteral("Soft Panel Support: OFF "));
    EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("Status.ndf"))));
    EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("lxptmap.ndf"))));
}

// ---------------------------------------------------------------- switcher family

TEST(SetupApply, AnotherFamilyDropsEveryConnectionAndSetsUpItsTables) {
    ApplyServer s;
    auto client = s.connect();
    auto console = s.connect(kQltPort);
    // The link is marked as up and part of a message is left in the buffer, so that the change of
    // family has something to clear. Bytes of the old family must not be read as the start of a
    // message of the new one.
    s.ctx.model.SwitcherLinkFlags = {1, 1, 0};
    s.ctx.model.SwitcherRxBuffer = bytes({0xF6, 0x01});
    writeFile(s.t.path(QStringLiteral("lxptmap.ndf")), bytes({1}));
    SetupEntries e = s.shown();
    e.familyIndex = 1;  // Brenfo
    ASSERT_TRUE(s.apply(e));
    EXPECT_TRUE(s.prompts.asked.empty()) << "a family change asks nothing";
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swBrenfo);
    EXPECT_EQ(s.ctx.model.state.InputCount, 256) << "the Brenfo set-up ran";
    EXPECT_TRUE(client->waitForClose());
    EXPECT_TRUE(console->waitForClose());
    EXPECT_EQ(s.ctx.model.ClientsConnected + s.ctx.model.QLTConnected, 0);
    EXPECT_TRUE(s.ctx.model.SwitcherRxBuffer.isEmpty());
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 0);
    EXPECT_TRUE(s.hasRow(QStringLiteral("Switcher COM1"), QStringLiteral("Switcher Connection Lost")));
    EXPECT_FALSE(QFile::exists(s.t.path(QStringLiteral("lxptmap.ndf"))));
    EXPECT_EQ(s.view.caption, QStringLiteral("CVN Server Module - Brenfo Switcher"));

    // The family already configured: nothing happens to the connections.
    auto again = s.connect();
    // Emptied so that a caption written by the second apply would show. The entries still name
    // Brenfo, which is now the family in use, so neither the caption nor the new client may be
    // touched.
    s.view.caption.clear();
    ASSERT_TRUE(s.apply(e));
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
    EXPECT_TRUE(s.view.caption.isEmpty());
}

TEST(SetupApply, PassThruStopsThePollTimerAndKeepsTheTablesUntilAFamilyIsChosenAgain) {
    ApplyServer s;
    // An arbitrary count that serves as a marker: a set-up of any tables on the way into
    // pass-through would overwrite it, as the Brenfo set-up does with 256.
    s.ctx.model.state.InputCount = 320;
    SetupEntries e = s.shown();
    e.familyIndex = kPassThruIndex;
    ASSERT_TRUE(s.apply(e));
    EXPECT_TRUE(s.ctx.model.settings.PassThroughMode);
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swPassThru);
    EXPECT_FALSE(s.poll.isActive());
    EXPECT_EQ(s.ctx.model.state.InputCount, 320) << "the tables stay as they were";
    EXPECT_EQ(s.view.caption, QStringLiteral("CVN Server Module - Pass Thru Mode  "));
    EXPECT_TRUE(s.ctx.io.family().traits().RelaysRawBytes()) << "the switcher's bytes go to the clients from now on";

    // From pass-through the choice of a family has to undo three things: the flag, the stopped
    // timer and the raw relaying of bytes. The checks below take them one by one.
    e.familyIndex = 3;  // Mereth
    ASSERT_TRUE(s.apply(e));
    EXPECT_FALSE(s.ctx.model.settings.PassThroughMode);
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swMereth);
    EXPECT_TRUE(s.poll.isActive());
    EXPECT_EQ(s.view.caption, QStringLiteral("CVN Server Module - Mereth "));
    EXPECT_FALSE(s.ctx.io.family().traits().RelaysRawBytes());
    EXPECT_TRUE(s.ctx.io.family().traits().SingleSlotCData()) << "the Mereth family serves the ports";

    // A disabled server keeps its poll timer off and its caption.
    s.ctx.model.ServerEnabled = false;
    // Setting ServerEnabled directly does not stop the timer, so the test does it by hand. The
    // family step must then store the new type without starting the timer again.
    s.poll.stop();
    s.view.caption = QStringLiteral("CVN Server Module - Disabled");
    e.familyIndex = 0;
    ASSERT_TRUE(s.apply(e));
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swSaldin);
    EXPECT_FALSE(s.poll.isActive());
    EXPECT_EQ(s.view.caption, QStringLiteral("CVN Server Module - Disabled"));
}

TEST(SetupApply, AFamilyChangeInDemonstrationModeRebuildsTheSimulatedSwitcher) {
    ApplyServer s;
    s.ctx.model.settings.DemoMode = true;
    // Set as for a simulated switcher that has delivered its data. The rebuild has to end in the
    // same state, since no real switcher would ever answer an outstanding request.
    s.ctx.model.SwitcherDataReady = true;
    s.ctx.model.AwaitingSwitcherData = false;
    SetupEntries e = s.shown();
    e.familyIndex = 1;  // Brenfo
    ASSERT_TRUE(s.apply(e));
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swBrenfo);
    EXPECT_EQ(s.ctx.model.state.InputCount, 256) << "the simulated Brenfo system";
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0u) << "nothing outstanding from a simulated switcher";
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    // The next switcher tick counts the simulated link as up again.
    for (int i = 0; i < 4; ++i) s.poll.tmrPoll_Timer();
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);
}

// ---------------------------------------------------------------- the links

TEST(SetupApply, IpModeConnectsKeepsALiveLinkAndReconnectsOnAChange) {
    ApplyServer s;
    FakeSwitcher sw;
    SetupEntries e = s.shown();
    e.linkIsIP = true;
    e.switcherIPAddress = QStringLiteral("127.0.0.1");
    e.switcherIPPort = QString::number(sw.port());
    ASSERT_TRUE(s.apply(e));
    // The fixture's IP port differs from the fake switcher's, hence the question. The change to IP
    // mode and the new address are applied without asking.
    EXPECT_EQ(s.prompts.asked, std::vector<Q>{Q::SwitcherIPPortChange});
    ASSERT_TRUE(sw.waitForConnection());
    // The connection completes through the event loop, so the flag is not yet reliable when
    // apply() returns. The later steps need a link that is really up, or "stays up" would prove
    // nothing.
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.SwitcherTcpConnected; }));

    // OK again with nothing changed: the link that is up stays up.
    s.prompts.asked.clear();
    ASSERT_TRUE(s.apply(e));
    EXPECT_TRUE(s.prompts.asked.empty());
    // A wrongly closed socket would be noticed by the peer only once events run. The short wait
    // gives such a close the time to arrive before the state is checked.
    PumpFor(50);
    EXPECT_EQ(sw.peer->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(s.ctx.model.SwitcherTcpConnected);

    // Another switcher: the old link goes, the new one is made.
    FakeSwitcher other;
    e.switcherIPPort = QString::number(other.port());
    ASSERT_TRUE(s.apply(e));
    EXPECT_TRUE(sw.waitForClose());
    EXPECT_TRUE(s.hasRow(QStringLiteral("127.0.0.1"), QStringLiteral("Switcher IP Disconnected")));
    EXPECT_TRUE(other.waitForConnection());
}

TEST(SetupApply, ANewSerialPortOrSpeedReopensThePort) {
    PtyPair pty;
    if (!pty.start()) GTEST_SKIP() << "socat is not available";
    ApplyServer s;
    // Points COM 7 at the pseudo-terminal's device, so the port can be opened without serial
    // hardware.
    qputenv("CVN_COM7", pty.portDevice.toLocal8Bit());
    SetupEntries e = s.shown();
    e.comPortIndex = kTestComPort - 1;
    e.baudRate = QStringLiteral("19200");
    // Cleared first, so that finding it true afterwards shows that reopening the port made the
    // server wait for fresh data from the switcher.
    s.ctx.model.AwaitingSwitcherData = false;
    ASSERT_TRUE(s.apply(e));
    EXPECT_EQ(s.prompts.asked, (std::vector<Q>{Q::SerialPortChange, Q::BaudRateChange}));
    EXPECT_TRUE(SwitcherSerialPortOpen(s.ctx));
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.link.MSComm1().settings(), QStringLiteral("19200,n,8,1"));
    EXPECT_EQ(s.view.labels.at(ServerView::SwitcherLinkLabel),
              QStringLiteral("Router Serial Activity [COM 7 - 19200 Baud]"));
    CloseSwitcherSerialPort(s.ctx);
}

TEST(SetupApply, ASerialPortThatWillNotOpenPutsTheOldNumberBackAndStops) {
    ApplyServer s;
    const ScopedEnv missing("CVN_COM9", QByteArray("/nonexistent/tty-for-a-test"));
    s.ctx.model.settings.SerialPortNumber = 2;
    // One applier serves all three attempts below. It is made while the setting is COM 2, and that
    // is the number a failed open has to put back.
    SetupApplier applier(s.ctx, s.prompts);  // loaded with COM 2
    SetupEntries e = s.shown();
    e.comPortIndex = 8;
    e.logGain = true;
    // The entries are chosen around the port step: logging of gains comes before it and stays
    // applied, the family comes after it and is not reached, so the fixture's Tolvex remains.
    e.familyIndex = 1;
    EXPECT_FALSE(applier.apply(e));
    ASSERT_EQ(s.prompts.notices.size(), 1u);
    EXPECT_EQ(s.prompts.notices[0], std::make_pair(N::SerialPortOpenFailed, 9));
    EXPECT_EQ(s.prompts.reasons[0], QString()) << "a missing device is what the box's sentence says";
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 2);
    EXPECT_TRUE(s.ctx.model.settings.LogGains) << "the steps before the port stay applied";
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swTolvex) << "the family step did not run";

    // A device the system will not open for another reason: the box names it.
    {
        // A directory exists but cannot be opened as a serial port, so the failure differs from a
        // missing device and brings a reason text with it.
        QTemporaryDir notADevice;
        const ScopedEnv directory("CVN_COM9", notADevice.path().toLocal8Bit());
        s.prompts.notices.clear();
        s.prompts.reasons.clear();
        EXPECT_FALSE(applier.apply(e));
        ASSERT_EQ(s.prompts.reasons.size(), 1u);
        EXPECT_FALSE(s.prompts.reasons[0].isEmpty());
        EXPECT_EQ(NoticeText(N::SerialPortOpenFailed, 9, s.prompts.reasons[0]),
                  QStringLiteral("Error opening Serial Port.  Com 9: ") + s.prompts.reasons[0] +
                      QStringLiteral(".\rPlease verify this port is available and restart the Server Module\ror "
                                     "select another port from the setup screen."));
        EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 2);
    }

    // In demonstration mode the port is left alone: there is no switcher.
    s.ctx.model.settings.DemoMode = true;
    s.prompts.notices.clear();
    // The same entries that failed twice now pass: index 8 is stored as COM 9 and the dialog
    // closes, although the device still could not be opened.
    EXPECT_TRUE(applier.apply(e));
    EXPECT_TRUE(s.prompts.notices.empty());
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 9);
}

// ---------------------------------------------------------------- the client port

TEST(SetupApply, ANewClientPortDropsEveryClientAndListensThere) {
    ApplyServer s;
    auto a = s.connect();
    auto b = s.connect();
    // Slot 2 is neither in use nor counted, yet its socket is still connected. The restart has to
    // go through it as well, which is why two disconnect rows are expected while ClientsConnected
    // stands at 1.
    s.ctx.model.ClientTable[2].Locked = true;  // released and locked after failed sends
    s.ctx.model.ClientTable[2].InUse = false;
    s.ctx.model.ClientsConnected = 1;
    const quint16 port = FreePort();
    SetupEntries e = s.shown();
    e.clientPort = QString::number(port);
    ASSERT_TRUE(s.apply(e));
    EXPECT_EQ(s.prompts.asked, std::vector<Q>{Q::ClientPortChange});
    EXPECT_EQ(s.ctx.model.settings.ClientPort, port);
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - Port Change")), 2);
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(b->waitForClose());
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 0);
    EXPECT_EQ(s.ctx.model.ClientsConnected, 0);
    // A lock that outlived the restart would keep the slot from being used by later clients, so
    // the table must be cleared along with the sockets.
    EXPECT_FALSE(s.ctx.model.ClientTable[2].Locked);
    EXPECT_EQ(s.view.panel1, QStringLiteral("Client Connections: 0000"));
    EXPECT_EQ(s.conns.localPort(Connections::ClientPort), port);
    EXPECT_EQ(s.view.labels.at(ServerView::ClientPortLabel),
              QStringLiteral("Processing TCP/IP Message [Port ") + QString::number(port) + QLatin1Char(']'));

    // A client on the new port takes slot 1 afresh.
    auto c = std::make_unique<LoopbackPeer>(port);
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
    EXPECT_EQ(s.ctx.model.ClientSlotCount, 1);
}

TEST(SetupApply, AClientPortThatCannotBeOpenedIsLoggedAndTheDialogCloses) {
    ApplyServer s;
    TcpListener taken;
    // Port 0 lets the system pick a free port. Because this listener keeps it, the server's own
    // attempt to listen there is bound to fail.
    taken.listen(0);
    SetupEntries e = s.shown();
    e.clientPort = QString::number(taken.localPort());
    // Unlike a serial port that will not open, this failure does not hold the dialog: the result
    // is true, the error goes to the log, and the server is left without a client listener.
    EXPECT_TRUE(s.apply(e));
    EXPECT_TRUE(s.errorLog().contains(QStringLiteral("IP Port Error: Error # "))) << s.errorLog().toStdString();
    EXPECT_EQ(s.ctx.model.settings.ClientPort, taken.localPort()) << "the new port stays set";
    EXPECT_FALSE(s.conns.isListening(Connections::ClientPort));
}

// ---------------------------------------------------------------- the boxes

TEST(OperatorPromptBoxes, ShowTheirTextsTitlesAndButtons) {
    QBuffer quiet;
    quiet.open(QIODevice::WriteOnly);
    // The boxes work on a buffer in memory and take their replies from a queue, so no operator or
    // display is needed.
    HeadlessMessageBoxes boxes(&quiet);
    BoxPrompts prompts(&boxes);
    const QString crlf = QStringLiteral("\r\n");
    struct Case {
        Q q;
        QString text;
        QString title;
    };
    const Case cases[] = {
        {Q::SerialPortChange,
         QStringLiteral("You have selected a new Serial Port, ") + crlf +
             QStringLiteral("Connection will be lost to any current switcher") + crlf +
             QStringLiteral("Please Confirm"),
         QStringLiteral("Serial Port Change")},
        {Q::BaudRateChange,
         QStringLiteral("You have selected a new Baud Rate, ") + crlf +
             QStringLiteral("This may effect communication with any current switcher") + crlf +
             QStringLiteral("Please Confirm"),
         QStringLiteral("Serial Port Change")},
        {Q::SwitcherIPPortChange,
         QStringLiteral("You have entered a new Switcher IP Port#") + crlf + QStringLiteral("Please Confirm"),
         QStringLiteral("IP Port Change")},
        {Q::ClientPortChange,
         QStringLiteral("You have entered a new Client IP Port#") + crlf +
             QStringLiteral("This will disconnect any users currently attached") + crlf +
             QStringLiteral("Please Confirm"),
         QStringLiteral("IP Port Change")},
    };
    for (const Case& c : cases) {
        // One Cancel is queued and the first confirm uses it up. The second confirm at the end of
        // the round finds the queue empty and gets the default reply, so each question is tried
        // both ways.
        boxes.queueAnswer(MessageBoxes::Cancel);
        EXPECT_FALSE(prompts.confirm(c.q));
        EXPECT_EQ(boxes.shown().back().text, c.text);
        EXPECT_EQ(boxes.shown().back().title, c.title);
        EXPECT_EQ(boxes.shown().back().buttons, MessageBoxes::OkCancel);
        EXPECT_TRUE(prompts.confirm(c.q)) << "OK is the default answer";
    }
    // The empty password is refused unless the operator says OK.
    EXPECT_FALSE(prompts.confirm(Q::EmptyKVTPassword));

    // Called without a reason, so the sentence falls back to "may already be in use". With a
    // reason the text names it after the port number, as the test of a port that will not open
    // checks.
    prompts.notify(N::SerialPortOpenFailed, 4);
    EXPECT_EQ(boxes.shown().back().text,
              QStringLiteral("Error opening Serial Port.  Com 4 may already be in use.\rPlease verify this port is "
                             "available and restart the Server Module\ror select another port from the setup screen."));
    EXPECT_EQ(boxes.shown().back().title, QStringLiteral("Serial Error"));
    EXPECT_EQ(boxes.shown().back().icon, MessageBoxes::Critical);
    prompts.notify(N::InvalidPort);
    EXPECT_EQ(boxes.shown().back().text,
              QStringLiteral("Invalid Client IP Port #. Please reenter a number between 1 and 65535"));
    EXPECT_EQ(boxes.shown().back().title, QStringLiteral("Port Error"));
    EXPECT_EQ(boxes.shown().back().buttons, MessageBoxes::OkOnly);
}
