#pragma once
// The kinds table of the information-request engine (clients/info_request.h):
// for each request code it answers, the answer (a sender of the client
// protocol, or a request passed on to the switcher), the condition beyond
// the gate, and whether the event loop gets a turn after it.
#include <vector>

#include "clients/info_request_run.h"  // InfoRequestKind

// The kinds in the order the engine answers them.
const std::vector<InfoRequestKind>& InfoRequestKinds();
