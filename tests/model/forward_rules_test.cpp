// Forwarding rules: which clients receive a switcher message unchanged, and
// which pending bits the pass-on clears.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/bytes.h"
#include "model/messages/forward_rules.h"
#include "support/forwarding_population.h"
#include "support/test_support.h"

using namespace forwarding_test;

namespace {

// The rule applied over the server's own client port and event log.
ForwardResult PassOn(TestContext& t, const QByteArray& message, const ForwardRule& rule, bool endsTable = true) {
    // A message counts as the end of its table unless a case says otherwise, because pending bits
    // of a table sent in parts may only be cleared by its last part.
    return PassOnByRule(t.ctx.model, t.ctx.io.clients, t.ctx.io.log, message, rule, endsTable);
}

}  // namespace

// Several rows come in pairs that differ in one input, so that a failure points at the condition:
// version with the state ready and with only the link up, an inhibit map part that ends the map
// and one that does not, a relay rule with and without automation clients.
TEST(ForwardRules, RulesReachTheClientsTheirMessageIsFor) {
    struct Case {
        const char* what;
        ForwardRule rule;
        Gates gates;
        // These bits are set before the message is passed on, and stillSet tells whether each must
        // survive it. In the first row the bit of kKvt is cleared because that client got the
        // version, while the same bit of kKvtNotLoggedIn stays because nothing was sent to it.
        std::vector<Pending> pending;
        // Compared as a whole vector, so the order of the slots counts as well as which ones are
        // there; an empty list means that no single client was sent the message.
        std::vector<int> expected;
        bool endsTable = true;
    } cases[] = {
        // clang-format off
        {"version: router-control clients, restoring ones too", fwd::kVersion, kReadyOnly,
         {{kKvt, reqVersion, false}, {kKvtNotLoggedIn, reqVersion, true}}, {kKvt, kKvtRestoring}},
        {"version waits for a complete state", fwd::kVersion, kLinkOnly, {{kKvt, reqVersion, true}}, {}},
        {"alpha table: every panel and whoever asked", fwd::AlphaTable(reqInputAlphas), kLinkOnly,
         {{kKvt, reqInputAlphas, false}, {kAutomation, reqInputAlphas, false}, {kKvtNotLoggedIn, reqInputAlphas, true},
          {kReleased, reqInputAlphas, true}},
         {kKvt, kPanel, kMultiPanel, kOutputLevel, kConsole, kOutputStatus, kMemoryRecall, kAutomation, kTurret,
          kIntercom}},
        {"alpha table needs the link up", fwd::AlphaTable(reqInputAlphas), kReadyOnly, {}, {}},
        {"salvo names clear no bit", fwd::SalvoAlphaTable(), kLinkOnly, {{kKvt, reqSalvos, true}},
         {kKvt, kPanel, kMultiPanel, kOutputLevel, kConsole, kOutputStatus, kMemoryRecall, kTurret, kIntercom}},
        {"links: either link table asked, own bit cleared, restoring skipped", fwd::Links(reqInputLinks), kLinkOnly,
         {{kKvt, reqOutputLinks, true}, {kAutomation, reqInputLinks, false}, {kKvtRestoring, reqInputLinks, true}},
         {kKvt, kMultiPanel, kOutputLevel, kAutomation}},
        {"inhibit map part that does not end the map keeps the bit", fwd::kInhibitMap, kLinkOnly,
         {{kKvt, reqInhibits, true}},
         {kKvt, kPanel, kMultiPanel, kOutputLevel, kConsole, kOutputStatus, kMemoryRecall, kTurret, kIntercom}, false},
        {"inhibit map part that ends the map clears it", fwd::kInhibitMap, kLinkOnly, {{kKvt, reqInhibits, false}},
         {kKvt, kPanel, kMultiPanel, kOutputLevel, kConsole, kOutputStatus, kMemoryRecall, kTurret, kIntercom}},
        {"memory data goes out whatever the state", fwd::kMemoryData, kNeither, {}, {kKvt, kKvtRestoring, kMemoryRecall}},
        {"gains", fwd::kGain, kReadyOnly, {{kConsole, reqGains, false}},
         {kKvt, kKvtRestoring, kMultiPanel, kOutputLevel, kConsole}},
        {"switcher configuration skips restoring clients", fwd::kSwitcherConfig, kUpAndReady,
         {{kKvtRestoring, reqConfiguration, true}}, {kKvt}},
        {"output channel attributes: asking or restoring router-control clients", fwd::kOutputChannelAttributes,
         kReadyOnly, {{kKvt, reqOutputChannelConfig, false}, {kAutomation, reqOutputChannelConfig, true}},
         {kKvt, kKvtRestoring}},
        {"input channel attributes: asking or restoring clients of any type", fwd::kInputChannelAttributes, kLinkOnly,
         {{kAutomation, reqInputChannelConfig, false}}, {kKvtRestoring, kAutomation}},
        {"relay states skip restoring clients", fwd::RelayOptoState(reqRelayStates), kReadyOnly,
         {{kOutputStatus, reqRelayStates, false}}, {kKvt, kMultiPanel, kOutputStatus}},
        {"a relay tally to automation clients too, their bit kept", fwd::RelayOptoState(reqRelayStates, true),
         kReadyOnly, {{kOutputStatus, reqRelayStates, false}, {kAutomation, reqRelayStates, true}},
         {kKvt, kMultiPanel, kOutputStatus, kAutomation}},
        {"a relay tally waits for the state like the table", fwd::RelayOptoState(reqRelayStates, true), kLinkOnly,
         {{kAutomation, reqRelayStates, true}}, {}},
        {"silence detect configuration", fwd::kSilenceDetectConfig, kUpAndReady,
         {{kAutomation, reqSilenceDetectConfig, false}, {kPanel, reqSilenceDetectConfig, true}},
         {kKvtRestoring, kOutputStatus, kAutomation}},
        // clang-format on
        {"silence detect configuration needs link and state", fwd::kSilenceDetectConfig, kLinkOnly, {}, {}},
        {"channel on/off to turret panels", fwd::kChannelOnOff, kLinkOnly, {}, {kTurret}},
        {"show control to every logged-in client",
         fwd::kShowControl,
         kNeither,
         {},
         {kKvt, kKvtRestoring, kPanel, kMultiPanel, kOutputLevel, kConsole, kOutputStatus, kMemoryRecall, kAutomation,
          kTurret, kIntercom, kUdpServer}},
        {"remote ZOR tables to router-control clients that asked, bit kept",
         fwd::ZORRequested(reqRemoteOutputAssoc),
         kReadyOnly,
         {{kKvt, reqRemoteOutputAssoc, true}, {kAutomation, reqRemoteOutputAssoc, true}},
         {kKvt}},
        {"intercom channels", fwd::kIcomChannel, kReadyOnly, {}, {kKvt, kKvtRestoring, kIntercom}},
        {"relay/opto configuration",
         fwd::kRelayOptoConfig,
         kReadyOnly,
         {},
         {kKvt, kKvtRestoring, kMultiPanel, kUdpServer}},
        {"opto/relay sets: router-control clients that asked",
         fwd::kOptoRelaySets,
         kReadyOnly,
         {{kKvt, reqOptoRelaySets, false}, {kMultiPanel, reqOptoRelaySets, true}},
         {kKvt}},
        {"no forward", kNoForward, kUpAndReady, {{kKvt, reqVersion, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each case, so pending bits, gates and clients changed by one rule
        // cannot affect the next.
        TestContext t;
        addClients(t.ctx.model);
        // The two gates are set separately because rules differ in which they need: alpha tables
        // need the link, the version needs the complete state, memory data needs neither.
        t.ctx.model.SwitcherLinkFlags[0] = c.gates.linkUp ? 1 : 0;
        t.ctx.model.SwitcherDataReady = c.gates.dataReady;
        for (const Pending& p : c.pending)
            SetClientPending(t.ctx.model.ClientTable[static_cast<size_t>(p.slot)], p.code);

        // The same message goes through every rule, so a difference in the result comes from the
        // rule, the gates, the pending bits or endsTable and not from the bytes.
        const ForwardResult r = PassOn(t, framed({0xE5, 0x01}), c.rule, c.endsTable);
        EXPECT_EQ(r.sentTo, c.expected);
        // Expected in every row, even with a closed gate or with kNoForward: it reports that a
        // restoring client was found among the clients, not that one was sent anything.
        EXPECT_TRUE(r.restoringSeen);
        for (const Pending& p : c.pending)
            EXPECT_EQ(IsClientPending(t.ctx.model.ClientTable[static_cast<size_t>(p.slot)], p.code), p.stillSet)
                << "slot " << p.slot << " code " << p.code;
    }
}

TEST(ForwardRules, BroadcastsAndRestoringClientsAreReported) {
    TestContext t;
    addClients(t.ctx.model);
    t.ctx.model.SwitcherDataReady = true;
    ForwardResult r = PassOn(t, framed({0xF6, 0x01}), fwd::kCrosspointMap);
    // A broadcast is reported by its own flag and lists no slots, so an empty sentTo alone does
    // not mean that nobody was reached.
    EXPECT_TRUE(r.broadcast);
    EXPECT_TRUE(r.sentTo.empty());

    t.ctx.model.SwitcherDataReady = false;
    r = PassOn(t, framed({0xF6, 0x01}), fwd::kCrosspointMap);
    EXPECT_FALSE(r.broadcast);
    EXPECT_TRUE(r.restoringSeen);  // noted even while the gate is closed

    t.ctx.model.SwitcherDataReady = true;
    r = PassOn(t, framed({0xE2, 0x01}), fwd::kSwitcherConfig);
    // Skipped and received tell two rules apart for the same restoring client: the switcher
    // configuration leaves it out, the version message goes to it. In both calls exactly one of
    // the two flags is set.
    EXPECT_TRUE(r.restoringSkipped);
    EXPECT_FALSE(r.restoringReceived);
    r = PassOn(t, framed({0xE5, 0x01}), fwd::kVersion);
    EXPECT_TRUE(r.restoringReceived);
    EXPECT_FALSE(r.restoringSkipped);

    // A slot count beyond the table reaches only the slots that exist.
    t.ctx.model.ClientSlotCount = 1000;
    // The result must be the same two slots as with a correct count, which means that the walk is
    // bounded by the size of the table and not by the count of 1000.
    r = PassOn(t, framed({0xE5, 0x01}), fwd::kVersion);
    EXPECT_EQ(r.sentTo, (std::vector<int>{kKvt, kKvtRestoring}));
}

// A frame holding a data byte with bit 7 set goes to nobody under any rule
// that passes messages on, and leaves every pending bit as it was; the first
// such byte of the decoding is noted for the frame reader's line.
TEST(ForwardRules, AFrameWithAByteWithBit7SetGoesToNobody) {
    // 0x92 at index 2, counting the start byte as 0, is the first data byte with bit 7 set. The
    // start byte and the closing FF have that bit too but belong to the frame, so they do not
    // count as spoiled.
    const QByteArray spoiled = bytes({0xE5, 0x01, 0x92, 0x03, 0xC4, 0x16, 0xFF});  // checksum of the raw bytes
    for (const ForwardRule& rule :
         {fwd::kVersion, fwd::kCrosspointMap, fwd::AlphaTable(reqInputAlphas), fwd::kMemoryData, fwd::kShowControl}) {
        // withheldFrame keeps the first find, so with a shared model the checks on it would pass
        // for every later rule without that rule having noted anything.
        TestContext t;
        Model& model = t.ctx.model;
        addClients(model);
        // Both gates are opened so that only the spoiled byte can be what holds the message back.
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherDataReady = true;
        // With a clean frame the version rule would clear the first of these bits and the alpha
        // table rule the second, so both staying set shows that a withheld message does not count
        // as an answer to the client.
        SetClientPending(model.ClientTable[kKvt], reqVersion);
        SetClientPending(model.ClientTable[kKvt], reqInputAlphas);

        const ForwardResult r = PassOn(t, spoiled, rule);
        EXPECT_TRUE(r.withheld);
        EXPECT_TRUE(r.sentTo.empty());
        EXPECT_FALSE(r.broadcast);
        // Restoring clients are still looked for when the frame is withheld, so this flag can be
        // relied on without checking withheld first.
        EXPECT_TRUE(r.restoringSeen);
        EXPECT_TRUE(IsClientPending(model.ClientTable[kKvt], reqVersion));
        EXPECT_TRUE(IsClientPending(model.ClientTable[kKvt], reqInputAlphas));
        EXPECT_EQ(model.withheldFrame.at, 2);
        EXPECT_EQ(model.withheldFrame.value, 0x92);

        // A second frame withheld in the same decoding keeps the first noted.
        EXPECT_FALSE(PassesOnWhole(model, bytes({0xE5, 0x01, 0x02, 0xA0, 0x23, 0xFF})));
        EXPECT_EQ(model.withheldFrame.at, 2);
    }

    // A clean frame notes nothing; a message without a rule is never checked.
    TestContext t;
    addClients(t.ctx.model);
    t.ctx.model.SwitcherDataReady = true;
    EXPECT_FALSE(PassOn(t, framed({0xE5, 0x01}), fwd::kVersion).withheld);
    EXPECT_FALSE(PassOn(t, spoiled, kNoForward).withheld);
    // An index of -1 means that nothing is noted. It covers both calls above: the clean frame had
    // nothing to note, and with kNoForward the spoiled one was not examined.
    EXPECT_EQ(t.ctx.model.withheldFrame.at, -1);
    // Withheld whatever the gate: the frame is as faulty while the state is
    // incomplete.
    t.ctx.model.SwitcherDataReady = false;
    EXPECT_TRUE(PassOn(t, spoiled, fwd::kVersion).withheld);
}

// The pending codes a rule selects by: up to four, in order; a fifth is
// refused rather than left out. A set of one names the kind of the message.
TEST(ForwardRules, RequestCodesHoldUpToFourCodes) {
    const RequestCodes four{reqPanelInputDisplayLists, reqPanelOutputDisplayLists, reqPanelOptoDisplayLists,
                            reqPanelRelayDisplayLists};
    EXPECT_EQ(std::vector<int>(four.begin(), four.end()),
              (std::vector<int>{reqPanelInputDisplayLists, reqPanelOutputDisplayLists, reqPanelOptoDisplayLists,
                                reqPanelRelayDisplayLists}));
    // only() gives a code just when the set holds exactly one. Four codes and none both give
    // kNoRequestCode, so the result cannot tell an empty set from a larger one.
    EXPECT_EQ(four.only(), kNoRequestCode);
    EXPECT_EQ(RequestCodes{reqSalvos}.only(), reqSalvos);
    EXPECT_EQ(RequestCodes{}.only(), kNoRequestCode);
    // The values do not matter here, only that there are five. The failure line is reached only if
    // the constructor accepts them; otherwise it must raise a RuntimeError with the subscript
    // number, and a different exception type would pass this handler and fail the test.
    try {
        const RequestCodes five{1, 2, 3, 4, 5};
        ADD_FAILURE() << "five codes held";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), kErrSubscript);
    }
}
