#pragma once
// The client protocol as the server drives it: greeting a new connection,
// decoding its messages, and serving the pending requests of a client that
// reloads the whole state. The protocol itself lives in clients/; the server
// holds one (tests hand in doubles). As a StateEvents subscriber it follows
// the changes it tallies to the clients.
#include "model/ports.h"
#include "model/request_words.h"

class ClientProtocol : public StateEvents {
public:
    // Greets the new connection in slot (type request, switcher type, mode
    // notice).
    virtual void Greet(Model&, Ports&, int slot) = 0;
    // Takes at most one message off the front of the slot's receive buffer
    // and handles it; an incomplete message stays.
    virtual void DecodeNext(Model&, Ports&, int slot) = 0;
    // Runs the information-request engine for a client in RestoreMode. It
    // is handed copies of the five pending words; the bits it clears there
    // are cleared in the record when it returns. The engine itself answers
    // from the record's own words, in its next pass (from the event loop),
    // and leaves the copies as they are.
    virtual void ServeRestoringClient(Model&, Ports&, int slot, RequestWords& words) = 0;
    // The poll timer's look, at every tick, at requests held back until the
    // state picture is whole (complete, the switcher link up): once it is,
    // they are answered. Never turns the event loop.
    virtual void ServeRequestsWaitingForState(Model&, Ports&) {}
    // The slot is being released (closed, reset, dropped as idle or busy):
    // what its connection held on the server ends. Called while the slot's
    // record still holds the connection.
    virtual void SlotReleased(Model&, Ports&, int /*slot*/) {}
};
