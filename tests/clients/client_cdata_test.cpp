// CData on the client link: the per-slot messages, the paced transfer to the
// router-control clients that wait for them, and a client's own CData.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/client_cdata.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

// Fills the slots with one feed each, whose source is 100 plus the slot number, so that a slot
// sent twice, skipped or mixed up shows in the received bytes. The recording pacer holds the
// delayed steps until a test runs them, so no real time passes.
struct ClientCData : ClientFixture {
    RecordingPacer& pacer = rec.pacer;

    ClientCData() {
        // The transfer goes on only while this flag is set; clearing it halfway ends the transfer.
        model.SwitcherDataReady = true;
        for (int s = 0; s < kCDataSlotCount; ++s) {
            CDataSlot& slot = model.cdata.CDataTable[static_cast<size_t>(s)];
            CDataFeed feed;
            feed.FeedSource = static_cast<qint16>(100 + s);
            feed.GainCount = 3;
            slot.Feeds = {feed};
            slot.FeedCount = 1;
        }
    }
    // Keeps the messages apart, where sentTo would join them, so a test can count slots. It looks
    // the client up with find because operator[] would add an empty entry for a client that
    // received nothing.
    std::vector<QByteArray> received(int slot) const {
        auto it = rec.clients.received.find(slot);
        return it == rec.clients.received.end() ? std::vector<QByteArray>{} : it->second;
    }
    // The expected bytes come from the same builder the sender's output is compared with, so these
    // tests check order and recipients; the layout itself is checked in CDataSlotMessage.
    QByteArray slotMessage(int s) const {
        return BuildClientCDataSlot(model.cdata.CDataTable[static_cast<size_t>(s)], s);
    }
    int addWaiting(int type = ctKVT) {
        const int slot = addClient(type, true);
        SetClientPending(client(slot), reqCData);
        return slot;
    }
};

// Words travel as two seven-bit bytes, low part first: 0x81 becomes 1, 1 and 300 becomes 0x2C,
// 0x02 (2 * 128 + 44). After the feed's own values come a gain count with that many gains, then an
// output count with its outputs.
TEST(CDataSlotMessage, GainsAndOutputsAreSentUpToTheirLimits) {
    CDataSlot slot;
    CDataFeed one;
    one.FeedWord = 0x81;
    one.FeedSource = 300;
    one.FeedByte = 9;
    one.GainCount = 1;
    one.Gain1 = 1024;
    CDataFeed five;
    // Five gains are claimed, but the message states three and carries three, so the count sent
    // always matches the gains that follow it.
    five.GainCount = 5;
    five.Gain1 = 1;
    five.Gain2 = 2;
    five.Gain3 = 3;
    five.FeedOutputCount = 1;
    // The fourth value, 4, leads the output in the message. The third takes four seven-bit groups:
    // 129 gives 1, 1, the next group is 0, and 5 << 21 lands in the last one.
    five.FeedOutputs[0] = CDataOutput{7, 2048, (5 << 21) | 129, 4};
    slot.Feeds = {one, five};
    slot.FeedCount = 2;
    EXPECT_EQ(BuildClientCDataSlot(slot, 12),
              FrameBuilder(0xDC)
                  .raw(bytes({0, 1, 0, 1, 12, 2, 0}))
                  .raw(bytes({0x01, 0x01, 0x2C, 0x02, 9, 1, 0x00, 0x08, 0}))  // one gain
                  .raw(bytes({0, 0, 0, 0, 0, 3, 1, 0, 2, 0, 3, 0, 1}))        // three of five gains
                  .raw(bytes({4, 7, 0, 0x00, 0x10, 0x01, 0x01, 0x00, 0x05}))  // one output
                  .finish());
}

