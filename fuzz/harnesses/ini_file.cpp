// The INI codec alone (IniFile), as every INI file of the server is read
// and written: tcpserve.ini, DemoSetup.ini.
//
// Input: the file's bytes. Besides the sanitizers' findings, what the codec
// writes must read back as the same sections, keys and values, and every
// value goes through the number readers of the settings.
#include <cstdlib>

#include "base/runtime_error.h"
#include "storage/ini.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = Bytes({data, size});
    try {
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
    } catch (const RuntimeError&) {
        // a value the codec refuses, reported to its caller
    }
    return 0;
}
