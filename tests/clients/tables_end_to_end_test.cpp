// The switcher's tables over the whole server: the server started as the
// program starts it, its link over TCP to the fake Tolvex switcher, clients
// on the client port. Each table the switcher reports is served to a client
// that asks for it exactly as the switcher sent it (the full 8196 x 8196
// inhibit map across its pages included); a client's change reaches the
// switcher unchanged and the switcher's answer reaches the clients that
// follow it; the multi-panel tables outlive a restart; a damaged table from a
// client changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_inventory.h"
#include "support/program_on_loopback.h"
#include "switchers/tolvex/builders.h"

namespace {

constexpr int kSetUpChannels = 8196;  // the Tolvex set-up's inputs and outputs
constexpr int kRelays = 16;
constexpr int kOptos = 12;
constexpr int kRunLimit = 8191;

QByteArray Frame(const QByteArray& data) { return framed(data); }
QByteArray Pair(int v) { return Encode14(v); }

// ---- The switcher's tables --------------------------------------------------------

// Output o inhibits inputs o and (7 o) mod 8196. One row as runs of at most
// 8191 inputs (the longest a run field holds), each run filled before the
// next of the same value starts.
QByteArray InhibitRow(int output) {
    std::vector<int> marks = {output, (7 * output) % kSetUpChannels};
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    std::vector<std::pair<int, bool>> runs;
    auto add = [&](int length, bool v) {
        while (length > 0) {
            if (runs.empty() || runs.back().second != v || runs.back().first == kRunLimit) runs.push_back({0, v});
            const int take = std::min(length, kRunLimit - runs.back().first);
            runs.back().first += take;
            length -= take;
        }
    };
    int at = 0;
    for (int m : marks) {
        add(m - at, false);
        add(1, true);
        at = m + 1;
    }
    add(kSetUpChannels - at, false);
    QByteArray row = Pair(static_cast<int>(runs.size()));
    for (const auto& [length, v] : runs) row += bytes({length & 0x7F, (v ? 0x40 : 0) | (length >> 7)});
    return row;
}

// Pages of 32 rows; the last one holds the 4 outputs left.
const QList<QByteArray>& InhibitPages() {
    static const QList<QByteArray> pages = [] {
        QList<QByteArray> out;
        for (int first = 0; first < kSetUpChannels; first += 32) {
            const int rows = std::min(32, kSetUpChannels - first);
            QByteArray data = bytes({0xF8, 1}) + Pair(rows) + Pair(first);
            for (int o = first; o < first + rows; ++o) data += InhibitRow(o);
            out << Frame(data);
        }
        return out;
    }();
    return pages;
}

QByteArray Links(int type, int salt) {
    QByteArray data = bytes({0xFA, type}) + Pair(kSetUpChannels) + Pair(0);
    for (int k = 0; k < kSetUpChannels; ++k) data += bytes({(k + salt) % 4});
    return Frame(data);
}

QByteArray LabelTable(int type, int count, const char* stem) {
    QByteArray data = bytes({0xFC, type, 8}) + Pair(count) + Pair(0);
    for (int k = 0; k < count; ++k)
        data += QByteArray(stem).append(QByteArray::number(k)).leftJustified(8, ' ') + Pair(k);
    return Frame(data);
}

QByteArray SalvoNames() {
    return Frame(bytes({0xFC, 50, 8}) + Pair(2) + Pair(0) + "Morning " + Pair(0) + "Evening " + Pair(1));
}

QByteArray SalvoEvents(int salt) {
    auto event = [&](int k) { return bytes({k, 2, 3}) + Pair(salt + k) + Pair(5) + Pair(6) + Pair(7) + Pair(1024); };
    return Frame(bytes({0xEB, 50}) + Pair(2) + Pair(3) + Pair(7) + Pair(2) + event(1) + event(2) + Pair(9) + Pair(1) +
                 event(3));
}

QByteArray RelayStates(int kind, int count) {
    QByteArray data = bytes({0xF7, kind}) + Pair(count);
    for (int k = 0; k < count; ++k) data += Pair(k) + bytes({k % 3 == 0 ? 1 : 0});
    return Frame(data);
}

QByteArray RelayConfig(int kind, int count) {
    QByteArray data = bytes({0xF9, kind}) + Pair(count) + Pair(0);
    for (int k = 0; k < count; ++k) data += Pair(kind == 40 ? 2 : 10) + Pair(k) + Pair(0x3FFF) + Pair(k + 1);
    return Frame(data);
}

QList<QByteArray> DisplayListPages(int type) {
    QList<QByteArray> pages;
    for (int first = 0; first < 128; first += 32) {
        QByteArray data = bytes({0xDF, type}) + Pair(32) + Pair(first) + Pair(128) + bytes({16});
        for (int k = first; k < first + 32; ++k) {
            for (int i = 0; i < 16; ++i) data += Pair((k * 16 + i) & 0xFF);
            data += QByteArray("List ").append(QByteArray::number(k)).leftJustified(16, ' ');
        }
        pages << Frame(data);
    }
    return pages;
}

QByteArray OptoRelaySets(int salt) {
    QByteArray data = bytes({0xDB, 0}) + Pair(256) + Pair(0) + bytes({8, 5});
    for (int k = 0; k < 256; ++k) {
        data += QByteArray("Set ").append(QByteArray::number(k + salt)).leftJustified(8, ' ');
        for (int i = 0; i < 5; ++i) data += Pair(k % kOptos) + Pair((k + i) % kRelays);
    }
    return Frame(data);
}

QByteArray GroupItems(int salt) {
    QByteArray data = bytes({0xFD, 127, 10}) + Pair(512) + Pair(0);
    for (int g = 0; g < 512; ++g) data += Pair(3) + Pair(2) + Pair((g + salt) % kSetUpChannels) + Pair(g + 1);
    return Frame(data);
}

// Template detail as the switcher sends it: entry 1023 of every template.
QByteArray TemplateDetail() {
    QByteArray data = bytes({0xFD, 127, 1}) + Pair(1) + Pair(1023) + Pair(64);
    for (int t = 0; t < 64; ++t) data += Pair(t) + Pair(t + 1) + Pair(t + 2) + Pair(t + 3);
    return Frame(data);
}

// The template detail as the server serves it: pages of 32 templates, each
// with its 1024 entries (words 1, 2, 4 and 5).
QByteArray TemplateDetailPage(int first) {
    QByteArray data = bytes({0xFD, 127, 1}) + Pair(32) + Pair(first) + Pair(1024);
    for (int t = first; t < first + 32; ++t) {
        for (int e = 0; e < 1023; ++e) data += Pair(0) + Pair(0) + Pair(0) + Pair(0);
        data += Pair(t) + Pair(t + 1) + Pair(t + 2) + Pair(t + 3);
    }
    return Frame(data);
}

QByteArray TableRequest(std::initializer_list<int> codes) {
    return FrameBuilder(0xF2)
        .mask28(RequestWordFor(1, codes))
        .mask28(RequestWordFor(2, codes))
        .u14(static_cast<int>(RequestWordFor(3, codes)))
        .u14(0x3FFF)
        .u14(0)
        .finish();
}

// ---- Multi-panel uploads -----------------------------------------------------------

QByteArray MultiPanelLists() {
    return Frame(bytes({0xDF, 11}) + Pair(2) + Pair(0) + bytes({16}) + Pair(2) + Pair(1) + Pair(2) +
                 "Studio inputs   " + Pair(0) + "Spare           ");
}
QByteArray MultiPanelGroups() {
    return Frame(bytes({0xCC, 0}) + Pair(1) + Pair(0) + bytes({16}) + "Engineers       " + Pair(1) + Pair(4) + Pair(5));
}
QByteArray MultiPanelTemplates() {
    return Frame(bytes({0xFD, 127, 82}) + Pair(1) + Pair(1) + Pair(0) + bytes({8, 16}) + "Desk one        " + Pair(3) +
                 Pair(1) + Pair(10) + Pair(11) + Pair(12) + Pair(13) + "Mic 1   ");
}

QByteArray RouterControlType() { return bytes({0x81, 0x78, 0x00, 0x78, 0xFF}); }
QByteArray SoftPanelType() { return bytes({0x81, 0x82, 0x02, 0xFF}); }
QByteArray MultiPanelType() { return bytes({0x81, 0x0C, 0x01, 0x0D, 0xFF}); }

// A logged-in client whose socket is read on a thread of its own, as a
// client program reads while the server writes its large tables.
struct ReadingClient {
    std::unique_ptr<ReadingPeer> peer;
    bool has(const QByteArray& unit, qsizetype from = 0) const {
        return ClientUnits(peer->received().mid(from)).contains(unit);
    }
    bool waitFor(const QByteArray& unit, qsizetype from = 0, int limitMs = 5000) {
        return PumpUntil([&] { return has(unit, from); }, limitMs);
    }
    qsizetype mark() const { return peer->received().size(); }
};

// Connects to the client port, answers the type request and waits until
// admitted() holds.
template <class Admitted>
ReadingClient Login(quint16 port, const QByteArray& typeMessage, Admitted admitted) {
    ReadingClient c;
    c.peer = std::make_unique<ReadingPeer>(port);
    EXPECT_TRUE(c.waitFor(BuildClientTypeRequest()));
    c.peer->send(typeMessage);
    EXPECT_TRUE(PumpUntil(admitted));
    return c;
}

// Sends a request and waits for every unit, in this order.
void SendAndExpect(ReadingClient& c, const QByteArray& request, const QList<QByteArray>& units) {
    const qsizetype from = c.mark();
    c.peer->send(request);
    for (const QByteArray& unit : units) {
        ASSERT_TRUE(c.waitFor(unit, from, 20000))
            << "missing " << hex(unit.left(12)).toStdString() << " (" << unit.size() << " bytes)";
    }
    // In the order the switcher gave them.
    QList<QByteArray> got = ClientUnits(c.peer->received().mid(from));
    got.removeIf([&](const QByteArray& u) { return !units.contains(u); });
    EXPECT_EQ(got, units);
}

}  // namespace

