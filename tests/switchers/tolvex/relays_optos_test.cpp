// The switcher's relay and opto states and configuration and its opto/relay
// sets: what is stored, what is passed on to whom, the lines written and the
// request bookkeeping.
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/request_words.h"
#include "model/state_picture.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

using namespace label_test;

namespace {

constexpr int kOptos = 30;
constexpr int kRelays = 40;

struct StateEntry {
    int number;
    int state;
};

Frame StateFrame(int kind, const std::vector<StateEntry>& entries) {
    Frame f(0xF7);
    f.u7(kind).u14(static_cast<int>(entries.size()));
    for (const StateEntry& e : entries) f.u14(e.number).u7(e.state);
    return f;
}

struct Config {
    int type, input, output, associated;
};

Frame ConfigFrame(int kind, int first, const std::vector<Config>& records, bool extended = false) {
    Frame f(extended ? 0x82 : 0xF9);
    if (extended) f.u14(300);
    f.u7(kind).u14(static_cast<int>(records.size())).u14(first);
    for (const Config& c : records) f.u14(c.type).u14(c.input).u14(c.output).u14(c.associated);
    return f;
}

struct Set {
    QByteArray label;
    std::vector<std::pair<int, int>> pairs;  // opto, relay
};

Frame SetsFrame(int first, int labelLength, int pairs, const std::vector<Set>& sets) {
    Frame f(0xDB);
    f.u7(0).u14(static_cast<int>(sets.size())).u14(first).u7(labelLength).u7(pairs);
    for (const Set& s : sets) {
        f.text(s.label);
        for (const auto& [opto, relay] : s.pairs) f.u14(opto).u14(relay);
    }
    return f;
}

}  // namespace

struct RelaysOptos : ::testing::Test {
    // Slots added after the label population.
    static constexpr int kAutomation = kSlotCount + 1;
    static constexpr int kOutputStatus = kSlotCount + 2;

    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        StatePicture& s = ctx.model.state;
        s.InputCount = s.OutputCount = 40;
        s.OptoCount = s.RelayCount = 36;
        LoadTolvexRequestWords(ctx.model.requests);
        ctx.model.SwitcherDataReady = true;
        ctx.model.SwitcherLinkFlags[0] = 1;
        AddClients(ctx, {reqRelayStates});
        for (int type : {125, 160}) {
            ClientInfo c;
            c.InUse = c.Admitted = true;
            c.ClientType = type;
            ctx.model.ClientTable.push_back(c);
        }
        ctx.model.ClientSlotCount = kOutputStatus;
    }
    void decode(void (*decoder)(Model&, Ports&, const QByteArray&), const QByteArray& m) {
        decoder(ctx.model, out.io, m);
    }
    RelayOptoRecord& relay(int n) { return ctx.model.state.RelayConfigTable[static_cast<size_t>(n)]; }
    RelayOptoRecord& opto(int n) { return ctx.model.state.OptoConfigTable[static_cast<size_t>(n)]; }
    QStringList relayOptoEvents() const { return out.calls.filter(QStringLiteral("relay/opto")); }
};

// ---- States -----------------------------------------------------------------

TEST_F(RelaysOptos, FewStatesAreTalliedOneByOneAWholeTableOnlySummed) {
    struct Case {
        const char* what;
        int entries;
        bool perEntry;  // per-entry lines, state changes and the automation copy
    } cases[] = {{"31 entries", 31, true}, {"32 entries", 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.calls.clear();
        out.events.clear();
        out.clients.received.clear();
        std::vector<StateEntry> entries;
        for (int n = 0; n < c.entries; ++n) entries.push_back({n, n % 2});
        decode(DecodeTolvexRelayOptoState, StateFrame(kRelays, entries).done());

        for (int n = 0; n < c.entries; ++n) EXPECT_EQ(relay(n).State, n % 2);
        EXPECT_EQ(out.events.size(), c.perEntry ? c.entries + 1 : 1);
        EXPECT_EQ(out.events.last(), QStringLiteral("Relay States %1").arg(c.entries));
        EXPECT_EQ(relayOptoEvents().size(), c.perEntry ? c.entries : 0);
        // Router-control, multi-panel and output-status clients get every
        // report, automation clients only tallies; panels, reloading and
        // unadmitted clients nothing here.
        std::vector<int> expected = {kKvt, kKvtAsking, kMultiPanel};
        if (c.perEntry) expected.push_back(kAutomation);
        expected.push_back(kOutputStatus);
        EXPECT_EQ(out.clients.receivers(), expected);
    }
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqRelayStates));
    EXPECT_TRUE(IsClientPending(Client(ctx, kNotLoggedIn), reqRelayStates));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqRelayStates));
}

