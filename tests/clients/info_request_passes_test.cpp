// The information-request engine's passes: requests that come together are
// answered in one pass, each client in the order of the kinds; a client's
// next request and one that comes during a pass wait for the next pass; a
// pass hands the loop turns between kinds and pages; a slot reused or a
// kind that fails mid-pass; and a long queue of requests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "clients/client_alphas.h"
#include "clients/client_clock_ip.h"
#include "clients/client_inventory.h"
#include "clients/client_maps.h"
#include "clients/info_request.h"
#include "info_request_fixture.h"
#include "model/request_masks.h"
#include "model/request_words.h"

namespace {

TEST_F(RequestsTogether, RequestsThatComeTogetherAreAnsweredInOnePassEachInTheKindsOrder) {
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    const int panel = addClient(ctSoftPanel, true);
    const int onlooker = addClient(ctKVT, true);
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqCrosspointMap) | (1u << reqInputAlphas) | (1u << reqStatus)));
    request(b, LongRequest((1u << reqCrosspointMap) | (1u << reqInputAlphas)));
    request(panel, LongRequest((1u << reqCrosspointMap) | (1u << reqStatus)));
    EXPECT_TRUE(answered.empty()) << "the pass starts once the handler has returned";
    EXPECT_EQ(client(b).PendingMask.word(1), 0u) << "and records the requests then";
    rec.pacer.run();

    // Each kind once, in the kinds' order; an event line for each asker.
    EXPECT_EQ(answered, (std::vector<int>{reqStatus, reqInputAlphas, reqCrosspointMap}));
    const std::vector<std::pair<QString, QString>> lines = {
        {at(a), "System Status Request"},     {at(panel), "System Status Request"}, {at(a), "Source Alphas Request"},
        {at(b), "Source Alphas Request"},     {at(a), "Crosspoint Map Request"},    {at(b), "Crosspoint Map Request"},
        {at(panel), "Crosspoint Map Request"}};
    EXPECT_EQ(eventLines(), lines);

    // The status goes once to every router-control client; the panel keeps
    // its bit. The alpha table is one message for both askers, and the map
    // is built once and sent to each asker of it.
    const QByteArray status = BuildClientSwitcherStatus(model);
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const std::vector<QByteArray> maps = Units(sentTo(panel));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(Units(sentTo(a)), (std::vector<QByteArray>{status, sources, maps[0]}));
    EXPECT_EQ(Units(sentTo(b)), (std::vector<QByteArray>{status, sources, maps[0]}));
    EXPECT_EQ(Units(sentTo(onlooker)), std::vector<QByteArray>{status});
    EXPECT_EQ(client(panel).PendingMask.word(1), 1u << reqStatus);
    for (int s : {a, b}) EXPECT_EQ(client(s).PendingMask, RequestWords{}) << s;
}

TEST_F(RequestsTogether, AClientsNextRequestAndARequestDuringAPassWaitForTheNextPass) {
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    const int late = addClient(ctKVT, true);
    const int restoring = addClient(ctKVT, true);
    client(restoring).RestoreMode = true;
    client(restoring).PendingMask.word(1) = 1u << reqOutputAlphas;
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap) | (1u << reqClockInfo)));
    request(a, LongRequest(1u << reqOutputAlphas));
    request(b, LongRequest(1u << reqOutputAlphas));
    ProcessClientRestore(model, io, restoring);
    ProcessClientRestore(model, io, restoring);  // one restore run waits already
    // During the turn after the map, another client asks for kinds on both
    // sides of where the pass stands.
    onTurn = [&] { request(late, LongRequest((1u << reqInputAlphas) | (1u << reqClockInfo))); };
    rec.pacer.deferring = false;
    rec.pacer.run();

    // First pass: a's first request, b and the restoring client. Next pass:
    // a's second request and the late one, which the first pass did not
    // serve the clock to before its alphas.
    EXPECT_EQ(answered, (std::vector<int>{reqInputAlphas, reqOutputAlphas, reqCrosspointMap, reqClockInfo,
                                          reqInputAlphas, reqOutputAlphas, reqClockInfo}));
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const QByteArray destinations = BuildClientAlphaTable(model, io, model.state.DestinationLabels, 20, 0);
    const std::vector<QByteArray> toA = Units(sentTo(a));
    ASSERT_EQ(toA.size(), 5u) << "alphas, map, clock (two messages), alphas";
    EXPECT_EQ(toA[0], sources);
    EXPECT_EQ(toA[4], destinations) << "the second request after the whole first answer";
    EXPECT_EQ(Units(sentTo(b)), std::vector<QByteArray>{destinations});
    EXPECT_EQ(Units(sentTo(restoring)), std::vector<QByteArray>{destinations});
    const std::vector<QByteArray> toLate = Units(sentTo(late));
    EXPECT_EQ(toLate, (std::vector<QByteArray>{sources, toA[2], toA[3]})) << "its alphas first, then the clock";
}

