#pragma once
// Recording doubles of the ports (model/ports.h) and of the switcher family,
// so protocol code can be tested without a server: each double records what
// the protocol asked of it, in one call list shared by the set, and hands the
// call on to a real implementation only where told to (the error log, say,
// so that its lines go on to Errorlog.txt as well).
//
// RecordingPorts bundles one of each over a test's model and hands out the
// Ports bundle (io) to pass to the protocol functions.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "model/family/client_frame_route.h"
#include "model/family/console_controls.h"
#include "model/family/family_demo.h"
#include "model/family/family_traits.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/family/table_uploads.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"
#include "storage/logs.h"

// The error and runtime-error lines go on to next (when set); error lines,
// event lines and crosspoint lines are recorded.
struct RecordingEventLog : EventLog {
    explicit RecordingEventLog(QStringList& calls, EventLog* next = nullptr) : calls(calls), next(next) {}
    QStringList& calls;
    EventLog* next;
    // Fills in the location of an error line that has none, as the error
    // log does (the address of the client in its slot), when set.
    const Model* model = nullptr;
    // Every error-log line, in order, as "location | text": a runtime error
    // as its category and "where: Error # n - description".
    QStringList errors;
    // The error lines, one a line.
    QString errorText() const { return errors.join(QLatin1Char('\n')); }
    // True when one error line holds both texts.
    bool errorLogged(const QString& text, const QString& more = QString()) const {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const QString& line) { return line.contains(text) && line.contains(more); });
    }
    // Hands the event lines on as well (activity list and Eventlog.txt).
    bool forwardEvents = false;
    struct Line {
        QString text;
        QString address;
    };
    std::vector<Line> ipEvents;  // client-side event lines with their address
    QStringList events;          // switcher-side event lines

    void LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) override {
        errors << category + QStringLiteral(" | ") + RuntimeErrorText(location, err);
        if (next) next->LogRuntimeError(location, category, err);
    }
    void WriteErrorLog(const QString& text, int slot, const QString& location) override {
        QString where = location;
        if (where.isEmpty() && model && slot >= 0 && slot < static_cast<int>(model->ClientTable.size()))
            where = model->ClientTable[static_cast<size_t>(slot)].PeerAddress;
        errors << where + QStringLiteral(" | ") + text;
        if (next) next->WriteErrorLog(text, slot, location);
    }
    void LogIPMessage(const QString& text, const QString& address) override {
        ipEvents.push_back({text, address});
        if (forwardEvents && next) next->LogIPMessage(text, address);
    }
    // Activity rows alone, with their address.
    std::vector<Line> activity;
    void ShowActivity(const QString& text, const QString& address) override {
        activity.push_back({text, address});
        if (forwardEvents && next) next->ShowActivity(text, address);
    }
    void LogSwitcherEvent(QStringView text) override {
        events << text.toString();
        if (forwardEvents && next) next->LogSwitcherEvent(text);
    }
    void WriteSwitcherErrorLog(int code, const QString& location) override {
        calls << QStringLiteral("switcher error %1 %2").arg(code).arg(location);
        if (next) next->WriteSwitcherErrorLog(code, location);
    }
    void WriteSystemLog(int code, const QString& location) override {
        calls << QStringLiteral("system %1 %2").arg(code).arg(location);
        if (next) next->WriteSystemLog(code, location);
    }
    void LogCrosspointChange(int output, const CrosspointLogFields& o, const CrosspointLogFields& n) override {
        calls << QStringLiteral("change %1: %2->%3").arg(output).arg(o.SumCount).arg(n.SumCount);
        if (forwardEvents && next) next->LogCrosspointChange(output, o, n);
    }
    void LogCrosspointDetails(int output, const CrosspointLogFields& r) override {
        calls << QStringLiteral("details %1: %2").arg(output).arg(r.SumCount);
        if (forwardEvents && next) next->LogCrosspointDetails(output, r);
    }
    void LogMessageFragment(const QByteArray& fragment) override {
        if (next) next->LogMessageFragment(fragment);
    }
    void SaveRawMessage(const QByteArray& message) override {
        calls << QStringLiteral("raw message %1 bytes").arg(message.size());
        if (next) next->SaveRawMessage(message);
    }
    void WriteHeldLines() override {
        if (next) next->WriteHeldLines();
    }
};

