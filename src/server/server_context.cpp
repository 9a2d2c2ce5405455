#include "server/server_context.h"

ServerContext::ServerContext(Clock* externalClock)
    : ownedClock(externalClock ? nullptr : std::make_unique<SteadyClock>()),
      clock(externalClock ? externalClock : ownedClock.get()),
      ports(*this, model),
      io{ports.log, ports.clients, ports.switcher, ports.events, ports.pacer, ports.consoles, *clock, ports.family} {}

