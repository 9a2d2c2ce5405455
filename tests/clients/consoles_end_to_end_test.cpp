// Consoles, shows, FX, silence detection and ZOR over the whole server: the
// fake Tolvex switcher on a TCP link, router-control clients and a panel on
// the client port. The switcher's tables reach a client that asks for them
// byte for byte; a client's change reaches the switcher as sent and the
// switcher's answer reaches the clients it is meant for; a show saved by the
// switcher comes back byte for byte when it is restored, and a damaged show
// file sends nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "end_to_end_fixture.h"
#include "storage/show_files.h"
#include "switchers/tolvex/builders.h"

namespace {

QByteArray ChannelAlphaTable(int type) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(kChannels).u14(0);
    for (int k = 0; k < kChannels; ++k) b.raw(QByteArray("Chan ") + QByteArray::number(k) + "  ").u14(k);
    return b.finish();
}

// Every table below is in the very shape the server sends it in, so what
// the switcher sent and what a client is served are the same bytes.

QByteArray ConsoleTable(int micOfConsole4 = 44) {
    FrameBuilder b(0xDA);
    b.u7(0).u14(256).u14(0).u7(30).u7(5);
    for (int k = 0; k < 256; ++k) {
        b.u14(k).u14(1000 + k).u14(k);  // options, word, location
        for (int w = 3; w < 26; ++w) b.u14(k == 4 && w == 3 ? micOfConsole4 : (k + w) % 8197);  // channels
        for (int w = 26; w < 30; ++w) b.u14(0x3FFF);                                            // aux words
        b.u14(k % 101).u14(k % 16).u14(255).u14(0).u14(255);                                    // byte fields
    }
    return b.finish();
}

QByteArray ShowNames() {
    FrameBuilder b(0xD7);
    b.u7(127).u7(5).u7(0).u14(200).u7(8);
    for (int k = 0; k < 200; ++k)
        b.u14(k).u14(k).u14(2 * k).u14(3 * k).raw(QByteArray("Ep ") + QByteArray::number(k).leftJustified(5, ' '));
    return b.finish();
}

QByteArray MixMinusList() {
    FrameBuilder b(0xCF);
    b.u7(0).u7(1).u7(0).u14(1).u14(2).u14(3).u14(4).u14(5).u14(6).u14(7);
    return b.finish();
}

QByteArray SilenceSettings() {
    FrameBuilder b(0xCB);
    b.u7(0).u14(kChannels).u14(0);
    for (int o = 0; o < kChannels; ++o)
        for (int w = 0; w < 7; ++w) b.u14(w == 1 ? o : 10 * o + w);
    return b.finish();
}

QByteArray SilenceStates() {
    FrameBuilder b(0xCB);
    b.u7(11).u14(kChannels).u14(0);
    for (int o = 0; o < kChannels; ++o) b.u7(o % 4);
    return b.finish();
}

// Plugin allocations (sub-type 50) or effect assignments (20) of the 21
// cards of frame 0: one entry on one card.
QByteArray CardTable(int subType, int card, const std::vector<int>& entry) {
    FrameBuilder b(0xC5);
    b.u7(subType).u7(21).u7(0);
    for (int s = 0; s < 21; ++s) {
        b.u14(s == card ? 1 : 0);
        if (s == card)
            for (int v : entry) b.u14(v);
    }
    return b.finish();
}

QByteArray Bundles() {
    FrameBuilder b(0xC5);
    b.u7(100).u14(2).u14(1).u14(2).u14(3).u14(4);
    return b.finish();
}

// Effect locations in effect-number order: number 2 with one location,
// number 5 with two.
QByteArray EffectLocations() {
    FrameBuilder b(0xC5);
    b.u7(10).u14(3);
    b.u14(0).u14(2).u7(0).u7(9).u7(10).u7(11);
    b.u14(0).u14(5).u7(0).u7(4).u7(20).u7(22);
    b.u14(0).u14(5).u7(1).u7(4).u7(21).u7(23);
    return b.finish();
}

QByteArray EffectParameters() {
    FrameBuilder b(0xC5);
    b.u7(0).u14(512);
    for (int k = 0; k < 512; ++k) b.u14(k).u7(1).u14(k % 100);
    return b.finish();
}

