#pragma once
// Sending byte messages to clients and to the switcher.
#include <QByteArray>

struct ServerContext;

// Writes the whole message to the client of slot (in pieces of PacketSize + 1
// bytes), retrying a write that would block; a client that stays blocked is
// released and locked. The slot may have been released when this returns.
void SendToClient(ServerContext& ctx, const QByteArray& message, int slot);
// SendToClient to every admitted client that is not reloading the whole state.
void SendToAllClients(ServerContext& ctx, const QByteArray& message);
// Writes the message to the switcher link (TCP or serial); nothing when the
// link is closed.
void SendToSwitcher(ServerContext& ctx, const QByteArray& message);
