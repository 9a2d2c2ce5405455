#pragma once
// The mixer a Logitek console works on the switcher: its ten channels'
// sources are summed onto one output, the console's program bus
// (BusOutput25), with the next output as the pair of a paired channel
// (ChannelState 0: source + 1 goes to output + 1 alike). Assigning a source
// sums the old one off and the new one on, channel on/off and the faders set
// the source's gain on the bus, the trim sets the input's sensitivity, the
// bus faders set output gains; and the switcher's gain changes move the
// faders of every console concerned.
//
// The handlers get the connection's slot and exactly the frame's bytes (the
// decoder has cut it off the buffer). Each traps its own failures (a channel
// outside the console model, tables the console set-up has not created yet,
// a number out of range) with its error-log line; nothing is retried. Takes
// and sums go out through the family's Take, gains through its Gain.
#include <QByteArray>

struct Model;
struct Ports;

// lgkInputAssign (9 bytes): source (channels 1..10) or output (bus channels)
// of a channel, 1-based. A bus channel's output is only stored.
void ProcessLogitekInputAssign(Model& model, Ports& io, int slot, const QByteArray& frame);
// lgkChannelOn / lgkChannelOff (8 bytes): kind 0 switches the channel (its
// source's gain on the bus becomes its fader, or the off level); kinds 1..5
// only record the console's switches.
void ProcessLogitekChannelOn(Model& model, Ports& io, int slot, const QByteArray& frame);
void ProcessLogitekChannelOff(Model& model, Ports& io, int slot, const QByteArray& frame);
// lgkFader (8 bytes): a channel's fader (its source's gain on the bus while
// on) or a bus fader (bus 25 and 26: their output's gain; 27 and 33 stored).
void ProcessLogitekFader(Model& model, Ports& io, int slot, const QByteArray& frame);
// lgkTrim (9 bytes, kind 6 only): the input sensitivity of the channel's
// source; it also becomes the channel's stored fader gain.
void ProcessLogitekTrim(Model& model, Ports& io, int slot, const QByteArray& frame);
// lgkChannelState (8 bytes): stores the channel's state byte.
void ProcessLogitekChannelState(Model& model, Ports& io, int slot, const QByteArray& frame);

// Sends the faders of outputs first .. first + count - 1 (0-based), from the
// switcher's present gains, to every console set up whose program bus or bus
// 26 is one of them: the bus faders, and the faders of the channels whose
// sources are summed on the program bus. Consoles not in use or not set up
// are skipped; a console whose update fails ("Error Setting Fader position")
// costs the others nothing.
void SendLogitekFaderUpdates(Model& model, Ports& io, int first, int count);
