#pragma once
// The family's rules of the request bookkeeping: which request words its
// requests carry, which codes it may list or leave unanswered, and when the
// first request goes out.
#include <QtGlobal>

struct RequestMasks;

class RequestRules {
public:
    virtual ~RequestRules() = default;

    // True when the family's own requests can ask for the codes of request
    // word (1..5): its information request carries word 1 (the Tolvex
    // family's also words 2 and 3), the Tolvex advanced request words 4 and 5.
    virtual bool RequestsWord(int word) const { return word == 1; }
    // True when the advanced request list may hold the version-gated codes
    // (silence detect 90 and 91, word 5) for a switcher new enough for them;
    // a Mereth device never answers them.
    virtual bool ListsVersionGatedCodes() const { return true; }
    // True when a client's request of this reload word 1 is passed on to the
    // switcher whole instead of being answered.
    virtual bool PassesOnReloadWord(quint32 /*word1*/) const { return false; }
    // True when first contact does not wait for the poll cycle: the request
    // for everything goes out the moment a TCP connection to the switcher is
    // made (the poll cycle's switcher phase still judges as before).
    virtual bool AsksOnConnect() const { return false; }
    // True when the state picture counts as complete as soon as the reader
    // reports that a message completed the last table awaited; otherwise at
    // the poll cycle's next switcher phase.
    virtual bool CompletesStateOnDecode() const { return false; }
    // After a re-send: gives up the kinds this switcher may leave unanswered.
    virtual void ApplyRequestGiveUps(RequestMasks&) const {}
};
