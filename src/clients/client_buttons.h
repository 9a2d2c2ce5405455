#pragma once
// Button templates, template detail and button groups on the client port.
//
// msgTemplateTable (0xFB): 0xFB, 0, entry count N (14-bit), first entry F
// (14-bit), N template numbers (14-bit), checksum, 0xFF.     -- 2N + 8 bytes
//
// msgButtonData (0xFD), short form (byte 1 = 0, button templates): count N
// (bytes 2-3), first F (4-5), rows per template R (6-7), then for each of the
// N templates R rows of button type, input count W and W inputs (14-bit
// each).                           -- 10 + 4NR + 2 x (all W together) bytes
// Long form (byte 1 not 0): sub-type in byte 2 (1 template detail, 10 group
// lists, 82 the multi-panel button templates), count N (3-4), first F (5-6):
//   1: entries per template E (7-8), then for each of the N templates E
//      entries of four 14-bit words;
//   10: for each group its button type, input count W and W inputs.
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;
struct SendCursor;

// A client's template assignment. Tolvex: logged "Template Assignment" and
// nothing more. Any other switcher (Mereth too): TemplateNumbersUpload
// becomes N entries of 0 (before the length is tested), then the message's
// numbers go to entries F to N - 1, logged "Button Template Table"; they
// reach the switcher with the next button upload. Failures: "KVT Check Sum
// Error" located "Button Templates"; "KVT Message Length Error" located
// "Template Table"; "Error Receiving Template Table" / "KVT Message Error".
void DecodeClientTemplateTable(Model& model, Ports& io, const QByteArray& message, int slot);

// A client's button data. Tolvex or Mereth: relayed first; then, for button
// templates and template detail, the whole button table asked back when the
// message reaches template 1024 and the single template when it carries one
// (not for a reloading client), logged "<N> Button Templates, Starting with
// <F + 1>"; for group lists the same with group 512 and "<N> Group Lists,
// Starting with <F + 1>". The multi-panel sub-type (82) goes to the panel
// table decoder on every switcher type. Brenfo or Saldin: the short form
// fills ButtonTableUpload and goes to the family (a Brenfo switcher only
// with the message that reaches template 64); a long form is dropped there.
// Failures: "KVT Check Sum Error" located "Button Data"; "KVT Message Length
// Error" located "Button Info"; "Error Receiving Template Detail " / "KVT
// Message Error" (a row of more than 32 inputs, a template or row outside
// the upload table).
void DecodeClientButtonData(Model& model, Ports& io, const QByteArray& message, int slot);

// Tolvex or Mereth: the template detail (every entry's words 1, 2, 4 and 5)
// in pages of 32 templates to the clients with the button request pending,
// while the link is up; the bit clears with the last page. Brenfo and
// Saldin: the template number of every output (0xFB), then the button
// templates in pages of 32 (short form), to the same clients while the link
// is up; the bit clears with the last page. Failure: "Error Sending Buttons"
// / "KVT Message Error". With a cursor, the Tolvex pages go over several
// calls (clients/client_senders.h); the Brenfo and Saldin tables in one.
void SendClientButtonTable(Model& model, Ports& io, SendCursor* cursor = nullptr);

// Tolvex or Mereth: the 512 group lists in one message to the clients with
// the group request pending, while the link is up; the bit is cleared. Other
// switchers send nothing. Failure: "Error Sending Groups" / "KVT Message
// Error".
void SendClientGroupItems(Model& model, Ports& io);
