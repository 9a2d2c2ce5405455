// Relays, optos, their sets and the switcher's display lists on the client
// port: the tables the server sends (and to whom), the one-state tally, and
// what clients send.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_display_lists.h"
#include "clients/client_protocol.h"
#include "clients/client_relays_optos.h"
#include "clients/info_request.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

// Each test fills the model's state picture, calls one send or decode function with the model and
// the recording io, and then reads back what went out. Sends are checked by client number, traffic
// to the switcher through switcherBytes(), and log output through events and the error log. The
// recorders keep growing during a test, so a second step either clears the ones it reads or counts
// on from what is already there. The three extra clients are of different types, which shows who
// is left out of a send.
struct RelaysOptosFixture : TablesFixture {
    int panel = addClient(ctSoftPanel, true);
    int automation = addClient(ctAutomation, true);
    int multiPanel = addClient(ctQuorrelEx, true);

    RelaysOptosFixture() {
        StatePicture& s = model.state;
        s.RelayCount = 2;
        s.OptoCount = 1;
        // The first four fields travel in this order as 14-bit words in the 0xF9 configuration
        // message. The fifth is the state, which goes out in the 0xF7 message instead.
        s.RelayConfigTable[0] = RelayOptoRecord{2, 0x3FFF, 4, 9, 1};
        s.RelayConfigTable[1] = RelayOptoRecord{0, 1, 2, 3, 2};
        s.OptoConfigTable[0] = RelayOptoRecord{10, 7, 0x3FFF, 0x3FFF, 1};
        // Entry 5 lies beyond RelayCount = 2, so tables sent by count leave it out, while a tally
        // for relay 5 still finds state 1 here.
        s.RelayConfigTable[5].State = 1;
    }
};

namespace {

// Builds the expected page of 32 lists: nine header bytes, the lists, two framing bytes. With 16
// items and a 16-character name a list takes 16 * 2 + 16 = 48 bytes, so a page has 11 + 32 * 48 =
// 1547. The vector must hold at least first + 32 lists.
QByteArray ListsPage(int type, int first, int items, int nameLength, const std::vector<DisplayList>& lists) {
    QByteArray data = bytes({0xDF, type}) + pair14(32) + pair14(first) + pair14(8 * items) + bytes({nameLength});
    for (int k = first; k < first + 32; ++k) {
        const DisplayList& l = lists[static_cast<size_t>(k)];
        for (int i = 0; i < items; ++i) data += pair14(l.ListItems[static_cast<size_t>(i)]);
        // The name goes in unpadded and uncut, so it must be exactly nameLength characters long
        // for the header to be true.
        data += l.ListName.toLatin1();
    }
    return framed(data);
}

}  // namespace

TEST_F(RelaysOptosFixture, ConfigurationGoesRelaysFirstAndTheBitWithTheOptos) {
    SetClientPending(client(kvt), reqOptoRelayConfig);
    model.SwitcherDataReady = true;
    ProcessClientInfoRequest(model, io, QByteArray(), kvt, RequestWords(1u << reqOptoRelayConfig, 0, 0, 0, 0));

    ASSERT_EQ(rec.clients.received[kvt].size(), 2u);
    EXPECT_EQ(hex(rec.clients.received[kvt][0]),
              hex(framed(bytes({0xF9, 40}) + pair14(2) + pair14(0) + pair14(2) + pair14(0x3FFF) + pair14(4) +
                         pair14(9) + pair14(0) + pair14(1) + pair14(2) + pair14(3))));
    EXPECT_EQ(hex(rec.clients.received[kvt][1]), hex(framed(bytes({0xF9, 30}) + pair14(1) + pair14(0) + pair14(10) +
                                                            pair14(7) + pair14(0x3FFF) + pair14(0x3FFF))));
    EXPECT_FALSE(IsClientPending(client(kvt), reqOptoRelayConfig));
    // The panel is connected but its bit was not set, so the answer passes it by.
    EXPECT_TRUE(rec.clients.received[panel].empty());

    // No relays: the header alone, 8 bytes.
    sent.clear();
    model.state.RelayCount = 0;
    SetClientPending(client(kvt), reqOptoRelayConfig);
    // The relay half is sent by itself here. One bit stands for both tables, so it must survive
    // this call; clearing it now would lose the mark that the opto table is still owed.
    SendClientRelayOptoConfig(model, io, 40);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 8);
    EXPECT_TRUE(IsClientPending(client(kvt), reqOptoRelayConfig));
}

