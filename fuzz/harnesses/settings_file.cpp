// The settings file (tcpserve.ini): the settings loaded from the file and
// saved back, as start-up and the settings dialog do, and the saved file
// loaded again. The codec alone, with its round-trip check, is ini_file's.
//
// Input: the file's bytes.
#include "base/runtime_error.h"
#include "server/console_registry.h"
#include "storage/settings.h"
#include "support/fuzz_world.h"

namespace {

struct QuietSink : ErrorSink {
    void LogRuntimeError(const QString&, const QString&, const RuntimeError&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BlankModels blank;
    Model& model = blank.first;
    Model& again = blank.second;
    model.AppFolder = ScratchFolder();
    WriteScratchFile(QString::fromLatin1(kSettingsFileName), {data, size});
    QuietSink log;
    static const FamilyRegistry families;
    static const ConsoleRegistry consoles;
    static const SettingsFileLayout layout(families.types(), consoles.settingsRows());
    LoadSettings(model, log, layout);
    SaveSettings(model, log, layout);
    again.AppFolder = ScratchFolder();
    LoadSettings(again, log, layout);
    return 0;
}