// A client owed the kind in its own answer gets nothing here and keeps its
// bit; an automation client gets its tally even when owed the kind or
// reloading the whole state. After a send that failed (a send clears
// LogNextReceive, one that fails sets it) the next send to a client of the
// rule is preceded by a line, and a send that fails is followed by one,
// with the client's address; the sends go in slot order, the automation
// copy among them without lines of its own.
TEST_F(RelaysOptos, TheLinesOfAFailedSendStandAroundTheSendsInSlotOrder) {
    for (int slot = 1; slot <= kOutputStatus; ++slot)
        Client(ctx, slot).PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
    const int owedSlots[] = {kKvtAsking, kAutomation};
    for (int slot : owedSlots) {
        ClientInfo& owed = Client(ctx, slot);
        owed.AnswersOwed = RequestWords::Of({reqRelayStates});
        owed.AnswersOwedConnection = owed.ConnectionSerial;
    }
    Client(ctx, kAutomation).RestoreMode = true;
    out.clients.onSend = [&](const QByteArray&, int slot) {
        ctx.model.LogNextReceive = slot == kKvt || slot == kAutomation;
    };
    decode(DecodeTolvexRelayOptoState, StateFrame(kRelays, {{3, 1}}).done());

    EXPECT_EQ(out.clients.receivers(), (std::vector<int>{kKvt, kMultiPanel, kAutomation, kOutputStatus}));
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqRelayStates));
    QStringList lines;
    for (const RecordingEventLog::Line& l : out.log.ipEvents) lines << l.text + QStringLiteral(" | ") + l.address;
    const QString address = QStringLiteral(" | 10.0.0.%1");
    EXPECT_EQ(lines, (QStringList{"Failed to Send Relay/Opto state" + address.arg(kKvt),
                                  "Atempting to Send Relay/Opto state" + address.arg(kMultiPanel),
                                  "Atempting to Send Relay/Opto state" + address.arg(kOutputStatus)}));
}

TEST_F(RelaysOptos, EachStateIsCheckedStoredWithinItsCountAndLogged) {
    relay(40).State = 1;  // beyond RelayCount: kept as it is
    opto(3).State = 0;
    decode(DecodeTolvexRelayOptoState, StateFrame(kRelays, {{4, 2}, {5, 3}, {40, 0}, {41, 1}, {0, 1}}).done());
    decode(DecodeTolvexRelayOptoState, StateFrame(kOptos, {{3, 2}, {7, 1}}).done());

    EXPECT_EQ(relay(4).State, 2);
    EXPECT_EQ(relay(5).State, 0);  // invalid, taken as 0
    EXPECT_EQ(relay(0).State, 1);
    EXPECT_EQ(opto(3).State, 2);
    EXPECT_EQ(opto(7).State, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Relay States", "Invalid State - (3) #6"));
    // Number 40 equals the output count: processed, not stored (not below
    // RelayCount), its line shows the state held there. 41 is skipped.
    EXPECT_EQ(out.events, (QStringList{"Relay State (0005 -  Momentary)", "Relay State (0006 -  Release)",
                                       "Relay State (0041 -  Latch)", "Relay State (0001 -  Latch)", "Relay States 5",
                                       "Opto State (0004 -  Off)", "Opto State (0008 -  On)", "Opto States 2"}));
    EXPECT_EQ(relayOptoEvents(), (QStringList{"relay/opto 40 4 2", "relay/opto 40 5 0", "relay/opto 40 40 0",
                                              "relay/opto 40 0 1", "relay/opto 30 3 2", "relay/opto 30 7 1"}));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqOptoStates));
}

TEST_F(RelaysOptos, DamagedStatesAreNotStored) {
    ClearRequest(ctx.model.requests, reqRelayStates);
    // Bad checksum: nothing passed on; the relay states asked once, even for optos.
    decode(DecodeTolvexRelayOptoState, StateFrame(kOptos, {{1, 1}}).damaged());
    decode(DecodeTolvexRelayOptoState, StateFrame(kOptos, {{1, 1}}).damaged());
    EXPECT_EQ(out.switcher.written,
              std::vector<QByteArray>{BuildTolvexInfoRequest(1u << reqRelayStates, 0, 0, 0x3FFF, 0)});
    EXPECT_TRUE(out.clients.receivers().empty());
    // Wrong length: already passed on, nothing stored.
    decode(DecodeTolvexRelayOptoState, StateFrame(kOptos, {{1, 1}}).longer(1));
    EXPECT_EQ(opto(1).State, 0);
    EXPECT_FALSE(out.clients.receivers().empty());
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Opto States Length Error"));
    // Another kind.
    decode(DecodeTolvexRelayOptoState, StateFrame(50, {{1, 1}}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error",
                             "Error Receiving Relay/Opto State: Error # 0 - kind 50 is neither opto states (30) nor "
                             "relay states (40)"));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqOptoStates));
    // A number beyond the 8193 records ends the message; what came before stays.
    ctx.model.state.OutputCount = ctx.model.state.RelayCount = 8196;
    decode(DecodeTolvexRelayOptoState, StateFrame(kRelays, {{2, 1}, {8195, 1}, {3, 1}}).done());
    EXPECT_EQ(relay(2).State, 1);
    EXPECT_EQ(relay(3).State, 0);
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Relay/Opto State: Error # 9"));
}

