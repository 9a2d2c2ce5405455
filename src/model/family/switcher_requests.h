#pragma once
// What the server asks the switcher: the poll and the requests for the
// state. Each request is asked in the same terms whatever switcher is
// attached; a family without such a message sends nothing (the defaults).
// None traps for its caller: each handles its own failures.
#include <QtGlobal>
#include <vector>

struct Model;
struct Ports;
struct AdvancedRequestEntry;

class SwitcherRequests {
public:
    virtual ~SwitcherRequests() = default;

    virtual void Poll(Model&, Ports&) {}
    // The family's information request, sent whatever the mode.
    virtual void SendInfoRequest(Model&, Ports&, quint32 /*word1*/, quint32 /*word2*/, quint32 /*word3*/,
                                 int /*parameter1*/, int /*parameter2*/) {}
    // The information request as the server asks it: in demonstration mode
    // InfoRequestMask1 becomes 0 and nothing is sent, whatever the family;
    // otherwise SendInfoRequest.
    void DispatchInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                             int parameter2);
    // A request for everything.
    virtual void FullStateRequest(Model&, Ports&) {}
    // Requests the first n codes of list by number (advanced request).
    virtual void SendAdvancedRequest(Model&, Ports&, const std::vector<AdvancedRequestEntry>& /*list*/, int /*n*/) {}
};
