#pragma once
// The Saldin switcher's decoders and the steps they share. The frame reader
// (frame_reader.h) hands each decoder one whole message, command byte to end
// byte, whose data and check bytes all have bit 7 clear, so every pair reads
// as a value of 0 to 16383.
//
// Every decoder follows one pattern: exact length ("Message Length Error"),
// check byte ("Switcher Check Sum Error"; both error-log lines located by
// the message's own location text), store into the state picture, event
// line, the link reported up, its request bit of word 1 cleared, the change
// passed on. A damaged message is dropped and its request bit stays set, so
// the next re-send asks for everything again (the take alone is applied
// whatever its check byte). Anything else that goes wrong (a value that does
// not fit its field, a channel beyond the switcher's 32) ends the decoder
// through its trap ("Switcher Command Error"); what was stored before stays
// stored. Peer numbers reach the tables only through checkedAt.
//
// Changes are passed on through the ports: the client protocol's senders
// (ClientSide::SendTake, SendLabelTable, SendRequestedTable), the state
// events (QLT tallies and name notices, soft-panel files) and the soft-panel
// storage writers.
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/seven_bit_frame.h"
#include "model/family/seven_bit_steps.h"

struct Model;
struct Ports;

// ---- Routing (0xFE, 0xF6, 0xF0, 0xFA, 0xFC / 0xFB, 0xF7) ----
void DecodeSaldinTake(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinCrosspointMap(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinPortMap(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinLinks(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinAlphas(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinInhibitMap(Model& model, Ports& io, const QByteArray& message);

// ---- Buttons and salvos (0xFD, 0xE9, 0xEC, 0xEB / 0xEA) ----
void DecodeSaldinButtons(Model& model, Ports& io, const QByteArray& message);
void DecodeSaldinSalvoCount(Model& model, Ports& io, const QByteArray& message);
// The salvo names are made anew (emptied, SalvoCount entries) before the
// decoder's own trap: with no salvos counted that fails, and the caller's
// trap reports it.
void DecodeSaldinSalvoAlphas(Model& model, Ports& io, const QByteArray& message);
// continuation 0: 0xEB, events from table entry 0; 1: 0xEA, from entry 500.
// The event table is made anew (emptied, SalvoEventCount entries) before the
// decoder's own trap: with no events counted that fails, and the caller's
// trap reports it.
void DecodeSaldinSalvoEvents(Model& model, Ports& io, const QByteArray& message, int continuation);

namespace saldin {

// Category of the decoders' and encoders' runtime-error lines.
inline constexpr char kCommandErrorCategory[] = "Switcher Command Error";
// The width of a name on the link, and the channel pairs of one link word.
inline constexpr int kNameBytes = 8;
inline constexpr int kPairsPerLinkWord = 8;

using Check = SevenBitCheck;

// True when the message is exactly `expected` bytes; else "Message Length
// Error" located by `location`.
bool LengthIs(Ports& io, const QByteArray& message, int expected, const QString& location);
// True when the check byte (before the end byte) is `check`; else "Switcher
// Check Sum Error" located by `location`.
bool CheckIs(Ports& io, const QByteArray& message, int check, const QString& location);
// The first count pairs of a message (from offset 1), each added to check.
std::vector<int> ReadPairs(const QByteArray& message, int count, Check& check);
// The pair at pos, a value stored as a byte, an event line (model/family/seven_bit_steps.h).
using seven_bit_steps::ByteValue;
using seven_bit_steps::Event;
using seven_bit_steps::PairAt;

}  // namespace saldin
