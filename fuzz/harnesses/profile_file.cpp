// The profile file (QuorrelEX.dat), loaded as start-up loads it and saved
// back.
//
// Input: the situation byte (support/fuzz_world.h), then the file's bytes.
#include "storage/quorrel.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto w = FuzzWorld::Start(WorldSetup::FromByte(data[0]));
    WriteScratchFile(QString::fromLatin1(kQuorrelFileName), {data + 1, size - 1});
    // Start-up's load: it replaces the whole profile and nothing after it in
    // start-up reads the profile, so loading the file into the started world
    // leaves the state start-up would have left.
    LoadQuorrelData(w->model, w->log());
    SaveQuorrelData(w->model, w->log());
    LoadQuorrelData(w->model, w->log());
    return 0;
}
