// Clients that ask for the whole state at once, over the whole server (the
// program's start-up, its switcher link over TCP to the fake Tolvex switcher
// scripted with a whole system, router clients on the client port): each
// asker gets the same answer, message for message, as a client asking
// alone; a take made meanwhile is relayed while the answers are under way
// and reaches each asker in its place against the crosspoint map; a client
// that leaves with its request waiting takes nothing from the others.
// Clients that ask before the state picture is whole (the switcher link
// down, or its state still arriving) get that same answer once it is, and
// no kind of it before (the switcher's LVDS map among them); the switcher's
// mix-minus answer reaches every asker once, in its place in the answer,
// which waits for it; and what the engine asks of the switcher for two
// askers does not depend on whether they asked in one turn or in two.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "end_to_end_fixture.h"
#include "clients/info_request.h"  // kSwitcherAnswerWaitMs
#include "model/messages/client_crosspoint_map.h"
#include "support/fake_tolvex_full_state.h"
#include "switchers/tolvex/builders.h"

namespace {

constexpr int kSystemChannels = 64;
constexpr int kAskers = 4;
constexpr int kTakeInput = 9;
constexpr int kTakeOutput = 5;
constexpr int kWaitMs = 20000;

// Everything the state picture answers, in one request: every code of words
// 1 to 3 but the request for everything and the kinds only the switcher
// answers (CData, mix-minus information, the IP configurations).
// withMixMinus: mix-minus information too, which the switcher answers.
QByteArray RequestForEverything(bool withMixMinus = false) {
    const quint32 word1 = 0x0FFFFFFE;
    quint32 word2 = 0x0FFFFFFF & ~RequestWordFor(2, {reqCData, reqMixMinusInfo, reqIPAddrConfigSlot,
                                                     reqIPServerConfigSlot, reqMACAddressSlot});
    if (withMixMinus) word2 |= RequestWordFor(2, {reqMixMinusInfo});
    const quint32 word3 = 0x3FFF & ~RequestWordFor(3, {reqIPConnectStatusSlot});
    return BuildTolvexInfoRequest(word1, word2, word3, kRequestParameterNone, 0);
}

// A client's messages from byte `from` on, keep-alives left out.
std::vector<QByteArray> MessagesOf(LoggedInClient& c, qsizetype from) {
    c.peer->readAvailable();
    std::vector<QByteArray> out;
    for (const QByteArray& u : c.units(from))
        if (u.size() > 1) out.push_back(u);
    return out;
}

// Whether the client's messages from `from` on end with the device IDs,
// the last kind of the answer.
bool HasWholeAnswer(LoggedInClient& c, qsizetype from) {
    const std::vector<QByteArray> m = MessagesOf(c, from);
    return !m.empty() && static_cast<quint8>(m.back()[0]) == 0xD9;
}

bool IsMap(const QByteArray& m) { return !m.isEmpty() && static_cast<quint8>(m[0]) == 0xF6; }

// The messages of one command byte among messages.
qsizetype CountOf(const std::vector<QByteArray>& messages, quint8 command) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const QByteArray& m) { return static_cast<quint8>(m[0]) == command; });
}

struct ManyAskersEndToEnd : EndToEndServer {
    void script() override { ScriptFullState(switcher, FakeTolvexSystemOf(kSystemChannels)); }

    bool loaded() const {
        const Model& m = ctx.model;
        return m.SwitcherDataReady && m.requests.InfoRequestMask.word(1) == 0 &&
               m.requests.InfoRequestMask.word(2) == 0 && m.state.OutputCount == kSystemChannels;
    }
    static std::vector<QByteArray> Messages(LoggedInClient& c, qsizetype from) { return MessagesOf(c, from); }
    // What a new client asking alone for everything with mix-minus
    // information gets: its messages once it holds the device IDs and the
    // mix-minus answer and nothing more comes.
    std::vector<QByteArray> askAloneWithMixMinus() {
        Client c = loginRouterControl();
        const qsizetype mark = c.mark();
        c.peer->send(RequestForEverything(true));
        EXPECT_TRUE(PumpUntil(
            [&] {
                const std::vector<QByteArray> m = Messages(c, mark);
                return CountOf(m, 0xD9) > 0 && CountOf(m, 0xCF) > 0;
            },
            kWaitMs));
        PumpUntil([] { return false; }, 300);  // nothing more comes
        return Messages(c, mark);
    }
    // Waits until the client holds `count` messages from `from` on, the last
    // equal to `last`.
    static bool WaitForAnswer(LoggedInClient& c, qsizetype from, size_t count, const QByteArray& last) {
        return PumpUntil(
            [&] {
                const std::vector<QByteArray> m = Messages(c, from);
                return m.size() >= count && m[count - 1] == last;
            },
            kWaitMs);
    }
};

