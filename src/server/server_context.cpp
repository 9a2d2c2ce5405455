/*
 * Wires the context together: a supplied clock or log replaces the context's own, and io collects
 * the port objects that protocol code is handed.
 */
#include "server/server_context.h"

// ports is declared before io, which binds references into it.
ServerContext::ServerContext(Clock* externalClock, EventLog* externalLog)
    : ownedClock(externalClock ? nullptr : std::make_unique<SteadyClock>()),
      clock(externalClock ? externalClock : ownedClock.get()),
      ports(*this),
      io{externalLog ? *externalLog : ports.log,
         ports.operatorOut,
         ports.clients,
         ownClientProtocol,
         ports.switcher,
         ports.events,
         ports.pacer,
         ports.consoles,
         *clock,
         &ports.families.FamilyFor(model.settings.SwitcherType),
         &ports.families.SimulatorFamily()} {}

void ServerContext::BindFamily() { ports.families.Bind(io, model.settings.SwitcherType); }
