// A client's take over the whole server: the server started as the program
// starts it, its switcher link over TCP to the fake Tolvex switcher, router
// clients on the client port. The switcher reports the take back as a real
// one does, and every logged-in client learns the new routing of the output.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "support/loopback_peer.h"
#include "clients/client_login.h"
#include "base/bytes.h"
#include "server/connections.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "platform/headless_message_boxes.h"
#include "storage/settings.h"
#include "support/fake_tolvex_switcher.h"
#include "support/recording_history.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

constexpr int kChannels = 8;
constexpr int kUnity = 1024;

// The switcher's routing before the take: output k fed by input 7 - k.
int SourceBefore(int output) { return kChannels - 1 - output; }

QString SourceLabel(int k) { return QStringLiteral("Mic %1").arg(k + 1); }
QString DestinationLabel(int k) { return QStringLiteral("Studio %1").arg(k + 1); }

// A crosspoint map in the "J" form (kind byte, gain and third value per
// entry), one source entry per output.
QByteArray Map(int first, const std::vector<std::pair<int, int>>& sourceAndThird) {
    FrameBuilder b(0xF6);
    b.u7(0x4A).u14(static_cast<int>(sourceAndThird.size())).u14(first);
    for (const auto& [source, third] : sourceAndThird) b.u14(1).u7(0).u7(0).u14(source).u14(kUnity).u14(third);
    return b.finish();
}

QByteArray WholeMapBefore() {
    std::vector<std::pair<int, int>> entries;
    for (int k = 0; k < kChannels; ++k) entries.push_back({SourceBefore(k), 0});
    return Map(0, entries);
}

// An alpha table of eight-character labels, entry k with sort value k.
QByteArray AlphaTable(int type, QString (*label)(int)) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(kChannels).u14(0);
    for (int k = 0; k < kChannels; ++k) b.raw(label(k).leftJustified(8, QLatin1Char(' ')).toLatin1()).u14(k);
    return b.finish();
}

// A logged-in client on the client port.
struct Client {
    std::unique_ptr<LoopbackPeer> peer;
    bool has(const QByteArray& unit, qsizetype from = 0) const {
        return MessageUnits(peer->received().mid(from)).contains(unit);
    }
    bool waitFor(const QByteArray& unit, qsizetype from = 0) {
        return PumpUntil([&] {
            peer->readAvailable();
            return has(unit, from);
        });
    }
};

// The program's parts on loopback: settings in a fresh program folder, the
// fake switcher scripted with an eight-by-eight system, the server started.
//
// Emergency mode treats the switcher's state as complete at every poll, so
// the fake switcher needs to script only the tables this test looks at (a
// real switcher answers every code of the full request).
struct EndToEnd : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    FakeTolvexSwitcher switcher;
    QBuffer boxOutput;
    std::unique_ptr<ServerModule> server;
    quint16 clientPort = FreePort();

    void SetUp() override {
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
        switcher.setTable(reqCrosspointMap, {WholeMapBefore()});
        switcher.setTable(reqInputAlphas, {AlphaTable(10, SourceLabel)});
        switcher.setTable(reqOutputAlphas, {AlphaTable(20, DestinationLabel)});

        const std::map<QString, QString> settings = {
            {QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
            {QStringLiteral("TCP/IP Port"), QString::number(clientPort)},
            {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
            {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("Switcher IP Port"), QString::number(switcher.port())},
            {QStringLiteral("Console IP Port"), QStringLiteral("0")},
            {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
            {QStringLiteral("Emergency Mode"), QStringLiteral("Yes")},
            {QStringLiteral("Stay On Top"), QStringLiteral("No")},
        };
        ASSERT_TRUE(WriteSettingsFile(t, settings));

        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        ASSERT_EQ(server->start(), StartupResult::Complete);
        ASSERT_TRUE(switcher.waitForConnection());
    }

    void TearDown() override {
        if (server) server->shutdown();
    }

    // Connects, answers the type request with typeMessage and waits until
    // the server has admitted the client.
    Client login(const QByteArray& typeMessage) {
        Client c;
        c.peer = std::make_unique<LoopbackPeer>(clientPort);
        EXPECT_TRUE(c.waitFor(BuildClientTypeRequest()));
        const int admittedBefore = admittedCount();
        c.peer->send(typeMessage);
        EXPECT_TRUE(PumpUntil([&] { return admittedCount() == admittedBefore + 1; }));
        return c;
    }

    int admittedCount() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    QString eventLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Eventlog.txt")))); }
};

TEST_F(EndToEnd, AClientsTakeComesBackToEveryClientAsTheOneOutputMap) {
    // The server learns the switcher's routing and names.
    ASSERT_TRUE(PumpUntil([&] {
        return ctx.model.SwitcherDataReady && ctx.model.state.OutputCount == kChannels && ctx.model.state.InputCount == kChannels &&
               !ctx.model.state.DestinationLabels.empty() &&
               ctx.model.state.DestinationLabels.back() == DestinationLabel(kChannels - 1).leftJustified(8);
    }, 10000)) << "outputs " << ctx.model.state.OutputCount << ", inputs " << ctx.model.state.InputCount;

    // A router-control client (no password configured) and a soft panel.
    Client control = login(bytes({0x81, 0x78, 0x00, 0x78, 0xFF}));
    Client panel = login(bytes({0x81, 0x82, 0x02, 0xFF}));

    // The control client loads the routing and both name tables.
    const quint32 word1 = RequestWordFor(1, {reqCrosspointMap, reqInputAlphas, reqOutputAlphas});
    control.peer->send(FrameBuilder(0xF2).mask28(word1).u14(0).u14(0x3FFF).u14(0).finish());
    const QByteArray sources = AlphaTable(10, SourceLabel);
    const QByteArray destinations = AlphaTable(20, DestinationLabel);
    EXPECT_TRUE(control.waitFor(WholeMapBefore())) << hex(control.peer->received().left(200)).toStdString();
    EXPECT_TRUE(control.waitFor(sources));
    EXPECT_TRUE(control.waitFor(destinations));

    // Input 3 to output 5: the take goes to the switcher as sent, and the
    // switcher reports it back.
    const QByteArray take = BuildTolvexTake(2, 4, 4, 0x3FFF);
    switcher.expect(take, take);
    const qsizetype controlMark = control.peer->received().size();
    const qsizetype panelMark = panel.peer->received().size();
    control.peer->send(take);

    const QByteArray outputFive = Map(4, {{2, 0x3FFF}});
    EXPECT_TRUE(control.waitFor(outputFive, controlMark)) << hex(control.peer->received().mid(controlMark)).toStdString();
    EXPECT_TRUE(panel.waitFor(outputFive, panelMark)) << hex(panel.peer->received().mid(panelMark)).toStdString();
    EXPECT_EQ(ctx.model.state.CrosspointMap[4].Source[0], 2);

    // The routing the client loads now holds the take.
    std::vector<std::pair<int, int>> after;
    for (int k = 0; k < kChannels; ++k) after.push_back({SourceBefore(k), 0});
    after[4] = {2, 0x3FFF};
    const qsizetype reloadMark = control.peer->received().size();
    control.peer->send(FrameBuilder(0xF2).mask28(RequestWordFor(1, {reqCrosspointMap})).u14(0).u14(0x3FFF).u14(0).finish());
    EXPECT_TRUE(control.waitFor(Map(0, after), reloadMark));

    // One event line for the client's command, one for the switcher's report.
    EXPECT_EQ(eventLog().count(QStringLiteral("Take - In:0003-->Out:0005")), 2) << eventLog().toStdString();

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

}  // namespace
