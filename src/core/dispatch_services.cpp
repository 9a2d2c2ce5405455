// Stand-ins for the client-protocol services of dispatch_services.h, compiled
// only while the client module has not declared them.
#include "core/dispatch_services.h"

#if !__has_include("clients/client_description.h")
// Stand-in: sends nothing and leaves every client's request bit set, so the
// description is still owed when the real sender takes over.
void SendClientDescription(ServerContext&) {}
#endif
