#pragma once
// The gain (0xE3), gain offset (0xEE) and advanced gain (0xE0) decoders of
// the Tolvex switcher link, and the gain stages they share.
//
// The entry points are declared in decoders.h. None of them turns the event
// loop; each traps its own failures. Gains are kept as the switcher's own
// 14-bit numbers (1024 = unity); nothing here converts them.
#include <QString>

#include "switchers/tolvex/decoders.h"

struct Model;

// Gains above this are out of range: reported, and stored all the same by
// the gain message (the advanced gain message stores unity instead).
inline constexpr int kGainLimit = 2048;

// What a gain stage carries per entry and where its gain is kept.
enum class GainTarget : uint8_t {
    InputFirstStage,    // InputGainTable(channel).FirstStageGain
    InputSecondStage,   // InputGainTable(channel).SecondStageGain
    OutputFirstStage,   // OutputGainTable(channel).FirstStageGain
    OutputSecondStage,  // OutputGainTable(channel).SecondStageGain
    PlainMix,           // SourceGain of the output's plain entry of the source
    DspMix,             // DspGain of the output's DSP entry of the source
    OutputGain,         // CrosspointMap(channel).OutputGain
    None,               // kept nowhere
};

struct GainStageInfo {
    int stage;
    GainTarget target;
    bool fade;                 // a gain message entry ends with a fade byte
    const char* name;          // location of the gain message's lines; null: none
    const char* advancedName;  // name in the advanced gain message
};

// The row of a stage; stages without a row keep nothing ("Unknown Gain").
const GainStageInfo& GainStageOf(int stage);

// Stores one gain where its stage keeps it, when the channel (an input for
// the input stages, an output otherwise) is within its table; for the DSP
// mix stages the first entry of the output whose source matches takes the
// gain. Returns false when nothing was stored.
bool StoreGain(Model& model, const GainStageInfo& stage, int channel, int source, int gain);