// Sends are recorded per slot; a message for all clients is delivered the way
// the broadcast send delivers it: to each client in use, admitted, not
// reloading the whole state and not locked. A pass-on applies its rule over
// these recorded sends, its send lines going to log.
struct RecordingClientOut : ClientOut {
    RecordingClientOut(Model& model, QStringList& calls, EventLog& log) : model(model), calls(calls), log(log) {}
    Model& model;
    QStringList& calls;
    EventLog& log;
    std::map<int, std::vector<QByteArray>> received;  // client slot -> messages in order
    struct Sent {
        int slot;
        QByteArray bytes;
    };
    std::vector<Sent> sent;                // every single-client send, in order
    std::vector<QByteArray> sentToAll;     // every message for all clients, in order
    std::vector<std::vector<int>> passes;  // receivers of each pass-on, in call order
    std::vector<int> disconnected;         // slots disconnected, in order
    // Whether a slot's socket counts as connected (while it is in use).
    bool socketsConnected = true;
    // Runs after each single-client send is recorded (a send that loses its
    // client, say).
    std::function<void(const QByteArray& message, int slot)> onSend;

    void SendToClient(const QByteArray& message, int slot) override {
        received[slot].push_back(message);
        sent.push_back({slot, message});
        if (onSend) onSend(message, slot);
    }
    // Each slot as a send of its own; the calls are recorded too.
    std::vector<std::vector<int>> eachCalls;
    size_t SendToEach(const QByteArray& message, std::span<const int> recipients,
                      const std::function<bool()>& enough) override {
        eachCalls.emplace_back(recipients.begin(), recipients.end());
        return Deliver(std::span<const QByteArray>(&message, 1), recipients, enough);
    }
    // A series: all its messages to each slot in turn.
    size_t SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                            const std::function<bool()>& enough) override {
        return Deliver(messages, recipients, enough);
    }
    // The messages to each slot in turn, until enough says so.
    size_t Deliver(std::span<const QByteArray> messages, std::span<const int> recipients,
                   const std::function<bool()>& enough) {
        for (size_t i = 0; i < recipients.size(); ++i) {
            if (i > 0 && enough && enough()) return i;
            for (const QByteArray& message : messages) SendToClient(message, recipients[i]);
        }
        return recipients.size();
    }
    void SendToAllClients(const QByteArray& message) override {
        sentToAll.push_back(message);
        const int last = std::min(model.ClientSlotCount, static_cast<int>(model.ClientTable.size()) - 1);
        for (int slot = 1; slot <= last; ++slot) {
            const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
            if (c.InUse && c.Admitted && !c.RestoreMode && !c.Locked) received[slot].push_back(message);
        }
    }
    ForwardResult PassOn(const QByteArray& message, const ForwardRule& rule, bool endsTable) override {
        ForwardResult r = PassOnByRule(model, *this, log, message, rule, endsTable);
        passes.push_back(r.sentTo);
        return r;
    }
    bool IsConnected(int slot) override {
        return socketsConnected && slot >= 1 && slot < static_cast<int>(model.ClientTable.size()) &&
               model.ClientTable[static_cast<size_t>(slot)].InUse;
    }
    // What a release leaves: an empty record.
    void Disconnect(int slot) override {
        disconnected.push_back(slot);
        if (slot >= 1 && slot < static_cast<int>(model.ClientTable.size()))
            model.ClientTable[static_cast<size_t>(slot)] = ClientInfo{};
    }

    // Every slot reached by any pass-on, in first-reached order, no repeats.
    std::vector<int> reached() const {
        std::vector<int> who;
        for (const auto& p : passes)
            for (int s : p)
                if (std::find(who.begin(), who.end(), s) == who.end()) who.push_back(s);
        return who;
    }
    // Slots that received anything (sends and broadcasts), in slot order.
    std::vector<int> receivers() const {
        std::vector<int> who;
        for (const auto& [slot, messages] : received)
            if (!messages.empty()) who.push_back(slot);
        return who;
    }
    // Everything sent to one client, in order, as one byte string.
    QByteArray sentTo(int slot) const {
        QByteArray all;
        for (const Sent& s : sent)
            if (s.slot == slot) all += s.bytes;
        return all;
    }
};

