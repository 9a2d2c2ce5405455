// What the information-request engine owes its askers: a table that goes to
// many clients while a client's answer has not reached that kind skips the
// client, which gets the kind once, in its place in its own answer; and the
// rest of an answer waits for the switcher's answer to one of its kinds.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "clients/client_alphas.h"
#include "clients/client_clock_ip.h"
#include "clients/info_request.h"
#include "info_request_fixture.h"
#include "model/messages/forward_rules.h"
#include "model/request_masks.h"
#include "model/request_words.h"
#include "model/state_picture.h"
#include "switchers/tolvex/builders.h"

namespace {

// A request of several kinds: router-control ones (status, supplemental
// configuration), tables by pending bit (alphas, inhibits), the map each
// asker gets alone, and mix-minus information, which the switcher answers.
RequestWords OwedRequest() {
    return RequestWords::Of({reqStatus, reqInputAlphas, reqOutputAlphas, reqCrosspointMap, reqSupplementalConfig,
                             reqMixMinusInfo, reqInhibits});
}

struct AnswersOwed : RequestsTogether {
    AnswersOwed() {
        ResizeTolvexTables(model);
        model.state.FrameTable[0].ChannelLast = 1;  // the inhibit rows of the local frame
        mixMinus = FrameBuilder(0xCF).u7(0).u7(1).u7(0).u14(0).finish();
    }
    QByteArray mixMinus;  // the switcher's answer to the mix-minus request
    // After the turn that follows kind `after`, run `what` (at every pass).
    void during(int after, std::function<void()> what) { injections.push_back({after, std::move(what)}); }
    std::vector<std::pair<int, std::function<void()>>> injections;
    // Arms the injections for the turns to come.
    void arm() {
        onTurn = [this] {
            for (auto& [after, what] : injections)
                if (after == lastAnswered) what();
            arm();
        };
    }
    // The switcher answers the mix-minus request during the turn after it,
    // as its decoder does: passed on by its rule, no longer awaited.
    void answerMixMinus() {
        during(reqMixMinusInfo, [this] {
            io.clients.PassOn(mixMinus, fwd::kMixMinusControl);
            ClearRequest(model.requests, reqMixMinusInfo);
        });
    }
    // What a client asking alone receives.
    std::vector<QByteArray> alone() {
        const int slot = addClient(ctKVT, true);
        requestWords(slot, OwedRequest());
        return Units(sentTo(slot));
    }
};

TEST_F(AnswersOwed, ASwitcherTableThatMeetsThePassWaitsForItsPlaceInEachAskersAnswer) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    ASSERT_EQ(std::count(answer.begin(), answer.end(), mixMinus), 1);
    EXPECT_FALSE(errorLogged("KVT Message Error", "Error Sending Inhibit Map"));

    // Several askers in one pass, and clients that did not ask. During the
    // turn after the map the switcher reports its supplemental configuration
    // and an inhibit row, kinds the pass has not reached yet.
    const QByteArray supplemental = FrameBuilder(0xD0).u14(0).u7(1).u7(0).u14(1).u7(0).u7(0).finish();
    const QByteArray inhibitRow = FrameBuilder(0xF8).u7(1).u14(1).u14(0).u14(1).u14(0).finish();
    during(reqCrosspointMap, [&] {
        io.clients.PassOn(supplemental, fwd::kSupplementalConfig);
        io.clients.PassOn(inhibitRow, fwd::kInhibitMap, true);
    });
    arm();
    const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true), addClient(ctKVT, true)};
    const int onlooker = addClient(ctKVT, true);
    const int panel = addClient(ctSoftPanel, true);
    rec.switcher.written.clear();
    rec.pacer.deferring = true;
    for (int a : askers) requestWords(a, OwedRequest());
    rec.pacer.run();

    for (int a : askers) {
        EXPECT_EQ(Units(sentTo(a)), answer) << a;
        EXPECT_EQ(client(a).PendingMask, RequestWords{}) << a;
        EXPECT_EQ(client(a).AnswersOwed, RequestWords{}) << "nothing is owed once the answer is out";
    }
    EXPECT_EQ(toSwitcher(), std::vector<QByteArray>{BuildTolvexInfoRequest(0, 0x800, 0, 0x3FFF, 0)})
        << "the switcher is asked for mix-minus once: its answer reaches every router-control client";
    // The others get what the switcher reported as they always do.
    const std::vector<QByteArray> toOnlooker = Units(sentTo(onlooker));
    EXPECT_NE(std::find(toOnlooker.begin(), toOnlooker.end(), supplemental), toOnlooker.end());
    EXPECT_EQ(std::count(toOnlooker.begin(), toOnlooker.end(), mixMinus), 1);
    const std::vector<QByteArray> toPanel = Units(sentTo(panel));
    EXPECT_NE(std::find(toPanel.begin(), toPanel.end(), inhibitRow), toPanel.end());
}