TEST_F(RequestsTogether, SpentSlicesTurnTheLoopBetweenKindsAndPagesAndSendTheSame) {
    RequestWords all;
    for (int code : kOrder) all.set(code);
    // Tables of several pages, and two askers of the tables each gets alone.
    mixMinusAnswered = true;
    model.state.SourceDisplayLists.assign(128, DisplayList{});
    model.state.DestinationDisplayLists.assign(128, DisplayList{});
    std::map<bool, std::vector<QByteArray>> got;
    std::map<bool, std::vector<QString>> lines;
    for (bool spent : {false, true}) {
        answered.clear();
        turns.clear();
        events.clear();
        rec.pacer.sliceSpent = spent;
        rec.pacer.deferring = true;
        const int a = addClient(ctKVT, true);
        const int b = addClient(ctKVT, true);
        requestWords(a, all);
        requestWords(b, RequestWords::Of({reqCrosspointMap, reqInputDisplayLists}));
        rec.pacer.run();
        got[spent] = {sentTo(a), sentTo(b)};
        lines[spent] = eventTexts();
        std::vector<int> kindsAnswered = answered;
        kindsAnswered.erase(std::unique(kindsAnswered.begin(), kindsAnswered.end()), kindsAnswered.end());
        EXPECT_EQ(kindsAnswered, kOrder) << spent;
        if (spent) {
            EXPECT_EQ(turns, answered) << "a turn after every step";
            EXPECT_GT(std::count(answered.begin(), answered.end(), reqInputDisplayLists), 3) << "page by page";
            EXPECT_EQ(std::count(answered.begin(), answered.end(), reqCrosspointMap), 2) << "asker by asker";
        }
    }
    EXPECT_EQ(got[true], got[false]);
    EXPECT_EQ(lines[true], lines[false]) << "one event line for each asker and kind";
}

TEST_F(RequestsTogether, ASlotReusedMidTableGetsNoneOfItsRestAndTheOtherAskerGetsItWhole) {
    model.state.SourceDisplayLists.assign(128, DisplayList{});
    const quint32 lists = 1u << reqInputDisplayLists;
    // The table as a client asking alone gets it, in one step.
    const int alone = addClient(ctKVT, true);
    request(alone, LongRequest(lists));
    const QByteArray whole = sentTo(alone);
    ASSERT_GT(Units(whole).size(), 2u) << "a table of several pages";

    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    rec.pacer.sliceSpent = true;  // one page a step
    rec.pacer.deferring = true;
    request(a, LongRequest(lists));
    request(b, LongRequest(lists));
    // After the first page a's connection goes and a new one, which wants
    // the same table, takes its slot.
    qsizetype toOldA = -1;
    onTurn = [&] {
        toOldA = sentTo(a).size();
        rec.clients.Disconnect(a);
        acceptInto(a, QStringLiteral("10.9.9.9"));
        client(a).PendingMask.word(1) = lists;
    };
    rec.pacer.run();

    ASSERT_GT(toOldA, 0);
    EXPECT_LT(toOldA, whole.size());
    EXPECT_EQ(sentTo(a).size(), toOldA) << "the new connection gets no tail of another's table";
    EXPECT_EQ(client(a).PendingMask.word(1), lists) << "and its own request stays pending";
    EXPECT_EQ(sentTo(b), whole);
    EXPECT_EQ(client(b).PendingMask.word(1), 0u);
}