struct TablesEndToEnd : ::testing::Test, ProgramOnLoopback {
    void TearDown() override { stop(); }
    ReadingClient login(const QByteArray& typeMessage) {
        const int before = admittedCount();
        return Login(clientPort, typeMessage, [&] { return admittedCount() == before + 1; });
    }

    void SetUp() override {
        switcher.setTable(reqInputLinks, {Links(10, 0)});
        switcher.setTable(reqOutputLinks, {Links(20, 1)});
        switcher.setTable(reqInhibits, InhibitPages());
        switcher.setTable(reqButtons, {TemplateDetail()});
        switcher.setTable(reqSalvos, {SalvoNames(), SalvoEvents(0)});
        switcher.setTable(reqRelayStates, {RelayStates(40, kRelays)});
        switcher.setTable(reqOptoStates, {RelayStates(30, kOptos)});
        switcher.setTable(reqInputDisplayLists, DisplayListPages(10));
        switcher.setTable(reqOutputDisplayLists, DisplayListPages(20));
        switcher.setTable(reqOptoRelayConfig, {RelayConfig(40, kRelays), RelayConfig(30, kOptos)});
        switcher.setTable(reqOptoAlphas, {LabelTable(30, kOptos, "Opto")});
        switcher.setTable(reqRelayAlphas, {LabelTable(40, kRelays, "Relay")});
        switcher.setTable(reqGroupItems, {GroupItems(0)});
        switcher.setTable(reqOptoRelaySets, {OptoRelaySets(0)});
        // One frame holding every output: the inhibit map covers the local
        // frame's outputs, which the switcher's description names.
        FakeInventory inventory;
        // clang-format off
        inventory.frames = {{2000, 1, 21, 0, kSetUpChannels,
                             {FakeInventory::Card{2020, "02.05.0001", {}, 1, 21, 0, 0, 0, 0x3FFF, 0x3FFF, {}}}}};
        // clang-format on
        ScriptInventory(switcher, inventory);
        ASSERT_TRUE(start());
    }

