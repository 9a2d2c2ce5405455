// A server with a Saldin switcher, end to end: the server's switcher link,
// decode timers and poll cycle against the fake Saldin switcher (loopback TCP
// or a pseudo-terminal pair), router-control and panel clients on the client
// port, a console on the QLT port. The poll cycle is driven tick by tick
// (tmrPoll_Timer called directly) with the event loop turned between ticks;
// every wait is for a condition, and its limit only guards against a hang.
// The context runs on a fake clock: the blocking pauses and the outbox's
// time-out take no real time.
//
// Also the take loop of a Saldin demonstration, with the server started as
// the program starts it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/family/switcher_commands.h"
#include "model/request_masks.h"
#include "base/error_repeats.h"
#include "platform/headless_message_boxes.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "server/switcher_link.h"
#include "storage/settings.h"
#include "support/fake_saldin_switcher.h"
#include "support/family_link_server.h"
#include "support/loopback_peer.h"
#include "support/program_on_loopback.h"
#include "support/pty_pair.h"
#include "support/recording_history.h"
#include "support/take_command.h"
#include "support/test_support.h"
#include "switchers/saldin/outbox.h"

namespace {

constexpr int kSerialCom = 9;

// The switcher's state: every output fed, a few names, links and inhibits,
// buttons, two salvos of three events.
int SourceOf(int output) { return (output * 7 + 3) % 32; }

void Script(SaldinState& s) {
    for (int o = 0; o < 32; ++o) s.crosspoints[static_cast<size_t>(o)] = SourceOf(o);
    s.sourceNames[0] = FakeName8("MIC 1");
    s.sourceNames[1] = FakeName8("cd 2");
    s.sourceNames[2] = FakeName8("Aux 3");
    s.destinationNames[0] = FakeName8("PGM L");
    s.inhibits[7][2] = true;
    s.sourceLinks[0] = true;
    s.templateNumbers[5] = 2;
    s.buttons[32 * 2 + 4] = 17;
    s.salvoNames = {FakeName8("Night"), FakeName8("Morning")};
    s.salvoEvents = {{0, 1, 10, 0, 0, 0}, {1, 2, 20, 0, 0, 0}, {1, 3, 21, 0, 0, 0}};
    s.portActive[3] = false;
}

// A client on the client port.
struct Client : FamilyLinkClient {
    using FamilyLinkClient::FamilyLinkClient;
    void take(int input, int output) { send(FrameBuilder(0xFE).u14(kTakeCommand).u14(input).u14(output).finish()); }
};

// The clients' take message, as every client gets a take the switcher reports.
QByteArray ClientTake(int input, int output) {
    return FrameBuilder(0xFE).u14(kTakeCommand).u14(input).u14(output).finish();
}

// The first input of row `row` of template `templ` in a client button page
// of templates 0 to 31 (rows of word, count, then count inputs).
int ButtonRowInput(const QByteArray& page, int templ, int row) {
    const int rows = FakePairAt(page, 6);
    qsizetype at = 8;
    for (int k = 0; k < templ * rows + row; ++k) at += 4 + 2 * FakePairAt(page, at + 2);
    return FakePairAt(page, at + 4);
}

// A server with a Saldin switcher link to the fake, on TCP or on a COM port
// over a pseudo-terminal pair.
struct SaldinServer : FamilyLinkServer<FakeSaldinSwitcher, Client> {
    explicit SaldinServer(Line line = Line::Tcp) : FamilyLinkServer(swSaldin, kSerialCom, line) { Script(sw.state()); }

