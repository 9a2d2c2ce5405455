// The settings file (tcpserve.ini): the INI codec alone, then the settings
// loaded from the file and saved back, as start-up and the settings dialog do.
//
// Input: the file's bytes. Besides the sanitizers' findings, what the codec
// writes must read back as the same sections, keys and values.
#include <QDir>
#include <cstdlib>

#include "base/runtime_error.h"
#include "server/console_registry.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/fuzz_world.h"

namespace {

struct QuietSink : ErrorSink {
    void LogRuntimeError(const QString&, const QString&, const RuntimeError&) override {}
};

void CheckRoundTrip(const QByteArray& text) {
    IniFile first;
    first.parse(text);
    const QByteArray written = first.toBytes();
    IniFile second;
    second.parse(written);
    if (second.sections() != first.sections()) std::abort();
    for (const QString& section : first.sections()) {
        if (second.keys(section) != first.keys(section)) std::abort();
        for (const QString& key : first.keys(section)) {
            const QString value = first.get(section, key);
            if (second.get(section, key) != value) std::abort();
            IniNumber16(value);
            IniNumber32(value);
            IniLeadingNumber(value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = Bytes({data, size});
    try {
        CheckRoundTrip(text);
    } catch (const RuntimeError&) {
        // a value the codec refuses, reported to its caller
    }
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
