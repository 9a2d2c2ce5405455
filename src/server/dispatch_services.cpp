// Stand-ins for the client-protocol services of dispatch_services.h that are
// not built yet.
#include "server/dispatch_services.h"

#if !__has_include("clients/client_description.h")
// The description is not sent yet: this sends nothing and leaves every
// client's request bit (code 5) set, so the description is still owed when
// the real sender exists.
void SendClientDescription(ServerContext&) {}
#endif
