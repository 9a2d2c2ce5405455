// A server with a Brenfo switcher, end to end: the server's switcher link,
// decode timers and poll cycle against the fake Brenfo switcher (loopback TCP
// or a pseudo-terminal pair), router-control and panel clients on the client
// port. The poll cycle is driven tick by tick (tmrPoll_Timer called
// directly), with the event loop turned between ticks; every wait is for a
// condition, and its limit only guards against a hang.
//
// Also the take loop of a Brenfo demonstration, with the server started as
// the program starts it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>

#include <functional>
#include <map>
#include <optional>
#include <memory>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/family/switcher_commands.h"
#include "model/request_masks.h"
#include "platform/headless_message_boxes.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "server/switcher_link.h"
#include "storage/settings.h"
#include "support/fake_brenfo_switcher.h"
#include "support/family_link_server.h"
#include "support/loopback_peer.h"
#include "support/program_on_loopback.h"
#include "support/pty_pair.h"
#include "support/recording_history.h"
#include "support/test_support.h"

namespace {

constexpr int kSerialCom = 8;

// The switcher's state: every output fed, a few names, inhibits and links,
// two salvos, a latched relay and an opto on.
int SourceOf(int output) { return (output * 5 + 1) % 256; }

void Script(BrenfoState& s) {
    for (int o = 0; o < 256; ++o) s.crosspoints[static_cast<size_t>(o)] = SourceOf(o);
    s.sourceNames[0] = FakeName8("MIC 1");
    s.sourceNames[1] = FakeName8("cd 2");
    s.sourceNames[2] = FakeName8("Aux 3");
    s.destinationNames[0] = FakeName8("PGM L");
    s.inhibits[7][2] = true;
    s.sourceLinks[0] = true;
    s.salvoNames = {FakeName8("Night"), FakeName8("Morning")};
    s.salvoEvents = {{0, 1, 10, 0, 0, 0}, {1, 2, 20, 0, 0, 0}, {1, 3, 21, 0, 0, 0}};
    s.relayStates = {{3, 1}};
    s.optoStates = {{5, 1}};
}

using Client = FamilyLinkClient;

bool IsInhibitPage(const QByteArray& f) { return f.size() > 7 && static_cast<quint8>(f[0]) == 0xF8; }

// The rows of an inhibit page as a client reads them, by output: one
// character per input, '1' inhibited.
std::map<int, QByteArray> InhibitRows(const QByteArray& f) {
    std::map<int, QByteArray> rows;
    const auto at = [&](int i) { return static_cast<int>(static_cast<quint8>(f[i])); };
    const int count = (at(2) & 0x7F) + 128 * (at(3) & 0x7F);
    const int first = (at(4) & 0x7F) + 128 * (at(5) & 0x7F);
    int pos = 6;
    for (int k = 0; k < count; ++k) {
        const int runs = (at(pos) & 0x7F) + 128 * (at(pos + 1) & 0x7F);
        pos += 2;
        QByteArray& row = rows[first + k];
        for (int r = 0; r < runs; ++r, pos += 2)
            row.append((at(pos) & 0x7F) + 128 * (at(pos + 1) & 0x3F), (at(pos + 1) & 0x40) != 0 ? '1' : '0');
    }
    return rows;
}

// Every inhibit row a client has been sent from unit `from` on.
std::map<int, QByteArray> InhibitRowsSent(const QList<QByteArray>& units, qsizetype from = 0) {
    std::map<int, QByteArray> rows;
    for (qsizetype i = from; i < units.size(); ++i)
        if (IsInhibitPage(units[i]))
            for (const auto& [output, row] : InhibitRows(units[i])) rows[output] = row;
    return rows;
}

// A server with a Brenfo switcher link to the fake, on TCP or on COM 8 over
// a pseudo-terminal pair.
struct BrenfoServer : FamilyLinkServer<FakeBrenfoSwitcher> {
    explicit BrenfoServer(Line line = Line::Tcp) : FamilyLinkServer(swBrenfo, kSerialCom, line) { Script(sw.state()); }

