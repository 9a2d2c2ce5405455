// Show files (Shows/), read back when a console asks for a saved show: the
// request comes once from a client and once from the switcher, and each
// sends the saved show on to the switcher.
//
// Input: the situation byte (support/fuzz_world.h), a show-number byte,
// then the file's bytes.
#include "base/bytes.h"
#include "clients/client_reader.h"
#include "model/messages/console_messages.h"
#include "storage/show_files.h"
#include "support/fuzz_world.h"

namespace {

constexpr uint8_t kShowControl = 0xD7;

QByteArray RestoreRequest(int show) {
    return FrameBuilder(kShowControl).u7(0).u7(kShowRestoreRequest).u7(0).u14(1).u14(show).finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    WorldSetup setup = WorldSetup::FromByte(data[0]);
    setup.clients = true;
    auto w = FuzzWorld::Start(setup);
    const int show = data[1];
    const QString path = ShowFilePath(w->model.AppFolder, show).mid(w->model.AppFolder.size());
    WriteScratchFile(path, {data + 2, size - 2});
    trap(w->log(), QStringLiteral("show file"), QStringLiteral("File Error"), [&] {
        QByteArray saved;
        ReadShowFile(w->model.AppFolder, show, saved);
    });
    ClientInfo& kvt = w->model.ClientTable[1];
    kvt.RxBuffer = RestoreRequest(show);
    w->DrainClientBuffer(1, [&] { DecodeClientMessage(w->model, w->io(), 1); });
    w->model.SwitcherRxBuffer = RestoreRequest(show);
    w->DrainSwitcherBuffer();
    w->RunPaced();
    return 0;
}
