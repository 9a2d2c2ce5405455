/*
 * Implements the ports through which protocol code reaches the running server: logs, message
 * boxes, sends, consoles, delayed work and state events. The port objects share one context and
 * look up its parts at the time of a call, since several may be null or put in place later. The
 * event log thins out repeated error lines while a hold names their source. The pacer keeps
 * continuations in one list behind a single-shot timer and runs them in time-limited steps. State
 * events go to the protocols and subscribers first; where a change is also kept in files, the save
 * follows.
 */
#include "server/server_ports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "model/messages/forward_rules.h"
#include "model/switcher_family.h"
#include "platform/message_boxes.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/main_window_logic.h"
#include "server/notices.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "server/server_slice.h"
#include "storage/event_lines.h"
#include "storage/logs.h"
#include "storage/quorrel.h"
#include "storage/soft_panel_files.h"

// ---- EventLog -------------------------------------------------------------------

LogTarget ServerEventLog::target() const { return LogTarget(ctx_.model, *ctx_.clock, ctx_.history, ctx_.logFiles); }

// Goes through the member WriteErrorLog, so the enabled setting and the repeat handling apply here
// too. The location is folded into the text, the category takes the location's place, and slot 0
// is passed as there is no client.
void ServerEventLog::LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) {
    WriteErrorLog(RuntimeErrorText(location, err), 0, category);
}

// Outside a hold (source_ is kNoSource) the line is written at once and the call only sweeps out
// counts that have come due. Inside one, Admit decides whether this line is written now or merely
// counted as a repeat.
void ServerEventLog::WriteErrorLog(const QString& text, int slot, const QString& location) {
    if (!ctx_.model.settings.ErrorLogEnabled) return;
    LogTarget logs = target();
    std::vector<ErrorRepeats::Count> due;
    bool now = true;
    if (source_ == kNoSource)
        repeats_.Sweep(ctx_.clock->nowMs(), due);
    else
        now = repeats_.Admit(source_, slot, location, text, ctx_.clock->nowMs(), due);
    // Counts go out ahead of the new line, and even when the new line itself is held back.
    writeCounts(logs, due);
    if (now) ::WriteErrorLog(logs, text, slot, location);
}

// Calls the free function directly rather than the member: a count line sent through Admit could
// itself be taken for a repeat.
void ServerEventLog::writeCounts(LogTarget& logs, const std::vector<ErrorRepeats::Count>& counts) {
    for (const ErrorRepeats::Count& c : counts) ::WriteErrorLog(logs, ErrorRepeats::CountText(c), c.slot, c.location);
}

// Names the source that error lines are counted under until EndHold. The source it replaces is
// returned and must be handed to the matching EndHold, so that a hold begun inside another gives
// the outer one its source back.
int ServerEventLog::BeginHold(int source) {
    ctx_.logFiles.Hold();
    return std::exchange(source_, source);
}

void ServerEventLog::EndHold(int previous) {
    source_ = previous;
    ctx_.logFiles.Release();
    // Asked only after the release, so that a failure met while the held lines are being written
    // is reported as well.
    reportHeldWriteFailures();
}

void ServerEventLog::WriteHeldLines() {
    ctx_.logFiles.WriteHeld();
    reportHeldWriteFailures();
}

// Returns the number of holds set aside; ResumeHolds must be given the same number. The source
// named by BeginHold stays in force meanwhile.
int ServerEventLog::SuspendHolds() {
    const int holds = ctx_.logFiles.SuspendHolds();
    reportHeldWriteFailures();
    return holds;
}

void ServerEventLog::ResumeHolds(int holds) { ctx_.logFiles.ResumeHolds(holds); }

void ServerEventLog::reportHeldWriteFailures() {
    if (!ctx_.logFiles.HeldWriteFailed()) return;
    LogTarget logs = target();
    ReportHeldWriteFailures(logs);
}

// Takes the source's outstanding counts out of the repeat keeper and writes them, so that repeats
// already counted are not lost when no further line from that connection would bring them out.
void ServerEventLog::ConnectionEnded(int source) {
    std::vector<ErrorRepeats::Count> due;
    repeats_.TakeSource(source, due);
    LogTarget logs = target();
    writeCounts(logs, due);
}

// The same for all sources at once.
void ServerEventLog::WriteHeldRepeats() {
    std::vector<ErrorRepeats::Count> due;
    repeats_.TakeAll(due);
    LogTarget logs = target();
    writeCounts(logs, due);
}