    // From nothing heard to the complete state picture: the answers are read
    // up to the last inhibit row.
    bool reachCompleteState() {
        if (!connectAndAsk()) return false;
        const bool ready = sw.waitFor([&] { return ctx.model.SwitcherDataReady; }, 10000);
        settle();
        return ready;
    }
};

const QByteArray kFullRequest = bytes({0xDF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF});

// What every first contact checks: one request for everything, answered
// whole; the state picture holds the switcher's tables.
void ExpectTheSwitchersState(BrenfoServer& s) {
    EXPECT_EQ(s.sw.requestedCodes(), QList<int>{0});
    ASSERT_FALSE(s.sw.received().isEmpty());
    EXPECT_EQ(hex(s.sw.received().first()), hex(kFullRequest));
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0u) << "every request code answered";
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);

    const StatePicture& st = s.ctx.model.state;
    for (int o : {0, 1, 100, 255}) EXPECT_EQ(st.CrosspointMap[static_cast<size_t>(o)].Source[0], SourceOf(o)) << o;
    EXPECT_EQ(st.SourceLabelsByNumber[1], QStringLiteral("cd 2    "));
    EXPECT_EQ(st.SourceLabels[0], QStringLiteral("Aux 3   ")) << "sorted without regard to case";
    EXPECT_EQ(st.SourceLabels[1], QStringLiteral("cd 2    "));
    EXPECT_EQ(st.InhibitMaps.Row(7).left(4), QByteArray("0010"));
    EXPECT_EQ(st.SourceLinks[1], 1);
    EXPECT_EQ(st.SalvoCount, 2);
    EXPECT_EQ(st.SalvoEventCount, 3);
    EXPECT_EQ(st.SalvoLabels[0], QStringLiteral("Morning "));
    EXPECT_EQ(st.SalvoEventTable[2].SalvoName, QStringLiteral("Morning "));
    EXPECT_EQ(st.RelayConfigTable[3].State, 1);
    EXPECT_EQ(st.OptoConfigTable[5].State, 1);
    EXPECT_EQ(st.FrameTable[0].Slot[0].VersionText, QStringLiteral("VMQ Frame 01    "));
    EXPECT_EQ(st.FrameTable[0].Slot[20].VersionText, QStringLiteral("XY Controller 2."));
    EXPECT_EQ(st.FrameTable[0].Slot[5].Status, 21);

    const QString events = s.eventLog();
    for (const char* line :
         {"256 Crosspoint Maps", "256 Source Alpha Labels", "256 Destination Links", "256 Inhibits Maps",
          "2 Salvo Alphas", "3 Salvo Events", "Relay Tally 1", "Opto State 1", "Version Info", "Button Templates"})
        EXPECT_TRUE(events.contains(QLatin1String(line))) << line;
    EXPECT_EQ(s.errorLog(), QString());
}

}  // namespace

TEST(BrenfoEndToEnd, FirstContactUntilTheStateIsComplete) {
    BrenfoServer s;
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    ASSERT_TRUE(s.reachCompleteState());
    ExpectTheSwitchersState(s);

    // Afterwards the switcher is polled, one poll a second, and answers.
    const int answered = s.sw.pollsAnswered();
    for (int i = 0; i < 3; ++i) s.second();
    EXPECT_TRUE(s.sw.waitFor([&] { return s.sw.pollsAnswered() == answered + 3; }));
    s.settle();
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[2], 0);
    EXPECT_EQ(s.problems(), QString());
}

TEST(BrenfoEndToEnd, FirstContactOverASerialLine) {
    BrenfoServer s(BrenfoServer::Line::Serial);
    if (!s.serialReady) GTEST_SKIP() << "socat is not available";
    ASSERT_TRUE(s.reachCompleteState());
    ExpectTheSwitchersState(s);

    // A take from the server goes out on the line byte for byte, and the
    // switcher's report of it comes back the same way.
    s.ctx.io.family().commands().Take(s.ctx.model, s.ctx.io, 9, 250, 4, kReserved14);
    ASSERT_TRUE(s.sw.waitFor([&] { return s.ctx.model.state.CrosspointMap[250].Source[0] == 9; }));
    EXPECT_TRUE(s.sw.received().contains(bytes({0xFE, 0x0F, 0x1A, 0x09, 0x00, 0x09, 0xFF})));
    EXPECT_EQ(s.problems(), QString());
}

