#pragma once
// The QLT commands a console uses most: takes (three-digit, hexadecimal and
// four-digit forms), inquiries of the source feeding an output, and the
// names of inputs and outputs. Each handler gets the connection's slot and
// the command's bytes (control byte first) and checks every number against
// the state picture before it acts; takes go to the switcher through the
// configured family, inquiries and names are answered from the state
// picture.
#include <QByteArray>

struct Model;
struct Ports;

// ^T xxx yyy and ^D T 1 xx yy: take input x to output y; input 000 turns
// the output off (a switcher taking console controls only).
void ProcessQLTTake(Model& model, Ports& io, int slot, const QByteArray& command);
// ^E T xxxx yyyy.
void ProcessQLTExtTake(Model& model, Ports& io, int slot, const QByteArray& command);
// ^I yyy (999: every output) and ^D I yy.
void ProcessQLTInquiry(Model& model, Ports& io, int slot, const QByteArray& command);
// ^E I yyyy (9999: every output).
void ProcessQLTExtInquiry(Model& model, Ports& io, int slot, const QByteArray& command);
// ^X nnn / ^Y nnn: an input or output name (999 all by number, 998 all in
// list order, 256 at most).
void ProcessQLTAlphaRequest(Model& model, Ports& io, int slot, const QByteArray& command);
// ^E X nnnn / ^E Y nnnn (9999 all by number, 9998 all in list order).
void ProcessQLTExtAlphaRequest(Model& model, Ports& io, int slot, const QByteArray& command);