    // From nothing heard to the complete state picture: the answers are read
    // up to the inhibit map, the next switcher phase finds nothing
    // outstanding.
    bool reachCompleteState() {
        if (!connectAndAsk()) return false;
        if (!sw.waitFor([&] { return ctx.model.requests.InfoRequestMask.word(1) == 0; }, 10000)) return false;
        for (int i = 0; i < 8 && !ctx.model.SwitcherDataReady; ++i) tick();
        settle();
        return ctx.model.SwitcherDataReady;
    }
    std::unique_ptr<LoopbackPeer> console() {
        if (!conns.isListening(kQltPort)) conns.listen(kQltPort, 0);
        const int before = ctx.model.QLTConnected;
        auto c = std::make_unique<LoopbackPeer>(conns.localPort(kQltPort));
        EXPECT_TRUE(PumpUntil([&] { return ctx.model.QLTConnected == before + 1; }));
        return c;
    }
    // The takes the switcher received, in order.
    QList<QByteArray> takesReceived() const {
        QList<QByteArray> out;
        for (const QByteArray& u : sw.received())
            if (static_cast<quint8>(u[0]) == 0xFE) out << u;
        return out;
    }
};

// What every first contact checks: one request for everything (sent
// twice), answered once and whole; the state picture holds the switcher's
// tables.
void ExpectTheSwitchersState(SaldinServer& s) {
    ASSERT_GE(s.sw.received().size(), 2);
    EXPECT_EQ(hex(s.sw.received()[0] + s.sw.received()[1]), "F2 F2");
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0u) << "every table answered";
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);

    const StatePicture& st = s.ctx.model.state;
    for (int o : {0, 1, 17, 31}) EXPECT_EQ(st.CrosspointMap[static_cast<size_t>(o)].Source[0], SourceOf(o)) << o;
    EXPECT_EQ(st.SourceLabelsByNumber[1], QStringLiteral("cd 2    "));
    EXPECT_EQ(st.SourceLabels[0], QStringLiteral("Aux 3   ")) << "sorted without regard to case";
    EXPECT_EQ(st.SourceLabels[1], QStringLiteral("cd 2    "));
    EXPECT_EQ(st.DestinationLabelsByNumber[0], QStringLiteral("PGM L   "));
    EXPECT_EQ(st.InhibitMaps.Row(7).left(4), QByteArray("0010"));
    EXPECT_EQ(st.SourceLinks[0], 1);
    EXPECT_EQ(st.SourceLinks[1], 1);
    EXPECT_EQ(st.TemplateNumbers[5], 2);
    EXPECT_EQ(st.ButtonTable[2][4].RowInputs[0], 17);
    EXPECT_EQ(st.SalvoCount, 2);
    EXPECT_EQ(st.SalvoEventCount, 3);
    EXPECT_EQ(st.SalvoLabels[0], QStringLiteral("Morning "));
    EXPECT_EQ(st.SalvoEventTable[2].SalvoName, QStringLiteral("Morning "));
    EXPECT_EQ(st.SalvoEventTable[2].SalvoKey, 3);
    const PortRecord& port14 = st.FrameTable[0].Slot[0].Port[14];
    EXPECT_EQ(port14.PortType, 2900);
    EXPECT_EQ(port14.Device[1].Output, 29);
    EXPECT_EQ(st.FrameTable[0].Slot[0].Port[3].State, 0);

    const QString events = s.eventLog();
    for (const char* line :
         {"Port Map", "32 Crosspoint Maps", "32 Source Alpha Labels", "32 Destination Alpha Labels", "32 Stereo Links",
          "Button Templates", "Salvo Count", "2 Salvo Alphas", "3 Salvo Events", "32 Inhibits Maps"})
        EXPECT_TRUE(events.contains(QLatin1String(line))) << line;
    EXPECT_EQ(s.errorLog(), QString());
}

}  // namespace

TEST(SaldinEndToEnd, FirstContactUntilTheStateIsComplete) {
    SaldinServer s;
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    ASSERT_TRUE(s.reachCompleteState()) << s.errorLog().toStdString();
    ExpectTheSwitchersState(s);

    // Afterwards the switcher is polled, one poll a second, and answers.
    const int answered = s.sw.pollsAnswered();
    for (int i = 0; i < 3; ++i) s.second();
    EXPECT_TRUE(s.sw.waitFor([&] { return s.sw.pollsAnswered() >= answered + 3; }));
    s.settle();
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[2], 0);
    EXPECT_EQ(s.problems(), QString());
}

TEST(SaldinEndToEnd, FirstContactAndATakeOverASerialLine) {
    SaldinServer s(SaldinServer::Line::Serial);
    if (!s.serialReady) GTEST_SKIP() << "socat is not available";
    ASSERT_TRUE(s.reachCompleteState());
    ExpectTheSwitchersState(s);

    // A take goes out on the line byte for byte, and the switcher's report of
    // it comes back the same way.
    s.ctx.io.family().commands().Take(s.ctx.model, s.ctx.io, 9, 25, kTakeCommand, kReserved14);
    ASSERT_TRUE(s.sw.waitFor([&] { return s.ctx.model.state.CrosspointMap[25].Source[0] == 9; }));
    EXPECT_EQ(s.takesReceived(), QList<QByteArray>{bytes({0xFE, 0x01, 0x09, 0x09, 0x00, 0x09, 0xFF})});
    EXPECT_EQ(s.problems(), QString());
}