TEST(BrenfoEndToEnd, AClientsTakeReachesTheSwitcherAndItsEchoEveryClient) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);
    auto b = s.client(ctKVT);
    auto panel = s.client(ctSoftPanel);
    s.conns.listen(kQltPort, 0);
    LoopbackPeer console(s.conns.localPort(kQltPort));
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.QLTConnected == 1; }));

    // Input 6 to output 66: the client's take in the client protocol's form...
    a->send(FrameBuilder(0xFE).u14(4).u14(5).u14(65).finish());
    // ...goes to the switcher in its own...
    const QByteArray brenfoTake = bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF});
    ASSERT_TRUE(s.sw.waitFor([&] { return s.sw.received().contains(brenfoTake); }));
    // ...and the switcher's report reaches every client as a take, not a map.
    const QByteArray clientTake = FrameBuilder(0xFE).u14(4).u14(5).u14(65).finish();
    for (Client* c : {a.get(), b.get(), panel.get()}) {
        ASSERT_TRUE(c->waitForUnit(clientTake));
        for (const QByteArray& u : c->units()) EXPECT_NE(static_cast<quint8>(u[0]), 0xF6) << hex(u).toStdString();
    }
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[65].Source[0], 5);
    EXPECT_TRUE(s.eventLog().contains(QStringLiteral("Take - In:006-->Out:066")));
    // The console gets the tally of the output.
    EXPECT_TRUE(PumpUntil([&] {
        console.readAvailable();
        return console.received().contains("T006:066\r\n");
    })) << console.received().toStdString();

    // A take made at the switcher itself reaches them the same way.
    s.sw.switchTake(3, 200);
    const QByteArray switcherTake = FrameBuilder(0xFE).u14(4).u14(200).u14(3).finish();
    for (Client* c : {a.get(), b.get(), panel.get()}) ASSERT_TRUE(c->waitForUnit(switcherTake));

    // A relay latched by a client.
    b->send(FrameBuilder(0xFE).u14(68).u14(0).u14(12).finish());
    ASSERT_TRUE(s.sw.waitFor([&] { return s.ctx.model.state.RelayConfigTable[12].State == 1; }));
    EXPECT_TRUE(s.sw.received().contains(bytes({0xFE, 0x30, 0x10, 0x0C, 0x00, 0x0C, 0xFF})));
    // The switcher's report of it reaches the router-control clients as a
    // one-entry relay state; panels are not sent relay states.
    const QByteArray relayTally = FrameBuilder(0xF7).u7(40).u14(1).u14(12).u7(1).finish();
    for (Client* c : {a.get(), b.get()}) ASSERT_TRUE(c->waitForUnit(relayTally));
    EXPECT_FALSE(panel->units().contains(relayTally));

    // An input the switcher does not have never reaches it.
    const qsizetype before = s.sw.received().size();
    a->send(FrameBuilder(0xFE).u14(4).u14(300).u14(1).finish());
    ASSERT_TRUE(PumpUntil([&] { return s.errorLog().contains(QStringLiteral("Error Sending Take")); }));
    s.second();
    for (qsizetype i = before; i < s.sw.received().size(); ++i)
        EXPECT_NE(static_cast<quint8>(s.sw.received()[i][0]), 0xFE) << hex(s.sw.received()[i]).toStdString();
    EXPECT_EQ(s.problems(), QString());
}

