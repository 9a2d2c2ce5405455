#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/lazy_table.h"

namespace {

struct Rec {
    int number = 0;
    std::string text;
    bool operator==(const Rec&) const = default;
};

Rec RecOf(int n) { return Rec{n, "r" + std::to_string(n)}; }

// Every record, read through a const table (which never makes storage).
template <class Table>
std::vector<Rec> ReadAll(const Table& t) {
    std::vector<Rec> out;
    for (size_t i = 0; i < t.size(); ++i) out.push_back(t[i]);
    return out;
}

// Runs the same random operations on a LazyTable and a std::vector and
// expects them to read the same after every step: sizes that cross block
// boundaries, shrinking and growing again, assign, forEach over tables with
// blank and empty records, writes, copies and moves.
template <size_t Block>
void RunAgainstVector(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    LazyTable<Rec, Block> lazy;
    std::vector<Rec> plain;
    LazyTable<Rec, Block> kept;  // a copy taken and brought back by assignment
    std::vector<Rec> keptPlain;
    for (int step = 0; step < 400; ++step) {
        const int op = pick(8);
        const size_t n = static_cast<size_t>(pick(5 * static_cast<int>(Block) + 3));
        if (op == 0) {
            lazy.resize(n);
            plain.resize(n);
        } else if (op == 1) {
            const Rec v = RecOf(pick(1000));
            lazy.assign(n, v);
            plain.assign(n, v);
        } else if (op == 2) {
            const int add = pick(50);
            auto change = [add](Rec& r) {
                r.number += add;
                r.text += "+";
            };
            lazy.forEach(change);
            for (Rec& r : plain) change(r);
        } else if (op == 3 && !plain.empty()) {
            const size_t i = static_cast<size_t>(pick(static_cast<int>(plain.size())));
            lazy[i] = RecOf(step);
            plain[i] = RecOf(step);
        } else if (op == 4 && !plain.empty()) {
            const size_t i = static_cast<size_t>(pick(static_cast<int>(plain.size())));
            lazy.at(i).number = step;  // a write to one field keeps the rest of the record
            plain.at(i).number = step;
        } else if (op == 5) {
            LazyTable<Rec, Block> copy(lazy);
            lazy = std::move(copy);
        } else if (op == 6 && pick(4) == 0) {
            for (Rec& r : lazy) r.text += "i";
            for (Rec& r : plain) r.text += "i";
        } else if (op == 7 && pick(2) == 0) {
            kept = lazy;
            keptPlain = plain;
        } else if (op == 7) {
            lazy = kept;
            plain = keptPlain;
        }
        ASSERT_EQ(lazy.size(), plain.size()) << "seed " << seed << " step " << step;
        ASSERT_EQ(ReadAll(lazy), plain) << "seed " << seed << " step " << step << " op " << op;
        ASSERT_LE(lazy.recordsHeld(), (plain.size() + Block - 1) / Block * Block);
    }
}

}  // namespace

TEST(LazyTable, ReadsAsAVectorUnderRandomOperations) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RunAgainstVector<4>(seed);
        RunAgainstVector<64>(seed);
        if (HasFatalFailure()) return;
    }
}

TEST(LazyTable, MakesStorageOnlyForWrittenBlocks) {
    LazyTable<Rec, 8> t(1000, RecOf(7));
    const auto& reader = t;
    EXPECT_EQ(reader[999], RecOf(7));
    for (const Rec& r : reader) EXPECT_EQ(r.number, 7);
    EXPECT_EQ(t.recordsHeld(), 0u) << "reading makes nothing";

    t[500].number = 1;
    EXPECT_EQ(t.recordsHeld(), 8u);
    EXPECT_EQ(t[503], RecOf(7)) << "a new block starts with the table's value";
    t.forEach([](Rec& r) { r.number *= 2; });
    EXPECT_EQ(t.recordsHeld(), 8u) << "forEach changes the untouched records without making them";
    EXPECT_EQ(reader[0].number, 14);
    EXPECT_EQ(reader[500].number, 2);

    t.resize(10);
    EXPECT_EQ(t.recordsHeld(), 0u) << "blocks past the new size are given back";
    t.resize(20);
    EXPECT_EQ(reader[9].number, 14);
    EXPECT_EQ(reader[10], Rec{}) << "grown records are empty";
}

TEST(LazyTable, KeepsTwoKindsOfUntouchedRecordsApart) {
    // Blank records below the old size, empty ones appended after it: a
    // forEach must change both as a loop would.
    LazyTable<Rec, 4> t(6, RecOf(3));
    t.resize(2);
    t.resize(11);
    t.forEach([](Rec& r) { r.number += 1; });
    std::vector<Rec> expected(11, Rec{1, ""});
    expected[0] = expected[1] = Rec{4, "r3"};
    EXPECT_EQ(ReadAll(t), expected);
}

TEST(LazyTable, CopiesAreIndependentAndMovesLeaveAnEmptyTable) {
    LazyTable<Rec, 4> a(9, RecOf(1));
    a[2] = RecOf(2);
    LazyTable<Rec, 4> b = a;
    b[2].number = 20;
    b[8].number = 80;
    EXPECT_EQ(a[2], RecOf(2));
    EXPECT_EQ(a[8], RecOf(1));
    LazyTable<Rec, 4> untouched = a;  // shares the blank record of a
    untouched.forEach([](Rec& r) { r.number = -1; });
    EXPECT_EQ(a[8], RecOf(1)) << "a change of every record of a copy leaves the original as it was";
    EXPECT_EQ(untouched[7].number, -1);
    LazyTable<Rec, 4> c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
    EXPECT_EQ(b.recordsHeld(), 0u);
    EXPECT_EQ(c[2].number, 20);
    EXPECT_EQ(c[8].number, 80);
    EXPECT_THROW(c.at(9), std::out_of_range);

    c.assign(3, c[8]);  // a value taken from the table itself
    EXPECT_EQ(c[2].number, 80);
}

TEST(LazyTable, CopyAssignmentKeepsTheBlocksBothTablesHold) {
    LazyTable<Rec, 4> start(12, RecOf(1));
    start[5] = RecOf(5);
    LazyTable<Rec, 4> live(3);
    live[0] = RecOf(9);
    live = start;
    const Rec* kept = &live[5];
    EXPECT_EQ(live.recordsHeld(), 4u) << "only the block the source holds";

    live[5].number = 50;
    live[10].number = 100;  // a block the start does not hold
    live.resize(20);
    EXPECT_EQ(start[5], RecOf(5)) << "a copy shares nothing";
    live = start;
    EXPECT_EQ(&live[5], kept) << "the block both hold is copied into, not made again";
    EXPECT_EQ(live.recordsHeld(), 4u) << "blocks the source does not hold are given back";
    EXPECT_EQ(ReadAll(live), ReadAll(start));
}