    // Every scripted table is in the state picture and the link is up.
    bool loaded() const {
        const StatePicture& s = ctx.model.state;
        return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1 && s.RelayCount == kRelays &&
               checkedAt(s.FrameTable, LocalFrame(ctx.model)).ChannelLast == kSetUpChannels && s.OptoCount == kOptos &&
               s.InhibitMaps.IsInhibited(kSetUpChannels - 1, (7 * (kSetUpChannels - 1)) % kSetUpChannels) &&
               s.SalvoEventCount == 3 && s.GroupItemTable[511].RowCount == 2 &&
               s.DestinationDisplayLists[127].ItemCount == 16 && s.SourceLinks.size() == kSetUpChannels &&
               s.DestinationLinks.size() == kSetUpChannels && s.OptoConfigTable[kOptos - 1].RelayOptoType == 10 &&
               s.ButtonEntryTable[63][1023].DetailWord4 == 66;
    }

    // Asks for the codes and waits for every unit in order.
    void askAndExpect(ReadingClient& c, std::initializer_list<int> codes, const QList<QByteArray>& units) {
        SendAndExpect(c, TableRequest(codes), units);
    }
};

TEST_F(TablesEndToEnd, EveryTableTheSwitcherReportedIsServedAsItCame) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, 60000));
    ReadingClient control = login(RouterControlType());

    askAndExpect(control, {reqInhibits}, InhibitPages());
    askAndExpect(control, {reqInputLinks, reqOutputLinks}, {Links(10, 0), Links(20, 1)});
    askAndExpect(control, {reqSalvos}, {SalvoNames(), SalvoEvents(0)});
    askAndExpect(
        control, {reqRelayStates, reqOptoStates, reqOptoRelayConfig},
        {RelayStates(40, kRelays), RelayStates(30, kOptos), RelayConfig(40, kRelays), RelayConfig(30, kOptos)});
    askAndExpect(control, {reqInputDisplayLists, reqOutputDisplayLists}, DisplayListPages(10) + DisplayListPages(20));
    askAndExpect(control, {reqGroupItems}, {GroupItems(0)});
    // The template detail is served in the server's own pages of 32 templates.
    askAndExpect(control, {reqButtons}, {TemplateDetailPage(0), TemplateDetailPage(32)});
    EXPECT_EQ(ctx.model.ClientTable[1].PendingMask.word(1) | ctx.model.ClientTable[1].PendingMask.word(2), 0u);

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

