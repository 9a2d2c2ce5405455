#pragma once
// The Saldin command encoders: the server's commands and the tables clients
// upload, as the switcher's messages. Each builds its message(s) at once and
// hands them to the outbox (outbox.h), which holds them while a Saldin
// request is outstanding and sends them in order. After a table the
// switcher stores, the switcher is asked for everything again (through the
// configured family's information request), so the state picture is
// refreshed from the switcher itself; the 500 ms pauses that follow the
// uploads of names, the inhibit map, the buttons and the salvos block.
//
// Every value travels as a pair (low 7 bits, then the rest): a value that
// does not fit (below 0, above 16383) ends the encoder through its trap
// ("Switcher Command Error") before anything of that message is handed over;
// what was handed over before stays. Check bytes and label bytes are 7-bit,
// so no data byte can be taken for a command or end byte.
//
// In demonstration mode nothing goes onto a link: the family plays the
// switcher. A message the switcher stores and reports in the same form
// (takes and tables) is handed to the family's own frame reader at once, as
// if the switcher had sent it; a salvo upload is reported in the order the
// switcher downloads salvos (count, names, events). What the switcher only
// takes (display orders, salvo keys, salvo execute) goes nowhere.
#include <QString>
#include <QtGlobal>
#include <vector>

struct Model;
struct Ports;
struct SaldinLinkState;

// The full-state request: the single byte 0xF2, twice, as two writes;
// afterwards every Saldin table counts as outstanding (word 1 of
// InfoRequestMask 0x7FC0) and the re-send countdown is reloaded. Not held. Failure: "Error
// Sending Info Request" (the request word left as it was).
void SendSaldinInfoRequest(Model& model, Ports& io);
// The poll 0xF5. Not held.
void SendSaldinPoll(Model& model, Ports& io);

// True when a take can name these channels: input and output both one of
// the switcher's 32.
bool SaldinTakeFits(int input, int output);

// A take (command 4 in its low 7 bits; any other command has no Saldin form
// and sends nothing) as the 7-byte 0xFE: output / 16, output % 16, the
// input, check byte the input's low 7 bits. A channel beyond the switcher's
// 32 is refused ("Error Sending Take"): its output would wrap into another
// output's fields. Once sent, the link counts as up.
void SendSaldinTake(Model& model, Ports& io, SaldinLinkState& state, int input, int output, int command);
// Names of type 10 (0xFC, 32 entries, "{nput" and the number in three
// digits past the last name given), 20 (0xFB, 32, "{ut " and the number) or
// 50 (0xEC, the names given), each entry 8 printable bytes (cut, or padded
// with blanks), closed with the raw sum; then a 500 ms pause and, for types
// 10 and 20, everything asked again. Other types send nothing. Failure:
// "Error Sending Alpha Table".
void SendSaldinAlphaTable(Model& model, Ports& io, SaldinLinkState& state, const std::vector<QString>& names,
                          int tableType);
// Display order of type 10 (0xEF, 32 entries), 20 (0xEE, 32) or 50 (0xED,
// the entries given); an entry past the last given goes as 31. Raw sum; no
// pause, no request. Failure: "Error Sending Alpha Table".
void SendSaldinSortTable(Model& model, Ports& io, SaldinLinkState& state, const std::vector<qint16>& order,
                         int tableType);
// The inhibit strings of outputs 0 to 31 at most (a row of the switcher's
// outputs; rows beyond them are not sent) as 0xF7, four bytes a row, bit m
// of byte k the digit at character 8k + m ("1" sets it, "0", any other
// character or none leaves it; a digit above 1 may carry a byte past 255,
// which fails); then a pause and everything asked again. Failure: "Error
// Sending Inhibit Map".
void SendSaldinInhibitMap(Model& model, Ports& io, SaldinLinkState& state, const std::vector<QByteArray>& maps);
// Links: a source table (type 10) is kept and nothing is sent; any other
// type sends 0xFA with both (the even channel of each channel pair decides),
// then everything is asked again. A destination table before any source
// table, or a table shorter than 32 channels, fails and goes to the
// caller's trap.
void SendSaldinLinks(Model& model, Ports& io, SaldinLinkState& state, const std::vector<qint16>& links, int tableType);
// The uploaded template numbers and the first input of rows 0 to 31 of
// templates 0 to 31 (0xFD); a pause, everything asked again. Failure: "Error
// Sending Buttons".
void SendSaldinButtons(Model& model, Ports& io, SaldinLinkState& state);
// The uploaded salvo event and salvo counts (0xE9). Failure: "Error Sending
// Salvo Count".
void SendSaldinSalvoCount(Model& model, Ports& io, SaldinLinkState& state);
// The uploaded salvos, in this order: the count; the keys in display order
// (0xE8); the display order (0xED); the first 500 events (0xEB, not held:
// it follows the display order at once), a pause; the names (0xEC), a pause;
// a pause; everything asked again. A display position whose salvo has no
// uploaded event fails: nothing after the count is sent. Failure: "Error
// Sending Salvo Events".
void SendSaldinSalvoEvents(Model& model, Ports& io, SaldinLinkState& state);
// Fires a salvo (0xE7): the number as a pair and its low 7 bits as the check
// byte; a number outside 0 to 255 fails ("Error Sending Salvo Execute").
void SendSaldinSalvoExecute(Model& model, Ports& io, SaldinLinkState& state, int salvo);
// The port map (0xF0) from the slot configuration a client sent last
// (addresses and X-Y ports) and the ports' activity in frame 0. Failure:
// "Error Sending Port Map".
void SendSaldinPortMap(Model& model, Ports& io, SaldinLinkState& state);
