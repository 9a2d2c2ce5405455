// The connected-clients list: its rows and the disconnection of ticked rows,
// over real loopback connections on the three ports.
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "server/clients_list.h"

namespace {

// The result points into `rows`, so that vector must outlive it and stay unchanged. An index past
// the end makes `at` throw, which fails the test.
std::vector<const ConnectionRow*> Pick(const std::vector<ConnectionRow>& rows, std::initializer_list<size_t> which) {
    std::vector<const ConnectionRow*> out;
    for (size_t i : which) out.push_back(&rows.at(i));
    return out;
}

// Releases and locks a live client slot, as failed sends do; its socket
// stays open.
void Lock(ServerContext& ctx, int slot) {
    // The release clears the whole record, the lock flag included, so the flag has to be set after
    // it.
    ReleaseClientSlot(ctx, slot);
    ctx.model.ClientTable[static_cast<size_t>(slot)].Locked = true;
}

}  // namespace

TEST(ClientsList, TypeTextsFollowTheAnnouncedType) {
    // 138 and 160 lie between or beyond known types and, like ctUnknown, fall back to the unknown
    // text; 130 and 136 share one text.
    const std::pair<int, const char*> cases[] = {
        {115, "UDP Server"},         {120, "Kavinder"},
        {125, "Automation"},         {130, "Soft Panel"},
        {136, "Soft Panel"},         {137, "Turret Panel"},
        {138, "Unknown Connection"}, {139, "CVN Repeater"},
        {140, "Quorrel EX"},         {145, "Admin Panel"},
        {150, "QLT/Console"},        {160, "Unknown Connection"},
        {170, "Memory Recall"},      {ctUnknown, "Unknown Connection"},
    };
    for (const auto& [type, text] : cases) EXPECT_EQ(ClientTypeText(type), QString::fromLatin1(text)) << type;
}

TEST(ClientsList, RowsListClientsLockedSlotsThenConsolesInOrder) {
    LinkServer s;
    EXPECT_TRUE(ListConnections(s.ctx).empty());
    // The slots follow the order of connecting: a, b and c take 1, 2 and 3, which the expected
    // elements below rely on.
    auto a = s.connect();
    auto b = s.connect();
    auto c = s.connect();
    auto qlt = s.connect(kQltPort);
    auto logitek = s.connect(kLogitekPort);
    // Slot 3 gets no type and keeps ctUnknown, so one list shows both a known and an unknown
    // client.
    s.ctx.model.ClientTable[1].ClientType = ctKVT;
    Lock(s.ctx, 2);
    s.ctx.model.QLTConnections[1].ConnectionType = 0;  // some other connection type

    const std::vector<ConnectionRow> rows = ListConnections(s.ctx);
    // Three client slots, one QLT and one Logitek console make five. A fatal check, because the
    // loop below indexes `expected` by row.
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        ConnectionRow::Kind kind;
        int element;
        const char* type;
    };
    // A client's element is its slot number; a console's is its index plus 100 for QLT or 200 for
    // Logitek, so index 1 gives 101 and 201.
    const Expected expected[] = {
        {ConnectionRow::Client, 1, "Kavinder"},           {ConnectionRow::LockedClient, 2, "Locked Socket"},
        {ConnectionRow::Client, 3, "Unknown Connection"}, {ConnectionRow::Console, 101, "Unknown Connection"},
        {ConnectionRow::Console, 201, "Logitek Console"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
        EXPECT_EQ(rows[i].element(), expected[i].element) << i;
        EXPECT_EQ(rows[i].type, QString::fromLatin1(expected[i].type)) << i;
        // Releasing slot 2 emptied its PeerAddress, so the row's address has to come from the
        // socket that is still open.
        EXPECT_EQ(rows[i].address, kLoopbackAddress) << i << ": a locked row shows what its socket reports";
    }
}

