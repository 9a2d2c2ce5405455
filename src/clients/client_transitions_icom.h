#pragma once
// Transition control (0xD2, layouts in model/messages/transition_control.h)
// and intercom channels (0xDE) on the client port.
//
//   0xDE as the server sends it: 0xDE, 0, n = InputCount (14-bit), then per
//        input the output of the intercom station that uses it (14-bit;
//        0x3FFF none), checksum, 0xFF -- 6 + 2 n bytes
//
// A client's transition control goes unchanged to a Tolvex or Mereth
// switcher, which reports the new settings itself; for a Brenfo or Saldin
// switcher it is applied to the server's own TransitionTable. A client's
// intercom message goes unchanged to a Tolvex or Mereth switcher; its event
// line is written for any switcher. Nothing here turns the event loop.
#include <QByteArray>
#include <vector>

struct Model;
struct Ports;
struct SendCursor;

void DecodeClientTransitionControl(Model& model, Ports& io, const QByteArray& message, int slot);
void DecodeClientIcomChannel(Model& model, Ports& io, const QByteArray& message, int slot);

// The whole transition table (table form, record size 4, from output 0) to
// the client of slot, whatever the switcher link; its request code 26 is
// then cleared. Failure: "Error Sending Transition Control" / "KVT Message
// Error". The second form builds the table once and sends it to the client
// of each slot in turn, over several calls with a cursor
// (clients/client_senders.h).
void SendClientTransitionControl(Model& model, Ports& io, int slot);
void SendClientTransitionControl(Model& model, Ports& io, const std::vector<int>& clientSlots,
                                 SendCursor* cursor = nullptr);

// The intercom station table (request code 41), built afresh from the frame
// inventory: for every input, the output of the station on an intercom port
// (port type 2920) whose input it is; of two stations on one input the
// later in the walk (frame, slot 0 to 20, port, address) wins. Sent to each
// client with the code pending while the switcher link is up; the code is
// cleared after each send. Failure: "Error Sending Icom Stations" /
// "Switcher Message Error", nothing sent.
void SendClientIcomChannels(Model& model, Ports& io);

QByteArray BuildClientTransitionControl(const Model& model);
QByteArray BuildClientIcomChannels(const Model& model);
