#include "server/locked_sockets.h"

#include "server/connections.h"
#include "server/server_context.h"

void CloseLockedSocketLater(ServerContext& ctx, int slot) {
    if (!ctx.headless || slot < 1 || slot >= static_cast<int>(ctx.model.ClientTable.size())) return;
    // The connection that was locked: a slot freed and locked again meanwhile
    // waits for its own turn.
    const quint64 serial = ctx.model.ClientTable[static_cast<size_t>(slot)].ConnectionSerial;
    ctx.ports.pacer.After(kLockedSocketCloseDelayMs, [&ctx, slot, serial] {
        if (!ctx.connections || slot >= static_cast<int>(ctx.model.ClientTable.size())) return;
        const ClientInfo& r = ctx.model.ClientTable[static_cast<size_t>(slot)];
        if (r.Locked && r.ConnectionSerial == serial) ctx.connections->closeLockedSocket(slot);
    });
}