TEST(BrenfoEndToEnd, LabelsAndSalvosAreDownloadedAndServed) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());

    // From the state picture: the source names, 256 of them, in sorted order.
    auto a = s.client(ctKVT);
    a->request(RequestWordFor(1, {reqInputAlphas}));
    const auto sources = a->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 10); });
    ASSERT_TRUE(sources);
    const QStringList labels = Labels(*sources);
    ASSERT_EQ(labels.size(), 256);
    EXPECT_TRUE(labels.contains(QStringLiteral("MIC 1   ")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Aux 3   ")));

    // A client that asks for everything has the switcher asked again and
    // gets the tables as they arrive; a panel gets the names too.
    auto panel = s.client(ctSoftPanel);
    s.sw.state().sourceNames[3] = FakeName8("NEW 4");
    s.sw.state().salvoNames[1] = FakeName8("Dawn");
    const qsizetype seen = a->units().size();
    a->request(1);
    ASSERT_TRUE(s.sw.waitFor([&] { return s.sw.requestedCodes().size() == 2; }));
    EXPECT_EQ(s.sw.received().last(), bytes({0xF2}));
    s.settle();
    const auto again = a->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 10); }, seen);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Labels(*again).contains(QStringLiteral("NEW 4   ")));
    const auto salvos = a->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 50); }, seen);
    ASSERT_TRUE(salvos);
    EXPECT_EQ(Labels(*salvos).size(), 2);
    EXPECT_TRUE(Labels(*salvos).contains(QStringLiteral("Dawn    ")));
    ASSERT_TRUE(panel->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 10); }));
    ASSERT_TRUE(panel->waitFor([](const QByteArray& u) { return IsAlphaTable(u, 50); }));
    EXPECT_EQ(s.ctx.model.state.SalvoEventTable[1].SalvoName, QStringLiteral("Dawn    "));
    // The frame reports go to the router-control client as they arrive:
    // version, state and status.
    for (const int command : {0xE5, 0xE1, 0xF0})
        EXPECT_TRUE(a->waitFor([&](const QByteArray& u) { return static_cast<quint8>(u[0]) == command; }, seen))
            << command;
    EXPECT_EQ(s.problems(), QString());
}

TEST(BrenfoEndToEnd, TheInhibitMapIsServedForEveryOutput) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());
    const QByteArray free(256, '0');
    QByteArray row7 = free;
    row7[2] = '1';

    // Asked from the state picture: every output, in pages of 32.
    auto a = s.client(ctKVT);
    a->request(RequestWordFor(1, {reqInhibits}));
    ASSERT_TRUE(PumpUntil([&] { return InhibitRowsSent(a->units()).size() == 256; }));
    std::map<int, QByteArray> rows = InhibitRowsSent(a->units());
    EXPECT_EQ(rows.begin()->first, 0);
    EXPECT_EQ(rows.rbegin()->first, 255);
    EXPECT_EQ(rows[7], row7);
    EXPECT_EQ(rows[8], free);
    int pages = 0;
    for (const QByteArray& u : a->units()) pages += IsInhibitPage(u) ? 1 : 0;
    EXPECT_EQ(pages, 8);

    // A new download from the switcher goes to a client that asked for
    // everything and, unasked, to a panel, once its last row is in.
    auto panel = s.client(ctSoftPanel);
    s.sw.state().inhibits[200][255] = true;
    const qsizetype seen = a->units().size();
    a->request(1);
    s.settle();
    for (auto* c : {a.get(), panel.get()}) {
        const qsizetype from = c == a.get() ? seen : 0;
        ASSERT_TRUE(PumpUntil([&] { return InhibitRowsSent(c->units(), from).size() == 256; }));
        rows = InhibitRowsSent(c->units(), from);
        EXPECT_EQ(rows[7], row7);
        EXPECT_EQ(rows[200].right(2), QByteArray("01"));
    }
    EXPECT_EQ(s.problems(), QString());
}

TEST(BrenfoEndToEnd, MemoryAndDataTypeRequestsAreLoggedAndNotSentToTheSwitcher) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());
    ExpectMemoryRequestsLoggedNotSent(s);
}

