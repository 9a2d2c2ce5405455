#pragma once
// What the server core calls in the console ports: the QLT and Logitek
// decoders that the decode tick runs, their writers and greetings, and the
// release of a closed console connection.
#include <QByteArray>

struct ServerContext;
struct Model;
struct Ports;
struct CrosspointRecord;

// The greeting frame a Logitek console gets when it connects.
inline const QByteArray lgkGreeting = QByteArray::fromHex("BC00000202F901");

// Takes at most one command off the front of the RxBuffer of QLT
// connection slot and runs it. While the switcher link is down or its state
// incomplete the buffer is emptied instead: commands are dropped, not
// queued. Handles and logs its own failures.
void DecodeQLTCommand(ServerContext& ctx, int slot);
// Sends text (bytes) to one QLT connection; nothing to a closed one.
void SendQLTText(ServerContext& ctx, int slot, const QByteArray& text);
// Releases the record of a QLT connection: lowers QLTConnected (never below
// 0: "Invalid Console Socket Count"), rewrites the connection total and
// clears InUse, LoggedIn, PeerAddress and RxBuffer. Does not close the socket.
void DisconnectQLTClient(ServerContext& ctx, int slot);

// Takes at most one frame off the front of the RxBuffer of Logitek
// connection slot and handles it.
void DecodeLogitekMessage(ServerContext& ctx, int slot);
// Writes a frame to one Logitek connection; a failed write is logged.
void SendLogitekMessage(ServerContext& ctx, int slot, const QByteArray& frame);
// Releases the record of a Logitek connection, like DisconnectQLTClient.
void DisconnectLogitekConsole(ServerContext& ctx, int slot);

// ---- QLT tallies and notices: not built yet; each sends nothing. ----

// Tally line of an output (0-based) to every QLT connection, from the stored
// record; the caller stores the new record first.
void SendQLTCrosspointTally(Model& model, Ports& io, int output);
// Sum-change lines for the sources added to or removed from an output.
void SendQLTSumChanges(Model& model, Ports& io, int output, const CrosspointRecord& oldRecord,
                       const CrosspointRecord& newRecord);
// "Z00:" / "Z01:" state line of an opto (kind 30) or relay (kind 40).
void SendQLTOptoRelayState(Model& model, Ports& io, int kind, int number, int state);
// Tells QLT connections that input (tableType 10) or output (20) names
// changed: a bell character and "IAC" or "OAC".
void SendQLTAlphaChangeNotice(Model& model, Ports& io, int tableType);
