#include "server/server_context.h"


ServerContext::ServerContext(Clock* externalClock)
    : ownedClock(externalClock ? nullptr : std::make_unique<SteadyClock>()),
      clock(externalClock ? externalClock : ownedClock.get()),
      ports(*this, *this),
      io{ports.log, ports.clients, ports.switcher, ports.events, ports.pacer, ports.consoles, *clock, ports.family} {}

void ServerContext::LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) {
    io.log.LogRuntimeError(location, category, err);
}
