#pragma once
// The switcher's side of the state picture: its set-up for the family and
// the decoding of what the switcher sends.
#include <QByteArray>
#include <cstdint>

#include "model/request_words.h"

struct Model;
struct Ports;

// What one call of a family's reader took off the front of the buffer it
// was handed. The reader is the only one that frames the switcher's bytes,
// and this report is all a family tells of the link: first contact
// (server/first_contact.h) declares the switcher there on a whole message
// of its own, takes a message growing for the switcher talking, and judges
// the state from the request codes completed; a family declares nothing of
// the link itself.
//
// An echo: while the switcher is awaited the link takes out of what comes
// the bytes that repeat what it sent, before any reader sees them; a reader
// reports whatever else of the server's own comes back (a message only the
// server sends) as foreign, never as a message of the family's.
struct SwitcherRead {
    // The whole message of the family's own the call took, if any.
    enum class Message : uint8_t {
        None,
        PollAnswer,  // the answer to the server's poll
        Answer,      // a table, a page or a row the switcher sends when asked
        Report,      // anything else the switcher sends of its own: a change,
                     // an error, a negative acknowledge
    };
    Message message = Message::None;
    // Bytes taken that are no message of the family: data bytes outside a
    // message, a message cut short, a command byte the link has no message
    // for, a message only the server sends (its own coming back).
    qsizetype foreign = 0;
    // Bytes at the front of the buffer after the call that begin a message
    // whose end has not come yet: a message still arriving (0: none).
    qsizetype arriving = 0;
    // The parts of the state the call completed: the request codes whose
    // answer it stored whole (their outstanding bits it cleared).
    RequestWords completed;

    bool tookAny() const { return message != Message::None || foreign > 0; }
};

class SwitcherDecoding {
public:
    virtual ~SwitcherDecoding() = default;

    // Sizes the state picture and loads the request words for this family
    // (start-up). No trap: a failure goes to the caller.
    virtual void SetupState(Model&) {}
    // Takes at most one message (or single byte) off the front of rx and
    // decodes it, with any bytes in front of it that are no message; an
    // incomplete message stays. Says what it took (above). The decode turn
    // hands in the buffer the switcher link fills (model.SwitcherRxBuffer)
    // and calls again while a call takes bytes; the family reads what it is
    // handed and no other buffer. The caller owns rx: a family that turns
    // the event loop (a message box) may find bytes appended to it
    // meanwhile.
    virtual SwitcherRead DecodeSwitcherMessage(Model&, Ports&, QByteArray& /*rx*/) { return {}; }
};