void ServerEventLog::LogIPMessage(const QString& text, const QString& address) {
    // The leading :: is needed here and in the forwarders below: inside the class the bare name
    // finds the member, which takes no LogTarget.
    LogTarget logs = target();
    ::LogIPMessage(logs, text, address);
}

void ServerEventLog::ShowActivity(const QString& text, const QString& address) {
    LogTarget logs = target();
    ::ShowActivity(logs, text, address);
}

void ServerEventLog::LogSwitcherEvent(QStringView text) {
    LogTarget logs = target();
    LogSerialMessage(logs, text, ctx_.model.settings.SerialPortNumber);
}

void ServerEventLog::WriteSwitcherErrorLog(int code, const QString& location) {
    LogTarget logs = target();
    ::WriteSwitcherErrorLog(logs, code, location);
}

void ServerEventLog::WriteSystemLog(int code, const QString& location) {
    LogTarget logs = target();
    ::WriteSystemLog(logs, code, location);
}

void ServerEventLog::LogCrosspointChange(int output, const CrosspointLogFields& before,
                                         const CrosspointLogFields& after) {
    LogTarget logs = target();
    ::LogCrosspointChange(logs, output, before, after);
}

void ServerEventLog::LogCrosspointDetails(int output, const CrosspointLogFields& record) {
    LogTarget logs = target();
    ::LogCrosspointDetails(logs, output, record);
}

void ServerEventLog::LogMessageFragment(const QByteArray& fragment) {
    LogTarget logs = target();
    ::LogMessageFragment(logs, fragment);
}

void ServerEventLog::SaveRawMessage(const QByteArray& message) {
    LogTarget logs = target();
    ::SaveRawMessage(logs, message);
}

// True when at least one place would take an event line, the window's list or the log file.
bool ServerEventLog::TakesEventLines() { return ctx_.history != nullptr || ctx_.model.settings.LogFileEnabled; }

// ---- OperatorOut ------------------------------------------------------------------

void ServerOperatorOut::RestartSwitcherLampTimer() { ::RestartSwitcherLampTimer(ctx_); }

void ServerOperatorOut::ShowMessageBox(const QString& text, const QString& title) {
    // Noted before the null check, so the text is not lost when there are no boxes to show it.
    NoteUnreadBox(ctx_, text, title);
    if (!ctx_.boxes) return;
    // The box turns the event loop while it is open, so the running slice is suspended until it
    // closes; other work may run in that time, and the caller must not count on unchanged state
    // afterwards.
    const SliceSuspended loopTurns(ctx_);
    ctx_.boxes->show(text, title, MessageBoxes::OkOnly, MessageBoxes::NoIcon, MessageBoxes::Ok);
}

// ---- ClientOut ------------------------------------------------------------------

void ServerClientOut::SendToClient(const QByteArray& message, int slot) { ctx_.sends.SendToClient(message, slot); }

size_t ServerClientOut::SendToEach(const QByteArray& message, std::span<const int> recipients,
                                   const std::function<bool()>& enough) {
    return ctx_.sends.SendToEach(message, recipients, enough);
}

size_t ServerClientOut::SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                                         const std::function<bool()>& enough) {
    return ctx_.sends.SendSeriesToEach(messages, recipients, enough);
}

void ServerClientOut::SendToAllClients(const QByteArray& message) { ctx_.sends.SendToAllClients(message); }

ForwardResult ServerClientOut::PassOn(const QByteArray& message, const ForwardRule& rule, bool endsTable) {
    // Hands itself over as the client port, so what the rule lets through is sent by the methods
    // above.
    return PassOnByRule(ctx_.model, *this, ctx_.io.log, message, rule, endsTable);
}

bool ServerClientOut::IsConnected(int slot) {
    // Slots count from 1 and entry 0 is no client: with a table of 9 entries, slots 1 to 8 pass.
    if (slot < 1 || slot >= static_cast<int>(ctx_.model.ClientTable.size())) return false;
    if (ctx_.connections) return ctx_.connections->isConnected(Connections::ClientPort, slot);
    // With no network layer the table's own flag is the only record of a connection.
    return ctx_.model.ClientTable[static_cast<size_t>(slot)].InUse;
}

