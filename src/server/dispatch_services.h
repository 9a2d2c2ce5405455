#pragma once
// Services of the client protocol that the dispatchers call and that the
// client module does not provide yet.
//
//   SendClientDescription   clients/client_description.h (not built yet)
//
// The switcher description sender is not built: until that header exists the
// declaration below and the stand-in in dispatch_services.cpp are used, and
// the description (0xE4) is not sent to any client. Once the header exists it
// is included instead and the stand-in is compiled out.

struct ServerContext;

#if __has_include("clients/client_description.h")
#include "clients/client_description.h"
#else
// Meant to send the switcher description (0xE4), built from the frame
// inventory, to every router-control client (type 120) while the link is up,
// marking DescriptionSent and clearing request code 5 in each. Not built yet:
// the stand-in sends nothing.
void SendClientDescription(ServerContext& ctx);
#endif
