#pragma once
// The Brenfo command encoders: the server's commands and the tables clients
// upload, as the switcher's messages. Each builds its message(s) and hands
// them to the switcher link; for a table the switcher stores, it then asks
// for the table back through the configured family's information request,
// so the state picture is refreshed from the switcher itself.
//
// Every value travels as a pair (low 7 bits, then the rest) or a data byte:
// a value that does not fit (below 0, above 16383 for a pair) ends the
// encoder through its trap ("Switcher Command Error") before anything of
// that message is sent; what went out before stays sent. Label bytes are
// 7-bit: anything outside printable ASCII goes as a blank.
//
// In demonstration mode nothing goes onto a link: the family plays the
// switcher. A message the switcher reports back in the same form is handed
// to the family's own frame reader at once, as if the switcher had sent it
// (on a buffer of its own: SwitcherRxBuffer is not touched); a take is
// reported as a take, a relay command as the relay change(s) the switcher
// reports; a message the switcher only takes (display orders, salvo keys,
// salvo execute, requests, polls) goes nowhere.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

struct Model;
struct Ports;

// The information request 0xDF for request word 1: the family's whole word
// 0x37F9C goes out as 1 (everything). Afterwards a request for everything
// makes word 1 of InfoRequestMask 0x37F9C and reloads the re-send countdown;
// any other word is added to it. "Error Sending Info Request";
// the mask is left as it was.
void SendBrenfoInfoRequest(Model& model, Ports& io, quint32 word);
// The single bytes 0xF2 (full-state request) and 0xF5 (poll).
void SendBrenfoFullStateRequest(Model& model, Ports& io);
void SendBrenfoPoll(Model& model, Ports& io);

// A take (command 4) or relay command (64 release, 68 latch, 72 momentary;
// the relay's number in output) as the 7-byte 0xFE; the command is taken to
// its low 7 bits and every other command is dropped without a line. The
// output and the input (or relay) must be the switcher's own: a number
// beyond them would spill into the mode bits or the framing, so it is
// refused with "Error Sending Take" and nothing is sent.
void SendBrenfoTake(Model& model, Ports& io, int input, int output, int command);

// Names of table type 10 (0xFC, 256 entries), 20 (0xFB, 256) or 50 (0xEC,
// one per name given), each 8 bytes: cut, or padded with blanks; an entry
// beyond the names given goes as its number in three digits. Asks back the
// source or destination names. Other types send nothing.
void SendBrenfoAlphaTable(Model& model, Ports& io, const std::vector<QString>& names, int tableType);
// Display order of table type 10 (0xEF, 256 entries), 20 (0xEE, 256) or 50
// (0xED, one per value given); an entry beyond the values given goes as
// 255. Other types send nothing. Failure: "Error Sending Alpha Table".
void SendBrenfoSortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType);
// One 0xF8 per output, outputs 0 to 255 at most (a row's output number has
// room for no more), then the inhibits asked back.
void SendBrenfoInhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps);
// Links of type 10 (0xFA), else 0xF9: 16 words of 8 channel pairs (256
// channels; an entry beyond the table counts as not linked), the first
// channel of a pair deciding; then the table asked back (types 10 and 20).
void SendBrenfoLinks(Model& model, Ports& io, const std::vector<qint16>& links, int tableType);
// The uploaded template numbers (one per output) and the first input of
// rows 0 to 63 of templates 0 to 63 (0xFD), then the buttons asked back.
void SendBrenfoButtons(Model& model, Ports& io);
// The uploaded salvo event and salvo counts (0xE9).
void SendBrenfoSalvoCount(Model& model, Ports& io);
// The uploaded salvos, in this order: the count (through the family), the
// events (0xEB), the events sorted by salvo name in the upload table, the
// salvo keys in name order (0xE8), the salvo display order and the salvo
// names (through the family), then the salvos asked back. A failure stops
// it there.
void SendBrenfoSalvoEvents(Model& model, Ports& io);
// Fires a salvo (0xE7).
void SendBrenfoSalvoExecute(Model& model, Ports& io, int salvo);
// The activity of the 16 frames and the controller's 6 ports (0xF0), from
// the State of frame 0's slots and controller ports.
void SendBrenfoState(Model& model, Ports& io);