// The lamp restarts are recorded and go on to next (when set); the message
// boxes are recorded only.
struct RecordingOperatorOut : OperatorOut {
    RecordingOperatorOut(QStringList& calls, OperatorOut* next = nullptr) : calls(calls), next(next) {}
    QStringList& calls;
    OperatorOut* next;
    void RestartSwitcherLampTimer() override {
        calls << QStringLiteral("lamp");
        if (next) next->RestartSwitcherLampTimer();
    }
    void ShowMessageBox(const QString& text, const QString& title) override {
        calls << QStringLiteral("box %1: %2").arg(title, text);
    }
};

// What the switcher side hands the client protocol is recorded, then handed
// on to next (when set: the client protocol, say).
struct RecordingClientSide : ClientSide {
    explicit RecordingClientSide(QStringList& calls, ClientSide* next = nullptr) : calls(calls), next(next) {}
    QStringList& calls;
    ClientSide* next;
    void PanelButtonTemplates(Model& m, Ports& io, const QByteArray& message, int client) override {
        calls << QStringLiteral("panel templates %1 bytes, client %2").arg(message.size()).arg(client);
        if (next) next->PanelButtonTemplates(m, io, message, client);
    }
    void PanelDisplayLists(Model& m, Ports& io, const QByteArray& message, int client) override {
        calls << QStringLiteral("panel lists %1 bytes, client %2").arg(message.size()).arg(client);
        if (next) next->PanelDisplayLists(m, io, message, client);
    }
    void PanelGroupData(Model& m, Ports& io, const QByteArray& message, int client) override {
        calls << QStringLiteral("panel groups %1 bytes, client %2").arg(message.size()).arg(client);
        if (next) next->PanelGroupData(m, io, message, client);
    }
    void SendCData(Model& m, Ports& io) override {
        calls << QStringLiteral("send cdata");
        if (next) next->SendCData(m, io);
    }
    void ServeRestoringClients(Model& m, Ports& io, int code) override {
        calls << QStringLiteral("serve restoring %1").arg(code);
        if (next) next->ServeRestoringClients(m, io, code);
    }
    void SendTake(Model& m, Ports& io, int output, int input, int commandWord) override {
        calls << QStringLiteral("client take %1 %2 %3").arg(output).arg(input).arg(commandWord);
        if (next) next->SendTake(m, io, output, input, commandWord);
    }
    void SendLabelTable(Model& m, Ports& io, int tableType) override {
        calls << QStringLiteral("client labels %1").arg(tableType);
        if (next) next->SendLabelTable(m, io, tableType);
    }
    void SendRequestedTable(Model& m, Ports& io, int requestCode) override {
        calls << QStringLiteral("client table %1").arg(requestCode);
        if (next) next->SendRequestedTable(m, io, requestCode);
    }
};

struct RecordingSwitcherOut : SwitcherOut {
    explicit RecordingSwitcherOut(SwitcherOut* next = nullptr) : next(next) {}
    SwitcherOut* next;
    std::vector<QByteArray> written;
    void SendToSwitcher(const QByteArray& message) override {
        written.push_back(message);
        if (next) next->SendToSwitcher(message);
    }
};

// Each event is recorded, then handed on to next (when set).
struct RecordingStateEvents : StateEvents {
    explicit RecordingStateEvents(QStringList& calls, StateEvents* next = nullptr) : calls(calls), next(next) {}
    QStringList& calls;
    StateEvents* next;
    std::vector<std::pair<CrosspointRecord, CrosspointRecord>> sumChanges;
    std::vector<QString> profiles;  // the profile name at each change
    // The answer to WantsCrosspointBefore (or next's yes).
    bool wantsBefore = false;

    bool WantsCrosspointBefore(const Model& m) const override {
        return wantsBefore || (next != nullptr && next->WantsCrosspointBefore(m));
    }

