// A client's take over the whole server: the server started as the program
// starts it, its switcher link over TCP to the fake Tolvex switcher, router
// clients on the client port. The switcher reports the take back as a real
// one does, and every logged-in client learns the new routing of the output.
#include <gtest/gtest.h>

#include "end_to_end_fixture.h"
#include "switchers/tolvex/builders.h"

namespace {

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

// The fake switcher scripted with an eight-by-eight system.
struct EndToEnd : EndToEndServer {
    void script() override {
        switcher.setTable(reqCrosspointMap, {WholeMapBefore()});
        switcher.setTable(reqInputAlphas, {AlphaTable(10, SourceLabel)});
        switcher.setTable(reqOutputAlphas, {AlphaTable(20, DestinationLabel)});
    }
};

TEST_F(EndToEnd, AClientsTakeComesBackToEveryClientAsTheOneOutputMap) {
    // The server learns the switcher's routing and names.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return ctx.model.SwitcherDataReady && ctx.model.state.OutputCount == kChannels &&
                   ctx.model.state.InputCount == kChannels && !ctx.model.state.DestinationLabels.empty() &&
                   ctx.model.state.DestinationLabels.back() == DestinationLabel(kChannels - 1).leftJustified(8);
        },
        10000))
        << "outputs " << ctx.model.state.OutputCount << ", inputs " << ctx.model.state.InputCount;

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
    EXPECT_TRUE(control.waitFor(outputFive, controlMark))
        << hex(control.peer->received().mid(controlMark)).toStdString();
    EXPECT_TRUE(panel.waitFor(outputFive, panelMark)) << hex(panel.peer->received().mid(panelMark)).toStdString();
    EXPECT_EQ(ctx.model.state.CrosspointMap[4].Source[0], 2);

    // The routing the client loads now holds the take.
    std::vector<std::pair<int, int>> after;
    for (int k = 0; k < kChannels; ++k) after.push_back({SourceBefore(k), 0});
    after[4] = {2, 0x3FFF};
    const qsizetype reloadMark = control.peer->received().size();
    control.peer->send(
        FrameBuilder(0xF2).mask28(RequestWordFor(1, {reqCrosspointMap})).u14(0).u14(0x3FFF).u14(0).finish());
    EXPECT_TRUE(control.waitFor(Map(0, after), reloadMark));

    // One event line for the client's command, one for the switcher's report.
    EXPECT_EQ(eventLog().count(QStringLiteral("Take - In:0003-->Out:0005")), 2) << eventLog().toStdString();

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

}  // namespace
