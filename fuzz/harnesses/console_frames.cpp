// Bytes from a console, through the protocol of its port (QLT command
// lines, Logitek frames): the port is chosen through the console registry,
// so a protocol that joins the registry is fuzzed here with no change.
//
// Input: the situation byte (support/fuzz_world.h), a port byte (its value
// modulo the number of ports picks the registry's row), then the bytes the
// console sent after its connection was accepted.
#include "model/console_connections.h"
#include "server/console_registry.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitFuzzProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto w = FuzzWorld::Start(WorldSetup::FromByte(data[0]));
    ConsoleRegistry registry;
    auto& rows = registry.entries();
    ConsolePortEntry& e = rows[data[1] % rows.size()];
    const ConsolePortInfo& info = *e.info;
    e.protocol->SetStartValues(w->model);
    // The connection layer's accept: a slot, the counts, the record, the greeting.
    std::vector<ConsoleConnection>& table = w->model.*info.table;
    table.resize(2);
    w->model.*info.slotCount = 1;
    w->model.*info.connected += 1;
    OpenConsoleRecord(table[1], QStringLiteral("10.0.1.1"));
    e.protocol->Accept(w->model, w->io(), 1);
    table[1].RxBuffer = Bytes({data + 2, size - 2});
    // The decode tick: one command per call while the record is open.
    for (int k = 0; k < FuzzWorld::kDrainCallLimit; ++k) {
        ConsoleConnection& c = table[1];
        if (!c.InUse || c.RxBuffer.isEmpty()) break;
        const qsizetype before = c.RxBuffer.size();
        e.protocol->DecodeNext(w->model, w->io(), 1);
        if (table[1].InUse && table[1].RxBuffer.size() == before) break;
    }
    // The peer goes: what is due before the release, then the release.
    if (table[1].InUse) e.protocol->PeerClosed(w->model, w->io(), 1);
    if (table[1].InUse) e.protocol->Release(w->model, w->io(), 1);
    w->RunPaced();
    return 0;
}
