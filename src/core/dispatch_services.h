#pragma once
// Services of the client protocol that the dispatchers call and that the
// client module has not declared yet. When its header exists it is included
// instead and the stand-in in dispatch_services.cpp is compiled out, so the
// real definition takes over without an edit here.
//
//   SendClientDescription   clients/client_description.h

struct ServerContext;

#if __has_include("clients/client_description.h")
#include "clients/client_description.h"
#else
// Sends the switcher description (0xE4), built from the frame inventory, to
// every router-control client (type 120) while the link is up; marks
// DescriptionSent and clears request code 5 in each. Logs its own failures.
void SendClientDescription(ServerContext& ctx);
#endif
