// The part of a console record that only its protocol knows: it lasts as
// long as the slot, and a copy of the model (the fuzz worlds start every
// input from one) owns its parts apart from the original.
#include <gtest/gtest.h>

#include <vector>

#include "model/model.h"

namespace {

struct CountingPart : ConsoleRecordPart::Of<CountingPart> {
    int Count = 0;
    std::vector<int> Table;
};

TEST(ConsoleRecordPart, APartIsMadeWithItsDefaultsAndOutlastsOpenAndClose) {
    ConsoleConnection r;
    const ConsoleConnection& unread = r;
    EXPECT_EQ(unread.Part.get<CountingPart>().Count, 0) << "read before any use: the defaults";
    EXPECT_TRUE(unread.Part.get<CountingPart>().Table.empty());

    r.Part.get<CountingPart>().Count = 3;
    r.Part.get<CountingPart>().Table = {1, 2};
    OpenConsoleRecord(r, QStringLiteral("10.0.0.1"));
    CloseConsoleRecord(r);
    OpenConsoleRecord(r, QStringLiteral("10.0.0.2"));
    const ConsoleConnection& kept = r;
    EXPECT_EQ(kept.Part.get<CountingPart>().Count, 3);
    EXPECT_EQ(kept.Part.get<CountingPart>().Table, (std::vector<int>{1, 2}));
}

TEST(ConsoleRecordPart, ACopiedModelOwnsItsPartsApart) {
    Model start;
    start.QLTConnections.resize(3);
    start.QLTConnections[1].Part.get<CountingPart>().Count = 5;
    start.QLTConnections[1].Part.get<CountingPart>().Table = {7};

    Model run;
    run.CopyFrom(start);
    run.QLTConnections[1].Part.get<CountingPart>().Count = 9;
    run.QLTConnections[1].Part.get<CountingPart>().Table.push_back(8);
    run.QLTConnections[2].Part.get<CountingPart>().Count = 4;
    EXPECT_EQ(start.QLTConnections[1].Part.get<CountingPart>().Count, 5) << "the copy shares nothing";
    EXPECT_EQ(start.QLTConnections[1].Part.get<CountingPart>().Table, std::vector<int>{7});

    // Back to the start state, as between two fuzz inputs: parts made since
    // the copy are gone too.
    run.CopyFrom(start);
    EXPECT_EQ(run.QLTConnections[1].Part.get<CountingPart>().Count, 5);
    EXPECT_EQ(run.QLTConnections[1].Part.get<CountingPart>().Table, std::vector<int>{7});
    const ConsoleConnection& second = run.QLTConnections[2];
    EXPECT_EQ(second.Part.get<CountingPart>().Count, 0);

    // A moved record takes its part along.
    ConsoleConnection moved = std::move(run.QLTConnections[1]);
    EXPECT_EQ(moved.Part.get<CountingPart>().Count, 5);
}

}  // namespace
