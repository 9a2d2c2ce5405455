// The inhibit map held as bits: rows read back as they were written (in the
// text form and crosspoint by crosspoint), rows keep their own lengths, and
// the runs a row is sent as match the row whatever its length and contents.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>
#include <vector>

#include "base/runtime_error.h"
#include "model/inhibit_map.h"

namespace {

// Runs of the row's first `inputs` characters ('1' inhibited), each at most
// maxRun long: the plain reading of the protocol's rule.
std::vector<InhibitRun> ReferenceRuns(const QByteArray& row, int inputs, int maxRun) {
    std::vector<InhibitRun> runs;
    for (int i = 0; i < inputs; ++i) {
        const bool v = i < row.size() && row[i] == '1';
        if (!runs.empty() && runs.back().inhibited == v && runs.back().length < maxRun)
            ++runs.back().length;
        else
            runs.push_back({1, v});
    }
    return runs;
}

bool SameRuns(const std::vector<InhibitRun>& a, const std::vector<InhibitRun>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].length != b[i].length || a[i].inhibited != b[i].inhibited) return false;
    return true;
}

}  // namespace

TEST(InhibitMap, RowsReadBackAsWrittenWithTheirOwnLengths) {
    InhibitMap map;
    map.Resize(4);
    map.SetRow(0, "00110000");
    map.SetRow(1, QByteArray(130, '1'));
    map.SetRowRuns(2, {{63, false}, {2, true}, {1, false}});
    // Row 3 never written: empty, every input free.
    EXPECT_EQ(map.Row(0), "00110000");
    EXPECT_EQ(map.Row(1), QByteArray(130, '1'));
    EXPECT_EQ(map.Row(2), QByteArray(63, '0') + "110");
    EXPECT_EQ(map.RowLength(3), 0);

    EXPECT_TRUE(map.IsInhibited(0, 2));
    EXPECT_FALSE(map.IsInhibited(0, 1));
    EXPECT_TRUE(map.IsInhibited(2, 64));    // across a word boundary
    EXPECT_FALSE(map.IsInhibited(1, 130));  // beyond the row
    EXPECT_FALSE(map.IsInhibited(4, 0));    // beyond the map
    EXPECT_FALSE(map.IsInhibited(-1, 0));

    // One crosspoint: a short row grows with free inputs.
    map.SetInhibited(3, 9, true);
    EXPECT_EQ(map.Row(3), "0000000001");
    map.SetInhibited(0, 2, false);
    EXPECT_EQ(map.Row(0), "00010000");

    // Rows beyond the map are a subscript fault, not memory of another row.
    for (int output : {-1, 4}) {
        try {
            map.Row(output);
            ADD_FAILURE() << "row " << output << " read";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), kErrSubscript);
        }
    }
}

TEST(InhibitMap, ResizeAndLimitKeepWhatFits) {
    InhibitMap map;
    map.Resize(3);
    map.SetRow(0, QByteArray(100, '1'));
    map.SetRow(2, "101");
    map.LimitRows(70);
    EXPECT_EQ(map.Row(0), QByteArray(70, '1'));
    EXPECT_EQ(map.Row(2), "101");
    // A cut row that grows again reads free past the cut.
    map.SetInhibited(0, 99, true);
    EXPECT_EQ(map.Row(0), QByteArray(70, '1') + QByteArray(29, '0') + "1");

    map.Resize(1);
    EXPECT_EQ(map.OutputCount(), 1);
    map.Resize(5);
    EXPECT_EQ(map.Row(0).size(), 100);
    EXPECT_TRUE(map.Row(4).isEmpty());

    // Every row free: each row then changes alone, and grows and shrinks
    // like any other.
    map.FreeAllRows(70);
    for (int output = 0; output < 5; ++output) EXPECT_EQ(map.Row(output), QByteArray(70, '0')) << output;
    map.SetInhibited(1, 69, true);
    map.SetInhibited(3, 80, true);
    map.LimitRows(75);
    EXPECT_EQ(map.Row(1), QByteArray(69, '0') + "1");
    EXPECT_EQ(map.Row(3), QByteArray(75, '0'));
    EXPECT_EQ(map.Row(2), QByteArray(70, '0'));
    map.Resize(6);
    EXPECT_TRUE(map.Row(5).isEmpty()) << "a row added later is empty";
}

