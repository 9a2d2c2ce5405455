#pragma once
// The QLT command port: a text protocol of command lines. The command
// decoder and the tallies are not built yet: a command line is taken off and
// dropped, and the tallies send nothing (each is a stand-in below).
#include <QByteArray>

#include "model/console_protocol.h"

struct CrosspointRecord;

// Takes at most one command off the front of the RxBuffer of QLT connection
// slot and runs it. While the switcher link is down or its state incomplete
// the buffer is emptied instead: commands are dropped, not queued. Until the
// command decoder is in place, one command line (up to its carriage return
// or line feed) is taken off and dropped per call; a line without its end
// waits.
void DecodeQLTCommand(Model& model, Ports& io, int slot);
// Sends text (bytes) to one QLT connection; nothing to a closed one. A
// connection that stays blocked is reported ("Socket Busy (<address>)").
void SendQLTText(Model& model, Ports& io, int slot, const QByteArray& text);
// Releases the record of a QLT connection: lowers QLTConnected (never below
// 0: "Invalid Console Socket Count"), rewrites the connection total and
// clears InUse, LoggedIn, PeerAddress and RxBuffer. Does not close the socket.
void DisconnectQLTClient(Model& model, Ports& io, int slot);

// ---- Tallies and notices: not built yet; each sends nothing. ----

// Tally line of an output (0-based) to every QLT connection, from the stored
// record.
void SendQLTCrosspointTally(Model& model, Ports& io, int output);
// Sum-change lines for the sources added to or removed from an output.
void SendQLTSumChanges(Model& model, Ports& io, int output, const CrosspointRecord& oldRecord,
                       const CrosspointRecord& newRecord);
// "Z00:" / "Z01:" state line of an opto (kind 30) or relay (kind 40).
void SendQLTOptoRelayState(Model& model, Ports& io, int kind, int number, int state);
// Tells QLT connections that input (tableType 10) or output (20) names
// changed: a bell character and "IAC" or "OAC".
void SendQLTAlphaChangeNotice(Model& model, Ports& io, int tableType);

class QltProtocol : public ConsoleProtocol {
public:
    ConsolePort port() const override { return ConsolePort::QLT; }
    // Replies on, every tally, the tally protocol for the router's size, the
    // greeting "Login Sucessful" and the event line "Console Connected".
    void Accept(Model& model, Ports& io, int slot) override;
    void DecodeNext(Model& model, Ports& io, int slot) override { DecodeQLTCommand(model, io, slot); }
    // A command still waiting for its line end is decoded now.
    void PeerClosed(Model& model, Ports& io, int slot) override;
    void Release(Model& model, Ports& io, int slot) override { DisconnectQLTClient(model, io, slot); }

    // The tallies of the QLT connections.
    void CrosspointChanged(Model& model, Ports& io, int output) override;
    void CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                               const CrosspointRecord& after) override;
    // Only while QLT connections are there.
    void RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state) override;
    void LabelsChanged(Model& model, Ports& io, int tableType) override;
};
