// The take requests of soft panels (xpt00001.wcf, two bytes; xpt00002.wcf,
// two 16-bit numbers), read and carried out by the server's own handler, as
// the poll cycle calls it.
//
// Input: the situation byte (support/fuzz_world.h; bit 7 writes the 16-bit
// form instead of the byte form), then the file's bytes.
#include "server/soft_panel_takes.h"
#include "storage/soft_panel_files.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto w = FuzzWorld::Start(WorldSetup::FromByte(data[0]));
    WriteScratchFile(QString::fromLatin1(w->setup.flag ? kTakeRequestWordFile : kTakeRequestByteFile),
                     {data + 1, size - 1});
    ReadSoftPanelTake(w->model, w->io());
    w->RunPaced();
    return 0;
}
