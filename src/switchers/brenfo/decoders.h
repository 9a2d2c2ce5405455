#pragma once
// The Brenfo switcher's decoders and what they share. The frame reader
// (frame_reader.h) hands each decoder one whole message, command byte to end
// byte, whose data and check bytes all have bit 7 clear, so every pair reads
// as a value of 0 to 16383.
//
// Every decoder follows one pattern: exact length, check byte, store into
// the state picture, event line, the link reported up, its request bit
// cleared, the change passed on. Length and check failures are error-log
// lines located by the message's name; anything else that goes wrong (a
// value that does not fit its field, a number outside its table) ends the
// decoder through its trap, and what was stored before stays stored. Peer
// numbers reach the tables only through checkedAt.
//
// The decoders pass changes on through the ports: the client protocol's
// senders (ClientSide::SendTake, SendLabelTable, SendRequestedTable), the
// state events (consoles, soft-panel files) and the soft-panel take file.
#include <QByteArray>
#include <QString>

#include "base/seven_bit_frame.h"
#include "model/family/seven_bit_steps.h"
#include "model/state_picture.h"

struct Model;
struct Ports;

// ---- Routing (0xFE, 0xF6, 0xFA / 0xF9, 0xFC / 0xFB, 0xF8) ----
void DecodeBrenfoTake(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoCrosspointMap(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoLinks(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoAlphas(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoInhibitRow(Model& model, Ports& io, const QByteArray& message);

// ---- Salvos, buttons, relay and opto states (0xE9, 0xFD, 0xEC, 0xEB / 0xEA, 0xE4) ----
void DecodeBrenfoSalvoCount(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoButtons(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoSalvoAlphas(Model& model, Ports& io, const QByteArray& message);
// part 0: 0xEB, events from entry 0; part 1: 0xEA, events from entry 500.
// The salvo event table is made anew (emptied, SalvoEventCount entries)
// before the decoder's own trap: with no events counted that fails, and the
// caller's trap reports it.
void DecodeBrenfoSalvoEvents(Model& model, Ports& io, const QByteArray& message, int part);
void DecodeBrenfoRelayOptoState(Model& model, Ports& io, const QByteArray& message);

// ---- Frame inventory (0xE5, 0xF0, 0xE0) ----
void DecodeBrenfoVersionInfo(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoActiveDevices(Model& model, Ports& io, const QByteArray& message);
void DecodeBrenfoVMQActivity(Model& model, Ports& io, const QByteArray& message);

// ---- Shared steps ----
namespace brenfo {

// Category of the decoders' runtime-error lines.
inline constexpr char kDecoderCategory[] = "Switcher Command Error";
// The width of a name on the link, and the highest relay or opto number.
inline constexpr int kNameLength = 8;
inline constexpr int kRelayOptoLimit = kRelayOptoTableSize - 1;

using Check = SevenBitCheck;

// True when the message is exactly `expected` bytes; else "Message Length
// Error" located by `location`.
bool LengthIs(Ports& io, const QByteArray& message, int expected, const QString& location);
// "Switcher Check Sum Error" located by `location`.
void CheckSumError(Ports& io, const QString& location);
// The check byte: the byte before the end byte.
int CheckByte(const QByteArray& message);
// The pair at pos, a value stored as a byte, an event line (model/family/seven_bit_steps.h).
using seven_bit_steps::ByteValue;
using seven_bit_steps::Event;
using seven_bit_steps::PairAt;

}  // namespace brenfo