// The first slot goes out at once and each later one after a pause, so kCDataSlotCount - 1 pacer
// runs finish the table. A client in restore mode is served without having asked.
TEST_F(ClientCData, EveryWaitingRouterControlClientGetsEverySlotOneASecond) {
    const int restoring = addClient(ctKVT, true);
    client(restoring).RestoreMode = true;
    const int asking = addWaiting();
    const int notAsking = addClient(ctKVT, true);
    // The panel has asked and is logged in, but its type is not served, so its request must still
    // be pending at the end.
    const int panel = addWaiting(ctSoftPanel);
    const int notLoggedIn = addClient(ctKVT, false);
    SetClientPending(client(notLoggedIn), reqCData);

    SendClientCData(model, io);
    EXPECT_EQ(received(restoring), std::vector<QByteArray>{slotMessage(0)});
    EXPECT_EQ(received(asking), std::vector<QByteArray>{slotMessage(0)});
    for (int step = 1; step < kCDataSlotCount; ++step) {
        EXPECT_TRUE(IsClientPending(client(asking), reqCData)) << step;  // until the last slot
        // One waiting step for each of the two clients being served: their transfers are paced
        // side by side.
        ASSERT_EQ(pacer.pending.size(), 2u);
        EXPECT_EQ(pacer.pending.front().ms, kCDataSlotPauseMs);
        pacer.run();
    }
    EXPECT_TRUE(pacer.pending.empty());
    std::vector<QByteArray> all;
    for (int s = 0; s < kCDataSlotCount; ++s) all.push_back(slotMessage(s));
    EXPECT_EQ(received(restoring), all);
    EXPECT_EQ(received(asking), all);
    EXPECT_FALSE(IsClientPending(client(asking), reqCData));
    for (int other : {notAsking, panel, notLoggedIn}) EXPECT_TRUE(received(other).empty()) << other;
    EXPECT_TRUE(IsClientPending(client(panel), reqCData));
}

// With a single slot to send, the first message is also the last: no pause is scheduled and the
// request is cleared at once.
TEST_F(ClientCData, AMerethDeviceSendsSlotZeroAlone) {
    model.settings.SwitcherType = 1351;
    bindFamily();
    const int asking = addWaiting();
    SendClientCData(model, io);
    EXPECT_EQ(received(asking), std::vector<QByteArray>{slotMessage(0)});
    EXPECT_TRUE(pacer.pending.empty());
    EXPECT_FALSE(IsClientPending(client(asking), reqCData));
}

// Both clients have two slots after the first run. The next run gives a third to the waiting
// client alone, and the one after that ends its transfer as well. A transfer cut short leaves the
// request set, so the table can be sent again from the start.
TEST_F(ClientCData, ATransferStopsForAClientThatGoesOrAStateThatIsNoLongerComplete) {
    const int leaving = addWaiting();
    const int waiting = addWaiting();
    SendClientCData(model, io);
    pacer.run();
    // The slot number stays the same when a new client takes it over; only the serial tells the
    // transfer that its client is gone.
    client(leaving).ConnectionSerial += 1;  // another connection in its slot
    pacer.run();
    EXPECT_EQ(received(leaving).size(), 2u);
    EXPECT_EQ(received(waiting).size(), 3u);

    model.SwitcherDataReady = false;
    pacer.run();
    EXPECT_TRUE(pacer.pending.empty());
    EXPECT_EQ(received(waiting).size(), 3u);
    EXPECT_TRUE(IsClientPending(client(waiting), reqCData));  // still owed the whole table
    EXPECT_EQ(model.transfers.Count(), 0);
}

// The message is relayed unchanged. The table is asked back only when the client is restoring and
// its message reaches the end of the table, so a restore split over two messages causes one
// request, after the second.
TEST_F(ClientCData, AClientsCDataGoesToTheSwitcherAndARestoringClientAsksItBack) {
    const int slot = addClient(ctKVT, true);
    // The fourth value is the number of slots and the fifth the first slot, counted from 0: 9
    // slots from 12 are logged as starting with 13.
    const QByteArray lastSlots = FrameBuilder(0xDC).u7(0).u7(0).u7(0).u7(9).u7(12).u14(0).finish();
    const QByteArray firstSlots = FrameBuilder(0xDC).u7(0).u7(0).u7(0).u7(8).u7(0).u14(0).finish();
    struct Case {
        const char* what;
        int type;
        bool restore;
        QByteArray message;
        bool relayed;
        bool askedBack;
    } cases[] = {
        {"restoring, to the last slot", 1301, true, lastSlots, true, true},
        {"not restoring", 1301, false, lastSlots, true, false},
        {"restoring, the first slots", 1351, true, firstSlots, true, false},
        {"Brenfo switcher", 1201, true, lastSlots, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.settings.SwitcherType = c.type;
        bindFamily();
        client(slot).RestoreMode = c.restore;
        rec.switcher.written.clear();
        rec.calls.clear();
        events.clear();
        DecodeClientCData(model, io, c.message, slot);
        std::vector<QByteArray> expected;
        if (c.relayed) expected.push_back(c.message);
        if (c.askedBack) expected.push_back(BuildTolvexInfoRequest(0, 0x20, 0, kRequestParameterNone, 0));
        EXPECT_EQ(rec.switcher.written, expected);
        const QString line = c.message == lastSlots ? "Received Cdata - 9 slots starting with 13"
                                                    : "Received Cdata - 8 slots starting with 1";
        EXPECT_EQ(eventTexts(), c.relayed ? std::vector<QString>{line} : std::vector<QString>{});
    }
}
