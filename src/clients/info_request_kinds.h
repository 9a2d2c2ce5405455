#pragma once
// The kinds table of the information-request engine (clients/info_request.h):
// for each request code it answers, the answer (a sender of the client
// protocol, or a request passed on to the switcher), the condition beyond
// the gate, and whether the event loop gets a turn after it.
#include <QtGlobal>
#include <vector>

#include "clients/info_request.h"  // InfoRequestKind
#include "model/request_masks.h"   // RequestWordFor

// The kinds in the order the engine answers them.
const std::vector<InfoRequestKind>& InfoRequestKinds();

// The CData bit of request word 2. The engine leaves it out when it records
// a request: the CData kind records it once it has asked the switcher, so
// that one request asks the switcher only once.
inline constexpr quint32 kInfoRequestCDataBit = RequestWordFor(2, {reqCData});  // word 2, bit 5
