#pragma once
// The switcher's source and destination display lists on the client port.
//
// msgDisplayLists (0xDF): 0xDF, list type (10 source, 20 destination; 11,
// 21, 31 and 41 are the multi-panel lists, clients/client_panel_tables.h),
// list count N (14-bit), first list F (14-bit), item field V (14-bit: 8 x the
// items per list I), name length L (one byte), N lists of I 14-bit items and
// L name bytes, checksum, 0xFF.                    -- 11 + N(2I + L) bytes
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;
struct SendCursor;

// A client's display lists. Multi-panel list types go to the panel table
// decoder untouched (before any test). Types 10 and 20 on a Tolvex or
// Mereth switcher: relayed, logged "<N> Source Display List Starting with
// <F + 1>" (or Destination) and asked back: the one list when the message
// carries one (not for a reloading client), all lists when it reaches list
// 128. Brenfo and Saldin switchers have no display lists: the length is
// checked ("Tolvex Message Length Error" located by the event text) and the
// message dropped. Failures: "KVT Check Sum Error" located by the list
// name; "Error Receiving Display List" / "KVT Message Error".
void DecodeClientDisplayLists(Model& model, Ports& io, const QByteArray& message, int slot);

// The 128 source (listType 10) or destination (any other type) lists in
// four pages of 32, each list with the item count and name length of list
// 0, to the clients with either display-list request pending; only the bit
// of this table clears, with the last page. No link test (the engine made
// it). Failure: "Error Sending Display List" / "KVT Message Error" (a list
// with fewer items than list 0): pages sent stay sent. With a cursor, the
// pages go over several calls (clients/client_senders.h).
void SendClientDisplayLists(Model& model, Ports& io, int listType, SendCursor* cursor = nullptr);
