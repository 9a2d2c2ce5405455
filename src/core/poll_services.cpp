// Stand-ins for client-protocol services the poll cycle calls (see
// poll_services.h).
#include "core/poll_services.h"

// Stand-in: serves nothing, so every bit stays pending.
void ProcessClientInfoRequest(ServerContext&, const QByteArray&, int, quint32&, quint32&, quint32&, quint32&,
                              quint32&) {}
