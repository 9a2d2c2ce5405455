#pragma once
// The state picture of the switcher: every table the decoders fill and the
// client protocol serves from.

struct StatePicture {
    // --- Channel counts read by the connection layer (QLT tally protocol) ---
    int InputCount = 0;
    int OutputCount = 0;
};