TEST_F(RelaysOptos, AReloadingClientGetsTheStatesReplayedOnceTheLastOutputArrives) {
    decode(DecodeTolvexRelayOptoState, StateFrame(kRelays, {{10, 1}}).done());
    EXPECT_FALSE(IsClientPending(Client(ctx, kRestoring), reqRelayStates));
    EXPECT_EQ(out.calls.filter(QStringLiteral("lamp")).size(), 1);
    // The highest number reaches OutputCount - 1 (also for optos).
    decode(DecodeTolvexRelayOptoState, StateFrame(kOptos, {{39, 1}}).done());
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqOptoStates));
    EXPECT_FALSE(IsClientPending(Client(ctx, kRestoring), reqRelayStates));
}

// ---- Configuration -------------------------------------------------------------

TEST_F(RelaysOptos, ConfigurationIsValidatedAndStoredWithoutTouchingStates) {
    relay(4).State = 1;
    relay(4).Associated = 3;
    SetClientPending(Client(ctx, kKvt), reqOptoRelayConfig);
    const QByteArray relays = ConfigFrame(kRelays, 4, {{2, 0x3FFF, 7, 9}, {9, 8197, 8200, 0x3FFF}}).done();
    ClearRequest(ctx.model.requests, reqOptoRelayConfig);  // the switcher's own change
    decode(DecodeTolvexRelayOptoConfig, relays);

    EXPECT_EQ(relay(4).RelayOptoType, 2);
    EXPECT_EQ(relay(4).Input, 0x3FFF);
    EXPECT_EQ(relay(4).Output, 7);
    EXPECT_EQ(relay(4).Associated, 9);
    EXPECT_EQ(relay(4).State, 1);
    EXPECT_EQ(relay(5).RelayOptoType, 9);  // reported, kept
    EXPECT_EQ(relay(5).Input, 0x3FFF);
    EXPECT_EQ(relay(5).Output, 0x3FFF);
    EXPECT_TRUE(HasErrorLine(out.log, "Relay Configuration", "Invalid relay type - Relay 6(9)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Relay Configuration", "Invalid input - # 6(8197)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Relay Configuration", "Invalid output - # 6(8200)"));
    EXPECT_EQ(out.events, (QStringList{"Relay Config - Relay 0005 -> Opto 0010", "Relay Configuration 2"}));
    // Router-control, UDP-server and multi-panel clients, reloading ones too.
    EXPECT_EQ(out.clients.receivers(), (std::vector<int>{kKvt, kKvtAsking, kMultiPanel, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvt), reqOptoRelayConfig));

    // Asked for: no association line.
    out.events.clear();
    relay(4).Associated = 3;
    MarkRequestOutstanding(ctx.model.requests, reqOptoRelayConfig);
    decode(DecodeTolvexRelayOptoConfig, relays);
    EXPECT_EQ(out.events, QStringList{"Relay Configuration 2"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqOptoRelayConfig));

    // An opto type of 40 is reported and kept.
    decode(DecodeTolvexRelayOptoConfig, ConfigFrame(kOptos, 0, {{40, 1, 2, 3}}).done());
    EXPECT_EQ(opto(0).RelayOptoType, 40);
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Configuration", "Invalid opto type - Opto 1(40)"));
}

TEST_F(RelaysOptos, TheExtendedFormDecodesLikeThePlainOne) {
    ctx.model.settings.DemoMode = true;
    const QByteArray extended = ConfigFrame(kOptos, 2, {{10, 4, 5, 6}}, true).done();
    DecodeTolvexExtendedMessage(ctx.model, out.io, extended);
    EXPECT_EQ(opto(2).RelayOptoType, 10);
    EXPECT_EQ(opto(2).Associated, 6);
    EXPECT_EQ(out.clients.received[kKvt], std::vector<QByteArray>{extended});
    EXPECT_EQ(out.events, QStringList{"Opto Configuration 1"});
}