TEST_F(RelaysOptosFixture, StatesGoToThoseWhoAskedForTheirKind) {
    const int asksOptos = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqRelayStates);
    SetClientPending(client(asksOptos), reqOptoStates);
    // The number picks both the table and the request bit that is looked at: 40 for relays, 30 for
    // optos. Each client has set one bit, so each must end up with one kind.
    SendClientRelayOptoState(model, io, 40);
    SendClientRelayOptoState(model, io, 30);
    SendClientRelayOptoState(model, io, 50);  // no such table
    // After the count (2, 0) come three bytes per relay: 0, 0 with state 1, then 1, 0 with state
    // 2. The low seven bits of a number go first.
    EXPECT_EQ(hex(sentTo(kvt)), hex(framed(bytes({0xF7, 40, 2, 0, 0, 0, 1, 1, 0, 2}))));
    EXPECT_EQ(hex(sentTo(asksOptos)), hex(framed(bytes({0xF7, 30, 1, 0, 0, 0, 1}))));
    EXPECT_FALSE(IsClientPending(client(kvt), reqRelayStates));
    EXPECT_FALSE(IsClientPending(client(asksOptos), reqOptoStates));

    // A count beyond the tables (the set-up's 8196) sends what the tables
    // hold: relays 0 to 8192.
    sent.clear();
    model.state.RelayCount = 8196;
    // Entry 8192 is the last one in the table. Marking it lets the checks below prove that the cut
    // to 8193 entries does not drop it.
    model.state.RelayConfigTable[8192].State = 1;
    model.state.RelayConfigTable[8192].Associated = 77;
    SetClientPending(client(kvt), reqRelayStates);
    SetClientPending(client(kvt), reqOptoRelayConfig);
    SendClientRelayOptoState(model, io, 40);
    SendClientRelayOptoConfig(model, io, 40);
    ASSERT_EQ(sent.size(), 2u);
    const QByteArray& states = sent[0].bytes;
    // Four header bytes, three per relay and two for the framing: 24585 in all.
    ASSERT_EQ(states.size(), 3 * 8193 + 6);
    EXPECT_EQ(hex(states.left(4)), hex(bytes({0xF7, 40}) + pair14(8193)));
    EXPECT_EQ(hex(states.mid(4 + 3 * 8192, 3)), hex(pair14(8192) + bytes({1})));
    const QByteArray& configuration = sent[1].bytes;
    ASSERT_EQ(configuration.size(), 8 * 8193 + 8);
    EXPECT_EQ(hex(configuration.left(6)), hex(bytes({0xF9, 40}) + pair14(8193) + pair14(0)));
    // Records start at byte 6 and take 8 bytes each. Associated is the fourth word, so it sits 6
    // bytes into record 8192.
    EXPECT_EQ(hex(configuration.mid(6 + 8 * 8192 + 6, 2)), hex(pair14(77)));
    EXPECT_FALSE(IsClientPending(client(kvt), reqRelayStates));
    // Cutting the count down to the table is a normal send, not a failed one, so it must leave the
    // error log alone.
    EXPECT_FALSE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Relay/Opto State")));
    EXPECT_FALSE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Relay Config")));
}

TEST_F(RelaysOptosFixture, ATallyReachesRouterControlAutomationAndMultiPanelClients) {
    client(kvt).RestoreMode = true;  // reloading clients get it too
    SendClientRelayOptoTally(model, io, 40, 5);
    const QByteArray tally = framed(bytes({0xF7, 40, 1, 0, 5, 0, 1}));
    ASSERT_EQ(tally.size(), 9);
    // Nobody set a request bit: a tally goes by client type. The soft panel is the one connected
    // client that is missing.
    EXPECT_EQ(rec.clients.receivers(), (std::vector<int>{kvt, automation, multiPanel}));
    EXPECT_EQ(hex(sentTo(automation)), hex(tally));

    sent.clear();
    rec.clients.received.clear();
    model.SwitcherLinkFlags[0] = 0;
    SendClientRelayOptoTally(model, io, 30, 0);
    model.SwitcherLinkFlags[0] = 1;
    // With the link up again, 8193 is one past the last entry, so it is the index that stops this
    // send. The call before used a valid index and was stopped by the link.
    SendClientRelayOptoTally(model, io, 30, 8193);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Relay/Opto Tally")));
}

