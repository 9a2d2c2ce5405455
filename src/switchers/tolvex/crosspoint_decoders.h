#pragma once
// The crosspoint-map (0xF6), take (0xFE) and extended-message (0x82)
// decoders of the Tolvex switcher link.
//
// Each plain entry point declared in decoders.h runs the overload below with
// a fresh CrosspointOutlets, which calls the send operations and the
// neighbouring services; tests pass their own outlets to see what went out.
// None of them turns the event loop; each traps its own failures (the 0x82
// wrapper excepted, whose failures go to the frame reader's trap).
#include <QByteArray>
#include <QString>

#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/xpt_seams.h"

struct ServerContext;
struct CrosspointRecord;

// Replaces the crosspoint records of the outputs a 0xF6 message reports.
void DecodeTolvexCrosspointMap(ServerContext& ctx, const QByteArray& message, CrosspointOutlets& out);
// Applies one reported take (0xFE, or 0x82 with sub-code 100) to an output's
// record or to a relay or opto, and passes it on as a one-output map or a
// relay/opto tally.
void DecodeTolvexTake(ServerContext& ctx, const QByteArray& message, CrosspointOutlets& out);
// Demonstration mode only: hands a wrapped message to its decoder by sub-code.
void DecodeTolvexExtendedMessage(ServerContext& ctx, const QByteArray& message, CrosspointOutlets& out);

// The fields of a record that the crosspoint change and detail lines read.
CrosspointLogFields CrosspointLogFieldsOf(const CrosspointRecord& record);

// A number in event texts: at least four digits, zero-padded ("0012").
QString FourDigits(qint64 n);

// The take operations left when the flags are removed from the command word.
enum TakeOperation : int {
    opTurnOff = 0,
    opTake = 4,
    opPriorityTake = 5,
    opSumOff = 32,
    opPrioritySumOff = 33,
    opSumOn = 36,
    opPrioritySumOn = 37,
    opReleaseRelay = 64,
    opLatchRelay = 68,
    opMomentaryRelay = 72,
    opOptoOff = 96,
    opOptoOn = 100,
};

// Flags of the take command word.
inline constexpr int TakeFlagGain = 0x200;     // a gain follows
inline constexpr int TakeFlagIgnored = 0x400;  // no effect
inline constexpr int TakeFlagExtra = 0x800;    // a third value follows
inline constexpr int TakeFlagDsp = 0x2000;     // the input field is an output fed back through DSP

// Sub-codes of the extended-message wrapper.
inline constexpr int ExtendedTake = 100;
inline constexpr int ExtendedGain = 200;
inline constexpr int ExtendedAdvancedGain = 250;
inline constexpr int ExtendedRelayOptoConfig = 300;