TEST_F(RelaysOptos, DamagedConfigurationIsNotStored) {
    decode(DecodeTolvexRelayOptoConfig, ConfigFrame(kRelays, 0, {{1, 1, 1, 1}}).longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Relay Config Length Error"));
    decode(DecodeTolvexRelayOptoConfig, ConfigFrame(kRelays, 8192, {{1, 1, 1, 1}, {2, 2, 2, 2}}).done());
    EXPECT_EQ(ctx.model.state.RelayConfigTable[8192].RelayOptoType, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Relay Configuration"));
    EXPECT_EQ(relay(0).RelayOptoType, 0);
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqOptoRelayConfig));
    // Another kind: passed on, nothing else.
    const int linesBefore = ErrorLines(out.log).size();
    decode(DecodeTolvexRelayOptoConfig, ConfigFrame(50, 0, {{1, 1, 1, 1}}).done());
    EXPECT_EQ(ErrorLines(out.log).size(), linesBefore);
}

// ---- Opto/relay sets -------------------------------------------------------------

TEST_F(RelaysOptos, SetsAreStoredUpToTheLastOfTheTable) {
    SetClientPending(Client(ctx, kKvtAsking), reqOptoRelaySets);
    std::vector<Set> sets;
    for (int k = 0; k < 10; ++k)
        sets.push_back({QByteArray("Set ") + QByteArray::number(k) + "   ", {{k, 100 + k}, {0x3FFF, 0x3FFF}}});
    decode(DecodeTolvexOptoRelaySets, SetsFrame(250, 8, 2, sets).done());

    const auto& table = ctx.model.state.OptoRelaySetTable;
    EXPECT_EQ(table[250].SetLabel, QStringLiteral("Set 0   "));
    EXPECT_EQ(table[255].SetOptos[0], 5);
    EXPECT_EQ(table[255].SetRelays[0], 105);
    EXPECT_EQ(table[255].SetOptos[1], 0x3FFF);
    EXPECT_EQ(out.events, QStringList{"6 Opto Relay Sets"});
    // Passed on only to router-control clients that asked.
    EXPECT_EQ(out.clients.receivers(), std::vector<int>{kKvtAsking});
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqOptoRelaySets));
}

TEST_F(RelaysOptos, SetLabelsAndNumbersAreCheckedAndTheLengthComesLast) {
    const Set bad{QByteArray("A\x1F") + QByteArray(1, '\x7F') + "     ",
                  {{9000, 3}, {1, 8197}, {0, 0}, {0, 0}, {0, 0}}};
    ctx.model.state.OptoRelaySetTable[1].SetLabel = QStringLiteral("old");
    // Three sets of 8 characters and 5 pairs: 10 + 3 x 28 bytes; one more is refused.
    const Frame three = SetsFrame(0, 8, 5, {bad, bad, bad});
    EXPECT_EQ(three.done().size(), 94);
    decode(DecodeTolvexOptoRelaySets, three.longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Relay Sets", "Message Length Error"));
    EXPECT_EQ(ctx.model.state.OptoRelaySetTable[1].SetLabel, QStringLiteral("old"));

    decode(DecodeTolvexOptoRelaySets, SetsFrame(1, 8, 5, {bad}).done());
    const OptoRelaySetRecord& set = ctx.model.state.OptoRelaySetTable[1];
    EXPECT_EQ(set.SetLabel, QStringLiteral("A..     "));
    EXPECT_EQ(set.SetOptos[0], 9000);  // reported, kept
    EXPECT_EQ(set.SetRelays[1], 8197);
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Relay Sets", "Invalid Character in label - Chr(31) Label #2"));
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Relay Sets", "Invalid Character in label - Chr(127) Label #2"));
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Relay Sets", "Invalid opto - Set 2 (9000)"));
    EXPECT_TRUE(HasErrorLine(out.log, "Opto Relay Sets", "Invalid relay - Set 2 (8197)"));

    // More than five pairs, or a message shorter than it says.
    decode(DecodeTolvexOptoRelaySets,
           SetsFrame(3, 0, 6, {{"", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}}}).done());
    decode(DecodeTolvexOptoRelaySets, Frame(0xDB).u7(0).u14(200).u14(0).u7(8).u7(5).done());
    EXPECT_EQ(ErrorLines(out.log).filter(QStringLiteral("Error Receiving Opto Relay Sets")).size(), 2);
    EXPECT_EQ(ctx.model.state.OptoRelaySetTable[3].SetOptos[0], 0);
}