// The client protocol follows the one relay/opto event: a take's change is
// tallied, an entry of a state report is not (the report went on whole).
TEST_F(RelaysOptosFixture, TheProtocolTalliesATakesChangeAlone) {
    ClientPortProtocol protocol;
    protocol.RelayOptoChanged(model, io, 40, 5, 1, RelayOptoCause::StateReport);
    EXPECT_TRUE(sent.empty());
    // Table, index and state are the same as in the call above, so the cause alone decides whether
    // a tally goes out.
    protocol.RelayOptoChanged(model, io, 40, 5, 1, RelayOptoCause::Take);
    EXPECT_EQ(rec.clients.receivers(), (std::vector<int>{kvt, automation, multiPanel}));
    EXPECT_EQ(hex(sentTo(multiPanel)), hex(framed(bytes({0xF7, 40, 1, 0, 5, 0, 1}))));
}

TEST_F(RelaysOptosFixture, ClientConfigurationAndInitialStatesByFamily) {
    // Sixteen bytes make two records of four words. A word of 1, 1 reads as 1 + 128 = 129, so a
    // decoder that stored the message would change Output from 4, which is checked below.
    const QByteArray config = framed(bytes({0xF9, 40}) + pair14(2) + pair14(0) + QByteArray(16, '\x01'));
    const QByteArray init = framed(bytes({0xE9, 40, 1, 2, 3}));
    DecodeClientRelayOptoConfig(model, io, config, kvt);
    DecodeClientOptoRelayInitState(model, io, init, kvt);
    // The second byte chooses the event text: 40 names relays and 30 optos. Any other value tried
    // here is unknown in a configuration, while 0 in an initial state names both.
    DecodeClientRelayOptoConfig(model, io, framed(bytes({0xF9, 30, 0, 0, 0, 0})), kvt);
    DecodeClientRelayOptoConfig(model, io, framed(bytes({0xF9, 31, 0, 0, 0, 0})), kvt);
    DecodeClientOptoRelayInitState(model, io, framed(bytes({0xE9, 30})), kvt);
    DecodeClientOptoRelayInitState(model, io, framed(bytes({0xE9, 0})), kvt);
    // The comparison stops after the first two messages, so it does not settle what the four short
    // ones put on the switcher line.
    EXPECT_EQ(switcherBytes().left(config.size() + init.size()), config + init);
    EXPECT_EQ(eventTexts(),
              (std::vector<QString>{"Relay Configuration", "Received Relay State initialization", "Opto Configuration",
                                    "Unknown Configuration", "Received Opto State initialization",
                                    "Received Opto/Relay State initialization"}));
    EXPECT_EQ(model.state.RelayConfigTable[0].Output, 4);  // nothing stored

    // Saldin: no relay, the initial state still logged; a configuration
    // only has its length checked.
    useSwitcher(swSaldin);
    rec.switcher.written.clear();
    events.clear();
    DecodeClientOptoRelayInitState(model, io, init, kvt);
    DecodeClientRelayOptoConfig(model, io, framed(bytes({0xF9, 40}) + pair14(2) + pair14(0) + QByteArray(16, '\x01')),
                                kvt);
    EXPECT_TRUE(errorLogEmpty());
    // A count of 2 calls for 16 data bytes and 15 follow. The framing is built around the short
    // data, so the checksum is right and the length is what gets refused.
    DecodeClientRelayOptoConfig(model, io, framed(bytes({0xF9, 40}) + pair14(2) + pair14(0) + QByteArray(15, '\x01')),
                                kvt);
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Relay Config Length Error")));
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Received Relay State initialization"});

    // A damaged message is neither relayed nor logged as an event.
    useSwitcher(swTolvex);
    events.clear();
    DecodeClientRelayOptoConfig(model, io, withBadChecksum(config), kvt);
    DecodeClientOptoRelayInitState(model, io, withBadChecksum(init), kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(errorLogged(QStringLiteral("Opto/Relay Config Message"), QStringLiteral("KVT Check Sum Error")));
    EXPECT_TRUE(errorLogged(QStringLiteral("Opto Relay Init State Command"), QStringLiteral("KVT Check Sum Error")));
}

TEST_F(RelaysOptosFixture, OptoRelaySetsAreRelayedForTolvexAndServedWhole) {
    // One set, number 3: a name of two characters, one opto, then the name and a pair of words for
    // that opto.
    const QByteArray sets =
        framed(bytes({0xDB, 0}) + pair14(1) + pair14(3) + bytes({2, 1}) + "AB" + pair14(4) + pair14(5));
    DecodeClientOptoRelaySets(model, io, sets, kvt);
    // The message is passed on first and the request follows. Though a single set was sent, the
    // request carries 0x3FFF twice and not the set's own count and number.
    EXPECT_EQ(hex(switcherBytes()), hex(sets + BuildTolvexInfoRequest(0, 0x40, 0, 0x3FFF, 0x3FFF)));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"KVT Opto Relay Sets"});
    useSwitcher(swBrenfo);
    rec.switcher.written.clear();
    DecodeClientOptoRelaySets(model, io, sets, kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    // The events were not cleared after the Tolvex half, so a size of 1 means that Brenfo added
    // none.
    EXPECT_EQ(events.size(), 1u);

    auto& table = model.state.OptoRelaySetTable;
    table[0].SetLabel = QStringLiteral("Studio");
    table[0].SetOptos = {1, 2, 3, 4, 0x3FFF};
    table[255].SetLabel = QStringLiteral("Transmitter");
    SetClientPending(client(kvt), reqOptoRelaySets);
    SendClientOptoRelaySets(model, io);
    const QByteArray m = sentTo(kvt);
    // The whole table goes, filled or not. A set takes 8 name bytes plus five pairs of words, 8 +
    // 5 * 4 = 28, so the message has 8 + 256 * 28 + 2 = 7178 bytes.
    ASSERT_EQ(m.size(), 8 + 256 * 28 + 2);
    EXPECT_EQ(hex(m.left(8)), hex(bytes({0xDB, 0}) + pair14(256) + pair14(0) + bytes({8, 5})));
    EXPECT_EQ(m.mid(8, 8), QByteArray("Studio  "));
    // Each opto is followed by a second word, which is 0 here because the test filled in the optos
    // alone. A short name is padded with spaces to 8 and a long one is cut.
    EXPECT_EQ(hex(m.mid(16, 20)), hex(pair14(1) + pair14(0) + pair14(2) + pair14(0) + pair14(3) + pair14(0) +
                                      pair14(4) + pair14(0) + pair14(0x3FFF) + pair14(0)));
    EXPECT_EQ(m.mid(8 + 255 * 28, 8), QByteArray("Transmit"));
    EXPECT_FALSE(IsClientPending(client(kvt), reqOptoRelaySets));
}

