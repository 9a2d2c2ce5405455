#pragma once
// Server parts built by hand: each is in the context for as long as it
// lives, as ServerModule puts its own there, so the others (and the free
// functions) reach it. A test builds only the parts it needs:
//   InContext<Connections> conns{ctx};
#include <tuple>

#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/switcher_link.h"

// The context's fields that hold a part.
inline auto ContextFields(ServerContext& ctx, Connections*) { return std::tie(ctx.connections); }
inline auto ContextFields(ServerContext& ctx, DecodeTimers*) { return std::tie(ctx.decodeTimers); }
inline auto ContextFields(ServerContext& ctx, PollCycle*) { return std::tie(ctx.pollCycle); }
inline auto ContextFields(ServerContext& ctx, SwitcherLink*) {
    return std::tie(ctx.switcherLinkWriter, ctx.switcherLink);
}

template <class Part>
class InContext : public Part {
public:
    explicit InContext(ServerContext& ctx) : Part(ctx), ctx_(ctx) {
        Part* self = this;
        std::apply([self](auto&... field) { ((field = self), ...); }, ContextFields(ctx_, self));
    }
    // A field a test has pointed elsewhere meanwhile keeps what it holds.
    ~InContext() override {
        Part* self = this;
        std::apply([self](auto&... field) { ((field == self ? void(field = nullptr) : void()), ...); },
                   ContextFields(ctx_, self));
    }
    InContext(const InContext&) = delete;
    InContext& operator=(const InContext&) = delete;

private:
    ServerContext& ctx_;
};