TEST_F(ManyAskersEndToEnd, EachAskerGetsTheWholeAnswerInOrderWhileATakeGoesThrough) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, kWaitMs));

    // The answer a client gets when it asks alone.
    Client alone = loginRouterControl();
    const qsizetype aloneMark = alone.mark();
    alone.peer->send(RequestForEverything());
    // The device IDs are the last kind answered.
    ASSERT_TRUE(PumpUntil([&] { return HasWholeAnswer(alone, aloneMark); }, kWaitMs));
    const std::vector<QByteArray> answer = Messages(alone, aloneMark);
    ASSERT_GT(answer.size(), 40u);
    const auto mapAt = std::find_if(answer.begin(), answer.end(), IsMap);
    ASSERT_NE(mapAt, answer.end());
    const size_t mapIndex = static_cast<size_t>(mapAt - answer.begin());
    const QByteArray mapBefore = *mapAt;

    std::vector<Client> askers;
    std::vector<qsizetype> marks;
    for (int i = 0; i < kAskers; ++i) askers.push_back(loginRouterControl());
    Client leaving = loginRouterControl();
    Client taker = loginRouterControl();  // the last slot: decoded after every asker
    for (Client& a : askers) marks.push_back(a.mark());
    const qsizetype takerMark = taker.mark();

    // Everyone at once: the askers, one that leaves at once, and a take the
    // switcher reports back.
    const QByteArray take = BuildTolvexTake(kTakeInput, kTakeOutput, 4, 0x3FFF);
    switcher.expect(take, take);
    for (Client& a : askers) a.peer->send(RequestForEverything());
    leaving.peer->send(RequestForEverything());
    leaving.peer->close();
    taker.peer->send(take);

    // The take's one-output map, as the taker gets it.
    QByteArray takeMap;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const QByteArray& m : Messages(taker, takerMark))
                if (IsMap(m)) takeMap = m;
            return !takeMap.isEmpty();
        },
        kWaitMs));
    const QByteArray mapAfter = BuildClientCrosspointMap(ctx.model, ctx.io.log, 0, kSystemChannels);
    ASSERT_NE(mapAfter, mapBefore);

    bool takeAmidAnswers = false;
    for (size_t i = 0; i < askers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitForAnswer(askers[i], marks[i], answer.size() + 1, answer.back()));
        std::vector<QByteArray> got = Messages(askers[i], marks[i]);
        ASSERT_EQ(got.size(), answer.size() + 1) << "the answer and the take's map, nothing twice";
        const auto takeAt = std::find(got.begin(), got.end(), takeMap);
        ASSERT_NE(takeAt, got.end());
        const size_t takeIndex = static_cast<size_t>(takeAt - got.begin());
        got.erase(takeAt);
        takeAmidAnswers = takeAmidAnswers || takeIndex + 1 < got.size();
        // Message for message the answer alone, but the map: it holds the
        // take when the take's map came first.
        std::vector<QByteArray> expected = answer;
        expected[mapIndex] = takeIndex <= mapIndex ? mapAfter : mapBefore;
        EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(takeAmidAnswers) << "the take waited for the answers";
    EXPECT_FALSE(errorLog().contains("Info Request")) << errorLog().toStdString();
    QString why;
    EXPECT_TRUE(switcher.verify(&why)) << why.toStdString();
}

