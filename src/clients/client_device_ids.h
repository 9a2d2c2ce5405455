#pragma once
// Device ID information (0xD9) on the client port.
//
// The server's answer to request code 36, one message for device IDs 0 to
// 8190 (11 + 10 * 8191 bytes; the send operation cuts it on the socket):
//   0xD9, 127, 0 (consecutive entries), count (14-bit), first ID (14-bit),
//   4 (words per entry), 2 (bytes per entry), then per ID its source, trim,
//   fader and pan (14-bit each) and its two bytes, checksum, 0xFF.
// Nothing here turns the event loop.
#include <QByteArray>
#include <vector>

struct Model;
struct Ports;
struct SendCursor;

// The table message for IDs first to first + count - 1.
QByteArray BuildClientDeviceIDInfo(const Model& model, int first, int count);

// Sends the table to the client of slot and clears its request code 36;
// the engine has tested the link. Failure: "Error Sending Device ID Info",
// nothing sent, the bit stays. The second form builds the table once and
// sends it to the client of each slot in turn, over several calls with a
// cursor (clients/client_senders.h).
void SendClientDeviceIDInfo(Model& model, Ports& io, int first, int count, int slot);
void SendClientDeviceIDInfo(Model& model, Ports& io, int first, int count, const std::vector<int>& clientSlots,
                            SendCursor* cursor = nullptr);

// A client's device-ID command: relayed unchanged to a Tolvex-family
// switcher and, for mode 0 (a whole table), the table asked back; the event
// line "Received Device ID Message" on every family.
void DecodeClientDeviceIDInfo(Model& model, Ports& io, const QByteArray& message, int slot);