TEST_F(AnswersOwed, ARouterControlKindOfOnePassWaitsForTheAskersOfTheNext) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    // While a's pass is under way b asks: b waits for the next pass, and a's
    // pass reaches the supplemental configuration (to every router-control
    // client) and mix-minus before b's does.
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    qsizetype bAsked = -1;
    during(reqCrosspointMap, [&] {
        if (bAsked >= 0) return;
        bAsked = sentTo(b).size();
        requestWords(b, OwedRequest());
    });
    arm();
    requestWords(a, OwedRequest());
    ASSERT_GT(bAsked, 0) << "b had a's status before it asked";

    EXPECT_EQ(Units(sentTo(b).mid(bAsked)), answer) << "nothing of a's pass before b's own answer, nothing twice";
    const std::vector<QByteArray> toA = Units(sentTo(a));
    ASSERT_GE(toA.size(), answer.size());
    EXPECT_EQ(std::vector<QByteArray>(toA.begin(), toA.begin() + static_cast<qsizetype>(answer.size())), answer);
}

TEST_F(AnswersOwed, RequestsBeforeTheStatePictureIsWholeAreAnsweredWholeOnceItIs) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    struct Case {
        const char* name;
        bool ready;
        int link;
        bool fromTheStart;  // else the gate closes during the turn after the map
    } cases[] = {
        {"state still arriving", false, 1, true},
        {"link down", false, 0, true},
        {"link down, state complete", true, 0, true},
        {"link lost during the answer", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        const auto closeGate = [&] {
            if (closed) return;
            closed = true;
            model.SwitcherDataReady = c.ready;
            model.SwitcherLinkFlags[0] = c.link;
        };
        injections.clear();
        answerMixMinus();
        if (!c.fromTheStart) during(reqCrosspointMap, closeGate);
        arm();
        model.SwitcherDataReady = true;
        model.SwitcherLinkFlags[0] = 1;
        if (c.fromTheStart) closeGate();
        const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true)};
        const int panel = addClient(ctSoftPanel, true);
        std::map<int, qsizetype> from;  // what each had before it asked
        for (int a : askers) {
            from[a] = sentTo(a).size();
            requestWords(a, OwedRequest());
        }
        requestWords(askers[1], OwedRequest());  // asked again while it waits: answered once
        const auto got = [&](int a) { return Units(sentTo(a).mid(from[a])); };
        ASSERT_TRUE(closed);
        const size_t before = got(askers[0]).size();
        EXPECT_EQ(before, c.fromTheStart ? 0u : 4u) << "the kinds before the map";
        for (int a : askers) {
            EXPECT_NE(client(a).PendingMask, RequestWords{}) << "the request is recorded";
        }

        // Meanwhile the switcher's tables come while its link is up: the
        // askers wait for theirs; the poll timer finds the picture not whole.
        if (c.link == 1) {
            io.clients.PassOn(sources, fwd::AlphaTable(reqInputAlphas));
            EXPECT_EQ(Units(sentTo(panel)), std::vector<QByteArray>{sources});
        }
        ServeRequestsWaitingForState(model, io);
        EXPECT_EQ(got(askers[0]).size(), before);

        model.SwitcherDataReady = true;
        model.SwitcherLinkFlags[0] = 1;
        ServeRequestsWaitingForState(model, io);
        EXPECT_EQ(got(askers[1]), answer);
        EXPECT_EQ(client(askers[1]).PendingMask, RequestWords{});
        // The one answered in part before gets the rest; a router-control
        // kind the other asker's answer sends reaches it too.
        std::vector<QByteArray> first = got(askers[0]);
        if (!c.fromTheStart) first.erase(first.begin() + static_cast<qsizetype>(before));  // the other's status
        EXPECT_EQ(first, answer);
        EXPECT_EQ(client(askers[0]).PendingMask, RequestWords{});
    }
}

