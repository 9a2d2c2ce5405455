#pragma once
// The QLT command port: consoles and control devices send short commands
// of ASCII bytes (a control byte, then a fixed number of bytes; no
// terminator, length or checksum) and get "OK" / "ERROR" replies, answers,
// tallies and notices. The command table in qlt_protocol.cpp names every
// command with its length and handler; the handlers live in
// qlt_routing (takes, inquiries, names), qlt_commands (salvos, relays,
// feedback settings, version, help), qlt_controls (switcher controls, optos,
// expanded inquiry) and qlt_notices (the unrequested lines).
#include <QByteArray>

#include "model/console_protocol.h"

struct CrosspointRecord;

// Takes at most one command off the front of the RxBuffer of QLT connection
// slot and runs it. While the switcher link is down or its state incomplete
// the buffer is emptied instead: commands are dropped, not queued. A command
// not yet complete waits for its bytes, unless another command starts
// inside it (then the broken part is dropped). A call that could cut no
// whole command and leaves more than kQltBufferLimit bytes empties the
// buffer with an error-log line, so junk and endless lines cannot pile up
// (the commands of a burst behind a whole command are not junk: they wait
// for their turn).
void DecodeQLTCommand(Model& model, Ports& io, int slot);
inline constexpr qsizetype kQltBufferLimit = 4001;
// First n bytes of the RxBuffer of QLT connection slot (all of it when n
// covers it). A cut that fails (a slot outside the table, n below 1) writes
// its error-log line and returns nothing, the buffer unchanged.
QByteArray TakeConsoleBytes(Model& model, Ports& io, qint64 n, int slot);

// Sends a text to one QLT connection, one byte per character, leaving out
// every 0 byte except the number byte of a name reply (second byte after
// 0x18 or 0x19). Nothing goes to a closed connection.
void SendQLTText(Model& model, Ports& io, int slot, const QByteArray& text);
// Writes bytes to one QLT connection as they are. The write never blocks:
// what the socket does not take waits in the connection's output queue, and
// a console that stops reading is dropped by the server.
void WriteQLTSocket(Model& model, Ports& io, int slot, const QByteArray& bytes);
// Releases the record of a QLT connection: lowers QLTConnected (never below
// 0: "Invalid Console Socket Count"), rewrites the connection total and
// clears InUse, LoggedIn, PeerAddress and RxBuffer. Does not close the socket.
void DisconnectQLTClient(Model& model, Ports& io, int slot);

// The connections of the QLT command port.
inline constexpr ConsoleKind kQltConsoles{"QLT"};

// The prompt that ends every answer (clear screen, cursor home, "CVN
// READY>"): Model::RouterPrompt from the start.
inline const QByteArray kRouterPromptText = QByteArrayLiteral("\x1b[2J\x1b[HCVN READY>");

class QltProtocol : public ConsoleProtocol {
public:
    const ConsolePortInfo& info() const override;
    // The prompt (kRouterPromptText).
    void SetStartValues(Model& model) override;
    // Replies on, every tally, the tally protocol for the router's size, the
    // greeting "Login Sucessful" and the event line "Console Connected".
    void Accept(Model& model, Ports& io, int slot) override;
    void DecodeNext(Model& model, Ports& io, int slot) override { DecodeQLTCommand(model, io, slot); }
    // A command still waiting for its line end is decoded now.
    void PeerClosed(Model& model, Ports& io, int slot) override;
    void Release(Model& model, Ports& io, int slot) override { DisconnectQLTClient(model, io, slot); }

    // Tallies and notices to the QLT connections, each by its own settings;
    // only while QLT connections are there (the decoders raise the events
    // whoever is connected).
    void CrosspointChanged(Model& model, Ports& io, int output) override;
    // The sum lines compare the record before a change with the one after:
    // wanted while QLT connections are there.
    bool WantsCrosspointBefore(const Model& model) const override;
    void CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                               const CrosspointRecord& after) override;
    void RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state, RelayOptoCause cause) override;
    void LabelsChanged(Model& model, Ports& io, int tableType) override;
    void ChannelOnOffChanged(Model& model, Ports& io, int channel, int console, int state) override;
};