TEST(ClientsList, TickedRowsAreDisconnectedEachWithItsOwnLine) {
    LinkServer s;
    auto a = s.connect();
    auto b = s.connect();
    auto c = s.connect();
    auto qlt = s.connect(kQltPort);
    auto logitek = s.connect(kLogitekPort);
    Lock(s.ctx, 2);
    // Three clients were accepted and the lock took one off the count.
    ASSERT_EQ(s.ctx.model.ClientsConnected, 2);

    const std::vector<ConnectionRow> rows = ListConnections(s.ctx);
    // Row 2, client c in slot 3, is left unticked. Rows 0 and 1 are the live and the locked
    // client, rows 3 and 4 the two consoles.
    ASSERT_TRUE(DisconnectRows(s.ctx, Pick(rows, {0, 1, 3, 4})));
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(b->waitForClose());
    EXPECT_TRUE(qlt->waitForClose());
    EXPECT_TRUE(logitek->waitForClose());
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - User")), 2);
    EXPECT_EQ(s.rowsWith(QStringLiteral("Console Disconnected - user")), 1);
    EXPECT_EQ(s.rowsWith(QStringLiteral("Console Disconnected")), 1);
    EXPECT_FALSE(s.client(1).InUse) << "released";
    EXPECT_FALSE(s.client(2).Locked) << "the lock is cleared";
    // Only the live slot 1 is taken off: 2 - 1 = 1. Counting the locked slot again would give 0.
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1) << "the locked slot was uncounted already";
    EXPECT_EQ(s.ctx.model.QLTConnected, 0);
    EXPECT_EQ(s.ctx.model.LogitekConnected, 0);
    EXPECT_FALSE(s.ctx.model.QLTConnections[1].InUse);
    EXPECT_EQ(s.linkView.panel1, QStringLiteral("Client Connections: 0001"));
    // A close that must not come cannot be waited for, so the loop runs a little to let a wrong
    // one arrive.
    PumpFor(20);
    c->readAvailable();
    EXPECT_FALSE(c->closedByServer()) << "an unticked row stays";
    // An empty selection succeeds too.
    EXPECT_TRUE(DisconnectRows(s.ctx, {}));
}

TEST(ClientsList, ARowNeverDropsAConnectionThatTookItsPlaceLater) {
    LinkServer s;
    auto first = s.connect();
    auto console = s.connect(kQltPort);
    // The rows are a snapshot: they keep describing these two connections after the slots have
    // changed hands.
    const std::vector<ConnectionRow> rows = ListConnections(s.ctx);
    ASSERT_EQ(rows.size(), 2u);

    // Both leave while the list is open, and newcomers take slot 1 and QLT
    // index 1.
    first.reset();
    console.reset();
    // Both places must be free before the newcomers connect, or these would take slot 2 and index
    // 2 and the old rows would not point at them.
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 0 && s.ctx.model.QLTConnected == 0; }));
    auto later = s.connect();
    auto laterConsole = s.connect(kQltPort);
    ASSERT_TRUE(s.client(1).InUse);
    ASSERT_TRUE(s.ctx.model.QLTConnections[1].InUse);

    // Rows that no longer match are skipped without making the call fail, so the result is still
    // true.
    ASSERT_TRUE(DisconnectRows(s.ctx, Pick(rows, {0, 1})));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - User")), 0);
    EXPECT_EQ(s.rowsWith(QStringLiteral("Console Disconnected - user")), 0);
    // The newcomers' counts show that neither record was released behind an open socket.
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
    EXPECT_EQ(s.ctx.model.QLTConnected, 1);
    PumpFor(20);
    later->readAvailable();
    laterConsole->readAvailable();
    EXPECT_FALSE(later->closedByServer());
    EXPECT_FALSE(laterConsole->closedByServer());
}

TEST(ClientsList, ARowWhoseSocketClosedIsSkippedWhileItsSlotIsStillInUse) {
    LinkServer s;
    auto a = s.connect();
    const std::vector<ConnectionRow> rows = ListConnections(s.ctx);
    // With the socket closed this way, the in-use flag alone would still make the row look live.
    s.conns.closeSocket(Connections::ClientPort, 1);  // closed, the record left in use
    ASSERT_TRUE(s.client(1).InUse);
    ASSERT_TRUE(DisconnectRows(s.ctx, Pick(rows, {0})));
    EXPECT_EQ(s.rowsWith(QStringLiteral("Client Disconnected - User")), 0);
    // Skipping the row does not release the slot either, so its client stays counted.
    EXPECT_EQ(s.ctx.model.ClientsConnected, 1);
    EXPECT_EQ(ListConnections(s.ctx).size(), 1u) << "still listed";
}
