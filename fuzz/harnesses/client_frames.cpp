// Bytes from a client, through the client reader (login gate, one-byte
// polls, fragments) and the decoder of every command, with the recording
// ports standing in for the sockets and the switcher.
//
// Input: the situation byte (support/fuzz_world.h), a sender byte (bits 0-1:
// the router-control client, the panel, the multi-panel client, or a new
// client that has not logged in yet), then the bytes the client sent.
#include "clients/client_reader.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    WorldSetup setup = WorldSetup::FromByte(data[0]);
    setup.clients = true;
    auto w = FuzzWorld::Start(setup);
    int slot = 1 + (data[1] & 3);
    if (slot == 4) slot = w->AddClient(ctKVT, false);
    w->model.ClientTable[static_cast<size_t>(slot)].RxBuffer = Bytes({data + 2, size - 2});
    w->DrainClientBuffer(slot, [&] { DecodeClientMessage(w->model, w->io(), slot); });
    w->RunPaced();
    return 0;
}