// A large map with a few rows written, cut and copied: the rows never
// written stay empty and a copy shares nothing with its source.
TEST(InhibitMap, LimitsAndCopiesAMapOfManyRowsWithFewWritten) {
    InhibitMap map;
    map.Resize(8196);
    map.SetRow(5, "0111");
    map.SetRow(8000, "1101");
    map.LimitRows(3);
    InhibitMap copy = map;
    copy.SetInhibited(5, 0, true);
    copy.SetRow(100, "1");
    EXPECT_EQ(map.Row(5), "011");
    EXPECT_EQ(map.Row(8000), "110");
    EXPECT_EQ(map.RowLength(100), 0);
    EXPECT_EQ(copy.Row(5), "111");
    EXPECT_EQ(copy.Row(8000), "110");
    map = copy;
    EXPECT_EQ(map.Row(100), "1");
    EXPECT_EQ(map.RowLength(4000), 0);
}

TEST(InhibitMap, RunsCoverTheInputsAndSplitWhatARunCannotHold) {
    struct Case {
        const char* what;
        QByteArray row;
        int inputs;
        int maxRun;
        std::vector<InhibitRun> runs;
    };
    const std::vector<Case> cases = {
        {"eight inputs", "00110000", 8, 8191, {{2, false}, {2, true}, {4, false}}},
        {"a short row is free to the input count", "1", 5, 8191, {{1, true}, {4, false}}},
        {"a long row stops at the input count", "0011", 3, 8191, {{2, false}, {1, true}}},
        {"no inputs", "11", 0, 8191, {}},
        {"a free row longer than a run", QByteArray(10, '0'), 8196, 8191, {{8191, false}, {5, false}}},
        {"an inhibited stretch longer than a run", QByteArray(8196, '1'), 8196, 8191, {{8191, true}, {5, true}}},
        {"stretches across words",
         QByteArray(60, '0') + QByteArray(70, '1') + "0",
         131,
         8191,
         {{60, false}, {70, true}, {1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InhibitMap map;
        map.Resize(1);
        map.SetRow(0, c.row);
        EXPECT_TRUE(SameRuns(map.Runs(0, c.inputs, c.maxRun), c.runs));
    }
}

// Rows of every length near the word size, with long and short stretches:
// the runs always equal the plain reading, and laid end to end they give
// the row back.
TEST(InhibitMap, RunsMatchThePlainReadingOfAnyRow) {
    std::mt19937 random(17);
    InhibitMap map;
    map.Resize(1);
    for (int trial = 0; trial < 400; ++trial) {
        const int length = static_cast<int>(random() % 300);
        QByteArray row;
        while (row.size() < length) {
            const int stretch = 1 + static_cast<int>(random() % (trial % 2 == 0 ? 3 : 90));
            row.append(QByteArray(stretch, random() % 2 ? '1' : '0'));
        }
        row.truncate(length);
        const int inputs = static_cast<int>(random() % 320);
        const int maxRun = 1 + static_cast<int>(random() % 100);
        map.SetRow(0, row);
        const std::vector<InhibitRun> runs = map.Runs(0, inputs, maxRun);
        ASSERT_TRUE(SameRuns(runs, ReferenceRuns(row, inputs, maxRun))) << row.constData() << " " << inputs;

        InhibitMap back;
        back.Resize(1);
        back.SetRowRuns(0, runs);
        QByteArray expected = row.left(inputs);
        expected.append(QByteArray(inputs - expected.size(), '0'));
        ASSERT_EQ(back.Row(0), expected);
    }
}
