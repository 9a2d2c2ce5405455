// Paced transfers: steps with waits between them, one transfer at a time per
// lane, and nothing more for a receiver that is gone.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "model/model.h"
#include "model/paced_transfers.h"
#include "support/recording_ports.h"

namespace {

// A transfer of `steps` steps that records "<name><k>" at step k and waits
// `wait` ms after each but the last.
PacedTransfer Steps(QStringList& log, const QString& name, int steps, int wait = 1000,
                    std::function<bool()> there = {}) {
    auto next = std::make_shared<int>(0);
    PacedTransfer t;
    t.step = [&log, name, steps, wait, next] {
        log << name + QString::number(++*next);
        return *next < steps ? wait : kTransferDone;
    };
    t.receiverThere = std::move(there);
    return t;
}

struct PacedTransfersTest : ::testing::Test {
    RecordingPacer pacer;
    PacedTransfers transfers;
    QStringList log;
    std::vector<int> waits() const {
        std::vector<int> out;
        for (const auto& p : pacer.pending) out.push_back(p.ms);
        return out;
    }
};

TEST_F(PacedTransfersTest, OneTransferAtATimePerLaneOthersAlongside) {
    transfers.Start(pacer, 1, Steps(log, "a", 3));
    transfers.Start(pacer, 1, Steps(log, "b", 2));
    transfers.Start(pacer, 2, Steps(log, "x", 1));
    // The first step of each idle lane runs at once; b waits behind a.
    EXPECT_EQ(log, (QStringList{"a1", "x1"}));
    EXPECT_EQ(waits(), std::vector<int>{1000});
    EXPECT_EQ(transfers.Count(1), 2);
    EXPECT_EQ(transfers.Count(2), 0);

    pacer.run();
    pacer.run();
    EXPECT_EQ(log, (QStringList{"a1", "x1", "a2", "a3", "b1"}));  // b starts as a ends
    pacer.run();
    EXPECT_EQ(log.last(), "b2");
    EXPECT_TRUE(pacer.pending.empty());
    EXPECT_EQ(transfers.Count(), 0);
}

TEST_F(PacedTransfersTest, AGoneReceiverGetsNoMoreStepsAndTheNextTransferGoesOn) {
    bool there = true;
    transfers.Start(pacer, 1, Steps(log, "a", 3, 1000, [&] { return there; }));
    transfers.Start(pacer, 1, Steps(log, "b", 1));
    there = false;
    pacer.run();
    EXPECT_EQ(log, (QStringList{"a1", "b1"}));
    EXPECT_EQ(transfers.Count(), 0);
}

TEST_F(PacedTransfersTest, AStoppedLaneRunsNothingMoreAndANewTransferThereIsNotDisturbed) {
    transfers.Start(pacer, 1, Steps(log, "a", 3));
    transfers.Start(pacer, 1, Steps(log, "b", 2));
    transfers.StopLane(1);
    EXPECT_EQ(transfers.Count(), 0);
    // A new connection in the slot: its transfer starts at once, and the wait
    // scheduled for the stopped one does not step it.
    transfers.Start(pacer, 1, Steps(log, "c", 2, 5000));
    EXPECT_EQ(log, (QStringList{"a1", "c1"}));
    ASSERT_EQ(pacer.pending.size(), 2u);
    pacer.pending.erase(pacer.pending.begin() + 1);  // c's own wait not yet due
    pacer.run();                                     // the stopped transfer's wait
    EXPECT_EQ(log, (QStringList{"a1", "c1"}));
    EXPECT_EQ(transfers.Count(1), 1);
}

TEST_F(PacedTransfersTest, AStepThatStopsItsOwnLaneEndsItSafely) {
    PacedTransfer t;
    t.step = [this] {
        log << "step";
        transfers.StopLane(7);  // a send that lost its client
        return 1000;
    };
    transfers.Start(pacer, 7, std::move(t));
    EXPECT_EQ(log, QStringList{"step"});
    EXPECT_TRUE(pacer.pending.empty());  // its wait is not scheduled
    EXPECT_EQ(transfers.Count(), 0);
    // The lane is free for the next transfer.
    transfers.Start(pacer, 7, Steps(log, "next", 1));
    EXPECT_EQ(log, (QStringList{"step", "next1"}));
}

TEST(ClientConnectionTest, HoldsOnlyWhileTheSlotKeepsItsConnection) {
    Model model;
    model.ClientTable.resize(3);
    ClientInfo& c = model.ClientTable[2];
    c.InUse = true;
    c.ConnectionSerial = 5;
    const std::function<bool()> there = ClientConnectionTest(model, 2);
    EXPECT_TRUE(there());
    c.InUse = false;
    EXPECT_FALSE(there());
    c.InUse = true;
    c.ConnectionSerial = 6;  // another connection in the slot
    EXPECT_FALSE(there());
    EXPECT_FALSE(ClientConnectionTest(model, 9)());
}

}  // namespace