// Askers of one pass, with mix-minus information among what they ask, the
// switcher holding its answers: it is asked once, and the askers' answers
// stop at the mix-minus place until its answer comes; then each gets it
// there, once, and the rest: message for message what a lone asker gets
// from a switcher that answers as it comes. A switcher that keeps its
// answer past kSwitcherAnswerWaitMs holds them up no longer: they go on
// without it, and it comes after them.
TEST_F(ManyAskersEndToEnd, AskersOfOnePassWaitInItsPlaceForTheOneMixMinusAnswer) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, kWaitMs));
    const std::vector<QByteArray> answer = askAloneWithMixMinus();
    const auto place = std::find_if(answer.begin(), answer.end(),
                                    [](const QByteArray& m) { return static_cast<quint8>(m[0]) == 0xCF; });
    ASSERT_NE(place, answer.end());
    const std::vector<QByteArray> upToIt(answer.begin(), place);
    std::vector<QByteArray> itLast(upToIt);
    itLast.insert(itLast.end(), place + 1, answer.end());
    itLast.push_back(*place);

    for (bool keptPastTheWait : {false, true}) {
        SCOPED_TRACE(keptPastTheWait ? "kept past the wait" : "released");
        switcher.holdAnswers(true);
        const qsizetype asked = switcher.requestedCodes().count(reqMixMinusInfo);
        std::vector<Client> askers;
        std::vector<qsizetype> marks;
        for (int i = 0; i < kAskers; ++i) askers.push_back(loginRouterControl());
        for (Client& c : askers) marks.push_back(c.mark());
        for (Client& c : askers) c.peer->send(RequestForEverything(true));
        for (size_t i = 0; i < askers.size(); ++i)
            ASSERT_TRUE(PumpUntil([&] { return Messages(askers[i], marks[i]).size() >= upToIt.size(); }, kWaitMs));
        PumpUntil([] { return false; }, 300);  // nothing more while the answer is held
        for (size_t i = 0; i < askers.size(); ++i) EXPECT_EQ(Messages(askers[i], marks[i]), upToIt) << i;
        EXPECT_EQ(switcher.requestedCodes().count(reqMixMinusInfo), asked + 1);

        if (keptPastTheWait)
            t.clock.advance(kSwitcherAnswerWaitMs);
        else
            switcher.releaseAnswers();
        for (size_t i = 0; i < askers.size(); ++i)
            ASSERT_TRUE(PumpUntil([&] { return CountOf(Messages(askers[i], marks[i]), 0xD9) > 0; }, kWaitMs));
        if (keptPastTheWait) {
            switcher.releaseAnswers();
            for (size_t i = 0; i < askers.size(); ++i)
                ASSERT_TRUE(PumpUntil([&] { return CountOf(Messages(askers[i], marks[i]), 0xCF) > 0; }, kWaitMs));
        }
        PumpUntil([] { return false; }, 300);  // nothing more comes
        for (size_t i = 0; i < askers.size(); ++i)
            EXPECT_EQ(Messages(askers[i], marks[i]), keptPastTheWait ? itLast : answer) << i;
        switcher.holdAnswers(false);
    }
    EXPECT_FALSE(errorLog().contains("Info Request")) << errorLog().toStdString();
}

// Clients asking alone, one after the other, with mix-minus information
// among what they ask and the switcher answering as it comes: each gets the
// switcher's answer once, in its place among the kinds (after the kinds
// before it, before the automation events), and so the same messages in the
// same order.
TEST_F(ManyAskersEndToEnd, LoneAskersGetTheMixMinusAnswerOnceInItsPlace) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, kWaitMs));
    std::vector<std::vector<QByteArray>> streams;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        streams.push_back(askAloneWithMixMinus());
        const std::vector<QByteArray>& got = streams.back();
        EXPECT_EQ(CountOf(got, 0xCF), 1);
        const auto events =
            std::find_if(got.begin(), got.end(), [](const QByteArray& m) { return static_cast<quint8>(m[0]) == 0xD8; });
        ASSERT_NE(events, got.end());
        ASSERT_NE(events, got.begin());
        EXPECT_EQ(static_cast<quint8>((*(events - 1))[0]), 0xCF)
            << "the mix-minus answer right before the automation events";
        EXPECT_EQ(static_cast<quint8>(got.back()[0]), 0xD9) << "the device IDs last";
    }
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_FALSE(errorLog().contains("Info Request")) << errorLog().toStdString();
}

