#pragma once
// Alpha tables on the client port: the label tables of the switcher (source,
// destination, local source and destination, opto, relay, salvo, location,
// console, template and group names), each entry with a sort value.
//
//   0xFC, table type, label length L, entry count N (14-bit), first entry F
//   (14-bit), N entries of L label bytes and a 14-bit value, checksum, 0xFF
//                                                 -- N * (L + 2) + 9 bytes
//
// Clients send tables to rename things; the server sends tables to the
// clients that asked for them and, once after labels changed
// (PanelAlphaBroadcast), to every panel client.
//
// Nothing here turns the event loop.
#include <QByteArray>
#include <QString>
#include <vector>

#include "model/messages/alpha_tables.h"  // AlphaTableType

struct Model;
struct Ports;

// What the client side knows of a table type.
struct ClientAlphaKind {
    int type;
    const char* name;  // the table's name in a client table's event line
    int labelLength;   // characters per label the server sends
    int requestCode;   // the request code that asks for it; -1: none (salvo names)
    bool sorted;       // sent in the order of its sort table (not the local tables)
};
// The kind of a table type the server sends; null for any other type.
const ClientAlphaKind* FindClientAlphaKind(int tableType);

// Builds one table of tableType from labels (indexed from 0) and sends it
// (see SendClientAlphaTable) -- the message alone, for callers and tests that
// need the bytes. Entries: the table's count from the state picture
// (InputCount, OutputCount, OptoCount, RelayCount; 256 locations or consoles;
// 1024 templates; 512 groups; the salvo names while SalvoCount is not 0).
// Sorted tables put label i at the position its sort value names; each
// position is padded with blanks to the label length and followed by its
// position. The tables of fixed size (locations, consoles, templates,
// groups) always have their count of positions: when the switcher reported
// fewer labels, the positions no label names go blank, which is no fault. A
// label that cannot be placed (a sort value outside the list or missing), a
// label longer than the label length (cut) or a position beyond the list of
// a channel table (sent blank) does not stop the table: the table goes out
// and one line "Error Sending Alpha Table" / "KVT Message Error" reports it. A label
// character 0, or one outside 7-bit ASCII, is sent as a blank so that no
// recipient's framing shifts. Raises for a type without a kind or counts that
// do not fit the message.
QByteArray BuildClientAlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType, int first);

// Sends one table to the clients that have its request bit pending (salvo
// names: reqSalvos, and no bit is cleared) and, while PanelAlphaBroadcast is
// set, to every panel client; only while the switcher link is up. The bit of
// the table is cleared in each recipient and PanelAlphaBroadcast at the end
// (also when nobody was sent anything). Failure: "Error Sending Alpha Table"
// / "KVT Message Error": nothing sent, no bit cleared, the flag stays set.
//
// The information-request engine answers the alpha request codes with it
// (or with SendClientStateAlphaTable).
void SendClientAlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType, int first);

// The same with the state picture's labels of the type: SourceLabels (10),
// DestinationLabels (20), OptoLabels (30), RelayLabels (40), SalvoLabels
// (50), LocationLabels (60), ConsoleLabels (70), TemplateLabels (80),
// GroupLabels (81), and for 12 and 22 the LocalLabel of every input or output
// channel (InputCount or OutputCount entries, channel 0 first).
void SendClientStateAlphaTable(Model& model, Ports& io, int tableType);

// The labels of a table type as SendClientStateAlphaTable sends them; empty
// for a type without a kind.
std::vector<QString> StateAlphaLabels(const Model& model, int tableType);

// The decoder of a table a client sends. Tolvex or Mereth switcher: relayed
// (types 82 and 83 only logged) with every label byte outside printable ASCII
// made a blank, and the table asked back (not the salvo names, 82, 83 or
// unknown types); salvo names are also stored. Brenfo or Saldin switcher:
// parsed and handed to DispatchSortTable and DispatchAlphaTable; salvo names
// only stored. Failures: "KVT Check Sum Error" located "Alpha Table";
// "KVT Message Length Error" located by the event text; a runtime error
// "Error Processing Alpha Labels" / "KVT Command Error".
void DecodeClientAlphaTable(Model& model, Ports& io, const QByteArray& message, int slot);
