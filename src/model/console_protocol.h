#pragma once
// A console protocol: what one console port (QLT command port, Logitek port)
// does with its connections. The server accepts, reads and closes the
// sockets (one table per port in the model); the protocol greets, decodes and
// releases, and follows the state changes it reports to its consoles (a
// StateEvents subscription). The server's console registry lists the
// protocols.
#include <QString>

#include "model/ports.h"

class ConsoleProtocol : public StateEvents {
public:
    // The port whose connections this protocol serves.
    virtual ConsolePort port() const = 0;
    // A new connection in slot (its record opened, counts raised): greets it
    // and writes its event line.
    virtual void Accept(Model&, Ports&, int slot) = 0;
    // Takes at most one command off the front of the slot's receive buffer
    // and runs it; handles and logs its own failures.
    virtual void DecodeNext(Model&, Ports&, int slot) = 0;
    // The peer closed the connection: what is still due before the release
    // (the server writes the event line and closes the socket).
    virtual void PeerClosed(Model&, Ports&, int /*slot*/) {}
    // Releases the slot's record and lowers the connection count; does not
    // close the socket.
    virtual void Release(Model&, Ports&, int slot) = 0;
};