// What the switcher receives from two askers in one turn or in two: a CData
// request for each, and mix-minus information once while its answer is
// awaited (it goes to every router-control client).
TEST_F(ManyAskersEndToEnd, TwoAskersInOneTurnOrInTwoAskTheSwitcherAlike) {
    ASSERT_TRUE(PumpUntil([&] { return loaded(); }, kWaitMs));
    switcher.holdAnswers(true);  // nothing asked is answered meanwhile
    struct Case {
        const char* name;
        int code;
        quint32 word2;
        int requests;
    } cases[] = {
        {"CData", reqCData, RequestWordFor(2, {reqCData}), 2},
        {"mix-minus", reqMixMinusInfo, RequestWordFor(2, {reqMixMinusInfo}), 1},
    };
    for (const Case& c : cases) {
        for (bool oneTurn : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (oneTurn ? ", one turn" : ", two turns"));
            const QByteArray request = BuildTolvexInfoRequest(0, c.word2, 0, kRequestParameterNone, 0);
            const qsizetype before = switcher.requestedCodes().count(c.code);
            Client a = loginRouterControl();
            Client b = loginRouterControl();
            a.peer->send(request);
            if (!oneTurn) {
                ASSERT_TRUE(switcher.waitFor([&] { return switcher.requestedCodes().count(c.code) > before; }));
            }
            b.peer->send(request);
            ASSERT_TRUE(
                switcher.waitFor([&] { return switcher.requestedCodes().count(c.code) >= before + c.requests; }));
            PumpUntil([] { return false; }, 300);  // nothing more goes
            EXPECT_EQ(switcher.requestedCodes().count(c.code), before + c.requests);
            // A repeat while the first waits is not asked again (mix-minus:
            // it waits behind the first's answer, and asks anew once that
            // has come).
            a.peer->send(request);
            PumpUntil([] { return false; }, 300);
            EXPECT_EQ(switcher.requestedCodes().count(c.code), before + c.requests);
            // What was asked is answered (if the switcher has it) before the next round.
            switcher.releaseAnswers();
            if (c.code == reqMixMinusInfo) {
                ASSERT_TRUE(
                    switcher.waitFor([&] { return switcher.requestedCodes().count(c.code) > before + c.requests; }));
                switcher.releaseAnswers();
            }
            ASSERT_TRUE(
                PumpUntil([&] { return c.code == reqCData || !IsRequestOutstanding(ctx.model.requests, c.code); }));
        }
    }
}