// A switcher that answers with negative acknowledgements, headless: each is
// a box, and standard error folds them as the error log folds its lines:
// ten of a minute written, the rest one count at the first box after the
// minute.
TEST(SaldinEndToEnd, NegativeAcknowledgementsHeadlessAreFoldedOnStandardError) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    QBuffer standardError;
    standardError.open(QIODevice::WriteOnly);
    HeadlessMessageBoxes boxes(&standardError, s.ctx.clock);
    s.ctx.boxes = &boxes;
    s.ctx.headless = true;
    const auto nack = [&] {
        const qsizetype before = boxes.shown().size();
        s.sw.sendNack();
        return PumpUntil([&] { return boxes.shown().size() == before + 1; });
    };
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(nack()) << i;
    const QString line = QStringLiteral("cvn-server: Message Error: NACK received from Switcher\n");
    EXPECT_EQ(QString::fromLocal8Bit(standardError.data()), line.repeated(ErrorRepeats::kRepeatsWritten));

    s.t.clock.advance(ErrorRepeats::kRepeatWindowMs);
    ASSERT_TRUE(nack());
    EXPECT_EQ(QString::fromLocal8Bit(standardError.data()),
              line.repeated(ErrorRepeats::kRepeatsWritten) +
                  QStringLiteral("cvn-server: Message Error: Repeated 20 More Times: NACK received from Switcher\n") +
                  line);
    EXPECT_EQ(s.errorLog().count(QStringLiteral("Repeated 20 More Times: NACK received from Switcher")), 2)
        << "the error log folds its decoder line and the box's line alike" << s.errorLog().toStdString();
    s.ctx.boxes = nullptr;
}

TEST(SaldinEndToEnd, AClientsTakeReachesTheSwitcherByteForByteAndItsEchoEveryClient) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);
    auto b = s.client(ctKVT);
    auto panel = s.client(ctSoftPanel);
    auto console = s.console();

    // Input 6 to output 21: the client's take in the client protocol's form...
    a->take(5, 20);
    // ...goes to the switcher in its own...
    ASSERT_TRUE(s.sw.waitFor([&] { return !s.takesReceived().isEmpty(); }));
    EXPECT_EQ(hex(s.takesReceived().first()), "FE 01 04 05 00 05 FF");
    // ...and the switcher's report reaches every client as the clients' take.
    for (Client* c : {a.get(), b.get(), panel.get()}) ASSERT_TRUE(c->waitForUnit(ClientTake(5, 20)));
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[20].Source[0], 5);
    EXPECT_EQ(s.sw.state().crosspoints[20], 5);
    EXPECT_TRUE(s.eventLog().contains(QStringLiteral("Take - In:006-->Out:021")));
    // The console gets the tally of the output.
    EXPECT_TRUE(PumpUntil([&] {
        console->readAvailable();
        return console->received().contains("T006:021\r\n");
    })) << console->received().toStdString();

    // A take made at the switcher itself reaches them the same way.
    s.sw.switchTake(3, 30);
    for (Client* c : {a.get(), b.get(), panel.get()}) ASSERT_TRUE(c->waitForUnit(ClientTake(30, 3)));

    // A take beyond the switcher's channels never reaches it.
    a->take(40, 1);
    ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(QStringLiteral("Error Sending Take")); }));
    s.second();
    EXPECT_EQ(s.takesReceived().size(), 1);
    EXPECT_EQ(s.problems(), QString());
}

