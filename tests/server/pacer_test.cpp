// The server's pacer: continuations wait on the context's clock, run in
// deadline order, leave the event loop turns between them when many are
// due, and are dropped unrun when the server goes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "server/decode_timers.h"
#include "server/server_context.h"
#include "server/server_ports.h"
#include "support/loopback_peer.h"
#include "support/test_support.h"

TEST(ServerPacer, ContinuationsRunWhenTheClockReachesThemInDeadlineOrder) {
    TestContext t;
    QStringList ran;
    Pacer& pacer = t.ctx.io.pacer;
    pacer.After(5000, [&] { ran << "five seconds"; });
    pacer.After(1000, [&] { ran << "one second"; });
    pacer.After(1000, [&] {
        ran << "one second, later";
        pacer.After(0, [&] { ran << "added while running"; });
    });

    // The clock stands still: nothing is due however long the loop turns.
    PumpFor(3 * ServerPacer::kRecheckMs);
    EXPECT_TRUE(ran.isEmpty());

    t.clock.advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (QStringList{"one second", "one second, later", "added while running"}));

    t.clock.advance(4000);
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran.last(), "five seconds");
    EXPECT_EQ(t.ctx.ports.pacer.waiting(), 0);
}

TEST(ServerPacer, WhatWaitsWhenTheServerGoesIsDroppedUnrun) {
    auto ran = std::make_shared<bool>(false);
    {
        TestContext t;
        t.ctx.io.pacer.After(0, [ran] { *ran = true; });
    }
    PumpFor(3 * ServerPacer::kRecheckMs);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(ran.use_count(), 1);  // the continuation was destroyed with the pacer
}

TEST(ServerPacer, AStepRunInsideAnotherLeavesItItsOwnSlice) {
    TestContext t;
    Pacer& pacer = t.ctx.io.pacer;
    bool innerRan = false;
    bool outerSpentBefore = false;
    bool outerSpentAfter = false;
    bool done = false;
    pacer.Defer([&] {
        // The outer step works a whole slice.
        QElapsedTimer work;
        work.start();
        while (work.nsecsElapsed() < 2 * kDecodeSliceNs) {
        }
        outerSpentBefore = pacer.SliceSpent();
        // Another step runs while the outer one turns the loop.
        pacer.Defer([&] { innerRan = true; });
        for (int turns = 0; turns < 1000 && !innerRan; ++turns) pacer.TurnEventLoop();
        outerSpentAfter = pacer.SliceSpent();
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(outerSpentBefore);
    EXPECT_TRUE(outerSpentAfter) << "the outer step has its own start back";
    EXPECT_FALSE(pacer.SliceSpent()) << "outside a step";
}

TEST(ServerPacer, ManyStepsDueAtOnceLeaveTheLoopTurnsBetweenThemAndRunInTheirOrder) {
    TestContext t;
    Pacer& pacer = t.ctx.io.pacer;
    // Counts the turns of the event loop.
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start();
    // Each step works a quarter of a wake's time.
    constexpr int kSteps = 24;
    std::vector<int> order;
    std::vector<int> turnOfStep;
    for (int i = 0; i < kSteps; ++i)
        pacer.Defer([&, i] {
            QElapsedTimer work;
            work.start();
            while (work.nsecsElapsed() < kPacerTurnNs / 4) {
            }
            order.push_back(i);
            turnOfStep.push_back(turns);
        });
    ASSERT_TRUE(PumpUntil([&] { return order.size() == kSteps; }));
    std::vector<int> inOrder(kSteps);
    for (int i = 0; i < kSteps; ++i) inOrder[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, inOrder) << "each step once, in its order";
    EXPECT_GT(turnOfStep.back(), turnOfStep.front()) << "the loop turned between the steps";
    // A wake runs steps for about its time, no more: at most five steps of a
    // quarter of it each run between two turns.
    for (int i = 5; i < kSteps; ++i)
        EXPECT_GT(turnOfStep[static_cast<size_t>(i)], turnOfStep[static_cast<size_t>(i - 5)]) << "step " << i;
}