// Before the switcher has sent its relay, opto and ZOR tables: the counts
// of the Tolvex set-up (8196 relays and optos) are more than the relay and
// opto tables hold (8193), and the ZOR tables hold nothing yet. A client that
// asks is answered with what the tables hold; the ZOR tables in their fixed
// layout of 32 blank entries.
struct StartUpTables : ::testing::Test, ProgramOnLoopback {
    void SetUp() override {
        // The link counts as up once an alpha table has come: the salvo
        // names, which leave every count as the set-up made it.
        switcher.setTable(reqSalvos, {SalvoNames()});
        ASSERT_TRUE(start());
    }
    void TearDown() override { stop(); }
};

TEST_F(StartUpTables, RelayOptoAndZorRequestsAreAnsweredWithWhatTheTablesHold) {
    ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1; }, 10000));
    ASSERT_EQ(ctx.model.state.RelayCount, kSetUpChannels);
    ASSERT_EQ(ctx.model.state.OptoCount, kSetUpChannels);
    const int before = admittedCount();
    ReadingClient control = Login(clientPort, RouterControlType(), [&] { return admittedCount() == before + 1; });
    const int slot = 1;
    ASSERT_TRUE(ctx.model.ClientTable[slot].Admitted);

    constexpr int kHeld = 8193;  // relays and optos 0 to 8192
    auto states = [&](int kind) {
        FrameBuilder b(0xF7);
        b.u7(kind).u14(kHeld);
        for (int k = 0; k < kHeld; ++k) b.u14(k).u7(0);
        return b.finish();
    };
    auto configuration = [&](int kind) {
        FrameBuilder b(0xF9);
        b.u7(kind).u14(kHeld).u14(0);
        for (int k = 0; k < kHeld; ++k) b.u14(0).u14(0).u14(0).u14(0);
        return b.finish();
    };
    SendAndExpect(control, TableRequest({reqRelayStates, reqOptoStates, reqOptoRelayConfig}),
                  {states(40), states(30), configuration(40), configuration(30)});

    // The ZOR tables the switcher has not sent: 32 blank entries each (values
    // 0, labels of spaces, addresses 0.0.0.0).
    std::vector<AdvancedRequestEntry> zor(2);
    zor[0].RequestCode = reqRemoteZORDefine;
    zor[1].RequestCode = reqSystemAlphas;
    for (AdvancedRequestEntry& e : zor) e.Parameter1 = e.Parameter2 = 0x3FFF;
    QByteArray definitions = bytes({0xCA, 20, 16, 32, 0});
    QByteArray alphas = bytes({0xCA, 30, 16, 32, 0});
    for (int k = 0; k < 32; ++k) {
        definitions += QByteArray(2, '\0') + QByteArray(16, ' ') + QByteArray(4 + 15, '\0');
        alphas += QByteArray(16, ' ') + QByteArray(2, '\0');
    }
    SendAndExpect(control, BuildTolvexAdvancedInfoRequest(zor, 2), {Frame(definitions), Frame(alphas)});

    const ClientInfo& c = ctx.model.ClientTable[slot];
    EXPECT_EQ(c.PendingMask.word(1) | c.PendingMask.word(2) | c.PendingMask.word(3) | c.PendingMask.word(4) |
                  c.PendingMask.word(5),
              0u);
    EXPECT_FALSE(errorLog().contains(QStringLiteral("Subscript out of range"))) << errorLog().toStdString();
}

