#pragma once
// The take command (msgTake, 0xFE) as both sides of the server speak it: the
// clients send it, a switcher of the Tolvex family reports it back.
//
//   0xFE, command word (14-bit), input (14-bit), output (14-bit),
//   [gain (14-bit) | 24 further bytes], checksum, 0xFF   -- 9, 11 or 33 bytes
//
// The command word is a TakeOperation in its low nine bits and the flags
// above it.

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

// The operation bits of the command word.
inline constexpr int kTakeOperationMask = 0x1FF;
// Flags of the command word.
inline constexpr int kTakeFlagGain = 0x200;        // a gain follows the output (11-byte form)
inline constexpr int kTakeFlagTolvexOnly = 0x400;  // meaningful to the Tolvex family only; no effect there, and
                                                   // removed before another family's take
inline constexpr int kTakeFlagExtra = 0x800;       // 24 further bytes follow (33-byte form; the switcher's
                                                   // report carries a third value there)
inline constexpr int kTakeFlagDsp = 0x2000;        // the input field is an output fed back through DSP

// A take without a gain of its own.
inline constexpr int kTakeNoGain = 0x3FFF;
