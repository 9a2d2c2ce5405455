#pragma once
// QLT commands that work on every switcher family: salvos, relays (pulse,
// latch, release, state inquiry), the connection's feedback settings, the
// version inquiry and the help screen. Each handler gets the connection's
// slot and the command's bytes (control byte first).
#include <QByteArray>

struct Model;
struct Ports;

// ^S t nnn and ^E S t nnnn: fire salvo nnn (t = 1) or the salvo at list
// position nnn (t = 2).
void ProcessQLTSalvo(Model& model, Ports& io, int slot, const QByteArray& command);
void ProcessQLTExtSalvo(Model& model, Ports& io, int slot, const QByteArray& command);
// ^R c nnn and ^E R c nnnn: momentary (1), latch (2), release (3) or state
// inquiry (9) of relay nnn.
void ProcessQLTRelay(Model& model, Ports& io, int slot, const QByteArray& command);
void ProcessQLTExtRelay(Model& model, Ports& io, int slot, const QByteArray& command);
// ^F r t p: replies (1 on, 0 or 2 off), tally bitmap 0 to 9, tally protocol
// 0 to 3.
void ProcessQLTFeedbackSettings(Model& model, Ports& io, int slot, const QByteArray& command);
// ^E V x: the port's version (1), the switcher type (2), the server's
// version (3).
void ProcessQLTVersionInquiry(Model& model, Ports& io, int slot, const QByteArray& command);
// ^H: clears the console's screen and sends the help lines.
void SendQLTHelpScreen(Model& model, Ports& io, int slot);