TEST_F(TablesEndToEnd, AClientsChangeReachesTheSwitcherAndItsAnswerTheClients) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, 60000));
    ReadingClient control = login(RouterControlType());
    ReadingClient panel = login(SoftPanelType());
    ReadingClient multi = login(MultiPanelType());

    // A salvo table: relayed as sent, the salvos asked back; the panels hear
    // the switcher's new table.
    switcher.setTable(reqSalvos, {SalvoNames(), SalvoEvents(40)});
    switcher.expect(SalvoEvents(30));
    control.peer->send(SalvoEvents(30));
    EXPECT_TRUE(panel.waitFor(SalvoEvents(40)));
    EXPECT_TRUE(multi.waitFor(SalvoEvents(40)));

    // Source links: relayed, both tables asked back; the multi-panel (which
    // follows links) hears both.
    switcher.setTable(reqInputLinks, {Links(10, 2)});
    switcher.setTable(reqOutputLinks, {Links(20, 3)});
    switcher.expect(Links(10, 2));
    control.peer->send(Links(10, 2));
    EXPECT_TRUE(multi.waitFor(Links(10, 2)));
    EXPECT_TRUE(multi.waitFor(Links(20, 3)));

    // One group of button data: relayed, that group asked back; panels get
    // every button message.
    const QByteArray oneGroup = Frame(bytes({0xFD, 127, 10}) + Pair(1) + Pair(7) + Pair(3) + Pair(1) + Pair(99));
    switcher.setTable(reqGroupItems, {oneGroup});
    switcher.expect(oneGroup);
    control.peer->send(oneGroup);
    EXPECT_TRUE(panel.waitFor(oneGroup));
    EXPECT_TRUE(PumpUntil([&] { return ctx.model.state.GroupItemTable[7].RowInputs[0] == 99; }));

    // A relay latched: the take goes as sent, the switcher reports it, and
    // the state comes back as a tally to the router-control and multi-panel
    // clients (not to the soft panel).
    const QByteArray latch = BuildTolvexTake(0, 5, 68, 0x3FFF);
    switcher.expect(latch, latch);
    const qsizetype panelMark = panel.mark();
    control.peer->send(latch);
    const QByteArray tally = Frame(bytes({0xF7, 40, 1, 0, 5, 0, 1}));
    EXPECT_TRUE(control.waitFor(tally));
    EXPECT_TRUE(multi.waitFor(tally));
    EXPECT_FALSE(panel.has(tally, panelMark));

    // Opto/relay sets: relayed, asked back, and then served as the switcher
    // gave them.
    switcher.expect(OptoRelaySets(5));
    control.peer->send(OptoRelaySets(5));
    EXPECT_TRUE(
        PumpUntil([&] { return ctx.model.state.OptoRelaySetTable[0].SetLabel.startsWith(QStringLiteral("Set 0")); }));
    askAndExpect(control, {reqOptoRelaySets}, {OptoRelaySets(0)});

    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
    EXPECT_EQ(switcher.pendingExpectations(), 0);
}