// ---- The switcher's display lists ------------------------------------------------------

TEST_F(RelaysOptosFixture, DisplayListsGoInFourPagesAndOnlyTheirOwnBitClears) {
    std::vector<DisplayList>& lists = model.state.SourceDisplayLists;
    // "List " and eleven digits give exactly 16 characters, the length that ListsPage needs. Each
    // list holds its own number as its items, so a page built from the wrong lists would not
    // match.
    for (int k = 0; k < 128; ++k)
        lists[static_cast<size_t>(k)] = DisplayList{16, QStringLiteral("List %1").arg(k, 11, 10, QLatin1Char('0')),
                                                    std::vector<qint16>(16, static_cast<qint16>(k))};
    const int asksDestinations = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqInputDisplayLists);
    SetClientPending(client(asksDestinations), reqOutputDisplayLists);
    model.SwitcherLinkFlags[0] = 0;  // the engine made the link test
    SendClientDisplayLists(model, io, 10);

    ASSERT_EQ(rec.clients.received[kvt].size(), 4u);
    // A client waiting for either kind of list receives these pages, but its own bit for the
    // destination lists stays set because those have not been sent yet.
    EXPECT_EQ(rec.clients.received[asksDestinations].size(), 4u);
    const QByteArray last = rec.clients.received[kvt][3];
    EXPECT_EQ(last.size(), 11 + 32 * 48);
    EXPECT_EQ(hex(last), hex(ListsPage(10, 96, 16, 16, lists)));
    EXPECT_FALSE(IsClientPending(client(kvt), reqInputDisplayLists));
    EXPECT_TRUE(IsClientPending(client(asksDestinations), reqOutputDisplayLists));

    // A list with fewer items than list 0 ends the send at its page.
    sent.clear();
    // List 0 sets the item count for the send, 16 here. List 40 falls in the second page (32 to
    // 63), so the first page is already out when the send stops, and the bit stays because the
    // table is incomplete.
    lists[40].ListItems.resize(3);
    SetClientPending(client(kvt), reqInputDisplayLists);
    SendClientDisplayLists(model, io, 10);
    EXPECT_EQ(sentTo(kvt).size(), 11 + 32 * 48);  // the first page alone
    EXPECT_TRUE(IsClientPending(client(kvt), reqInputDisplayLists));
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Display List")));
}