TEST(SaldinEndToEnd, HeldCommandsLeaveInOrderAfterABusyPeriodOrAreGivenUpAfterTheTimeOut) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);

    // The switcher goes busy: a client's request for everything is taken,
    // but the download is held back.
    s.sw.holdAnswers(true);
    a->request(1);
    ASSERT_TRUE(PumpUntil([&] { return s.sw.requestedCodes().size() == 4; }));
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0x7FC0u);

    // Takes from the client meanwhile wait in the server, in order.
    a->take(1, 10);
    a->take(2, 11);
    a->take(3, 10);
    ASSERT_TRUE(PumpUntil([&] { return s.eventLog().count(QStringLiteral("Take - In:")) >= 3; }));
    s.settle();
    EXPECT_TRUE(s.takesReceived().isEmpty());

    // The download arrives: once its last table is in, the takes go out as
    // they were given.
    s.sw.holdAnswers(false);
    s.sw.releaseAnswers();
    ASSERT_TRUE(s.sw.waitFor([&] { return s.takesReceived().size() == 3; }, 10000));
    EXPECT_EQ(s.takesReceived(), QList<QByteArray>({bytes({0xFE, 0x00, 0x0A, 0x01, 0x00, 0x01, 0xFF}),
                                                    bytes({0xFE, 0x00, 0x0B, 0x02, 0x00, 0x02, 0xFF}),
                                                    bytes({0xFE, 0x00, 0x0A, 0x03, 0x00, 0x03, 0xFF})}));
    ASSERT_TRUE(a->waitForUnit(ClientTake(3, 10)));
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[10].Source[0], 3);
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[11].Source[0], 2);

    // Busy again, for longer than a command may wait: the take is given up
    // with a line and never reaches the switcher, even once it is quiet.
    s.sw.holdAnswers(true);
    a->request(1);
    ASSERT_TRUE(PumpUntil([&] { return s.sw.requestedCodes().size() == 6; }));
    const qsizetype takeLines = s.eventLog().count(QStringLiteral("Take - In:"));
    a->take(4, 12);
    ASSERT_TRUE(PumpUntil([&] { return s.eventLog().count(QStringLiteral("Take - In:")) > takeLines; }));
    s.t.clock.advance(kSaldinHeldCommandTimeoutMs);
    ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(QStringLiteral("Held Command Timed Out - Take")); }))
        << s.errorLog().toStdString();
    s.sw.holdAnswers(false);
    s.sw.releaseAnswers();
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.requests.InfoRequestMask.word(1) == 0; }));
    s.second();
    EXPECT_EQ(s.takesReceived().size(), 3);
    EXPECT_EQ(s.problems(), QString());
}

TEST(SaldinEndToEnd, ButtonsAndSalvosAreDownloadedAndServed) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());

    // A client that asks for everything has the switcher asked again; a
    // panel gets the salvo names as they arrive.
    auto a = s.client(ctKVT);
    auto panel = s.client(ctSoftPanel);
    s.sw.state().salvoNames[1] = FakeName8("Dawn");
    s.sw.state().templateNumbers[6] = 3;
    a->request(1);
    const auto salvos = panel->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 50); });
    ASSERT_TRUE(salvos);
    const QStringList names = Labels(*salvos);
    EXPECT_EQ(names.size(), 2);
    EXPECT_TRUE(names.contains(QStringLiteral("Dawn    "))) << names.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Night   ")));
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.requests.InfoRequestMask.word(1) == 0; }));
    s.settle();
    EXPECT_EQ(s.ctx.model.state.SalvoEventTable[1].SalvoName, QStringLiteral("Dawn    "));
    EXPECT_EQ(s.ctx.model.state.TemplateNumbers[6], 3);

    // The client that asked gets the outputs' templates and the buttons.
    const auto templates = a->waitFor([](const QByteArray& u) { return static_cast<quint8>(u[0]) == 0xFB; });
    ASSERT_TRUE(templates);
    EXPECT_EQ(hex(templates->left(5)), "FB 00 20 00 00") << "32 outputs from output 1";
    EXPECT_EQ(FakePairAt(*templates, 6 + 2 * 5), 2);
    EXPECT_EQ(FakePairAt(*templates, 6 + 2 * 6), 3);
    const auto buttons = a->waitFor([](const QByteArray& u) { return static_cast<quint8>(u[0]) == 0xFD; });
    ASSERT_TRUE(buttons);
    EXPECT_EQ(hex(buttons->left(7)), "FD 00 20 00 00 00 20") << "32 templates of 32 rows";
    EXPECT_EQ(ButtonRowInput(*buttons, 2, 4), 17);
    EXPECT_EQ(ButtonRowInput(*buttons, 2, 5), 5);

    // A console fires the salvo at the first list position (Dawn, salvo 1).
    auto console = s.console();
    console->send("\x05S20001");
    ASSERT_TRUE(s.sw.waitFor([&] { return !s.sw.executedSalvos().isEmpty(); }));
    EXPECT_EQ(s.sw.executedSalvos(), QList<int>{1});
    EXPECT_TRUE(s.sw.received().contains(bytes({0xE7, 0x01, 0x00, 0x01, 0xFF})));
    EXPECT_EQ(s.problems(), QString());
}

