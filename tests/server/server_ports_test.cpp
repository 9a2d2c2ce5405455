// The server's ports. EventLog: switcher event lines of decoded messages
// reach the activity list and the event log whenever either takes them, and
// their text is not built when neither does. StateEvents: the fan-out of the
// crosspoint changes and its question for the record before them.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/state_picture.h"
#include "support/recording_history.h"
#include "support/recording_ports.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"

TEST(ServerEventLog, DecodedTakesAndMapsAreShownAndLoggedWheneverSomethingTakesTheirLines) {
    struct Case {
        bool list;
        bool log;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.list ? "list" : "no list") + (c.log ? ", log on" : ", log off"));
        TestContext t;
        RecordingHistory history;
        if (c.list) t.ctx.history = &history;
        t.ctx.model.settings.LogFileEnabled = c.log;
        t.ctx.model.state.InputCount = t.ctx.model.state.OutputCount = 16;
        ResizeTolvexTables(t.ctx.model);
        EXPECT_EQ(t.ctx.io.log.TakesEventLines(), c.list || c.log);

        const QByteArray map =
            FrameBuilder(0xF6).u7(0x4A).u14(1).u14(3).u14(1).u7(0).u7(0).u14(9).u14(1024).u14(0).finish();
        t.ctx.model.SwitcherRxBuffer = BuildTolvexTake(6, 2, 4, 0x3FFF) + map;
        DecodeTolvexMessage(t.ctx.model, t.ctx.io, t.ctx.model.SwitcherRxBuffer);
        DecodeTolvexMessage(t.ctx.model, t.ctx.io, t.ctx.model.SwitcherRxBuffer);

        // The state follows in every case.
        EXPECT_EQ(t.ctx.model.state.CrosspointMap[2].Source[0], 6);
        EXPECT_EQ(t.ctx.model.state.CrosspointMap[3].Source[0], 9);
        const std::vector<QString> lines = {QStringLiteral("Take - In:0007-->Out:0003"),
                                            QStringLiteral("1 Crosspoint Map, Starting at Output 0004 (0010)")};
        EXPECT_EQ(history.texts(), c.list ? lines : std::vector<QString>{});
        const QByteArray eventLog = logEntries(readFile(t.path(QStringLiteral("Eventlog.txt"))));
        for (const QString& line : lines) EXPECT_EQ(eventLog.contains(line.toLatin1()), c.log) << line.toStdString();
    }
}

// The state-event fan-out: every crosspoint follower hears of each take and
// one-output map a Tolvex switcher reports, whoever else is connected; the
// record before the change goes out when any follower wants it (the QLT
// port while it has connections, by its own count).
TEST(ServerStateEvents, CrosspointFollowersHearTolvexChangesAndGetTheRecordBeforeWhenAnyoneWantsIt) {
    struct Case {
        const char* what;
        int qltConnections;
        bool followerWants;
        bool before;
    } cases[] = {
        {"nobody wants the record before", 0, false, false},
        {"a QLT console is connected", 1, false, true},
        {"the follower wants it", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext t;
        Model& model = t.ctx.model;
        model.state.InputCount = model.state.OutputCount = 16;
        ResizeTolvexTables(model);
        model.state.CrosspointMap[2].Source[0] = 5;
        model.state.CrosspointMap[2].SumCount = 1;
        model.QLTConnected = c.qltConnections;  // no connection is in use: nothing is written
        QStringList calls;
        RecordingStateEvents follower(calls);
        follower.wantsBefore = c.followerWants;
        t.ctx.ports.events.Subscribe(&follower);
        EXPECT_EQ(t.ctx.io.events.WantsCrosspointBefore(model), c.before);

        const QByteArray map =
            FrameBuilder(0xF6).u7(0x4A).u14(1).u14(3).u14(1).u7(0).u7(0).u14(9).u14(1024).u14(0).finish();
        model.SwitcherRxBuffer = BuildTolvexTake(6, 2, 36, 0x3FFF) + map;
        DecodeTolvexMessage(model, t.ctx.io, model.SwitcherRxBuffer);
        DecodeTolvexMessage(model, t.ctx.io, model.SwitcherRxBuffer);
        t.ctx.ports.events.Unsubscribe(&follower);

        EXPECT_EQ(calls, (c.before ? QStringList{"crosspoint 2: 2", "sums 2", "sums 3", "crosspoint 3: 1"}
                                   : QStringList{"crosspoint 2: 2", "crosspoint 3: 1"}));
        if (!c.before) continue;
        ASSERT_EQ(follower.sumChanges.size(), 2u);
        EXPECT_EQ(follower.sumChanges[0].first.SumCount, 1);  // the take's record before: source 6 not summed yet
        EXPECT_EQ(follower.sumChanges[0].second.SumCount, 2);
        EXPECT_EQ(follower.sumChanges[0].second.Source[1], 6);
        EXPECT_EQ(follower.sumChanges[1].first.SumCount, 0);  // the map's: output 4 was off
        EXPECT_EQ(follower.sumChanges[1].second.Source[0], 9);
    }
}
