#include "core/send_ops.h"

// Provisional: the connection layer provides the real senders.
void SendToClient(ServerContext&, const QByteArray&, int) {}
void SendToAllClients(ServerContext&, const QByteArray&) {}
void SendToSwitcher(ServerContext&, const QByteArray&) {}