// The switcher's inhibits reach a client that asks for them, as one page of
// the client protocol covering all 32 outputs, runs per row.
TEST(SaldinEndToEnd, TheInhibitMapIsServedAsOnePageOfAllOutputs) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);
    a->request(1u << reqInhibits);
    const auto page = a->waitFor([](const QByteArray& u) { return static_cast<quint8>(u[0]) == 0xF8; });
    ASSERT_TRUE(page) << "no inhibit page";

    const QByteArray open = bytes({0x01, 0x00, 0x20, 0x00});  // one run: 32 inputs free
    QByteArray rows;
    for (int o = 0; o < 32; ++o)
        rows += o == 7 ? bytes({0x03, 0x00, 0x02, 0x00, 0x01, 0x40, 0x1D, 0x00}) : open;  // input 3 inhibited
    EXPECT_EQ(hex(page->left(6)), "F8 01 20 00 00 00") << "sub-type 1, 32 rows from output 1";
    EXPECT_EQ(page->mid(6, rows.size()), rows);
    EXPECT_EQ(page->size(), 6 + rows.size() + 2);
    EXPECT_TRUE(PumpUntil([&] {
        quint32 pending = 0;
        for (const ClientInfo& c : s.ctx.model.ClientTable) pending |= c.PendingMask.word(1);
        return pending == 0;
    })) << "the request is answered with the page";
    EXPECT_EQ(s.problems(), QString());
}

TEST(SaldinEndToEnd, MemoryAndDataTypeRequestsAreLoggedAndNotSentToTheSwitcher) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    ExpectMemoryRequestsLoggedNotSent(s);
}

TEST(SaldinEndToEnd, ADamagedFrameIsLoggedAndIgnored) {
    SaldinServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);

    // A crosspoint map with a wrong check byte, then a take cut short by the
    // next command byte, then a sound take.
    QByteArray map = FakeFrames::values(0xF6, std::vector<int>(32, 9));
    map[65] = static_cast<char>((map[65] + 1) & 0x7F);
    s.sw.send(map + bytes({0xFE, 0x01, 0x02}) + SaldinFrames::take(9, 8));
    ASSERT_TRUE(a->waitForUnit(ClientTake(8, 9)));
    const QString errors = s.errorLog();
    EXPECT_TRUE(errors.contains(QStringLiteral("Crosspoint Map"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Switcher Check Sum Error"))) << errors.toStdString();
    EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << "the cut take is dropped without a line";
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[17].Source[0], SourceOf(17)) << "the damaged map changed nothing";
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[9].Source[0], 8);
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
}

// A Saldin demonstration: no switcher, the built-in Saldin system. (A
// client's take in it is answered as a Tolvex switcher answers it: see the
// demonstration's end-to-end tests.)
TEST(SaldinDemonstration, TheBuiltInSystem) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    ctx.history = &history;
    const quint16 port = FreePort();
    ASSERT_TRUE(WriteSettings(t, {
                                     {QStringLiteral("Switcher Type"), QStringLiteral("Saldin")},
                                     {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
                                     {QStringLiteral("TCP/IP Port"), QString::number(port)},
                                     {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
                                     {QStringLiteral("Console IP Port"), QStringLiteral("0")},
                                     {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
                                     {QStringLiteral("Stay On Top"), QStringLiteral("No")},
                                 }));
    QBuffer boxes;
    boxes.open(QIODevice::WriteOnly);
    ServerModule server(ctx);
    server.setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxes));
    ASSERT_EQ(server.start(), StartupResult::Complete);
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherDataReady; }));

    // The built-in Saldin system: 32 channels fed from input 1, one card of
    // 16 ports addressing two outputs each, the last two X-Y controllers.
    const StatePicture& st = ctx.model.state;
    ASSERT_EQ(st.OutputCount, 32);
    EXPECT_EQ(st.CrosspointMap[20].Source[0], 0);
    EXPECT_EQ(st.CrosspointMap[20].SumCount, 1);
    EXPECT_EQ(st.SourceLabels[0], QStringLiteral("Inpt0001"));
    EXPECT_EQ(st.SourceDisplayLists[0].ItemCount, 4);
    const SlotRecord& card = st.FrameTable[0].Slot[0];
    EXPECT_EQ(card.Port[5].Device[0].Output, 10);
    EXPECT_EQ(card.Port[5].Device[1].Output, 11);
    EXPECT_EQ(card.Port[5].PortType, 2910);
    EXPECT_EQ(card.Port[15].PortType, 2900);
    EXPECT_EQ(card.Port[15].State, 1);
    server.shutdown();
}