TEST_F(RequestsTogether, ATakeReportedBetweenTwoKindsReachesTheAskerBeforeTheMapThatHoldsIt) {
    const int slot = addClient(ctKVT, true);
    CrosspointRecord& routing = model.state.CrosspointMap[0];
    routing.SumCount = 0;
    routing.Source[0] = 0;
    // After the alphas the switcher reports input 2 on output 1: the record
    // is stored and its one-output map goes to every client, as the take
    // decoder does it.
    rec.pacer.sliceSpent = true;
    QByteArray takeMap;
    onTurn = [&] {
        model.state.CrosspointMap[0].Source[0] = 1;
        takeMap = BuildClientCrosspointMap(model, io.log, 0, 1);
        io.clients.SendToAllClients(takeMap);
    };
    request(slot, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap)));
    ASSERT_FALSE(takeMap.isEmpty());
    const QByteArray wholeMap = BuildClientCrosspointMap(model, io.log, 0, 1);
    const std::vector<QByteArray> toClient = Units(sentTo(slot));
    ASSERT_EQ(toClient.size(), 2u);
    EXPECT_EQ(toClient[1], wholeMap) << "built as the state stands when it is sent, after the take";
    ASSERT_EQ(sentToAll.size(), 1u);
    EXPECT_EQ(sentToAll[0], takeMap);
}

TEST_F(RequestsTogether, AKindThatFailsEndsTheRunsItWasAnsweredFor) {
    for (InfoRequestKind& k : kinds)
        if (k.code == reqInputAlphas) k.run = [](Model&, Ports&, InfoRequestRun&) { RaiseRuntimeError(kErrSubscript); };
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap)));
    request(b, LongRequest(1u << reqCrosspointMap));
    rec.pacer.run();
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Processing Info Request"));
    EXPECT_EQ(answered, (std::vector<int>{reqCrosspointMap})) << "for b alone";
    EXPECT_TRUE(sentTo(a).isEmpty()) << "nothing more for the run it failed in";
    EXPECT_EQ(sentTo(b), BuildClientCrosspointMap(model, io.log, 0, 1));
    EXPECT_EQ(client(a).PendingMask.word(1), (1u << reqInputAlphas) | (1u << reqCrosspointMap))
        << "its bits stay recorded";
}

// ---- A queue of requests ---------------------------------------------------------

// One client's requests in one go, while another client asks too: each is
// answered in a pass of its own, in the order they came; a kind that a later
// request of the same client asks again is owed to it until then, and
// reaches it once, in that request's answer. The engine looks at the runs
// in its queue a bounded number of times per request, however long the
// queue: what the queue costs grows with its length.
TEST_F(RequestsTogether, AQueueOfRequestsCostsWhatItsLengthDoesAndIsAnsweredInOrder) {
    const QByteArray status = BuildClientSwitcherStatus(model);
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const QByteArray destinations = BuildClientAlphaTable(model, io, model.state.DestinationLabels, 20, 0);
    const std::vector<QByteArray> clock = Units(BuildClientClockInfo(model));  // two messages
    for (int n : {300, 1500}) {
        SCOPED_TRACE(n);
        const int flooder = addClient(ctKVT, true);
        const int other = addClient(ctSoftPanel, true);
        const quint64 looksBefore = InfoRequestQueueLooks(model);
        rec.pacer.deferring = true;
        for (int i = 0; i < n; ++i) {
            // The clock first and the destination names halfway, once each;
            // else the status, the source names, or both, in turn.
            quint32 w1 = i % 3 == 0   ? 1u << reqStatus
                         : i % 3 == 1 ? 1u << reqInputAlphas
                                      : (1u << reqStatus) | (1u << reqInputAlphas);
            if (i == 0) w1 |= 1u << reqClockInfo;
            if (i == n / 2) w1 = 1u << reqOutputAlphas;
            request(flooder, LongRequest(w1));
            if (i == n / 2) request(other, LongRequest(1u << reqOutputAlphas));
        }
        while (!rec.pacer.pending.empty()) rec.pacer.run();
        const quint64 looks = InfoRequestQueueLooks(model) - looksBefore;

        const std::vector<QByteArray> got = Units(sentTo(flooder));
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ((std::vector<QByteArray>(got.begin(), got.begin() + 2)), clock)
            << "the first request's own kind first";
        EXPECT_EQ(got[2], destinations) << "then the one of the request halfway";
        EXPECT_EQ((std::vector<QByteArray>(got.begin() + 3, got.end())), (std::vector<QByteArray>{status, sources}))
            << "the last request's kinds, asked by so many before it, last";
        EXPECT_EQ(Units(sentTo(other)), std::vector<QByteArray>{destinations});
        EXPECT_EQ(client(flooder).AnswersOwed, RequestWords{});
        EXPECT_EQ(client(flooder).PendingMask, RequestWords{});
        EXPECT_LE(looks, 4u * static_cast<quint64>(n)) << "looks at the queue per request";
    }
}

}  // namespace
