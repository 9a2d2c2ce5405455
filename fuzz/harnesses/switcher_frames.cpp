// Bytes from the switcher, through the configured family's reader and the
// decoders of every message kind, into a model as start-up leaves it.
//
// Input: the situation byte (support/fuzz_world.h; its bits 0-2 choose the
// switcher type, and so the family, through the family registry: a family
// that joins the registry is fuzzed here with no change), then the bytes as
// they arrive on the link. The reader is called as the switcher decode tick
// calls it, until the buffer is empty or holds only the start of a frame.
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto w = FuzzWorld::Start(WorldSetup::FromByte(data[0]));
    w->model.SwitcherRxBuffer = Bytes({data + 1, size - 1});
    w->DrainSwitcherBuffer();
    w->RunPaced();
    return 0;
}
