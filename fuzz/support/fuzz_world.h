#pragma once
// What the harnesses of the switcher, client and console readers hand each
// input: a model in the state start-up leaves it in for one switcher type,
// the ports as the recording doubles of the tests (nothing leaves the
// process), a clock that never waits, and a scratch program folder that is
// emptied after every input, so no input sees what an earlier one wrote.
//
// The first byte of a protocol harness's input chooses the situation (see
// WorldSetup); the rest are the bytes the peer sent. Seeds and findings keep
// that layout.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "model/model.h"
#include "model/ports.h"
#include "server/family_registry.h"
#include "support/recording_ports.h"

// The situation byte: which switcher is configured and what state the server
// is in when the bytes arrive.
struct WorldSetup {
    int switcherType = swTolvex;  // bits 0-2: Tolvex, Mereth, Brenfo, Saldin, pass-through
    bool demoMode = false;        // bit 3: demonstration mode (started as start-up does)
    bool stateComplete = false;   // bit 4: link up, the switcher's state picture complete
    bool clients = false;         // bit 5: three admitted clients (router control, panel, multi-panel)
    bool logDetails = false;      // bit 6: fragments, crosspoint lines, soft-panel support on
    bool flag = false;            // bit 7: left to each harness

    static WorldSetup FromByte(uint8_t byte);
};

// The client hand-offs run the client protocol, as the server's port does;
// everything else only records.
struct FuzzClientOut : RecordingClientOut {
    FuzzClientOut(Model& model, QStringList& calls, Ports& io) : RecordingClientOut(model, calls), io(io) {}
    Ports& io;
    void PanelButtonTemplates(const QByteArray& message, int client) override;
    void SendCData() override;
    void PanelDisplayLists(const QByteArray& message, int client) override;
    void PanelGroupData(const QByteArray& message, int client) override;
    void RelayOptoTally(int kind, int number) override;
    void ServeRestoringClients(int code) override;
};

class FuzzWorld {
public:
    static constexpr int kDrainCallLimit = 100000;

    explicit FuzzWorld(const WorldSetup& setup);
    FuzzWorld(const FuzzWorld&) = delete;
    FuzzWorld& operator=(const FuzzWorld&) = delete;

    // Admits a client in the next slot and returns the slot.
    int AddClient(int clientType, bool admitted);
    // Calls the switcher reader as the decode tick does, until the buffer is
    // empty or a call takes nothing (the start of a frame waiting for more).
    void DrainSwitcherBuffer();
    // Calls decodeOne (which takes at most one message off the slot's
    // buffer) until the buffer is empty, the slot is released or a call
    // takes nothing.
    template <class F>
    void DrainClientBuffer(int slot, F&& decodeOne) {
        for (int k = 0; k < kDrainCallLimit; ++k) {
            const ClientInfo& c = model.ClientTable.at(static_cast<size_t>(slot));
            if (!c.InUse || c.RxBuffer.isEmpty()) return;
            const qsizetype before = c.RxBuffer.size();
            decodeOne();
            const ClientInfo& after = model.ClientTable.at(static_cast<size_t>(slot));
            if (after.InUse && after.RxBuffer.size() == before) return;
        }
    }
    // Runs the waiting timer continuations (paced transfers), at most rounds
    // times over, as the event loop would.
    void RunPaced(int rounds = 64);

    WorldSetup setup;
    Model model;
    FakeClock clock;
    FamilyRegistry families;
    QStringList calls;
    RecordingEventLog log{calls};
    RecordingSwitcherOut switcher;
    RecordingStateEvents events{calls};
    RecordingPacer pacer;
    RecordingConsoleOut consoles;
    FuzzClientOut clients;
    Ports io;
};

// The scratch program folder of this process (made at the first call,
// removed when the process ends), with a trailing '/'.
const QString& ScratchFolder();
// Removes everything in the scratch folder.
void ClearScratchFolder();
// Writes bytes as the file name (which may name a subfolder) of the scratch folder.
void WriteScratchFile(const QString& name, std::span<const uint8_t> bytes);

// Quiet Qt messages (fatal ones still stop the process) and an application
// object; called from LLVMFuzzerInitialize.
void InitFuzzProcess(int* argc, char*** argv);

inline QByteArray Bytes(std::span<const uint8_t> data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}
