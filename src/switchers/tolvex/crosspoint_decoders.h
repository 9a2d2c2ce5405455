#pragma once
// The crosspoint-map (0xF6), take (0xFE) and extended-message (0x82)
// decoders of the Tolvex switcher link.
//
// The entry points are declared in decoders.h. None of them turns the event
// loop; each traps its own failures (the 0x82 wrapper excepted, whose
// failures go to the frame reader's trap).
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "switchers/tolvex/decoders.h"
#include "model/messages/takes.h"
#include "model/state_picture.h"

struct Model;
struct Ports;

// Limits of a crosspoint record's sums and DSP entries as the switcher
// reports them.
inline constexpr int kMaxSumCount = 64;
inline constexpr int kMaxDspCount = 32;
// The kind byte of a relay or opto in a take or state report.
inline constexpr int kKindOpto = 30;
inline constexpr int kKindRelay = 40;
// The extended message's command byte (a take or gain wrapped in 0x82).
inline constexpr uint8_t kExtendedCommand = 0x82;

// Room for a copy of a crosspoint record, made (placement new) only where a
// copy is wanted: a record is large, and clearing one on every take or map,
// as an empty std::optional's room is cleared, costs as much as reading the
// message.
union CrosspointRoom {
    CrosspointRoom() {}
    CrosspointRecord rec;
};

// Replaces the crosspoint records of the outputs a 0xF6 message reports.
// Applies one reported take (0xFE, or 0x82 with sub-code 100) to an output's
// record or to a relay or opto, and passes it on as a one-output map or a
// relay/opto tally.
// Demonstration mode only: hands a wrapped message to its decoder by sub-code.

// A number in event texts: at least four digits, zero-padded ("0012").
QString FourDigits(qint64 n);

// Sub-codes of the extended-message wrapper.
inline constexpr int kExtendedTake = 100;
inline constexpr int kExtendedGain = 200;
inline constexpr int kExtendedAdvancedGain = 250;
inline constexpr int kExtendedRelayOptoConfig = 300;