TEST_F(TablesEndToEnd, ADamagedTableFromAClientChangesNothingAndIsLogged) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, 60000));
    ReadingClient control = login(RouterControlType());
    QByteArray damagedLinks = Links(10, 3);
    damagedLinks[damagedLinks.size() - 2] = static_cast<char>(damagedLinks[damagedLinks.size() - 2] ^ 1);
    QByteArray shortSalvo = SalvoEvents(50);
    shortSalvo.remove(6, 1);  // one byte gone: the checksum no longer matches
    QByteArray damagedPanel = MultiPanelLists();
    damagedPanel[damagedPanel.size() - 2] = static_cast<char>(damagedPanel[damagedPanel.size() - 2] ^ 1);
    const QByteArray longPanel = framed(MultiPanelGroups().left(MultiPanelGroups().size() - 2) + bytes({0}));
    const int receivedBefore = static_cast<int>(switcher.received().size());
    for (const QByteArray& m : {damagedLinks, shortSalvo, damagedPanel, longPanel}) control.peer->send(m);

    ASSERT_TRUE(PumpUntil([&] {
        const QString errors = QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt"))));
        return errors.contains(QStringLiteral("Message Length Error")) &&
               errors.count(QStringLiteral("Check Sum Error")) >= 3;
    }));
    // Nothing reached the switcher, the tables are as they were.
    for (qsizetype i = receivedBefore; i < switcher.received().size(); ++i) {
        const auto code = static_cast<quint8>(switcher.received()[i][0]);
        EXPECT_TRUE(code == 0xF5 || code == 0xF2 || code == 0xCD) << hex(switcher.received()[i].left(8)).toStdString();
    }
    EXPECT_EQ(ctx.model.state.SourceLinks[1], 1);
    EXPECT_EQ(ctx.model.panels.PanelInputLists[0].ListName, QStringLiteral("First In List"));
    EXPECT_EQ(ctx.model.panels.UserGroupNames[0], QStringLiteral("No Users"));
    EXPECT_FALSE(QFile::exists(t.path(QStringLiteral("QuorrelEX.dat"))));
}

TEST_F(TablesEndToEnd, MultiPanelTablesOutliveARestart) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, 60000));
    ReadingClient multi = login(MultiPanelType());
    switcher.expect(MultiPanelTemplates());  // button data goes to the switcher too
    for (const QByteArray& m : {MultiPanelLists(), MultiPanelGroups(), MultiPanelTemplates()}) {
        multi.peer->send(m);
        EXPECT_TRUE(multi.waitFor(m));  // passed on to every multi-panel, the sender too
    }
    multi.peer.reset();
    server->shutdown();
    server.reset();
    ASSERT_TRUE(PumpUntil([&] { return !switcher.connected(); }));

    // A new server on the same program folder.
    FakeClock clock;
    ServerContext again(&clock);
    again.model.AppFolder = ctx.model.AppFolder;
    RecordingHistory history2;
    again.history = &history2;
    auto restarted = std::make_unique<ServerModule>(again);
    restarted->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
    ASSERT_EQ(restarted->start(), StartupResult::Complete);
    ASSERT_TRUE(switcher.waitForConnection());
    ASSERT_TRUE(
        PumpUntil([&] { return again.model.SwitcherDataReady && again.model.SwitcherLinkFlags[0] == 1; }, 20000));

    ReadingClient reader = Login(clientPort, RouterControlType(), [&] {
        return again.model.ClientTable.size() > 1 && again.model.ClientTable[1].Admitted;
    });
    reader.peer->send(TableRequest({reqPanelInputDisplayLists, reqUserGroupData, reqPanelButtonTemplates}));
    // The server's own form: the names as kept (16 characters), the
    // reserved words 0, the button texts 8 characters.
    EXPECT_TRUE(reader.waitFor(MultiPanelLists()));
    EXPECT_TRUE(reader.waitFor(MultiPanelGroups()));
    EXPECT_TRUE(reader.waitFor(MultiPanelTemplates()));
    restarted->shutdown();
}
