#include "clients/client_links.h"

#include "core/send_ops.h"
#include "core/server_context.h"
#include "storage/event_lines.h"

namespace {

// Provisional: the connection layer answers from the socket itself.
bool ProvisionalClientConnected(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.ClientTable.size())) return false;
    return ctx.ClientTable[static_cast<size_t>(slot)].InUse;
}

// Provisional: the connection layer closes the socket and runs
// ReleaseClientSlot. Until then the record is reset the way a release leaves
// it, so a refused client is at least no longer served.
void ProvisionalDisconnectClient(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.ClientTable.size())) return;
    ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
    c.InUse = false;
    c.IdleSeconds = 0;
    c.Admitted = false;
    c.PasswordFailures = 0;
    c.PeerAddress.clear();
    c.PendingMask1 = c.PendingMask2 = c.PendingMask3 = c.PendingMask4 = c.PendingMask5 = 0;
    c.RxBuffer.clear();
    c.ClientType = ctUnknown;
    c.Locked = false;
    if (ctx.ClientsConnected > 0) --ctx.ClientsConnected;
}

// Provisional: the switcher-side decoder takes the message in demonstration
// mode; until it is linked in, the loop-back message is left in
// SwitcherRxBuffer.
void ProvisionalDecodeSwitcherMessage(ServerContext&) {}

// Provisional: the profile file module holds QuorrelProfileName; until it is
// linked in, the profile in use is the default profile name.
QString ProvisionalProfileName(ServerContext& ctx) { return ctx.settings.DefaultProfileName; }
void ProvisionalStoreProfileName(ServerContext&, const QString&) {}

}  // namespace

ClientLinks::ClientLinks()
    : sendToClient(&SendToClient),
      sendToAllClients(&SendToAllClients),
      eventLine(&LogIPMessage),
      clientConnected(&ProvisionalClientConnected),
      disconnectClient(&ProvisionalDisconnectClient),
      decodeSwitcherMessage(&ProvisionalDecodeSwitcherMessage),
      profileName(&ProvisionalProfileName),
      storeProfileName(&ProvisionalStoreProfileName) {}