TEST_F(RelaysOptosFixture, ClientDisplayListsAreRelayedAndAskedBack) {
    // Builds a client's message of n lists with one item and a one-letter name each, three bytes
    // per list. The 8 in the header is eight times the item count, as in ListsPage.
    auto lists = [](int type, int first, int n) {
        QByteArray data = bytes({0xDF, type}) + pair14(n) + pair14(first) + pair14(8) + bytes({1});
        for (int k = 0; k < n; ++k) data += pair14(k) + "x";
        return framed(data);
    };
    const quint32 sources = 1u << reqInputDisplayLists;
    const quint32 destinations = 1u << reqOutputDisplayLists;
    struct Case {
        const char* what;
        QByteArray message;
        bool restoring;
        QByteArray request;
        const char* event;
    };
    // A single list is asked back by count and number (1, 5), and a run that ends with list 127 by
    // 0x3FFF twice. Other runs bring no request, nor does a client that is reloading. Event texts
    // count from one, so list 5 shows as 6.
    const std::vector<Case> cases = {
        {"one list", lists(10, 5, 1), false, BuildTolvexInfoRequest(sources, 0, 0, 1, 5),
         "1 Source Display List Starting with 6"},
        {"one list while reloading", lists(10, 5, 1), true, {}, "1 Source Display List Starting with 6"},
        {"lists to the last", lists(20, 96, 32), false, BuildTolvexInfoRequest(destinations, 0, 0, 0x3FFF, 0x3FFF),
         "32 Destination Display List Starting with 97"},
        {"lists 0 to 31", lists(10, 0, 32), false, {}, "32 Source Display List Starting with 1"},
        {"2 lists from list 5", lists(10, 5, 2), false, {}, "2 Source Display List Starting with 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.switcher.written.clear();
        events.clear();
        client(kvt).RestoreMode = c.restoring;
        DecodeClientDisplayLists(model, io, c.message, kvt);
        // Comparing the joined bytes also fixes the order: the lists must reach the switcher
        // before the request that reads them back.
        EXPECT_EQ(hex(switcherBytes()), hex(c.message + c.request));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, QString::fromLatin1(c.event));
    }

    // Brenfo has no display lists: checked and dropped.
    useSwitcher(swBrenfo);
    rec.switcher.written.clear();
    events.clear();
    DecodeClientDisplayLists(model, io, lists(10, 0, 2), kvt);
    // The two framing bytes are cut off, a stray byte is added and the result is framed again, so
    // the checksum holds and the length is one too long. The error is logged under the text the
    // event would have had.
    DecodeClientDisplayLists(model, io, framed(lists(10, 0, 2).left(lists(10, 0, 2).size() - 2) + bytes({0})), kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(errorLogged(QStringLiteral("2 Source Display List Starting with 1"),
                            QStringLiteral("Tolvex Message Length Error")));
}
