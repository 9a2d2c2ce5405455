// The server's EventLog port: switcher event lines of decoded messages reach
// the activity list and the event log whenever either takes them, and their
// text is not built when neither does.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/state_picture.h"
#include "support/recording_history.h"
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

        const QByteArray map = FrameBuilder(0xF6).u7(0x4A).u14(1).u14(3).u14(1).u7(0).u7(0).u14(9).u14(1024).u14(0).finish();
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