QByteArray OutputAssociations() {
    FrameBuilder b(0xCA);
    b.u7(10).u14(kChannels);
    for (int o = 0; o < kChannels; ++o) b.u14(o).u14(o + 1).u14(o + 2);
    return b.finish();
}

QByteArray RemoteDefinitions() {
    FrameBuilder b(0xCA);
    b.u7(20).u7(16).u14(32);
    for (int k = 0; k < 32; ++k) {
        b.u14(k).raw(QByteArray("Remote ") + QByteArray::number(k).leftJustified(9, ' ')).u14(1).u14(2);
        b.raw(bytes({64, 40, 0, k, 0x03})).raw(bytes({10, 0, 0, 1, 0})).raw(bytes({127, 127, 127, 127, 0x0F}));
    }
    return b.finish();
}

QByteArray SystemAlphas() {
    FrameBuilder b(0xCA);
    b.u7(30).u7(16).u14(32);
    for (int k = 0; k < 32; ++k) b.raw(QByteArray("System ").leftJustified(16, ' ')).u14(k);
    return b.finish();
}

QByteArray LocalZor() {
    FrameBuilder b(0xCA);
    b.u7(0).u7(1).u7(0).u14(5).u14(6).u7(0).u7(0);
    return b.finish();
}

QByteArray Show(int subType, int console, int show, const QByteArray& data = {}) {
    FrameBuilder b(0xD7);
    b.u7(127).u7(subType).u7(0).u14(console).u14(show).raw(data);
    return b.finish();
}

QByteArray AdvancedRequestFor(std::initializer_list<int> codes) {
    std::vector<AdvancedRequestEntry> list;
    for (int c : codes) {
        AdvancedRequestEntry e;
        e.RequestCode = static_cast<qint16>(c);
        list.push_back(e);
    }
    return BuildTolvexAdvancedInfoRequest(list, static_cast<int>(list.size()));
}

const QByteArray kRouterControl = bytes({0x81, 0x78, 0x00, 0x78, 0xFF});
const QByteArray kSoftPanel = bytes({0x81, 0x82, 0x02, 0xFF});

}  // namespace

struct ConsolesEndToEnd : EndToEndServer {
    const char* version = "02.03.0001";  // new enough for every advanced code

    void script() override {
        ctx.model.state.FrameTable[0].VersionText = QString::fromLatin1(version);
        switcher.setTable(reqInputAlphas, {ChannelAlphaTable(10)});
        switcher.setTable(reqOutputAlphas, {ChannelAlphaTable(20)});
        switcher.setTable(reqConsoleConfig, {ConsoleTable()});
        switcher.setTable(reqSnapshotAlphas, {ShowNames()});
        switcher.setTable(reqMixMinusInfo, {MixMinusList()});
        switcher.setTable(reqSilenceDetectConfig, {SilenceSettings()});
        switcher.setTable(reqSilenceDetectStatus, {SilenceStates()});
        switcher.setTable(reqPluginAllocations, {CardTable(50, 3, {1, 2, 2, 7, 8})});
        switcher.setTable(reqEffectAssignments, {CardTable(20, 5, {1, 2, 3, 1, 9})});
        switcher.setTable(reqBundleInfo, {Bundles()});
        switcher.setTable(reqDSPEffectLocation, {EffectLocations()});
        switcher.setTable(reqEffectParameterData, {EffectParameters()});
        switcher.setTable(reqLocalZORConfig, {LocalZor()});
        switcher.setTable(reqRemoteOutputAssoc, {OutputAssociations()});
        switcher.setTable(reqRemoteZORDefine, {RemoteDefinitions()});
        switcher.setTable(reqSystemAlphas, {SystemAlphas()});
    }

