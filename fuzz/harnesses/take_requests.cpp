// The take requests of soft panels (xpt00001.wcf, two bytes; xpt00002.wcf,
// two 16-bit numbers), read as the poll cycle reads them, and the take each
// one asks for given to the configured family as the server gives it.
//
// Input: the situation byte (support/fuzz_world.h; bit 7 writes the 16-bit
// form instead of the byte form), then the file's bytes.
#include "model/messages/takes.h"
#include "storage/soft_panel_files.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    {
        FuzzWorld w(WorldSetup::FromByte(data[0]));
        WriteScratchFile(QString::fromLatin1(w.setup.flag ? kTakeRequestWordFile : kTakeRequestByteFile),
                         {data + 1, size - 1});
        trap(w.log, QStringLiteral("Error Sending SoftPanel Take"), QStringLiteral("Switcher Command Error"), [&] {
            const SoftPanelTakeRequest request = ReadSoftPanelTakeRequest(w.model);
            if (!request.present) return;
            if (w.io.family.TurnsOffAtInputCount() && request.input == w.model.state.InputCount) {
                const qint16 current = checkedAt(w.model.state.CrosspointMap, request.output).Source[0];
                w.io.family.Take(w.model, w.io, current, request.output, opTurnOff, kTakeNoGain);
            } else {
                w.io.family.Take(w.model, w.io, request.input, request.output, opTake, kTakeNoGain);
            }
        });
        w.RunPaced();
    }
    ClearScratchFolder();
    return 0;
}
