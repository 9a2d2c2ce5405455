#pragma once
// What the server asks the switcher: the poll and the requests for the
// state. Each request is asked in the same terms whatever switcher is
// attached; a family without such a message sends nothing (the defaults).
// None traps for its caller: each handles its own failures.
#include <vector>

#include "model/request_words.h"

struct Model;
struct Ports;
struct AdvancedRequestEntry;

class SwitcherRequests {
public:
    virtual ~SwitcherRequests() = default;

    virtual void Poll(Model&, Ports&) {}
    // The family's information request on words 1 to 3 (the message carries
    // no more), sent whatever the mode. The request as the server asks it,
    // with the rule of demonstration mode: DispatchInfoRequest
    // (model/request_masks.h).
    virtual void SendInfoRequest(Model&, Ports&, const RequestWords& /*words*/, int /*parameter1*/,
                                 int /*parameter2*/) {}
    // A request for everything.
    virtual void FullStateRequest(Model&, Ports&) {}
    // Requests the first n codes of list by number (advanced request).
    virtual void SendAdvancedRequest(Model&, Ports&, const std::vector<AdvancedRequestEntry>& /*list*/, int /*n*/) {}
};