    void CrosspointChanged(Model& m, Ports& io, int output) override {
        // The record is stored when the change is announced: show what it holds.
        calls << QStringLiteral("crosspoint %1: %2")
                     .arg(output)
                     .arg(m.state.CrosspointMap[static_cast<size_t>(output)].SumCount);
        if (next) next->CrosspointChanged(m, io, output);
    }
    void CrosspointSumsChanged(Model& m, Ports& io, int output, const CrosspointRecord& before,
                               const CrosspointRecord& after) override {
        calls << QStringLiteral("sums %1").arg(output);
        sumChanges.emplace_back(before, after);
        if (next) next->CrosspointSumsChanged(m, io, output, before, after);
    }
    void CrosspointMapChanged(Model& m, Ports& io) override {
        calls << QStringLiteral("map");
        if (next) next->CrosspointMapChanged(m, io);
    }
    // A take's change ends in " take".
    void RelayOptoChanged(Model& m, Ports& io, int kind, int number, int state, RelayOptoCause cause) override {
        calls << QStringLiteral("relay/opto %1 %2 %3").arg(kind).arg(number).arg(state) +
                     (cause == RelayOptoCause::Take ? QStringLiteral(" take") : QString());
        if (next) next->RelayOptoChanged(m, io, kind, number, state, cause);
    }
    void LabelsChanged(Model& m, Ports& io, int tableType) override {
        calls << QStringLiteral("labels %1").arg(tableType);
        if (next) next->LabelsChanged(m, io, tableType);
    }
    void InhibitsChanged(Model& m, Ports& io, int first, int count) override {
        calls << QStringLiteral("inhibits %1 %2").arg(first).arg(count);
        if (next) next->InhibitsChanged(m, io, first, count);
    }
    void GainChanged(Model& m, Ports& io, int stage, int channel) override {
        calls << QStringLiteral("gain %1 %2").arg(stage).arg(channel);
        if (next) next->GainChanged(m, io, stage, channel);
    }
    void ChannelOnOffChanged(Model& m, Ports& io, int channel, int console, int state) override {
        calls << QStringLiteral("channel %1 console %2 state %3").arg(channel).arg(console).arg(state);
        if (next) next->ChannelOnOffChanged(m, io, channel, console, state);
    }
    void ProfileNameChanged(Model& m, Ports& io) override {
        calls << QStringLiteral("profile %1").arg(m.panels.QuorrelProfileName);
        profiles.push_back(m.panels.QuorrelProfileName);
        if (next) next->ProfileNameChanged(m, io);
    }
};

// Without an event loop: After keeps its continuation for run(); a loop
// turn (TurnEventLoop, Yield) is counted and runs onTurn, the events a test
// lets happen meanwhile, and Yield then goes on at once; Defer runs at once,
// with no turn, unless deferring is on (a test that lets several requests
// come in before the work they start: run() then runs it). SliceSpent is
// sliceSpent.
struct RecordingPacer : Pacer {
    struct Pending {
        int ms;
        std::function<void()> fn;
    };
    std::vector<Pending> pending;
    int turns = 0;
    std::function<void()> onTurn;
    bool deferring = false;
    bool sliceSpent = false;
    void After(int ms, std::function<void()> fn) override { pending.push_back({ms, std::move(fn)}); }
    void TurnEventLoop() override {
        ++turns;
        if (onTurn) onTurn();
    }
    void Yield(std::function<void()> next) override {
        TurnEventLoop();
        next();
    }
    void Defer(std::function<void()> fn) override {
        if (deferring)
            pending.push_back({0, std::move(fn)});
        else
            fn();
    }
    bool SliceSpent() override { return sliceSpent; }
    // Runs the continuations waiting now, in order.
    void run() {
        std::vector<Pending> due;
        due.swap(pending);
        for (Pending& p : due) p.fn();
    }
};

struct RecordingConsoleOut : ConsoleOut {
    struct Written {
        const ConsoleKind* console;
        int slot;
        QByteArray bytes;
    };
    std::vector<Written> written;
    std::vector<std::pair<const ConsoleKind*, int>> closed;
    int countChanges = 0;
    WriteOutcome outcome = WriteOutcome::Sent;
    WriteOutcome Write(const ConsoleKind& console, int slot, const QByteArray& bytes) override {
        written.push_back({&console, slot, bytes});
        return outcome;
    }
    void Close(const ConsoleKind& console, int slot) override { closed.emplace_back(&console, slot); }
    void ConnectionCountsChanged() override { ++countChanges; }
};

