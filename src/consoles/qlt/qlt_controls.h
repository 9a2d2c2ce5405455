#pragma once
// QLT commands that drive the switcher's own controls (stereo links,
// crosspoint transitions, takes with gain and options, staged gains,
// console channel commands, label overrides, sums; only on a switcher that
// takes console controls), and the opto commands and the expanded inquiry,
// which work on every switcher family. Each handler gets the connection's
// slot and the command's bytes (control byte first).
#include <QByteArray>

struct Model;
struct Ports;

// ^L t vv cccc: input (t 0) or output (t 1) link mode vv of channel cccc.
void ProcessQLTLink(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Q s ii oo yyyy: transition type s, fade-in ii, fade-out oo of output yyyy.
void ProcessQLTTransition(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 00 xxxx yyyy gggg ooooo: take with gain and take options.
void ProcessQLTEnhancedTake(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 10 xxxx yyyy gggg ff ss: gain of stage ss, with fade time ff.
void ProcessQLTGain(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 20 a yyy xxxx: console channel action a (console 999: all, channel
// 9999: all).
void ProcessQLTConsoleCommand(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 21 yyy xxxx zzzzzzzz: label override of eight characters.
void ProcessQLTLabelOverride(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 30 p s xxxx yyyy: sum (or priority sum) on or off.
void ProcessQLTSum(Model& model, Ports& io, int slot, const QByteArray& command);
// ^O a nnn and ^E O a nnnn: opto off (0), on (1) or state inquiry (9).
void ProcessQLTOpto(Model& model, Ports& io, int slot, const QByteArray& command);
void ProcessQLTExtOpto(Model& model, Ports& io, int slot, const QByteArray& command);
// ^Z 50 yyyy: priority level, sum count and sources of output yyyy.
void ProcessQLTExpandedInquiry(Model& model, Ports& io, int slot, const QByteArray& command);