    // The server has the switcher's channels and every table of the script.
    bool loaded() const {
        const StatePicture& s = ctx.model.state;
        return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1 && s.OutputCount == kChannels &&
               s.ConsoleConfigTable[255].ConsoleWord == 1255 && s.ShowAlphaTable[199].ShowLabel == "Ep 199  " &&
               s.FxParameterTable[511].EffectNumber == 511 && s.ZorSystemAlphas.size() == 32 &&
               s.ZorRemoteDefinitions.size() == 32 && s.SilenceDetectTable[7].Setting1 == 70 &&
               s.FrameTable[0].BundleCount == 2 && s.DeviceIdTable[5].FxLocationA[1] == 21 &&
               s.ZorOutputAssocTable.size() == kChannels && s.ZorConfigBlocks[0].Word2 == 6 &&
               s.FrameTable[0].Slot[5].FxAssignmentCount == 1 && s.FrameTable[0].Slot[3].FxAllocationCount == 1 &&
               s.SilenceDetectTable[3].DetectStatus == 3 && s.OutputChannelTable[6].MmState == 2;
    }
    void waitLoaded() {
        ASSERT_TRUE(PumpUntil([&] { return loaded(); }, 15000)) << "the switcher's tables did not all arrive";
    }
};

TEST_F(ConsolesEndToEnd, EveryTableTheSwitcherSentIsServedByteForByte) {
    waitLoaded();
    Client control = login(kRouterControl);

    // Console configuration, show names and the mix-minus list (which the
    // server asks the switcher for afresh and passes on).
    const quint32 word2 = RequestWordFor(2, {reqConsoleConfig, reqSnapshotAlphas, reqMixMinusInfo});
    control.peer->send(FrameBuilder(0xF2).mask28(0).mask28(word2).u14(0).u14(0x3FFF).u14(0).finish());
    for (const QByteArray& table : {ConsoleTable(), ShowNames(), MixMinusList()})
        EXPECT_TRUE(control.waitFor(table)) << hex(table.left(8)).toStdString();

    // The advanced kinds: silence detection, FX and ZOR.
    control.peer->send(AdvancedRequestFor({reqSilenceDetectConfig, reqSilenceDetectStatus, reqPluginAllocations,
                                           reqEffectAssignments, reqBundleInfo, reqDSPEffectLocation, reqLocalZORConfig,
                                           reqRemoteOutputAssoc, reqRemoteZORDefine, reqSystemAlphas}));
    for (const QByteArray& table :
         {SilenceSettings(), SilenceStates(), CardTable(50, 3, {1, 2, 2, 7, 8}), CardTable(20, 5, {1, 2, 3, 1, 9}),
          Bundles(), EffectLocations(), OutputAssociations(), RemoteDefinitions(), SystemAlphas()})
        EXPECT_TRUE(control.waitFor(table)) << hex(table.left(8)).toStdString();
    // Of the local ZOR configuration no table is served: its answer is empty.
    EXPECT_TRUE(control.waitFor(bytes({0xCA, 0x00, 0x00, 0xFF})));

    // Effect parameters are asked of the switcher, whose answer is passed on.
    control.peer->send(AdvancedRequestFor({reqEffectParameterData}));
    EXPECT_TRUE(control.waitFor(EffectParameters()));

    // The version gate let the switcher be asked for every advanced code.
    for (int code : {reqSilenceDetectConfig, reqSilenceDetectStatus, reqLocalZORConfig, reqRemoteOutputAssoc,
                     reqRemoteZORDefine, reqSystemAlphas})
        EXPECT_TRUE(switcher.requestedCodes().contains(code)) << code;
    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

TEST_F(ConsolesEndToEnd, ClientChangesReachTheSwitcherAsSentAndItsAnswersReachTheClients) {
    waitLoaded();
    Client control = login(kRouterControl);
    Client second = login(kRouterControl);
    Client panel = login(kSoftPanel);

    // A console's new microphone: relayed as sent; the switcher reports the
    // new table to the router-control clients.
    const QByteArray consoleChange = ConsoleTable(77);
    switcher.expect(consoleChange, consoleChange);
    qsizetype panelMark = panel.mark();
    control.peer->send(consoleChange);
    EXPECT_TRUE(control.waitFor(consoleChange));
    EXPECT_TRUE(second.waitFor(consoleChange));
    EXPECT_TRUE(PumpUntil([&] { return ctx.model.state.ConsoleConfigTable[4].Mic == 77; }));

    // A new plugin allocation: relayed as sent, then the allocations are
    // asked back and the switcher's answer reaches the router-control clients.
    const QByteArray allocation = CardTable(50, 3, {1, 2, 1, 5});
    switcher.setTable(reqPluginAllocations, {allocation});
    switcher.expect(allocation);
    control.peer->send(allocation);
    EXPECT_TRUE(second.waitFor(allocation));
    EXPECT_TRUE(control.waitFor(allocation));

    // A console saves show 7 through the client; the switcher hands the server
    // the snapshot, which every logged-in client hears of; restoring it sends
    // the same bytes back as restore data.
    const QByteArray save = Show(0, 2, 6);
    const QByteArray saved = Show(10, 2, 6, bytes({0x11, 0x22, 0x33, 0x7F, 0x00, 0x44}));
    switcher.expect(save, saved);
    control.peer->send(save);
    EXPECT_TRUE(panel.waitFor(saved, panelMark));
    EXPECT_TRUE(second.waitFor(saved));
    EXPECT_EQ(readFile(t.path("Shows/Show007.shw")), saved);

    QByteArray restoreData = saved;
    restoreData[2] = 20;
    restoreData[restoreData.size() - 2] =
        static_cast<char>((static_cast<uint8_t>(saved[saved.size() - 2]) + 10) & 0x7F);
    const QByteArray restore = Show(1, 2, 6);
    switcher.expect(restore);
    switcher.expect(restoreData);
    control.peer->send(restore);
    EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }, 5000));
    // The switcher asks for the show itself too.
    switcher.expect(restoreData);
    switcher.send(Show(1, 0, 6));
    EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }, 5000));

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    EXPECT_TRUE(eventLog().contains("Console show restore request (Console 003, Show 007)"));
    EXPECT_TRUE(eventLog().contains("Console Show save data (Console 003, Show 007)"));
}