// A switcher whose answers wait: its link is down (no table has come), or
// it is up (a first table came) while the rest of its state has not. It is
// busy with its answer meanwhile and answers no poll either (one that
// answered polls with nothing more of its answer would be asked again).
struct EarlyAskersEndToEnd : EndToEndServer {
    static constexpr int kEarlyChannels = 16;
    void script() override {
        ScriptFullState(switcher, FakeTolvexSystemOf(kEarlyChannels));
        extraSettings[QStringLiteral("Emergency Mode")] = QStringLiteral("No");
        switcher.holdAnswers(true);
        switcher.setAnswerPolls(false);
    }
    bool whole() const {
        const Model& m = ctx.model;
        return m.SwitcherDataReady && m.SwitcherLinkFlags[0] == 1 && m.requests.InfoRequestMask.word(1) == 0 &&
               m.requests.InfoRequestMask.word(2) == 0;
    }
    int askersRecorded() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && HasPendingRequests(c) ? 1 : 0;
        return n;
    }

    // Askers and a client that does not ask log in and the askers ask before
    // the state picture is whole; then the switcher answers. Once the
    // picture is whole each asker gets the answer a client asking then
    // alone gets, message for message; before it, only messages of the
    // switcher that the other client gets too (the kinds the askers asked
    // for wait for their places in the answer).
    void askEarly(bool linkUp) {
        if (linkUp) {
            switcher.send(switcher.tables().at(reqInputAlphas).front());
            ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherLinkFlags[0] == 1; }, kWaitMs));
        }
        ASSERT_FALSE(ctx.model.SwitcherDataReady);
        std::vector<Client> askers;
        for (int i = 0; i < kAskers; ++i) askers.push_back(loginRouterControl());
        Client onlooker = loginRouterControl();
        std::vector<qsizetype> marks;
        for (Client& a : askers) marks.push_back(a.mark());
        const qsizetype onlookerMark = onlooker.mark();
        for (Client& a : askers) a.peer->send(RequestForEverything());
        ASSERT_TRUE(PumpUntil([&] { return askersRecorded() == kAskers; }, kWaitMs));
        PumpUntil([] { return false; }, 1500);  // poll cycles go by: nothing is answered yet
        for (size_t i = 0; i < askers.size(); ++i) EXPECT_TRUE(MessagesOf(askers[i], marks[i]).empty()) << i;

        switcher.holdAnswers(false);
        switcher.setAnswerPolls(true);
        switcher.releaseAnswers();
        for (size_t i = 0; i < askers.size(); ++i)
            ASSERT_TRUE(PumpUntil([&] { return HasWholeAnswer(askers[i], marks[i]); }, kWaitMs)) << i;
        ASSERT_TRUE(PumpUntil([&] { return whole(); }, kWaitMs));
        std::vector<std::vector<QByteArray>> got;
        for (size_t i = 0; i < askers.size(); ++i) got.push_back(MessagesOf(askers[i], marks[i]));
        const std::vector<QByteArray> meanwhile = MessagesOf(onlooker, onlookerMark);

        Client alone = loginRouterControl();
        const qsizetype aloneMark = alone.mark();
        alone.peer->send(RequestForEverything());
        ASSERT_TRUE(PumpUntil([&] { return HasWholeAnswer(alone, aloneMark); }, kWaitMs));
        const std::vector<QByteArray> answer = MessagesOf(alone, aloneMark);
        // The switcher answers every request for everything it is sent. A
        // hold that outlasts the server's next one (request and poll
        // alternate while nothing has come, and a loaded machine logs the
        // clients in slowly) brings a second answer once the picture is
        // whole, and what of it goes to every client reaches the askers too,
        // before their answer or within it.
        const bool askedOnce = switcher.requestedCodes().count(0) == 1;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<QByteArray> besides;  // what it got besides its answer
            if (askedOnce) {
                ASSERT_GE(got[i].size(), answer.size());
                const auto answerAt = got[i].end() - static_cast<qsizetype>(answer.size());
                EXPECT_EQ(std::vector<QByteArray>(answerAt, got[i].end()), answer);
                besides.assign(got[i].begin(), answerAt);
                EXPECT_EQ(besides.size() + answer.size(), got[0].size()) << "the same for every asker";
                // A kind of its answer reaches it once, there.
                for (const QByteArray& m : besides)
                    EXPECT_EQ(CountOf(answer, static_cast<quint8>(m[0])), 0)
                        << "before its answer: " << m.toHex().toStdString();
            } else {
                size_t matched = 0;
                for (const QByteArray& m : got[i]) {
                    if (matched < answer.size() && m == answer[matched])
                        ++matched;
                    else
                        besides.push_back(m);
                }
                EXPECT_EQ(matched, answer.size()) << "its whole answer, in order";
            }
            auto next = meanwhile.begin();
            for (const QByteArray& m : besides) {
                next = std::find(next, meanwhile.end(), m);
                ASSERT_NE(next, meanwhile.end()) << "the other client got it too, in this order";
                ++next;
            }
        }
        EXPECT_FALSE(errorLog().contains("Info Request")) << errorLog().toStdString();
    }
};

TEST_F(EarlyAskersEndToEnd, AskersWhileTheLinkIsDownGetTheWholeAnswerOnceTheStateIsWhole) { askEarly(false); }

TEST_F(EarlyAskersEndToEnd, AskersWhileTheStateIsArrivingGetTheWholeAnswerOnceItIsWhole) { askEarly(true); }

}  // namespace
