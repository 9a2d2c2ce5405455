#pragma once
// The switcher's side of the state picture: its set-up for the family and
// the decoding of what the switcher sends.
#include <QByteArray>

struct Model;
struct Ports;

class SwitcherDecoding {
public:
    virtual ~SwitcherDecoding() = default;

    // Sizes the state picture and loads the request words for this family
    // (start-up). No trap: a failure goes to the caller.
    virtual void SetupState(Model&) {}
    // Takes at most one message (or single byte) off the front of rx and
    // decodes it; an incomplete message stays. The decode turn hands in the
    // buffer the switcher link fills (model.SwitcherRxBuffer) and calls
    // again while a call takes bytes; the family reads what it is handed and
    // no other buffer. The caller owns rx: a family that turns the event
    // loop (a message box) may find bytes appended to it meanwhile.
    virtual void DecodeSwitcherMessage(Model&, Ports&, QByteArray& /*rx*/) {}
};