TEST_F(ConsolesEndToEnd, ADamagedShowFileSendsNothingAndIsLogged) {
    waitLoaded();
    Client control = login(kRouterControl);
    QDir().mkpath(t.path("Shows"));
    const QByteArray damaged = Show(10, 0, 8, bytes({1, 2, 3})).left(9);  // cut before its end byte
    QFile f(ShowFilePath(ctx.model.AppFolder, 8));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();

    // Only the request goes to the switcher; a console change after it is
    // the very next thing the switcher receives.
    const QByteArray restore = Show(1, 0, 8);
    const QByteArray next = ConsoleTable(55);
    switcher.expect(restore);
    switcher.expect(next);
    control.peer->send(restore);
    control.peer->send(next);
    EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return errorLog().contains("Error Processing Console Show Control"); }));
    // Nor does the switcher's own request for it send anything.
    switcher.send(Show(1, 0, 8));
    EXPECT_TRUE(PumpUntil([&] { return errorLog().contains("Error Receiving Console Show Control Info"); }));
    const QByteArray last = ConsoleTable(56);
    switcher.expect(last);
    control.peer->send(last);
    EXPECT_TRUE(switcher.waitFor([&] { return switcher.pendingExpectations() == 0; }, 5000));

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    EXPECT_EQ(readFile(ShowFilePath(ctx.model.AppFolder, 8)), damaged);
    EXPECT_FALSE(eventLog().contains("Show 009"));
}

// A switcher older than the ZOR tables is never asked for them.
struct OlderSwitcher : ConsolesEndToEnd {
    OlderSwitcher() { version = "02.01.0005"; }
};

TEST_F(OlderSwitcher, IsNotAskedForTheZorTables) {
    ASSERT_TRUE(PumpUntil(
        [&] {
            return ctx.model.state.SilenceDetectTable.size() == kChannels &&
                   ctx.model.state.SilenceDetectTable[7].Setting1 == 70 &&
                   ctx.model.state.FrameTable[0].BundleCount == 2 && ctx.model.requests.InfoRequestMask.word(5) == 0;
        },
        15000));
    EXPECT_TRUE(switcher.requestedCodes().contains(reqSilenceDetectConfig));
    for (int code : {reqLocalZORConfig, reqRemoteOutputAssoc, reqRemoteZORDefine, reqSystemAlphas})
        EXPECT_FALSE(switcher.requestedCodes().contains(code)) << code;
    EXPECT_TRUE(ctx.model.state.ZorSystemAlphas.empty());
}
