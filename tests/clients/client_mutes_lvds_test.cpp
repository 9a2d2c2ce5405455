// Location mutes and the LVDS map on the client link: the whole tables to
// the clients that ask, a client's changes to a Tolvex or Mereth switcher.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/client_mutes_lvds.h"
#include "model/request_masks.h"

// The counts are set before the tables are resized, and only then are records filled in. Output 0
// has no mutes, output 1 has two and output 2 has eight, so the built message contains an empty, a
// partial and a long list.
struct MutesAndLvds : ClientFixture {
    MutesAndLvds() {
        StatePicture& s = model.state;
        s.InputCount = 32;
        s.OutputCount = 3;
        ResizeTolvexTables(model);
        s.LocationMuteTable[1] = {2, {5, 200}};
        s.LocationMuteTable[2] = {8, {1, 2, 3, 4, 5, 6, 7, 8}};
        s.LvdsMapTable[0] = {0x81, 12, 1, 127, 0};
    }
};

// The mute table takes 6 bytes of frame start, then 1, 5 and 17 bytes for its three outputs, and 2
// to close: 31. The number 200 travels as 0x48, 0x01, which is 72 + 128. In the LVDS map the
// stored 0x81 goes out as 0x01, since data bytes have seven bits.
TEST_F(MutesAndLvds, TheTablesAreBuiltWholeFromChannelZero) {
    const QByteArray mutes = BuildClientLocationMutes(model);
    EXPECT_EQ(mutes.size(), 31);
    EXPECT_EQ(mutes.left(10), bytes({0xDD, 0, 3, 0, 0, 0, 0, 2, 5, 0}));
    EXPECT_EQ(mutes.mid(10, 3), bytes({0x48, 0x01, 8}));

    const QByteArray lvds = BuildClientLVDSMap(model);
    EXPECT_EQ(lvds.size(), 9 + 5 * 32);
    EXPECT_EQ(lvds.left(12), bytes({0xE6, 127, 0, 32, 0, 0, 0, 0x01, 12, 1, 127, 0}));
}

// While the link is down nothing is sent and the requests stay pending, so the same two calls
// serve them once it is up. Each sender clears its own request, and the client that did not ask
// gets nothing.
TEST_F(MutesAndLvds, TheSendersServeTheClientsThatAskedWhileTheLinkIsUp) {
    const int asking = addClient(ctKVT, true);
    const int other = addClient(ctKVT, true);
    SetClientPending(client(asking), reqLocationMutes);
    SetClientPending(client(asking), reqLVDSMap);

    model.SwitcherLinkFlags[0] = 0;
    SendClientLocationMutes(model, io);
    SendClientLVDSMap(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(asking), reqLVDSMap));

    model.SwitcherLinkFlags[0] = 1;
    SendClientLocationMutes(model, io);
    SendClientLVDSMap(model, io);
    EXPECT_EQ(sentTo(asking), BuildClientLocationMutes(model) + BuildClientLVDSMap(model));
    EXPECT_TRUE(sentTo(other).isEmpty());
    EXPECT_FALSE(HasPendingRequests(client(asking)));
}

TEST_F(MutesAndLvds, ATableThatCannotBeSentSendsNothing) {
    const int asking = addClient(ctKVT, true);
    SetClientPending(client(asking), reqLocationMutes);
    SetClientPending(client(asking), reqLVDSMap);
    // One more than the eight numbers of the longest list set up above; the record is refused, not
    // cut short.
    model.state.LocationMuteTable[0].MuteCount = 9;
    model.state.InputCount = kLvdsMapCount + 1;
    SendClientLocationMutes(model, io);
    SendClientLVDSMap(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending Location Mutes"));
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending LVDS Map"));
    // A failed send leaves the request pending, so the table can still go out after it becomes
    // valid.
    EXPECT_TRUE(IsClientPending(client(asking), reqLocationMutes));
}

// Both messages describe one channel starting at number 2. Types 1301 and 1351 get them unchanged
// and in order, with one event each; on 1001 they leave neither a write nor an event.
TEST_F(MutesAndLvds, AClientsChangeGoesToATolvexFamilySwitcherUnchanged) {
    const int slot = addClient(ctKVT, true);
    const QByteArray mutes = FrameBuilder(0xDD).u7(0).u14(1).u14(2).u7(1).u14(9).finish();
    const QByteArray lvds = FrameBuilder(0xE6).u7(0).u7(0).u14(1).u14(2).raw(bytes({1, 2, 0, 0, 0})).finish();
    for (int type : {1301, 1351, 1001}) {
        SCOPED_TRACE(type);
        model.settings.SwitcherType = type;
        bindFamily();
        rec.switcher.written.clear();
        events.clear();
        DecodeClientLocationMutes(model, io, mutes, slot);
        DecodeClientLVDSMap(model, io, lvds, slot);
        const bool tolvex = type != 1001;
        const std::vector<QByteArray> relayed{mutes, lvds};
        const std::vector<QString> lines{"KVT Location Mutes", "KVT LVDS Map"};
        EXPECT_EQ(rec.switcher.written, tolvex ? relayed : std::vector<QByteArray>{});
        EXPECT_EQ(eventTexts(), tolvex ? lines : std::vector<QString>{});
    }
    QByteArray damaged = mutes;
    // Flips the lowest bit of the checksum, which stands before the closing 0xFF, so the byte
    // stays within seven bits. Type 1001 is still bound from the loop, so the checksum is tested
    // even where a good message would be ignored.
    damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 1);
    DecodeClientLocationMutes(model, io, damaged, slot);
    EXPECT_TRUE(errorLogged("KVT Location Mutes", "KVT Check Sum Error"));
}
