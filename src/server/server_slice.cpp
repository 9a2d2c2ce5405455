/*
 * Ties log holding, send gathering and a clock to an object's lifetime, so leaving scope ends them
 * in reverse order; SliceSuspended lifts the first two for its own lifetime.
 */
#include "server/server_slice.h"

#include <utility>

#include "server/server_context.h"

ServerSlice::ServerSlice(ServerContext& ctx, int logSource, qint64 lengthNs, Counting counting,
                         SwitcherSends switcherSends, const ServerSlice** current)
    : ctx_(ctx),
      lengthNs_(lengthNs),
      counting_(counting),
      current_(current),
      hold_{ctx.ports.log, ctx.ports.log.BeginHold(logSource)},
      gathered_(ctx.sends, switcherSends == SwitcherSends::Held) {
    if (current_) outer_ = std::exchange(*current_, this);
    started_.start();
}

ServerSlice::~ServerSlice() {
    // Runs before the members end, so *current_ already names the outer slice while the gathered
    // sends are written.
    if (current_) *current_ = outer_;
}

bool ServerSlice::spent() const {
    // With WorkAndWrites, 5 ms elapsed plus 3 ms of writes spends an 8 ms slice.
    const qint64 writes = counting_ == Counting::WorkAndWrites ? ctx_.sends.GatheredWriteNs() : 0;
    return started_.nsecsElapsed() + writes >= lengthNs_;
}

// Sends are suspended first, as sendDepth_ is declared before holds_, so a line logged while they
// are written still goes out with the held ones.
SliceSuspended::SliceSuspended(ServerContext& ctx)
    : ctx_(ctx), sendDepth_(ctx.sends.SuspendGathering()), holds_(ctx.ports.log.SuspendHolds()) {}

SliceSuspended::~SliceSuspended() {
    ctx_.ports.log.ResumeHolds(holds_);
    ctx_.sends.ResumeGathering(sendDepth_);
}