// The switcher's mix-minus answer, when it comes after the pass has gone on,
// reaches each router-control asker in its place: the rest of its answer
// waits for it, and so does the asker's next request. A switcher that never
// answers holds them kSwitcherAnswerWaitMs, no longer; its late answer then
// comes after them.
TEST_F(AnswersOwed, TheRestOfAnAnswerWaitsForTheSwitchersMixMinusAnswerInItsPlace) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    const auto place = std::find(answer.begin(), answer.end(), mixMinus);
    ASSERT_NE(place, answer.end());
    ASSERT_NE(place + 1, answer.end()) << "kinds after it";
    std::vector<QByteArray> withoutIt = answer;
    withoutIt.erase(withoutIt.begin() + (place - answer.begin()));
    injections.clear();  // the switcher answers when the test says
    const std::vector<QByteArray> clock = Units(BuildClientClockInfo(model));
    const auto switcherAnswers = [&] {
        io.clients.PassOn(mixMinus, fwd::kMixMinusControl);
        ClearRequest(model.requests, reqMixMinusInfo);
    };
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true)};
        rec.pacer.deferring = true;
        for (int a : askers) requestWords(a, OwedRequest());
        requestWords(askers[0], RequestWords::Of({reqClockInfo}));  // its next request
        rec.pacer.run();                                            // the pass, up to the mix-minus request
        rec.pacer.run();                                            // a look again: still waiting
        for (int a : askers)
            EXPECT_EQ(Units(sentTo(a)), std::vector<QByteArray>(answer.begin(), place)) << "up to its place";
        if (answers)
            switcherAnswers();
        else
            base.clock.advance(kSwitcherAnswerWaitMs);
        while (!rec.pacer.pending.empty()) rec.pacer.run();
        std::vector<QByteArray> expected = answers ? answer : withoutIt;
        EXPECT_EQ(Units(sentTo(askers[1])), expected);
        expected.insert(expected.end(), clock.begin(), clock.end());  // the next request's answer
        EXPECT_EQ(Units(sentTo(askers[0])), expected);
        EXPECT_EQ(client(askers[0]).AnswersOwed, RequestWords{});
        if (!answers) {
            switcherAnswers();  // late
            EXPECT_EQ(Units(sentTo(askers[0])).back(), mixMinus);
        }
    }
}

TEST_F(AnswersOwed, AWaitingRequestGoesWithItsClient) {
    model.SwitcherDataReady = false;
    const int slot = addClient(ctKVT, true);
    requestWords(slot, OwedRequest());
    EXPECT_TRUE(IsAnswerOwed(client(slot), reqInputAlphas));
    // The client goes and a new connection takes its slot: it is owed
    // nothing, and gets nothing of the old request once the picture is whole.
    rec.clients.Disconnect(slot);
    acceptInto(slot, QStringLiteral("10.9.9.9"));
    EXPECT_FALSE(IsAnswerOwed(client(slot), reqInputAlphas));
    model.SwitcherDataReady = true;
    ServeRequestsWaitingForState(model, io);
    EXPECT_TRUE(sentTo(slot).isEmpty());
    EXPECT_TRUE(events.empty());
}

}  // namespace
