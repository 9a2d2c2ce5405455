// The demonstration files (DemoConfig.sav, DemoSetup.ini), read as
// demonstration mode starts; the configuration is then saved back.
//
// Input: a choice byte (bit 0: DemoSetup.ini instead of DemoConfig.sav;
// bit 1: a Mereth switcher, which reads neither), then the file's bytes.
#include "storage/demo_config_file.h"
#include "storage/demo_setup_file.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool setupFile = (data[0] & 1) != 0;
    const bool mereth = (data[0] & 2) != 0;
    WorldSetup setup;
    setup.switcherType = mereth ? swMereth : swTolvex;
    setup.demoMode = true;
    // A Mereth start-up reads no file: its start state serves every input.
    auto w = mereth ? FuzzWorld::Start(setup) : FuzzWorld::StartBeforeFiles(setup);
    if (!mereth) {
        WriteScratchFile(QString::fromLatin1(setupFile ? kDemoSetupFileName : kDemoConfigFileName),
                         {data + 1, size - 1});
        w->ReadProgramFolder();  // demonstration mode starts from the file
    }
    SaveDemoConfig(w->model, w->log());
    w->RunPaced();
    return 0;
}
