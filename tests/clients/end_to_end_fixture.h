#pragma once
// The whole program on loopback (support/program_on_loopback.h) as a test
// fixture: a test scripts the fake switcher's tables in script(), before the
// server starts.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/request_masks.h"
#include "support/program_on_loopback.h"

using Client = LoggedInClient;

// The inputs and outputs of the switcher the end-to-end tests script.
inline constexpr int kChannels = 8;

struct EndToEndServer : ::testing::Test, ProgramOnLoopback {
    // The switcher's tables, scripted before the server starts.
    virtual void script() {}

    void SetUp() override {
        script();
        ASSERT_TRUE(start());
    }
    void TearDown() override { stop(); }
};
