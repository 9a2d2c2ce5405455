#pragma once
// The multi-panel tables the server keeps itself (model/panel_tables.h):
// four tables of display lists, the user groups and the button templates of
// the multi-panel soft panels. The switcher plays no part in them: any
// admitted client uploads a whole table, the server replaces its own, saves
// the profile file (storage/quorrel.h) and passes the message on, byte for
// byte, to every multi-panel client (the sender included when it is one); a
// client asks for a table with an information request.
//
// msgDisplayLists (0xDF), panel form: 0xDF, list type (11 input, 21 output,
// 31 opto, 41 relay lists), list count N (14-bit), a reserved 14-bit word,
// name length L (one byte), N lists of item count M (14-bit), M items
// (14-bit) and L name bytes, checksum, 0xFF.
//                                 -- 9 + 2N + sum over the lists of (2M + L)
// msgPanelGroupData (0xCC): 0xCC, one byte, group count N (14-bit), a
// reserved 14-bit word, name length L, N groups of L name bytes, member
// count M (14-bit) and M pairs of 14-bit values, checksum, 0xFF.
//                                        -- 9 + N(L + 2) + 4 x (all M) bytes
// msgButtonData (0xFD), panel form: 0xFD, one byte, 82, total templates C,
// templates here m, first template u (14-bit each), button text length T,
// name length L, m templates of L name bytes, a kept 14-bit word, button
// count B (14-bit) and B buttons of four 14-bit words and T text bytes,
// checksum, 0xFF.              -- 13 + m(L + 4) + sum over them of B(T + 8)
//
// Received name and text bytes from 32 to 126 stand for their character,
// any other byte becomes "."; names and texts the server sends are cut or
// padded with blanks to 16 characters (button texts to 8).
//
// Decoders take the client slot, or 0x3FFF when the message reaches them
// from the switcher side (in demonstration mode every client's panel table
// does): the event line is then a switcher event line, as it is for every
// upload in demonstration mode. Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

// List types 11, 21, 31 and 41.
bool IsPanelListType(int listType);

// A whole table of panel display lists. Failures, each changing nothing:
// checksum (runtime-error line "Tolvex Check Sum Error" in the column of the
// table's name), length ("Message Length Error" located by the table's
// name), a message too short for its counts or a list count of 16380 or more
// ("Error Receiving Panel Display Lists" / "Tolvex Message Error").
void DecodePanelDisplayLists(Model& model, Ports& io, const QByteArray& message, int client);

// One table (list type 11, 21, 31 or 41) to every client with any of the
// four panel display-list requests pending; only the bit of this table is
// cleared. No link test. Failure: "Error Sending Panel Display Lists" /
// "KVT Message Error".
void SendClientPanelDisplayLists(Model& model, Ports& io, int listType);

// The whole user-group table. Failures, each changing nothing: checksum
// (runtime-error line "Tolvex Check Sum Error" in the column "Panel Group
// Data"), length ("Message Length Error" located "Panel Group Data"), a
// message too short for its counts, N x (L + 2) of 32759 or more, or a member
// count above 8191 ("Error Receiving User Group Data" / "Tolvex Message
// Error").
void DecodePanelGroupData(Model& model, Ports& io, const QByteArray& message, int client);

// The user groups to every client with the user-group request pending; the
// bit is cleared. No link test. Failure: "Error Sending Panel Group Data" /
// "KVT Message Error".
void SendClientPanelGroupData(Model& model, Ports& io);

// Panel button templates (byte 2 must be 82, else ignored without a line):
// the total count becomes C, the templates carried are renamed, renumbered
// and given their buttons; every other template keeps its name and number
// and loses its buttons. Failures, each changing nothing: checksum ("Tolvex
// Check Sum Error" located "Button Data"), length ("Tolvex Message Length
// Error" located "Button Info"), a message too short for its counts, a
// template beyond C or a size beyond 32767 ("Error Receiving Panel Buttons"
// / "Tolvex Message Error").
void DecodePanelButtonTemplates(Model& model, Ports& io, const QByteArray& message, int client);

// The whole template table in one message to every client with the
// panel-template request pending; the bit is cleared. No link test. Failure:
// "Error Sending Panel Button Data" / "KVT Message Error".
void SendClientPanelButtonTemplates(Model& model, Ports& io);
