/*
 * Gives every hook in ClientLinks a working default, so a freshly constructed object can be used
 * at once and single hooks can be replaced later. Services whose signature already fits are bound
 * directly; the small functions here adapt the others, adding slot range checks, a profile save or
 * an event-loop turn.
 */
#include "clients/client_links.h"

#include <QCoreApplication>

#include "server/connections.h"
#include "server/send_ops.h"
#include "server/switcher_decode.h"
#include "server/server_context.h"
#include "storage/event_lines.h"
#include "storage/quorrel.h"

namespace {

// Slots count from 1. Without a connection layer the record's InUse flag answers in place of the
// socket state.
bool ClientSocketConnected(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.ClientTable.size())) return false;
    if (ctx.connections) return ctx.connections->isConnected(Connections::ClientPort, slot);
    return ctx.ClientTable[static_cast<size_t>(slot)].InUse;
}

// Closes the client's socket first, then releases its slot.
void DisconnectClientSlot(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.ClientTable.size())) return;
    if (ctx.connections) ctx.connections->closeSocket(Connections::ClientPort, slot);
    ReleaseClientSlot(ctx, slot);
}

QString CurrentProfileName(ServerContext& ctx) { return ctx.panels.QuorrelProfileName; }

void StoreProfileName(ServerContext& ctx, const QString& name) {
    ctx.panels.QuorrelProfileName = name;
    // The name must be set first, because SaveQuorrelData is handed only the context.
    SaveQuorrelData(ctx);
}

void TurnEventLoop(ServerContext&) { QCoreApplication::processEvents(); }

}  // namespace

ClientLinks::ClientLinks()
    : sendToClient(&SendToClient),
      sendToAllClients(&SendToAllClients),
      eventLine(&LogIPMessage),
      clientConnected(&ClientSocketConnected),
      disconnectClient(&DisconnectClientSlot),
      decodeSwitcherMessage(&DecodeSwitcherMessage),
      profileName(&CurrentProfileName),
      storeProfileName(&StoreProfileName),
      turnLoop(&TurnEventLoop) {}
