#pragma once
// The Logitek console port: consoles log in, poll the server's status, get
// their whole set-up (selection lists, faders, the sources summed on output
// 1) and then work a ten-channel mixer on the switcher (logitek_mixer.h).
// Frames are in logitek_frames.h.
//
// Frames are handled whether or not the switcher is ready (link up and state
// picture complete); while it is not, the rest of the connection's buffer is
// dropped after each login-family frame and each engine frame other than the
// status poll, and a status poll gets the not-ready reply and no set-up.
#include <QByteArray>

#include "model/console_protocol.h"

// Takes at most one frame off the front of the RxBuffer of Logitek
// connection slot and handles it; an incomplete frame waits. Nothing blocks
// the buffer: a byte that starts no frame is dropped alone, an engine frame
// of an unknown command empties the buffer, a login-family frame that is
// neither login nor logout and a status poll with bad data are dropped with
// an error-log line. A call that cut no whole frame and leaves more than
// kLogitekBufferLimit bytes empties the buffer with an error-log line.
void DecodeLogitekMessage(Model& model, Ports& io, int slot);
inline constexpr qsizetype kLogitekBufferLimit = 64 * 1024;

// Writes a frame to one Logitek connection without blocking (the server
// queues what the socket does not take, and drops a console that stops
// reading); a write that fails is logged. Nothing goes to a closed one.
void SendLogitekMessage(Model& model, Ports& io, int slot, const QByteArray& frame);

// Sends the console of slot its whole set-up and creates its channel tables
// afresh: the selection lists of its channels (sources 1 to 128) and bus
// channels (destinations 1 to 128), every fader at unity and every channel
// single-source and on, the sources summed on output 1 assigned to channels
// 1 to 10, buses 25 and 26 on outputs 1 and 2, and the faders of output 1
// from the switcher's gains. A name table shorter than 128 ends it there
// ("Error Setting Up Console"); what was sent stays sent.
void SendLogitekConsoleSetup(Model& model, Ports& io, int slot);

// Releases the record of a Logitek connection: lowers LogitekConnected
// (never below 0), rewrites the connection total and clears InUse, LoggedIn,
// PeerAddress and RxBuffer; the channel and bus tables stay until the next
// set-up in the slot, and nothing goes to the switcher (the console's
// sources stay summed). Does not close the socket.
void DisconnectLogitekConsole(Model& model, Ports& io, int slot);

// The connections of the Logitek port.
inline constexpr ConsoleKind kLogitekConsoles{"Logitek"};

// The three bytes that open every Logitek frame: Model::LogitekFrameHeader
// from the start.
inline const QByteArray kLogitekFrameHeaderBytes = QByteArrayLiteral("\x01\x03\x00");

class LogitekProtocol : public ConsoleProtocol {
public:
    const ConsolePortInfo& info() const override;
    // The frame header (kLogitekFrameHeaderBytes).
    void SetStartValues(Model& model) override;
    // The greeting frame and the event line "Logitek Connected".
    void Accept(Model& model, Ports& io, int slot) override;
    void DecodeNext(Model& model, Ports& io, int slot) override { DecodeLogitekMessage(model, io, slot); }
    void Release(Model& model, Ports& io, int slot) override { DisconnectLogitekConsole(model, io, slot); }

    // The switcher's gains of a channel changed: the faders of that output
    // go to the consoles concerned, while Logitek consoles are connected.
    void GainChanged(Model& model, Ports& io, int stage, int channel) override;
};
