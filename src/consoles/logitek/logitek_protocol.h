#pragma once
// The Logitek console port: binary frames that open with the Logitek frame
// header. The console link is not built yet: a frame is taken off and dropped.
#include <QByteArray>

#include "model/console_protocol.h"

// The greeting frame a Logitek console gets when it connects.
inline const QByteArray lgkGreeting = QByteArray::fromHex("BC00000202F901");

// Takes at most one frame off the front of the RxBuffer of Logitek
// connection slot and handles it. Until the Logitek link is in place, one
// frame (by its length byte) or one stray byte is taken off and dropped per
// call; an incomplete frame waits.
void DecodeLogitekMessage(Model& model, Ports& io, int slot);
// Writes a frame to one Logitek connection; a failed write is logged.
void SendLogitekMessage(Model& model, Ports& io, int slot, const QByteArray& frame);
// Releases the record of a Logitek connection: lowers LogitekConnected
// (never below 0), rewrites the connection total and clears InUse, LoggedIn,
// PeerAddress and RxBuffer. Does not close the socket.
void DisconnectLogitekConsole(Model& model, Ports& io, int slot);

class LogitekProtocol : public ConsoleProtocol {
public:
    ConsolePort port() const override { return ConsolePort::Logitek; }
    // The greeting frame and the event line "Logitek Connected".
    void Accept(Model& model, Ports& io, int slot) override;
    void DecodeNext(Model& model, Ports& io, int slot) override { DecodeLogitekMessage(model, io, slot); }
    void Release(Model& model, Ports& io, int slot) override { DisconnectLogitekConsole(model, io, slot); }
};
