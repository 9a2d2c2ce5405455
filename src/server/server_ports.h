#pragma once
// The server's implementations of the ports (model/ports.h): each port once,
// over the platform sockets, the storage writers and the server's running
// parts registered in the context. ServerContext owns one ServerPorts and
// hands protocol code the bundle ServerContext::io.
#include <QTimer>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "model/ports.h"
#include "server/family_registry.h"
#include "base/error_repeats.h"
#include "storage/logs.h"

struct ServerContext;
class ServerSlice;

// Error-log lines written while a connection's bytes are decoded are that
// connection's, and go through the repeat rule of base/error_repeats.h
// first; every other line is written as it comes.
//
// The lines written within a slice of the server's work (server/
// server_slice.h: a connection's decode slice, a pacer step) are held
// (storage/log_files.h) and go to their files when the slice ends: one
// write per log and slice instead of one per line. Whatever needs the
// files whole gets them so: the event loop never turns inside a hold
// (Pacer::TurnEventLoop and OperatorOut::ShowMessageBox write the held lines out and let
// every line be written at once while the loop turns), a log is written out
// before it is read (WriteHeldLines), checked for its size limit or
// archived, and at shutdown. So a line is on disk before the server goes
// back to waiting.
class ServerEventLog : public EventLog {
public:
    explicit ServerEventLog(ServerContext& ctx) : ctx_(ctx) {}
    void LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) override;
    void WriteErrorLog(const QString& text, int slot, const QString& location) override;
    void LogIPMessage(const QString& text, const QString& address) override;
    void ShowActivity(const QString& text, const QString& address) override;
    void LogSwitcherEvent(QStringView text) override;
    void WriteSwitcherErrorLog(int code, const QString& location) override;
    void WriteSystemLog(int code, const QString& location) override;
    void LogCrosspointChange(int output, const CrosspointLogFields& before, const CrosspointLogFields& after) override;
    void LogCrosspointDetails(int output, const CrosspointLogFields& record) override;
    void LogMessageFragment(const QByteArray& fragment) override;
    void SaveRawMessage(const QByteArray& message) override;
    bool TakesEventLines() override;
    void WriteHeldLines() override;

    // The sources of error-log lines: the connection being decoded.
    static constexpr int kNoSource = -1;
    static constexpr int kSwitcherSource = 0;
    static int ClientSource(int slot) { return slot; }
    static int ConsoleSource(int row, int slot) { return 100000 + row * 10000 + slot; }

    // Lines written from here until the matching end are source's (kNoSource:
    // no connection's, as in a pacer step), and are held until the outermost
    // end (each slice of server/server_slice.h opens one). Nests: the end
    // restores what the begin returned.
    int BeginHold(int source);
    void EndHold(int previous);
    // Writes the held lines out and lets every line be written at once until
    // the matching resume (the event loop turns meanwhile).
    int SuspendHolds();
    void ResumeHolds(int holds);
    // A connection ends: the counts of repeats it caused are written (for a
    // client before its record is reset: the peer address is still there
    // for their location column).
    void ConnectionEnded(int source);
    // Every count of repeats still held is written (shutdown).
    void WriteHeldRepeats();

private:
    // What the storage log writers write with, as the context now stands.
    LogTarget target() const;
    void writeCounts(LogTarget& logs, const std::vector<ErrorRepeats::Count>& counts);
    void reportHeldWriteFailures();

    ServerContext& ctx_;
    ErrorRepeats repeats_;
    int source_ = kNoSource;
};

class ServerClientOut : public ClientOut {
public:
    explicit ServerClientOut(ServerContext& ctx) : ctx_(ctx) {}
    void SendToClient(const QByteArray& message, int slot) override;
    size_t SendToEach(const QByteArray& message, std::span<const int> recipients,
                      const std::function<bool()>& enough) override;
    size_t SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                            const std::function<bool()>& enough) override;
    void SendToAllClients(const QByteArray& message) override;
    ForwardResult PassOn(const QByteArray& message, const ForwardRule& rule, bool endsTable) override;
    // Without a network layer (tests) a slot counts as connected while in use.
    bool IsConnected(int slot) override;
    void Disconnect(int slot) override;

private:
    ServerContext& ctx_;
};

// The lamp timer of the activity lamps and the message boxes (none without
// them).
class ServerOperatorOut : public OperatorOut {
public:
    explicit ServerOperatorOut(ServerContext& ctx) : ctx_(ctx) {}
    void RestartSwitcherLampTimer() override;
    void ShowMessageBox(const QString& text, const QString& title) override;

private:
    ServerContext& ctx_;
};

