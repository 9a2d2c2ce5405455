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
    WriteScratchFile(QString::fromLatin1(kQuorrelFileName), {data + 1, size - 1});
    {
        FuzzWorld w(WorldSetup::FromByte(data[0]));  // start-up loads the file
        SaveQuorrelData(w.model, w.log);
        LoadQuorrelData(w.model, w.log);
    }
    ClearScratchFolder();
    return 0;
}
