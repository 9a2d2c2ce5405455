// What a re-read changed in the picture clients were served: the outputs
// whose crosspoints changed, and whether any other table did; pictures that
// read alike are equal however their storage is laid out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/picture_changes.h"
#include "model/state_picture.h"

namespace {

// A picture of n channels with every table sized, some records written.
StatePicture Picture(int n) {
    // ResizeTolvexTables runs only after the two counts are set. SourceLabels is sized separately,
    // because the loop below writes one label per channel and would otherwise index past its end.
    Model m;
    m.state.InputCount = m.state.OutputCount = static_cast<qint16>(n);
    ResizeTolvexTables(m);
    m.state.SourceLabels.resize(static_cast<size_t>(n));
    for (int o = 0; o < n; ++o) {
        // The pattern matters to the cases below. With n = 8, output 3 reads (3 * 3 + 1) % 8 = 2,
        // which is the very value the case "written with the value it had" stores. Outputs 0 and 1
        // read 1 and 4, so writing 5 and 7 there is a real change.
        m.state.CrosspointMap[static_cast<size_t>(o)].Source[0] = static_cast<qint16>((o * 3 + 1) % n);
        m.state.CrosspointMap[static_cast<size_t>(o)].SumCount = 1;
        m.state.SourceLabels[static_cast<size_t>(o)] = QStringLiteral("Src %1").arg(o);
    }
    // One inhibit at input 1 gives the free-inputs case a written row to lengthen. The inhibits
    // stay the same and only the stored length differs.
    m.state.InhibitMaps.SetRow(2, QByteArray("0100"));
    return m.state;
}

}  // namespace

TEST(PictureChanges, TheOutputsThatChangedAndWhetherAnyOtherTableDid) {
    struct Case {
        const char* name;
        std::function<void(StatePicture&)> change;
        std::vector<int> outputs;
        bool otherTables;
    };
    // Each change runs on a fresh eight-channel picture. Crosspoint changes are expected by output
    // number in ascending order, and a change elsewhere only raises the flag, as the gain at
    // output 2 shows by adding no 2 to the outputs.
    const std::vector<Case> cases = {
        {"nothing", [](StatePicture&) {}, {}, false},
        {"two crosspoints",
         [](StatePicture& p) {
             p.CrosspointMap[1].Source[0] = 7;
             p.CrosspointMap[6].SumCount = 0;
         },
         {1, 6},
         false},
        {"a crosspoint written with the value it had",
         [](StatePicture& p) { p.CrosspointMap[3].Source[0] = 2; },
         {},
         false},
        {"a name", [](StatePicture& p) { p.SourceLabels[4] = QStringLiteral("Other"); }, {}, true},
        {"an inhibit", [](StatePicture& p) { p.InhibitMaps.SetInhibited(5, 1, true); }, {}, true},
        {"an inhibit row that holds more free inputs is the same row",
         [](StatePicture& p) { p.InhibitMaps.SetRow(2, QByteArray("01000000000000000000")); },
         {},
         false},
        {"a record of a table never written before",
         [](StatePicture& p) { p.DeviceIdTable[8000].Present = 1; },
         {},
         true},
        {"a crosspoint and a gain",
         [](StatePicture& p) {
             p.CrosspointMap[0].Source[0] = 5;
             p.OutputGainTable[2].FirstStageGain = 1024;
         },
         {0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatePicture now = Picture(8);
        PictureBefore before;
        EXPECT_FALSE(before.held());
        before.take(now);
        ASSERT_TRUE(before.held());
        c.change(now);
        // The copy is made after the change and before changesTo, so the comparison further down
        // shows that working out the changes left the current picture intact, crosspoints
        // included.
        const StatePicture copy = now;
        const PictureChanges changes = before.changesTo(now);
        EXPECT_EQ(changes.outputs, c.outputs);
        EXPECT_EQ(changes.otherTables, c.otherTables);
        EXPECT_EQ(changes.any(), c.otherTables || !c.outputs.empty());
        EXPECT_TRUE(now == copy) << "the picture is left as it was";
        EXPECT_EQ(now.CrosspointMap.size(), 8u);
    }
}

TEST(PictureChanges, APictureDroppedOrNeverTakenChangesNothing) {
    StatePicture now = Picture(4);
    PictureBefore before;
    EXPECT_FALSE(before.changesTo(now).any());
    before.take(now);
    before.drop();
    // Output 0 held (0 * 3 + 1) % 4 = 1, so 3 is a real change that would be reported if the
    // dropped picture were still being compared.
    now.CrosspointMap[0].Source[0] = 3;
    EXPECT_FALSE(before.held());
    EXPECT_FALSE(before.changesTo(now).any());
}