// Records the family's switcher commands and decodes, then hands each on to
// the family it follows (the decode only with forwardDecode): next (when
// set), or, made over a bundle, the family that bundle is bound to at the
// time of the call, so that it goes on following the bundle when a test
// changes the switcher type and binds it again. Bound as the ports'
// simulated switcher too, it hands the messages of demonstration mode on the
// same way (to next, or to the bundle's simulated switcher). It has every
// part of a family.
struct RecordingFamily : SwitcherFamily,
                         FamilyTraits,
                         ClientFrameRoute,
                         SwitcherDecoding,
                         FamilyDemo,
                         SwitcherRequests,
                         RequestRules,
                         SwitcherCommands,
                         TableUploads,
                         ConsoleControls {
    RecordingFamily(QStringList& calls, SwitcherFamily* next = nullptr)
        : SwitcherFamily(this), calls(calls), next(next) {}
    RecordingFamily(QStringList& calls, const Ports& follow)
        : SwitcherFamily(this), calls(calls), next(nullptr), following(&follow) {}
    QStringList& calls;
    SwitcherFamily* next;
    // The bundle followed; null: next is.
    const Ports* following = nullptr;
    bool forwardDecode = true;
    std::vector<QByteArray> decoded;  // the buffer handed in at each decode
    // Decodes the buffer handed in, in place of the family followed (when set).
    std::function<void(Model&, Ports&, QByteArray& rx)> decode;
    // When set, takes the place of decode and says what it took.
    std::function<SwitcherRead(Model&, Ports&, QByteArray& rx)> read;

    // Where the calls go on (null: nowhere).
    SwitcherFamily* onward() const { return following ? following->configuredFamily : next; }
    SwitcherFamily* onwardSimulator() const { return following ? following->simulatorFamily : next; }

    // ---- Traits
    QString TypeName() const override { return onward() ? onward()->traits().TypeName() : QStringLiteral("Recording"); }
    QString ReaderCategory() const override {
        return onward() ? onward()->traits().ReaderCategory() : QStringLiteral("Recording");
    }
    qsizetype BufferLimit() const override { return onward() ? onward()->traits().BufferLimit() : 1024 * 1024; }
    bool RelaysRawBytes() const override { return onward() && onward()->traits().RelaysRawBytes(); }
    bool SingleSlotCData() const override { return onward() && onward()->traits().SingleSlotCData(); }
    bool WritesByteSoftPanelFiles() const override { return onward() && onward()->traits().WritesByteSoftPanelFiles(); }

    // ---- Client frames
    ClientFrames clientFrames() const override {
        return onward() ? onward()->clientRoute().clientFrames() : ClientFrames::None;
    }
    bool TakesTolvexOnlyFrames() const override { return onward() && onward()->clientRoute().TakesTolvexOnlyFrames(); }
    bool KeepsClientSlotConfiguration() const override {
        return onward() && onward()->clientRoute().KeepsClientSlotConfiguration();
    }
    bool RelayClientFrame(Model& m, Ports& io, const QByteArray& message) override {
        calls << QStringLiteral("relay %1 bytes").arg(message.size());
        return onward() && onward()->clientRoute().RelayClientFrame(m, io, message);
    }

    // ---- Decoding
    void SetupState(Model& m) override {
        if (onward()) onward()->decoding().SetupState(m);
    }
    SwitcherRead DecodeSwitcherMessage(Model& m, Ports& io, QByteArray& rx) override {
        decoded.push_back(rx);
        if (read) return read(m, io, rx);
        if (decode)
            decode(m, io, rx);
        else if (SwitcherFamily* to = onward(); to && forwardDecode)
            return to->decoding().DecodeSwitcherMessage(m, io, rx);
        return {};
    }

    // ---- Demonstration
    int DemoChannelCount() const override { return onward() ? onward()->demo().DemoChannelCount() : -1; }
    void WriteDemoDefaults(Model& m) override {
        if (onward()) onward()->demo().WriteDemoDefaults(m);
    }
    void BuildDemoSystem(Model& m, Ports& io) override {
        if (onward()) onward()->demo().BuildDemoSystem(m, io);
    }
    void FinishDemoSystem(Model& m, Ports& io) override {
        if (onward()) onward()->demo().FinishDemoSystem(m, io);
    }
    // Recorded with the decodes; decode (when set) takes it from a buffer of
    // its own in place of the family followed.
    void SimulateClientMessage(Model& m, Ports& io, const QByteArray& message) override {
        decoded.push_back(message);
        if (decode) {
            QByteArray rx = message;
            decode(m, io, rx);
        } else if (SwitcherFamily* to = onwardSimulator(); to && forwardDecode) {
            to->demo().SimulateClientMessage(m, io, message);
        }
    }

    // ---- Requests
    void Poll(Model& m, Ports& io) override {
        calls << QStringLiteral("poll");
        if (onward()) onward()->requests().Poll(m, io);
    }
    void SendInfoRequest(Model& m, Ports& io, const RequestWords& w, int p1, int p2) override {
        calls << QStringLiteral("request %1 %2 %3 %4 %5")
                     .arg(w.word(1), 0, 16)
                     .arg(w.word(2), 0, 16)
                     .arg(w.word(3))
                     .arg(p1)
                     .arg(p2);
        if (onward()) onward()->requests().SendInfoRequest(m, io, w, p1, p2);
    }
    void FullStateRequest(Model& m, Ports& io) override {
        calls << QStringLiteral("full state request");
        if (onward()) onward()->requests().FullStateRequest(m, io);
    }
    void SendAdvancedRequest(Model& m, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) override {
        QStringList codes;
        for (int i = 0; i < n && i < static_cast<int>(list.size()); ++i)
            codes << QString::number(list[static_cast<size_t>(i)].RequestCode);
        calls << QStringLiteral("advanced request ") + codes.join(QLatin1Char(' '));
        if (onward()) onward()->requests().SendAdvancedRequest(m, io, list, n);
    }

    // ---- Request rules
    bool RequestsWord(int word) const override {
        return onward() ? onward()->requestRules().RequestsWord(word) : word == 1;
    }
    bool ListsVersionGatedCodes() const override {
        return !onward() || onward()->requestRules().ListsVersionGatedCodes();
    }
    bool PassesOnReloadWord(quint32 w) const override {
        return onward() && onward()->requestRules().PassesOnReloadWord(w);
    }
    bool AsksOnConnect() const override { return onward() && onward()->requestRules().AsksOnConnect(); }
    void ApplyRequestGiveUps(RequestMasks& masks) const override {
        if (onward()) onward()->requestRules().ApplyRequestGiveUps(masks);
    }

    // ---- Commands
    void Take(Model& m, Ports& io, int input, int output, int command, int gain) override {
        calls << QStringLiteral("take %1 %2 %3 %4").arg(input).arg(output).arg(command).arg(gain);
        if (onward()) onward()->commands().Take(m, io, input, output, command, gain);
    }
    bool TakeFits(int input, int output, int command, int gain) const override {
        return !onward() || onward()->commands().TakeFits(input, output, command, gain);
    }
    bool TurnsOffAtInputCount() const override { return onward() && onward()->commands().TurnsOffAtInputCount(); }
    void SalvoExecute(Model& m, Ports& io, int salvo) override {
        calls << QStringLiteral("salvo %1").arg(salvo);
        if (onward()) onward()->commands().SalvoExecute(m, io, salvo);
    }

    // ---- Table uploads
    void AlphaTable(Model& m, Ports& io, const std::vector<QString>& labels, int tableType) override {
        calls << QStringLiteral("alpha table %1").arg(tableType);
        if (onward()) onward()->uploads().AlphaTable(m, io, labels, tableType);
    }
    void SortTable(Model& m, Ports& io, const std::vector<qint16>& order, int tableType) override {
        calls << QStringLiteral("sort table %1").arg(tableType);
        if (onward()) onward()->uploads().SortTable(m, io, order, tableType);
    }
    void InhibitMap(Model& m, Ports& io, const std::vector<QByteArray>& maps) override {
        calls << QStringLiteral("inhibit map");
        if (onward()) onward()->uploads().InhibitMap(m, io, maps);
    }
    void Links(Model& m, Ports& io, const std::vector<qint16>& values, int linkType) override {
        calls << QStringLiteral("links %1").arg(linkType);
        if (onward()) onward()->uploads().Links(m, io, values, linkType);
    }
    void Buttons(Model& m, Ports& io) override {
        calls << QStringLiteral("buttons");
        if (onward()) onward()->uploads().Buttons(m, io);
    }
    bool SendsButtonsAtLastTemplate() const override {
        return onward() && onward()->uploads().SendsButtonsAtLastTemplate();
    }
    void SwitcherState(Model& m, Ports& io) override {
        calls << QStringLiteral("switcher state");
        if (onward()) onward()->uploads().SwitcherState(m, io);
    }
    void SalvoCount(Model& m, Ports& io) override {
        calls << QStringLiteral("salvo count");
        if (onward()) onward()->uploads().SalvoCount(m, io);
    }
    void SalvoEvents(Model& m, Ports& io) override {
        calls << QStringLiteral("salvo events");
        if (onward()) onward()->uploads().SalvoEvents(m, io);
    }

    // ---- Console controls
    bool TakesConsoleControls() const override {
        return onward() && onward()->consoleControls().TakesConsoleControls();
    }
    void LinksFrom(Model& m, Ports& io, int first, int linkType, const std::vector<qint16>& values) override {
        calls << QStringLiteral("links from %1 %2").arg(first).arg(linkType);
        if (onward()) onward()->consoleControls().LinksFrom(m, io, first, linkType, values);
    }
    bool Gain(Model& m, Ports& io, int stage, int gain, int channel, int second, int fade) override {
        calls << QStringLiteral("gain %1 %2 %3 %4 %5").arg(stage).arg(gain).arg(channel).arg(second).arg(fade);
        return onward() && onward()->consoleControls().Gain(m, io, stage, gain, channel, second, fade);
    }
    bool TransitionControl(Model& m, Ports& io, int type, int fadeIn, int fadeOut, int output) override {
        calls << QStringLiteral("transition %1 %2 %3 %4").arg(type).arg(fadeIn).arg(fadeOut).arg(output);
        return onward() && onward()->consoleControls().TransitionControl(m, io, type, fadeIn, fadeOut, output);
    }
    bool ChannelOnOff(Model& m, Ports& io, int channel, int action, int origin, int console) override {
        calls << QStringLiteral("channel on/off %1 %2 %3 %4").arg(channel).arg(action).arg(origin).arg(console);
        return onward() && onward()->consoleControls().ChannelOnOff(m, io, channel, action, origin, console);
    }
    bool LabelOverride(Model& m, Ports& io, int kind, int channel, int origin, int console,
                       const QString& label) override {
        calls << QStringLiteral("label override %1 %2 %3 %4 %5")
                     .arg(kind)
                     .arg(channel)
                     .arg(origin)
                     .arg(console)
                     .arg(label);
        return onward() && onward()->consoleControls().LabelOverride(m, io, kind, channel, origin, console, label);
    }
};

// One of each double over a model, with the bundle to hand to protocol code.
// Each double hands on to the real port given here only what its comment
// says; by default the error log and the lamp restarts do, the rest only
// record.
struct RecordingPorts {
    RecordingPorts(Model& model, Ports& real)
        : log(calls, &real.log),
          operatorOut(calls, &real.operatorOut),
          clients(model, calls, log),
          clientSide(calls),
          switcher(nullptr),
          stateEvents(calls),
          family(calls, real),
          io{log,   operatorOut, clients,    clientSide, switcher, stateEvents,
             pacer, consoles,    real.clock, &family,    &family} {
        log.model = &model;
    }
    RecordingPorts(const RecordingPorts&) = delete;
    RecordingPorts& operator=(const RecordingPorts&) = delete;

    QStringList calls;  // the neighbouring services, in call order
    RecordingEventLog log;
    RecordingOperatorOut operatorOut;
    RecordingClientOut clients;
    RecordingClientSide clientSide;
    RecordingSwitcherOut switcher;
    RecordingStateEvents stateEvents;
    RecordingPacer pacer;
    RecordingConsoleOut consoles;
    RecordingFamily family;
    Ports io;
};