// Closes the client's socket first, then releases its slot.
void ServerClientOut::Disconnect(int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx_.model.ClientTable.size())) return;
    if (ctx_.connections) ctx_.connections->closeSocket(Connections::ClientPort, slot);
    ReleaseClientSlot(ctx_, slot);
}

// ---- SwitcherOut ----------------------------------------------------------------

void ServerSwitcherOut::SendToSwitcher(const QByteArray& message) { ctx_.sends.SendToSwitcher(message); }

// ---- ConsoleOut -----------------------------------------------------------------

WriteOutcome ServerConsoleOut::Write(const ConsoleKind& console, int slot, const QByteArray& bytes) {
    // Without a network layer a console write reports Closed, unlike the client sends, which
    // report no failure.
    if (!ctx_.connections) return WriteOutcome::Closed;
    return ctx_.connections->writeConsole(ctx_.consoleProtocols.rowOf(console), slot, bytes);
}

void ServerConsoleOut::Close(const ConsoleKind& console, int slot) {
    if (ctx_.connections) ctx_.connections->closeSocket(ctx_.connections->portOf(console), slot);
}

void ServerConsoleOut::ConnectionCountsChanged() { UpdateTotalConnections(ctx_); }

// ---- Pacer ------------------------------------------------------------------------

ServerPacer::ServerPacer(ServerContext& ctx) : ctx_(ctx) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { runDue(); });
}

void ServerPacer::After(int ms, std::function<void()> fn) {
    // A negative delay counts as 0. The order number settles ties between continuations due at the
    // same millisecond, so they run in the order they were added.
    waiting_.push_back({ctx_.clock->nowMs() + std::max(ms, 0), nextOrder_++, std::move(fn)});
    arm();
}

// Takes every due continuation off the list before running any: a
// continuation may add others (they wait for a later pass) or turn the loop.
void ServerPacer::runDue() {
    // Read once for the whole pass, so a continuation that falls due while the list is walked
    // waits for the next wake.
    const qint64 now = ctx_.clock->nowMs();
    std::vector<Waiting> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->dueMs <= now) {
            due.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    // Earliest due first, then first added: entries (due 100, order 4), (due 90, order 7) and (due
    // 100, order 2) run as order 7, 2, 4.
    std::sort(due.begin(), due.end(), [](const Waiting& a, const Waiting& b) {
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
    });
    // Steps run for about kPacerTurnNs a wake: the rest stay due, in their
    // order, and run at the next wake, once the event loop has turned (the
    // sockets read, a take that came meanwhile decoded first).
    QElapsedTimer wake;
    wake.start();
    size_t ran = 0;
    while (ran < due.size() && (ran == 0 || wake.nsecsElapsed() < kPacerTurnNs)) runStep(due[ran++].fn);
    // Put back with their old due time and order number, so the next sort keeps their place before
    // work added later. As they are overdue, arm() then starts the timer with 0 ms.
    for (size_t i = ran; i < due.size(); ++i) waiting_.push_back(std::move(due[i]));
    arm();
}

// One continuation as a step: a slice of its own (server/server_slice.h). A
// step that turns the loop (a message box) may run others inside it; each
// keeps its own start.
void ServerPacer::runStep(std::function<void()>& fn) {
    // A decode turn that is due goes first and outside the step's slice, so its time is not
    // charged to the step.
    if (ctx_.decodeTimers && ctx_.decodeTimers->turnDue()) ctx_.decodeTimers->decodeTurn();
    // The slice lives until fn returns, and step_ is how SliceSpent() finds it.
    const ServerSlice step(ctx_, ServerEventLog::kNoSource, kDecodeSliceNs, ServerSlice::Counting::WorkAndWrites,
                           ServerSlice::SwitcherSends::Written, &step_);
    fn();
}

// Even with no delay, next is not called from here: it joins the list and runs from the timer,
// after the caller has returned or turned the loop.
void ServerPacer::Yield(std::function<void()> next) { After(0, std::move(next)); }

void ServerPacer::Defer(std::function<void()> fn) { After(0, std::move(fn)); }

// Outside a step there is no slice to use up, so the answer is false.
bool ServerPacer::SliceSpent() { return step_ && step_->spent(); }

