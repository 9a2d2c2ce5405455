#pragma once
// The unrequested lines of the QLT port: crosspoint tallies, name-change
// notices, console channel notices, opto/relay state lines and sum-change
// lines. Each sender builds its lines once and sends every QLT connection
// the form its TallyMode and TallyProtocol select (set with ^F); connections
// that are not open get nothing. The lines report the state picture as it
// is when they are sent.
#include <QByteArray>

struct Model;
struct Ports;
struct CrosspointRecord;

// The tally of output y (0-based) from its stored record: "Txxx:yyy",
// "Cxxxx:yyyy", "Oyy xx", the name line or a combined line, by mode and
// protocol. Names longer than eight characters are cut to eight.
void SendQLTCrosspointTally(Model& model, Ports& io, int output);
// 0x07 "IAC" (tableType 10) or 0x07 "OAC" (20) to connections with a tally
// bitmap above 3.
void SendQLTAlphaChangeNotice(Model& model, Ports& io, int tableType);
// "M" line of a console channel (0-based channel and console, 9999 all
// channels, 999 all consoles) to connections with a tally bitmap of 8 or 9.
void SendQLTChannelOnOff(Model& model, Ports& io, int channel, int console, int state);
// "Z00:" (kind 30, opto) or "Z01:" (kind 40, relay) state line of number
// (0-based) to connections with a tally bitmap other than 0 and 8.
void SendQLTOptoRelayState(Model& model, Ports& io, int kind, int number, int state);
// "A" lines for every source that left or joined the output's plain sum or
// priority set between the two records (DSP entries never), to connections
// with tally protocol 3.
void SendQLTSumChanges(Model& model, Ports& io, int output, const CrosspointRecord& oldRecord,
                       const CrosspointRecord& newRecord);
// One sum-change line: the short form to tally bitmaps 1 and 5, the short
// and long form to 3 and 7 (tally protocol 3 only).
void SendQLTSumMessage(Model& model, Ports& io, const QByteArray& shortForm, const QByteArray& longForm);
