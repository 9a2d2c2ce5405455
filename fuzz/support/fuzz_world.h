#pragma once
// What the harnesses of the switcher, client and console readers hand each
// input: a model in the state start-up leaves it in for one switcher type,
// the ports as the recording doubles of the tests (nothing leaves the
// process), a clock that never waits, and a scratch program folder.
//
// A process keeps one world per situation and hands it to every input of
// that situation (FuzzWorld::Start). The world's start state is made once,
// by the real start-up; when the input ends, FuzzWorld::Reset (the one place
// that does it) brings the world back to it: the model is copied from the
// kept start state, and everything else an input can change is made afresh
// or emptied. An input therefore runs as it would in a new process (a
// finding replays alone), and what it made is freed before it ends (so the
// fuzzer's leak check sees an input that frees what it takes).
//
// The first byte of a protocol harness's input chooses the situation (see
// WorldSetup); the rest are the bytes the peer sent. Seeds and findings keep
// that layout.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "clients/client_protocol.h"
#include "model/model.h"
#include "model/ports.h"
#include "server/family_registry.h"
#include "support/recording_ports.h"

// The situation byte: which switcher is configured and what state the server
// is in when the bytes arrive.
//
// Bits 0-2 choose the switcher type among FuzzedSwitcherTypes(), modulo their
// number: a family that joins the family registry is fuzzed with no change
// here (while there are at most eight types).
struct WorldSetup {
    int switcherType = swTolvex;  // bits 0-2: the type (FuzzedSwitcherTypes)
    bool demoMode = false;        // bit 3: demonstration mode (started as start-up does)
    bool stateComplete = false;   // bit 4: link up, the switcher's state picture complete
    bool clients = false;         // bit 5: three admitted clients (router control, panel, multi-panel)
    bool logDetails = false;      // bit 6: fragments, crosspoint lines, soft-panel support on
    bool flag = false;            // bit 7: left to each harness

    static WorldSetup FromByte(uint8_t byte);
    // The byte FromByte reads this situation from (the type's first value).
    uint8_t ToByte() const;
    auto operator<=>(const WorldSetup&) const = default;
};

// The switcher types of the family registry that run as themselves (a type
// no longer supported is read as another one and is left out), in the
// registry's order.
const std::vector<int>& FuzzedSwitcherTypes();

// Everything of a world beside its model: the recording ports and what they
// record, the clock, the timer continuations waiting, and the switcher
// families (a family keeps state of its own between calls: the Saldin
// outbox, say). Made afresh for every input.
struct WorldPorts {
    // The ports of a world of switcherType (the family bound to it).
    WorldPorts(Model& model, int switcherType);
    WorldPorts(const WorldPorts&) = delete;
    WorldPorts& operator=(const WorldPorts&) = delete;

    FakeClock clock;
    FamilyRegistry families;
    QStringList calls;
    // The switcher side's hand-offs and the relay and opto changes run the
    // client protocol, as in the server; everything else only records.
    ClientPortProtocol clientProtocol;
    RecordingEventLog log{calls};
    RecordingOperatorOut operatorOut{calls};
    RecordingClientOut clients;
    RecordingClientSide clientSide{calls, &clientProtocol};
    RecordingSwitcherOut switcher;
    RecordingStateEvents events{calls, &clientProtocol};
    RecordingPacer pacer;
    RecordingConsoleOut consoles;
    Ports io;
};

class FuzzWorld {
public:
    static constexpr int kDrainCallLimit = 100000;

    // The world of one input: the harness reaches the world through it; when
    // it goes, at the end of the input, the world is brought back to its
    // start state.
    class Input {
    public:
        explicit Input(FuzzWorld& world) : world_(world) {}
        ~Input() { world_.Reset(); }
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;
        FuzzWorld* operator->() const { return &world_; }
        FuzzWorld& operator*() const { return world_; }

    private:
        FuzzWorld& world_;
    };

    // The world of setup's situation, at its start state: what start-up
    // leaves with an empty program folder. Write an input's files after this
    // call.
    static Input Start(const WorldSetup& setup);
    // The same, with start-up stopped before it reads the program folder
    // (the demonstration files, the multi-panel profile; in demonstration
    // mode the channels are sized and named as the demonstration start does
    // before its files): write the input's files, then call
    // ReadProgramFolder for the rest of start-up.
    static Input StartBeforeFiles(const WorldSetup& setup);
    void ReadProgramFolder();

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

    Ports& io() { return ports_->io; }
    RecordingEventLog& log() { return ports_->log; }
    const FamilyRegistry& families() { return ports_->families; }

    WorldSetup setup;
    Model model;

private:
    // How far the kept start state goes: all of start-up, or up to the
    // reading of the program folder.
    enum class Stage { Whole, BeforeFiles };

    FuzzWorld(const WorldSetup& setup, Stage stage);
    static Input Begin(const WorldSetup& setup, Stage stage);
    void Reset();

    std::unique_ptr<const Model> start_;
    std::optional<WorldPorts> ports_;  // while an input runs
};

// The scratch program folder of this process (made at the first call,
// removed when the process ends), with a trailing '/'. On a memory file
// system where there is one: the server syncs the files it writes.
const QString& ScratchFolder();
// Removes everything in the scratch folder.
void ClearScratchFolder();
// Writes bytes as the file name (which may name a subfolder) of the scratch folder.
void WriteScratchFile(const QString& name, std::span<const uint8_t> bytes);

// Two models as new ones are, for the harnesses that need only a model:
// kept in this process, and brought back to new (the scratch folder
// emptied) when the object goes at the end of the input.
class BlankModels {
public:
    BlankModels();
    ~BlankModels();
    BlankModels(const BlankModels&) = delete;
    BlankModels& operator=(const BlankModels&) = delete;

    Model& first;
    Model& second;
};

// Quiet Qt messages (fatal ones still stop the process) and an application
// object; called from LLVMFuzzerInitialize.
void InitFuzzProcess(int* argc, char*** argv);

inline QByteArray Bytes(std::span<const uint8_t> data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}