// Must follow each change to waiting_: the one timer serves the whole list and is set for its
// earliest entry.
void ServerPacer::arm() {
    if (waiting_.empty()) {
        timer_.stop();
        return;
    }
    qint64 earliest = waiting_.front().dueMs;
    for (const Waiting& w : waiting_) earliest = std::min(earliest, w.dueMs);
    // An overdue entry gives 0 rather than a negative wait. The upper limit matters because due
    // times are read from the context's clock, which may be a supplied one, while the timer runs
    // on real time: a wake that finds nothing due simply arms again.
    const qint64 remaining = std::clamp<qint64>(earliest - ctx_.clock->nowMs(), 0, kRecheckMs);
    timer_.start(static_cast<int>(remaining));
}

void ServerPacer::TurnEventLoop() {
    // Suspends the running slice for as long as events are processed, as they may start slices of
    // their own.
    const SliceSuspended loopTurns(ctx_);
    QCoreApplication::processEvents();
}

// ---- StateEvents ------------------------------------------------------------------

void ServerStateEvents::Unsubscribe(StateEvents* subscriber) {
    // Removes every entry of this subscriber and does nothing if there is none. fanOut walks the
    // same list, so this must not be called from inside an event.
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

// The subscribers in order: the client protocol, each console protocol, the
// subscribers added; then what the server itself does about the event.
template <class Event>
void ServerStateEvents::fanOut(Event&& event) {
    // A reference is taken unchecked, so clientProtocol must not be null when an event is raised.
    event(*ctx_.clientProtocol);
    for (ConsolePortEntry& e : ctx_.consoleProtocols.entries()) event(*e.protocol);
    for (StateEvents* s : subscribers_) event(*s);
}

void ServerStateEvents::CrosspointChanged(Model& model, Ports& io, int output) {
    fanOut([&](StateEvents& s) { s.CrosspointChanged(model, io, output); });
}

// Asks the same receivers as fanOut, stopping at the first that says yes. A new kind of receiver
// has to be added in both places, or its wish for the earlier record goes unheard.
bool ServerStateEvents::WantsCrosspointBefore(const Model& model) const {
    if (ctx_.clientProtocol->WantsCrosspointBefore(model)) return true;
    for (const ConsolePortEntry& e : ctx_.consoleProtocols.entries())
        if (e.protocol->WantsCrosspointBefore(model)) return true;
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [&](const StateEvents* s) { return s->WantsCrosspointBefore(model); });
}

void ServerStateEvents::CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                                              const CrosspointRecord& after) {
    fanOut([&](StateEvents& s) { s.CrosspointSumsChanged(model, io, output, before, after); });
}

void ServerStateEvents::CrosspointMapChanged(Model& model, Ports& io) {
    fanOut([&](StateEvents& s) { s.CrosspointMapChanged(model, io); });
    // Saved after the fan-out, so the files hold whatever the receivers changed in the model.
    SaveCrosspointMapFiles(model, io.log, io.family().traits());
}

void ServerStateEvents::RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state,
                                         RelayOptoCause cause) {
    fanOut([&](StateEvents& s) { s.RelayOptoChanged(model, io, kind, number, state, cause); });
}

void ServerStateEvents::LabelsChanged(Model& model, Ports& io, int tableType) {
    fanOut([&](StateEvents& s) { s.LabelsChanged(model, io, tableType); });
}

void ServerStateEvents::InhibitsChanged(Model& model, Ports& io, int firstOutput, int count) {
    fanOut([&](StateEvents& s) { s.InhibitsChanged(model, io, firstOutput, count); });
    // Only the reported range is passed on: firstOutput 5 with count 3 names outputs 5 to 7.
    SaveInhibitMapFiles(model, io.log, io.family().traits(), firstOutput, count);
}

void ServerStateEvents::GainChanged(Model& model, Ports& io, int stage, int channel) {
    fanOut([&](StateEvents& s) { s.GainChanged(model, io, stage, channel); });
}

void ServerStateEvents::ChannelOnOffChanged(Model& model, Ports& io, int channel, int console, int state) {
    fanOut([&](StateEvents& s) { s.ChannelOnOffChanged(model, io, channel, console, state); });
}

void ServerStateEvents::ProfileNameChanged(Model& model, Ports& io) {
    fanOut([&](StateEvents& s) { s.ProfileNameChanged(model, io); });
    // As with the maps above, the receivers are told before the data is saved.
    SaveQuorrelData(model, io.log);
}

// ---- The set ----------------------------------------------------------------------

ServerPorts::ServerPorts(ServerContext& ctx)
    : log(ctx), operatorOut(ctx), clients(ctx), switcher(ctx), events(ctx), pacer(ctx), consoles(ctx) {}