class ServerSwitcherOut : public SwitcherOut {
public:
    explicit ServerSwitcherOut(ServerContext& ctx) : ctx_(ctx) {}
    void SendToSwitcher(const QByteArray& message) override;

private:
    ServerContext& ctx_;
};

class ServerConsoleOut : public ConsoleOut {
public:
    explicit ServerConsoleOut(ServerContext& ctx) : ctx_(ctx) {}
    WriteOutcome Write(const ConsoleKind& console, int slot, const QByteArray& bytes) override;
    void Close(const ConsoleKind& console, int slot) override;
    void ConnectionCountsChanged() override;

private:
    ServerContext& ctx_;
};

// Continuations wait on the context's clock: a timer wakes at the earliest
// deadline, or at least every kRecheckMs, and runs what is due in deadline
// order (the order of After among equal deadlines), so a test clock that is
// moved on lets them run without waiting. What waits when the pacer goes is
// dropped unrun. Yield and Defer are continuations due at once: they run at
// the timer's next wake, after what the event loop holds by then.
//
// Each continuation is a step: its log lines are held and written together
// when it ends, and so are its sends to the clients (as those of a decode
// slice); SliceSpent tells it when it has run as long as a connection's
// decode slice (kDecodeSliceNs, measured on the machine's monotonic clock),
// counting the writing of what it gathered (GatheredWriteNs). Live traffic
// goes before the next step: a decode turn that is due when a step is to
// run (the switcher's bytes, a client's take) runs first, so a take's maps
// are not held behind the next piece of a large answer; and a wake of the
// timer runs steps for about kPacerTurnNs, so that what the sockets bring
// is read between them.
// The time one wake of the pacer's timer spends running the steps that are
// due, about: with a thousand answers under way, each a step a slice long,
// the steps still due then wait for the next turn of the event loop, so
// that the sockets are read and a take is served between them.
inline constexpr qint64 kPacerTurnNs = 8'000'000;

class ServerPacer : public Pacer {
public:
    explicit ServerPacer(ServerContext& ctx);
    void After(int ms, std::function<void()> fn) override;
    void TurnEventLoop() override;
    void Yield(std::function<void()> next) override;
    void Defer(std::function<void()> fn) override;
    bool SliceSpent() override;
    // Continuations waiting.
    int waiting() const { return static_cast<int>(waiting_.size()); }

    static constexpr int kRecheckMs = 100;

private:
    struct Waiting {
        qint64 dueMs;
        quint64 order;
        std::function<void()> fn;
    };
    void runDue();
    void runStep(std::function<void()>& fn);
    void arm();

    ServerContext& ctx_;
    std::vector<Waiting> waiting_;
    quint64 nextOrder_ = 0;
    QTimer timer_;
    // The step running now (null outside a step).
    const ServerSlice* step_ = nullptr;
};

// The fan-out of the state events: each event goes to the client protocol,
// to every console protocol, to the subscribers added here, and then to the
// server's own followers (the soft-panel files, the switcher link, the
// profile file).
class ServerStateEvents : public StateEvents {
public:
    explicit ServerStateEvents(ServerContext& ctx) : ctx_(ctx) {}
    void Subscribe(StateEvents* subscriber) { subscribers_.push_back(subscriber); }
    void Unsubscribe(StateEvents* subscriber);

    void CrosspointChanged(Model& model, Ports& io, int output) override;
    // Yes when any of them wants it.
    bool WantsCrosspointBefore(const Model& model) const override;
    void CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                               const CrosspointRecord& after) override;
    void CrosspointMapChanged(Model& model, Ports& io) override;
    void RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state, RelayOptoCause cause) override;
    void LabelsChanged(Model& model, Ports& io, int tableType) override;
    void InhibitsChanged(Model& model, Ports& io, int firstOutput, int count) override;
    void GainChanged(Model& model, Ports& io, int stage, int channel) override;
    void ChannelOnOffChanged(Model& model, Ports& io, int channel, int console, int state) override;
    void ProfileNameChanged(Model& model, Ports& io) override;

private:
    template <class Event>
    void fanOut(Event&& event);

    ServerContext& ctx_;
    std::vector<StateEvents*> subscribers_;
};

struct ServerPorts {
    explicit ServerPorts(ServerContext& ctx);
    ServerEventLog log;
    ServerOperatorOut operatorOut;
    ServerClientOut clients;
    ServerSwitcherOut switcher;
    ServerStateEvents events;
    ServerPacer pacer;
    ServerConsoleOut consoles;
    FamilyRegistry families;
};
