#pragma once
// The commands the server itself sends to a Tolvex or Mereth switcher.
//
// Each builder assembles one frame and hands it to SendToSwitcher. In
// demonstration mode the builders marked "loop-back" hand the frame to the
// Tolvex decoders instead (demo_loopback.h), so the state picture and the
// clients change as they would with a real switcher; nothing is sent then.
//
// Failures: every builder but SendTolvexPoll traps its runtime failures,
// writes its runtime-error line and sends nothing (those returning bool then
// return false). A value that does not fit
// its field (a 14-bit field outside 0..16383, a one-byte field outside
// 0..127) is such a failure (Overflow): it would otherwise put a command or
// end byte in the middle of the frame.
//
// None of them turns the event loop.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/request_masks.h"
#include "model/state_picture.h"

struct Model;
struct Ports;

// Information request (0xF2) for the codes of words 1 to 3 of words (4 and 5
// travel only as advanced requests); then keeps the outstanding words (a
// request for everything when word 1 is 1). Callers pass parameter1 0x3FFF
// and parameter2 0.
// Failure: "Error Sending Info Request" / "Tolvex Error".
void SendTolvexInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2);

// The poll byte 0xF5. No trap of its own: a failure goes to the caller.
void SendTolvexPoll(Model& model, Ports& io);

// Take (0xFE). A command word below 2 sends input 0x3FFF; a gain other than
// 0x3FFF adds the gain field and the 0x200 flag. Loop-back.
// Failure: "Error Sending Take" / "Switcher Command Error".
void SendTolvexTake(Model& model, Ports& io, int input, int output, int command, int gain);

// Salvo execute (0xEA). Failure: "Error Sending Salvo Execute".
void SendTolvexSalvoExecute(Model& model, Ports& io, int salvo);

// Gain (0xE3, mode 2, count 1): source and fade only when not 0x3FFF; the
// fade is sent as its low seven bits. Loop-back.
// Failure: "Error Sending Gain Message" / "Switcher Message Error".
bool SendTolvexGain(Model& model, Ports& io, int stage, int gain, int channel, int source, int fade);

// Links (0xFA) of linkType 10 (sources) or 20 (destinations) from channel
// first, one value (low seven bits) per channel. After a real send the link
// tables are requested back. Loop-back. Failure: "Error Sending Links".
void SendTolvexLinks(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values);

// Transition control (0xD2, sub-type 10) of one output: the output's stored
// ControlByte, then the type, fade-in and fade-out of transition. Loop-back.
// Failure (an output outside TransitionTable among them): "Error Sending
// Transition Control".
bool SendTolvexTransitionControl(Model& model, Ports& io, const TransitionRecord& transition, int output);

// Console channel on/off (0xD6), one event. Loop-back.
// Failure: "Error Sending Channel On Off".
bool SendTolvexChannelOnOff(Model& model, Ports& io, int channel, int state, int origin, int console);

// Label override (0xD5): eight label characters, 7-bit printable ASCII (any
// other character is sent as a space; a shorter label is padded with spaces
// and a longer one cut, so the frame always holds the eight bytes its length
// byte announces). Loop-back. Failure: "Error Sending Label Override".
bool SendTolvexLabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                             const QString& label);

// Advanced information request (0xCD) of the first n entries of list, each
// code marked outstanding as it is added (codes already marked stay marked
// when a later entry fails). Failure: "Error Sending Advanced Info Request".
void SendTolvexAdvancedInfoRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n);

// The frames themselves, for the builders above and for tests and the
// demonstration code. They raise RuntimeError(kErrOverflow) for a value that
// does not fit its field.
QByteArray BuildTolvexInfoRequest(quint32 word1, quint32 word2, quint32 word3, int parameter1, int parameter2);
QByteArray BuildTolvexTake(int input, int output, int command, int gain);
QByteArray BuildTolvexSalvoExecute(int salvo);
QByteArray BuildTolvexGain(int stage, int gain, int channel, int source, int fade);
QByteArray BuildTolvexLinks(int first, int linkType, const std::vector<qint16>& values);
QByteArray BuildTolvexTransitionControl(quint8 controlByte, const TransitionRecord& transition, int output);
QByteArray BuildTolvexChannelOnOff(int channel, int state, int origin, int console);
QByteArray BuildTolvexLabelOverride(int kind, int channel, int origin, int console, const QString& label);
QByteArray BuildTolvexAdvancedInfoRequest(const std::vector<AdvancedRequestEntry>& list, int n);
