#pragma once
// Silence detection (0xCB) and ZOR configuration (0xCA) on the client port,
// both for Tolvex switchers alone. A client's change is relayed and the
// table asked back; the tables of the state picture go to the one client
// that asked for them, whatever the state of the switcher link.
//
//   0xCB, sub-type (0 settings, 11 status), entry count N = OutputCount
//   (14-bit), first entry 0 (14-bit), per output the seven settings (14-bit
//   each) or its status byte, checksum, 0xFF       -- 14N + 8 or N + 8 bytes
//   0xCA, 0 (local configuration: nothing more), checksum, 0xFF  -- 4 bytes
//   0xCA, 10, N = OutputCount (14-bit), three 14-bit words per output
//   0xCA, 20, label length 16, 32 entries (one byte), first entry 0, per
//   entry: word (14-bit), label (16 bytes), two words (14-bit), three dotted
//   addresses of five bytes each               -- 1191 bytes
//   0xCA, 30, 16, 32, 0, per entry: label (16 bytes), word (14-bit)
//                                               -- 583 bytes
// each table message followed by the checksum and 0xFF. A dotted address
// travels as its four numbers (low seven bits) and a byte of their top bits
// (bit k for number k).
//
// Nothing here turns the event loop.
#include <QByteArray>
#include <vector>
#include <QString>

struct Model;
struct Ports;
struct SendCursor;

// Ignored without a line until the state tables are set up. On a Tolvex
// switcher relayed, logged "Received Silence Detect Config" and the settings
// asked back (an advanced request for code 90); dropped without a line on
// any other. Failures: "KVT Check Sum Error" located "Silence Detect Config
// Message"; "Error Receiving Silence Detect Config Message" / "KVT Message
// Error".
void DecodeClientSilenceDetectConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// The settings (sub-type 0) or the status (sub-type 11) of every output to
// the client of slot; its request bit of that kind (90 or 91) is cleared.
// Failure: "Error Sending Silence Detect Info" / "KVT Message Error",
// nothing sent, the bit left set. The second form builds the table once and
// sends it to the client of each slot in turn, over several calls with a
// cursor (clients/client_senders.h).
void SendClientSilenceDetectInfo(Model& model, Ports& io, int subType, int slot);
void SendClientSilenceDetectInfo(Model& model, Ports& io, int subType, const std::vector<int>& clientSlots,
                                 SendCursor* cursor = nullptr);
QByteArray BuildClientSilenceDetectInfo(const Model& model, int subType);

// On a Tolvex switcher relayed, logged ("Received Local ZOR Configuration",
// "Received Remote Output Association", "Received Remote ZOR Definitions",
// "Received System Alphas", else "Received ZOR Config") and the table of the
// sub-type asked back (an advanced request with the parameters 0 and 0; a
// sub-type of no table is asked nothing); dropped without a line on any
// other. Failures: "KVT Check Sum Error" located "ZOR Config Message";
// "Error Receiving ZOR Config Message" / "KVT Message Error".
void DecodeClientZORConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// One ZOR table (sub-type 0, 10, 20 or 30) to the client of slot; its
// request bit of that table is cleared. The remote definitions and system
// alphas always go as 32 entries: their first 32, and blank entries (values
// 0, labels of spaces, addresses 0.0.0.0) for those the switcher has not
// sent (all of them before it sends the table). Failure (a label longer than 16
// characters, a dotted address that is not four numbers 0 to 255, an
// association table shorter than the outputs): "Error Sending ZOR
// Configuration" / "KVT Message Error", nothing sent, the bit left set. The
// second form builds the table once and sends it to the client of each slot
// in turn, over several calls with a cursor (clients/client_senders.h).
void SendClientZORConfig(Model& model, Ports& io, int subType, int slot);
void SendClientZORConfig(Model& model, Ports& io, int subType, const std::vector<int>& clientSlots,
                         SendCursor* cursor = nullptr);
QByteArray BuildClientZORConfig(const Model& model, int subType);

// The five bytes of a dotted address ("130.7.255.0" -> 02 07 7F 00 05).
// Raises Type mismatch for a text that is not four numbers 0 to 255.
QByteArray EncodeDottedAddress(const QString& text);
