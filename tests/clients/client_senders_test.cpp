// Recipient rules, request bits and pages of the client senders.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "client_fixture.h"
#include "clients/client_senders.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/request_masks.h"
#include "model/request_words.h"

namespace {

using Bits = std::set<std::pair<int, int>>;  // (slot, request code)

// Words 1 to 4 hold 28 codes each, from 0 to 111, and word 5 holds 196 to 223. Code 55 is
// therefore bit 55 - 28 = 27 of word 2, and code 200 falls on bit 200 - 196 = 4 of word 5. Codes
// between and outside these ranges have no bit: setting or clearing them changes nothing and
// asking for them gives false, negative and very large codes included.
TEST(PendingRequests, CodesMapOntoTheirWordAndBit) {
    struct Case {
        int code;
        int word;  // 1..5, 0: the code has no bit
        int bit;
    } cases[] = {
        {0, 1, 0},    {1, 1, 1},   {27, 1, 27},  {28, 2, 0},  {55, 2, 27}, {56, 3, 0},  {83, 3, 27}, {84, 4, 0},
        {111, 4, 27}, {196, 5, 0}, {223, 5, 27}, {112, 0, 0}, {195, 0, 0}, {224, 0, 0}, {-1, 0, 0},  {100000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ClientInfo client;
        SetClientPending(client, c.code);
        // Every word is compared, so a bit that strays into a neighbouring word shows too. For a
        // code without a bit c.word is 0, which no w equals, and all five words have to stay 0.
        for (int w = 1; w <= 5; ++w)
            EXPECT_EQ(client.PendingMask.word(w), w == c.word ? 1u << c.bit : 0u) << "word " << w;
        EXPECT_EQ(IsClientPending(client, c.code), c.word != 0);

        // Clearing starts from the opposite state, with the 28 low bits of each word set. Starting
        // from the single bit set above would not show a clear that takes too much.
        client.PendingMask = RequestWords(0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF);
        ClearClientPending(client, c.code);
        for (int w = 1; w <= 5; ++w)
            EXPECT_EQ(client.PendingMask.word(w), w == c.word ? 0x0FFFFFFFu & ~(1u << c.bit) : 0x0FFFFFFFu)
                << "word " << w;
    }
}

// Eight clients whose types, admission, restore state and pending codes differ enough to tell the
// recipient rules apart. A test calls populate, sends, then compares the slots reached and the
// bits left over.
struct ClientSenders : ClientFixture {
    struct Setup {
        int type;
        bool admitted;
        bool restoring;
        std::vector<int> codes;
    };
    // Slot 8 lies beyond ClientSlotCount and is never addressed.
    const std::vector<Setup> setups{
        {ctKVT, true, false, {7}},             // 1
        {ctKVT, true, false, {5}},             // 2
        {ctOlvikPanel, true, false, {}},       // 3
        {ctAutomation, true, false, {7, 33}},  // 4
        {ctQuorrelEx, false, false, {7, 14}},  // 5: not admitted
        {ctSoftPanel, true, true, {200}},      // 6
        {ctKVT, true, true, {11}},             // 7
        {ctKVT, true, false, {7}},             // 8
    };
    // The bits as populate set them, the baseline against which a send's clearing is measured.
    Bits initialBits;

    // Rebuilds the clients from scratch, since a send clears bits and may release a slot.
    // Shrinking the table to its entry 0 makes the added clients land in slots 1 to 8 again, which
    // the expected slot numbers rely on.
    void populate() {
        model.ClientTable.resize(1);
        initialBits.clear();
        for (const Setup& s : setups) {
            const int slot = addClient(s.type, s.admitted);
            client(slot).RestoreMode = s.restoring;
            for (int code : s.codes) {
                SetClientPending(client(slot), code);
                initialBits.insert({slot, code});
            }
        }
        // Lowered once all eight are in the table: slot 8 is a router-control client with code 7
        // pending, so a walk that ran over the whole table instead of the count would reach it.
        model.ClientSlotCount = 7;
    }
    // Looks only at the bits populate set, so it shows which of them were cleared but not a bit
    // newly set elsewhere.
    Bits currentBits() {
        Bits out;
        for (const auto& [slot, code] : initialBits)
            if (IsClientPending(client(slot), code)) out.insert({slot, code});
        return out;
    }
    // Keeps the order of the sends and any repeats, so comparing it also checks that a walk goes
    // up the slots and reaches each recipient once per page.
    std::vector<int> sentSlots() const {
        std::vector<int> out;
        for (const Sent& s : sent) out.push_back(s.slot);
        return out;
    }
};

ClientRecipients With(ClientRecipients r, PanelWidening w) {
    r.widening = w;
    return r;
}

TEST_F(ClientSenders, RecipientRules) {
    const QByteArray message = FrameBuilder(0xE5).u7(0).finish();
    // With a router-control rule the pending codes narrow the choice: type and bit must both fit.
    // Slot 4 has code 7 pending too but is an automation client, which leaves slot 1.
    auto fx = ClientRecipients::RouterControl(7);
    fx.pendingCodes = {7};
    // The restoring option widens the pending condition but not the type. Slot 7 gets the message
    // because it is a router-control client in restore, slot 4 has code 33 but the wrong type, and
    // slot 6 is restoring but is a soft panel.
    auto cdata = ClientRecipients::RouterControl(33);
    cdata.pendingCodes = {33};
    cdata.restoring = true;
    cdata.linkTest = false;
    // Here the panels are added to the clients with the bit, not intersected with them. Slots 3
    // and 6 receive without code 14 pending, while slot 5 has the code but is not admitted.
    auto salvos = ClientRecipients::Pending(14);
    salvos.panels = true;

    // One send and all it may change. The receivers are in sending order, and cleared lists the
    // bits that must go, so a receiver missing from it keeps its bit or never had one. With
    // PendingAny({10, 11}, 10) slot 7 is picked by code 11, only code 10 is cleared, and its 11
    // stays. A widening flag ends with the last page even when the link is down and nothing was
    // sent, and the flag of the other widening is left alone.
    struct Case {
        const char* what;
        ClientRecipients to;
        bool linkUp;
        bool alphaFlag;
        bool inhibitFlag;
        bool lastPage;
        std::vector<int> receivers;
        Bits cleared;
        bool alphaAfter;
        bool inhibitAfter;
    } cases[] = {
        // clang-format off
        {"pending bit", ClientRecipients::Pending(7), true, false, false, true, {1, 4}, {{1, 7}, {4, 7}}, false, false},
        {"pending bit, link down", ClientRecipients::Pending(7), false, false, false, true, {}, {}, false, false},
        {"pending bit, not the last page", ClientRecipients::Pending(7), true, false, false, false, {1, 4}, {}, false,
         false},
        {"either of two bits, one cleared", ClientRecipients::PendingAny({10, 11}, 10), true, false, false, true, {7}, {},
         false, false},
        {"word-5 bit", ClientRecipients::Pending(200), true, false, false, true, {6}, {{6, 200}}, false, false},
        {"alpha widening", With(ClientRecipients::Pending(7), PanelWidening::Alpha), true, true, false, true,
         {1, 3, 4, 6}, {{1, 7}, {4, 7}}, false, false},
        {"alpha widening not set", With(ClientRecipients::Pending(7), PanelWidening::Alpha), true, false, true, true,
         {1, 4}, {{1, 7}, {4, 7}}, false, true},
        {"alpha widening ends with the link down", With(ClientRecipients::Pending(8), PanelWidening::Alpha), false,
         true, true, true, {}, {}, false, true},
        {"inhibit widening lasts to the last page", With(ClientRecipients::Pending(7), PanelWidening::Inhibit), true,
         true, true, false, {1, 3, 4, 6}, {}, true, true},
        {"router control clears whether set or not", ClientRecipients::RouterControl(5), true, false, false, true,
         {1, 2, 7}, {{2, 5}}, false, false},
        {"router control, link down", ClientRecipients::RouterControl(5), false, false, false, true, {}, {}, false,
         false},
        {"router control with pending bit", fx, true, false, false, true, {1}, {{1, 7}}, false, false},
        {"all clients", ClientRecipients::AllClients(2), true, false, false, true, {1, 2, 3, 4, 6, 7}, {}, false, false},
        {"type list", ClientRecipients::OfTypes({ctKVT, ctAutomation, ctQuorrelEx}), true, false, false, true,
         {1, 2, 4, 7}, {}, false, false},
        {"router control or restoring, no link test", cdata, false, false, false, true, {7}, {}, false, false},
        {"pending bit or any panel", salvos, true, false, false, true, {3, 6}, {}, false, false},
        {"single client, not admitted, link down", ClientRecipients::Single(5, 7), false, false, false, true, {5},
         {{5, 7}}, false, false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        populate();
        sent.clear();
        model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        model.PanelAlphaBroadcast = c.alphaFlag;
        model.PanelInhibitBroadcast = c.inhibitFlag;

        SendToClients(model, io, message, c.to, c.lastPage);

        EXPECT_EQ(sentSlots(), c.receivers);
        for (const Sent& s : sent) EXPECT_EQ(s.bytes, message);
        // Everything not listed as cleared must survive, including the bits of slots 5 and 8,
        // which a walk does not reach.
        Bits expected = initialBits;
        for (const auto& bit : c.cleared) expected.erase(bit);
        EXPECT_EQ(currentBits(), expected);
        EXPECT_EQ(model.PanelAlphaBroadcast, c.alphaAfter);
        EXPECT_EQ(model.PanelInhibitBroadcast, c.inhibitAfter);
    }
    // Not reset between the cases, so this one check covers the whole table: none of these rules
    // uses the send to all connections.
    EXPECT_TRUE(sentToAll.empty());
}

// A client owed the kind of the message in its own request's answer gets it
// there, not from a walk: the kind is the code the message clears, else the
// one code it picks by; a message that picks by several codes and clears
// none is of no kind. A client that announced type 16383 is a panel here.
TEST_F(ClientSenders, WalksSkipClientsOwedTheKindAndCountType16383AsAPanel) {
    const QByteArray message = FrameBuilder(0xE5).u7(0).finish();
    auto salvos = ClientRecipients::Pending(14);
    salvos.panels = true;
    struct Case {
        const char* what;
        ClientRecipients to;
        std::vector<int> receivers;
    } cases[] = {
        {"owed the code cleared", ClientRecipients::RouterControl(5), {1, 7}},
        {"owed the one code picked by", ClientRecipients::PendingAny({7}, -1), {4}},
        {"several codes, none cleared: no kind", ClientRecipients::PendingAny({7, 33}, -1), {1, 4}},
        {"type 16383 among the panels", salvos, {2, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        populate();
        sent.clear();
        model.SwitcherLinkFlags[0] = 1;
        // Slot 1 is owed code 7 and slot 2 code 5. RouterControl(5) would reach 1, 2 and 7 but now
        // passes over 2; picking by code 7 alone would reach 1 and 4 but passes over 1. Picking by
        // 7 and 33 with nothing cleared has no kind, so slot 1 receives despite its debt.
        for (auto [slot, code] : {std::pair{1, 7}, std::pair{2, 5}}) {
            client(slot).AnswersOwed.set(code);
            // Ties the debt to the connection the client has now.
            client(slot).AnswersOwedConnection = client(slot).ConnectionSerial;
        }
        // Changed for the panel case alone. In the RouterControl(5) case slot 2 has to stay a
        // router-control client, or its type and not its debt would keep the message from it.
        if (c.to.panels) client(2).ClientType = ctUnknown;

        SendToClients(model, io, message, c.to);

        EXPECT_EQ(sentSlots(), c.receivers);
    }
}

// The message is handed over once for all connections instead of slot by slot, and it goes out
// although the switcher link is down.
TEST_F(ClientSenders, EveryConnectionGoesThroughSendToAllClients) {
    populate();
    model.SwitcherLinkFlags[0] = 0;
    const QByteArray take = FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish();
    SendToClients(model, io, take, ClientRecipients::EveryConnection());
    EXPECT_EQ(sentToAll, std::vector<QByteArray>{take});
    EXPECT_TRUE(sent.empty());
}

TEST_F(ClientSenders, ReleasedClientDoesNotStopTheWalk) {
    populate();
    rec.clients.onSend = [this](const QByteArray&, int slot) {
        // Overwrites the record in place during the send, so the table keeps its size. The walk
        // must not rely on the client it just sent to and has to go on to slot 4.
        if (slot == 1) model.ClientTable[1] = ClientInfo{};  // the send failed and released the slot
    };
    SendToClients(model, io, bytes({0x90, 0x00, 0xFF}), ClientRecipients::Pending(7));
    EXPECT_EQ(sentSlots(), (std::vector<int>{1, 4}));
    EXPECT_FALSE(IsClientPending(client(4), 7));
    EXPECT_FALSE(client(1).InUse);
}

// Each inner list in eachCalls is one handover: the walk picks 1 and 4 first and passes both
// together. SendToEachClient takes its slots from the caller, and its last argument is the code to
// clear, with -1 for none.
TEST_F(ClientSenders, TheRecipientsOfAMessageAreHandedOverInOneCall) {
    populate();
    const QByteArray message = bytes({0x90, 0x00, 0xFF});
    SendToClients(model, io, message, ClientRecipients::Pending(7));
    SendToEachClient(model, io, message, {2, 6}, 5);
    // A slot beyond the table fails the walk there, after the slots before it.
    EXPECT_THROW(SendToEachClient(model, io, message, {3, 99, 6}, -1), RuntimeError);
    EXPECT_EQ(rec.clients.eachCalls, (std::vector<std::vector<int>>{{1, 4}, {2, 6}, {3}}));
    EXPECT_EQ(sentSlots(), (std::vector<int>{1, 4, 2, 6, 3}));
    EXPECT_FALSE(IsClientPending(client(1), 7));
    EXPECT_FALSE(IsClientPending(client(2), 5));
    EXPECT_TRUE(IsClientPending(client(5), 7)) << "not admitted";
}

// The range runs from the first number up to but not including the second, so 0 to 65 in pages of
// 32 gives 32, 32 and a last page of 1. Clearing the bits or the widening flag with an earlier
// page would cost the recipients the remaining pages.
TEST_F(ClientSenders, PagesClearTheBitWithTheLastPage) {
    populate();
    model.PanelInhibitBroadcast = true;
    std::vector<std::pair<int, int>> built;
    SendPagesToClients(model, io, With(ClientRecipients::Pending(7), PanelWidening::Inhibit), 0, 65, 32,
                       [&](int first, int count) {
                           // Every recipient still has its bit while a page is built.
                           EXPECT_TRUE(IsClientPending(client(1), 7));
                           EXPECT_TRUE(model.PanelInhibitBroadcast);
                           built.push_back({first, count});
                           return FrameBuilder(0xF8).u7(1).u14(32).u14(first).finish();
                       });
    EXPECT_EQ(built, (std::vector<std::pair<int, int>>{{0, 32}, {32, 32}, {64, 1}}));
    // Without a cursor each page goes round all recipients before the next one is sent. Slots 3
    // and 6 are there through the inhibit widening only.
    EXPECT_EQ(sentSlots(), (std::vector<int>{1, 3, 4, 6, 1, 3, 4, 6, 1, 3, 4, 6}));
    EXPECT_FALSE(IsClientPending(client(1), 7));
    EXPECT_FALSE(IsClientPending(client(4), 7));
    EXPECT_FALSE(model.PanelInhibitBroadcast);
}

// With a cursor the work is spread over several calls. Each call sends a series of pages to one
// recipient after the other and leaves the place to go on from in the cursor.
TEST_F(ClientSenders, PagesOverStepsReachEachRecipientASeriesAtATimeWholeAndInOrder) {
    struct Case {
        const char* name;
        qsizetype pageBytes;
        int spentAfterPages;  // the slice is spent once a step has built this many pages; 0: never
        // Runs of sends each recipient should see. Ten pages in series of three make 3 + 3 + 3 +
        // 1, hence 4. In the second case three pages of kPageSeriesBytes / 3 + 1 bytes pass the
        // limit; in the third the slice ends with the third page.
        size_t seriesPerRecipient;
    };
    constexpr int kPages = 10;
    const Case cases[] = {
        {"the slice lasts: every page at one go", 20, 0, 1},
        {"a series holds up to kPageSeriesBytes", kPageSeriesBytes / 3 + 1, 0, 4},
        {"the slice is spent while a series is built", 20, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        populate();
        sent.clear();
        rec.clients.received.clear();
        int builtThisStep = 0;
        const auto buildPage = [&](int first, int) {
            // Spends the slice from inside the builder, so it runs out in the middle of a series,
            // after the step has begun.
            rec.pacer.sliceSpent = c.spentAfterPages > 0 && ++builtThisStep >= c.spentAfterPages;
            QByteArray page(c.pageBytes, '\x01');
            page[0] = static_cast<char>(0xF8);
            // The page number makes all ten pages distinct, so a lost, repeated or swapped page
            // shows in the comparison with the table.
            page[1] = static_cast<char>(first);
            page[page.size() - 1] = static_cast<char>(0xFF);
            return page;
        };
        // Lives across the steps of one case and starts fresh for the next; a new cursor in each
        // step would begin again at page 0.
        SendCursor cursor;
        int steps = 0;
        do {
            builtThisStep = 0;
            rec.pacer.sliceSpent = false;
            SendPagesToClients(model, io, ClientRecipients::Pending(7), 0, kPages, 1, buildPage, &cursor);
            // Stops the test if the cursor never reports the end.
            ASSERT_LT(++steps, 100);
        } while (cursor.more);

        std::vector<QByteArray> table;
        for (int p = 0; p < kPages; ++p) table.push_back(buildPage(p, 1));
        // The sends as runs to one recipient: a series goes whole to one
        // recipient before the next one gets any of it.
        std::map<int, size_t> runs;
        // Counts a new run whenever the slot changes from one send to the next. This works because
        // slots 1 and 4 alternate; with a single recipient, successive series would melt into one
        // run.
        for (size_t i = 0; i < sent.size(); ++i)
            if (i == 0 || sent[i].slot != sent[i - 1].slot) ++runs[sent[i].slot];
        EXPECT_EQ(runs, (std::map<int, size_t>{{1, c.seriesPerRecipient}, {4, c.seriesPerRecipient}}))
            << "slot 5 is not admitted";
        for (int slot : {1, 4}) {
            EXPECT_EQ(rec.clients.received[slot], table) << slot << ": every page once, in order";
            EXPECT_FALSE(IsClientPending(client(slot), 7)) << slot;
        }
    }
}

// The range from 5 to 5 is empty. No page means no last page to end the widening with, so the flag
// has to be dropped separately or it would carry over to a later send.
TEST_F(ClientSenders, NoPagesOnlyEndsTheWidening) {
    populate();
    model.PanelInhibitBroadcast = true;
    bool builderCalled = false;
    SendPagesToClients(model, io, With(ClientRecipients::Pending(12), PanelWidening::Inhibit), 5, 5, 32, [&](int, int) {
        builderCalled = true;
        return QByteArray();
    });
    EXPECT_FALSE(builderCalled);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(model.PanelInhibitBroadcast);
}

// The second page fails while it is built, after the first has gone to all four recipients. The
// bits and the flag stay set because only a sent last page clears them, so the request is still
// pending.
TEST_F(ClientSenders, FailedPageLeavesBitsAndWideningSet) {
    populate();
    model.PanelInhibitBroadcast = true;
    const bool ok = trap(io.log, "Error Sending Inhibit Map", "KVT Message Error", [&] {
        SendPagesToClients(model, io, With(ClientRecipients::Pending(7), PanelWidening::Inhibit), 0, 64, 32,
                           [&](int first, int) {
                               if (first == 32) RaiseRuntimeError(kErrSubscript);
                               return FrameBuilder(0xF8).u7(1).u14(32).u14(first).finish();
                           });
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(sentSlots(), (std::vector<int>{1, 3, 4, 6}));
    EXPECT_TRUE(IsClientPending(client(1), 7));
    EXPECT_TRUE(model.PanelInhibitBroadcast);
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending Inhibit Map: Error # 9"));
}

// A slot named directly is checked before anything is sent: 42 lies past the table and -3 below
// it, and both raise an error instead of being passed over.
TEST_F(ClientSenders, SingleClientSlotIsChecked) {
    populate();
    EXPECT_THROW(SendToClients(model, io, bytes({0x90, 0x00, 0xFF}), ClientRecipients::Single(42)), RuntimeError);
    EXPECT_THROW(SendToClients(model, io, bytes({0x90, 0x00, 0xFF}), ClientRecipients::Single(-3)), RuntimeError);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
