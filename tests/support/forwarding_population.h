#pragma once
// The client population the forwarding cases run against: one client of each
// kind a rule tells apart, one reloading the whole state, one not logged in
// and one released slot.
#include <utility>

#include "model/model.h"

// Other client populations of the tests use the same slot names, and a test
// program's files are compiled together, so these are reached through the
// namespace: `using enum forwarding_test::Slot;` in a test or fixture, or a
// using-directive in a file whose test program has no other population.
namespace forwarding_test {

// The client population every forwarding case runs against.
enum Slot {
    kKvt = 1,
    kKvtRestoring,
    kPanel,
    kMultiPanel,
    kOutputLevel,
    kConsole,
    kOutputStatus,
    kMemoryRecall,
    kAutomation,
    kKvtNotLoggedIn,
    kReleased,
    kTurret,
    kIntercom,
    kUdpServer,
    kSlotCount = kUdpServer,
};

inline void addClients(Model& ctx) {
    const std::pair<int, int> types[] = {
        {kKvt, 120},      {kKvtRestoring, 120}, {kPanel, 130},        {kMultiPanel, 140}, {kOutputLevel, 138},
        {kConsole, 150},  {kOutputStatus, 160}, {kMemoryRecall, 170}, {kAutomation, 125}, {kKvtNotLoggedIn, 120},
        {kReleased, 120}, {kTurret, 137},       {kIntercom, 135},     {kUdpServer, 115},
    };
    ctx.ClientTable.assign(kSlotCount + 1, ClientInfo{});
    ctx.ClientSlotCount = kSlotCount;
    for (auto [slot, type] : types) {
        ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
        c.InUse = slot != kReleased;
        c.Admitted = slot != kKvtNotLoggedIn;
        c.ClientType = type;
    }
    ctx.ClientTable[kKvtRestoring].RestoreMode = true;
}

struct Gates {
    bool linkUp;
    bool dataReady;
};
constexpr Gates kUpAndReady{true, true}, kLinkOnly{true, false}, kReadyOnly{false, true}, kNeither{false, false};

// Pending code set on a slot before the pass-on, and whether it is still set
// afterwards.
struct Pending {
    int slot;
    int code;
    bool stillSet;
};

}  // namespace forwarding_test