TEST(BrenfoEndToEnd, ADamagedFrameIsLoggedAndIgnored) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());
    auto a = s.client(ctKVT);

    // A crosspoint map with a wrong check byte, then a frame cut short by
    // the next command byte, then a sound take.
    std::vector<int> inputs(256, 77);
    QByteArray map = FakeFrames::values(0xF6, inputs);
    map[513] = static_cast<char>((map[513] + 1) & 0x7F);
    s.sw.send(map + bytes({0xFE, 0x01, 0x02}) + BrenfoFrames::take(9, 8));
    const QByteArray clientTake = FrameBuilder(0xFE).u14(4).u14(8).u14(9).finish();
    ASSERT_TRUE(a->waitForUnit(clientTake));
    const QString errors = s.errorLog();
    EXPECT_TRUE(errors.contains(QStringLiteral("Crosspoint Map"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Switcher Check Sum Error"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Incomplete Message FE"))) << errors.toStdString();
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[100].Source[0], SourceOf(100)) << "the damaged map changed nothing";
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[9].Source[0], 8);
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
}

TEST(BrenfoEndToEnd, ALostLinkIsDeclaredAfterFortyMissedPollsAndRegained) {
    BrenfoServer s;
    ASSERT_TRUE(s.reachCompleteState());

    s.sw.setAnswerPolls(false);
    int seconds = 0;
    while (s.ctx.model.SwitcherLinkFlags[0] == 1 && seconds < 100) {
        s.second();
        ++seconds;
    }
    EXPECT_EQ(seconds, 41) << "more than 40 missed polls";
    EXPECT_TRUE(s.eventLog().contains(QStringLiteral("Switcher Connection Lost")));
    EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
    EXPECT_TRUE(s.ctx.model.AwaitingSwitcherData);
    ASSERT_TRUE(s.sw.waitFor([&] { return !s.sw.connected(); })) << "the TCP link is dropped";

    // The countdown connects again; first contact asks for everything and
    // the answers complete the state once more.
    s.sw.setAnswerPolls(true);
    s.sw.state().crosspoints[100] = 42;
    const int requests = static_cast<int>(s.sw.requestedCodes().size());
    for (int i = 0; i < 30 && !s.ctx.model.SwitcherDataReady; ++i) s.second();
    EXPECT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_GT(s.sw.requestedCodes().size(), requests);
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[100].Source[0], 42);
    EXPECT_EQ(s.ctx.model.SwitcherLinkFlags[0], 1);
}

// A Brenfo demonstration: no switcher, the built-in Brenfo system. (A
// client's take in it is answered as a Tolvex switcher answers it: see the
// demonstration's end-to-end tests.)
TEST(BrenfoDemonstration, TheBuiltInSystem) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    ctx.history = &history;
    const quint16 port = FreePort();
    const std::map<QString, QString> settings = {
        {QStringLiteral("Switcher Type"), QStringLiteral("Brenfo")},
        {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
        {QStringLiteral("TCP/IP Port"), QString::number(port)},
        {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
        {QStringLiteral("Console IP Port"), QStringLiteral("0")},
        {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
        {QStringLiteral("Stay On Top"), QStringLiteral("No")},
    };
    ASSERT_TRUE(WriteSettings(t, settings));

    QBuffer boxes;
    boxes.open(QIODevice::WriteOnly);
    ServerModule server(ctx);
    server.setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxes));
    ASSERT_EQ(server.start(), StartupResult::Complete);
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherDataReady; }));

    // The built-in Brenfo system: 256 channels, every output fed from input 1.
    const StatePicture& st = ctx.model.state;
    ASSERT_EQ(st.OutputCount, 256);
    EXPECT_EQ(st.CrosspointMap[40].Source[0], 0);
    EXPECT_EQ(st.CrosspointMap[40].SumCount, 1);
    EXPECT_EQ(st.FrameTable[0].Slot[3].Status, 21);
    EXPECT_EQ(st.FrameTable[0].Slot[20].Port[5].State, 1);
    EXPECT_EQ(st.SourceDisplayLists[0].ItemCount, 32);
    server.shutdown();
}
