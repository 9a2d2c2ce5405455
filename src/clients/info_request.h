#pragma once
// The information-request engine: how a client's request for tables becomes
// answers from the state picture, requests to the switcher, or pending bits.
//
// A run takes five request words (codes 0-27 in word 1, 28-55 in word 2,
// 56-83 in word 3, 84-111 in word 4, 196-223 in word 5), records them in the
// client's pending words and, while the state picture is complete and the
// switcher link is up (the gate, tested anew before each kind), runs the
// answer of each requested kind in the order of InfoRequestKinds()
// (clients/info_request_kinds.h). An answer is a sender of the client
// protocol, which picks its recipients by its own rule and clears the bits
// it serves; a kind whose condition fails (its table still loading) keeps
// its bit pending, to be served when the switcher's decoders pass the table
// on or, for a client reloading the whole state, by the poll timer's restore
// run.
//
// A request is answered whole whenever it comes. The kinds a run asks while
// the gate is closed (the link down, the state still arriving: a request
// that came early, or one under way when the link went) are kept for it: the
// run waits with those kinds alone, in its place among the requests, and is
// answered once the state picture is whole (the poll timer looks at every
// tick: ServeRequestsWaitingForState). Its bits stay recorded meanwhile.
//
// Answers due: from the moment a request comes until its pass reaches each
// kind it asks, the engine owes its client that kind
// (ClientInfo::AnswersDue). A table that goes to many clients (a sender by
// the router-control rule in another pass, a switcher message passed on)
// skips the client for a kind it is owed, and leaves its bit: the client
// gets the kind once, in its place in its own answer. So each asker of a
// pass, and each asker that waits, receives the same messages in the same
// order as a client asking alone.
//
// Requests to the switcher do not depend on how requests fall into passes:
// each asker whose CData bit is clear asks for CData, and mix-minus
// information is asked for each asker unless its answer is awaited already
// (that answer goes to every router-control client). That answer is the
// kind's place in the answer of each router-control asker: the rest of its
// answer waits for it (its later kinds stay owed, its next requests wait
// behind it) while the request is outstanding, the link up, and for at
// most kSwitcherAnswerWaitMs (a switcher may leave it unanswered); when it
// comes while the pass is still before the asker's next kind, the asker
// goes on in that pass, else it takes its rest up in a later one.
//
// Passes: answering goes on over turns of the event loop, never inside a
// nested one. A request is decoded, checked and, where it asks the switcher
// (a reload, everything, a restoring client's request), passed on at once;
// what is to be answered from the state picture waits for the engine's
// next pass, which starts from the event loop once the handler that brought
// the request has returned (Pacer::Defer). A pass takes every run waiting
// then, one per client (a client's second request waits for the pass after
// it), records their requests and goes through the kinds in order: for each
// kind, every run of the pass that asks it and whose condition holds gets
// its event line, and the kind is answered once for all of them. A sender
// whose rule picks its recipients by their bits serves them all with one
// message, and one whose rule sends to every router-control client reaches
// each of them once; a table that goes to each asker alone (the crosspoint
// map, say) is built once and sent to each. So each client of the pass
// receives its answer in the order of the kinds, and a table is built once
// per pass however many clients asked for it. Requests that come while a pass is
// under way wait for the next one: a client's request never joins a pass
// half done, which would send it later kinds before earlier ones. The
// waiting costs what it holds: each client's runs wait in a queue of their
// own, a pass looks at the front of those queues only, and what a client is
// owed is counted per kind over its runs, so a client's queue of n requests
// costs the engine in proportion to n, however long it grows.
//
// Between kinds the pass hands its rest to Pacer::Yield: after each kind
// marked `yield` that it answered, and after any kind once its step has
// had its time slice (Pacer::SliceSpent). A large table goes over several
// steps within its kind: page by page, or asker by asker where each asker
// gets it alone (InfoRequestRun::cursor, clients/client_senders.h). Meanwhile anything may happen:
// other connections are decoded (takes go through), switcher messages
// change the state picture and pass tables on, clients go and slots are
// reused, the client table grows. Each message is built from the state as
// it stands when it is sent, so a change reported between two kinds
// reaches a client in the right order against the tables it changes. The
// engine holds no reference into the client table across a step: a run
// refers to its client by slot, looks the record up again before each kind,
// and ends as soon as the slot no longer holds the connection the run began
// for (released, or reused: a different ConnectionSerial). A new client in
// that slot never receives the rest of another client's request.
//
// Failures: a runtime error ends the run with the error-log line
// "Error Processing Info Request" / "KVT Message Error" (in a pass: the runs
// the failing kind was answered for); bits already recorded stay recorded,
// kinds already answered stay answered. Senders trap
// their own failures.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <vector>

#include "clients/client_senders.h"  // SendCursor
#include "model/request_masks.h"      // InfoRequestCode, AdvancedRequestEntry

struct Model;
struct Ports;
struct ClientInfo;
struct InfoRequestKind;

// The state of one run, handed to the answers.
class InfoRequestRun {
public:
    // A run on words the caller built: begin takes a copy of them, on which
    // the run then works (the caller's words are not touched again).
    InfoRequestRun(int slot, std::array<quint32*, 5> words);
    // A run on the client's own pending words, read through the slot each
    // time, so bits served or recorded meanwhile are taken into account.
    explicit InfoRequestRun(int slot);

    int slot() const { return slot_; }
    bool onClientWords() const { return onClientWords_; }

    // Binds the run to the connection now in the slot; false when the slot
    // holds no connection.
    bool begin(Model& model);
    // The client's record, looked up by slot; nullptr once the connection
    // the run began for is gone. Never keep the pointer across a turn.
    ClientInfo* client(Model& model) const;

    // Request word w (1..5) as it now stands (0 once the client is gone, on
    // a run on the client's own words).
    quint32 word(Model& model, int w) const;
    // Sets the five words (a decoded message).
    void fill(Model& model, const std::array<quint32, 5>& words);
    // True when the request code's bit is set in the words as they now stand.
    bool asks(Model& model, int code) const;
    // One event line for the run's client, located by its address; none
    // once the client has gone.
    void eventLine(Model& model, Ports& io, const QString& text) const;

    // The advanced request list of this run, sent to the switcher at its end.
    void appendAdvanced(int code);
    const std::vector<AdvancedRequestEntry>& advanced() const { return advanced_; }

    // The runs the kind being answered is for, in the order their requests
    // came, this run first: an answer is run once for all of them. A run
    // answered on its own is its only asker.
    std::vector<InfoRequestRun*> askers();
    // Their client slots, in the same order.
    std::vector<int> askerSlots();
    // Where the answer's long send stands, while the run's pass answers a
    // kind (null otherwise): an answer that hands it to its sender is
    // called again at the pass's next step while the cursor says there is
    // more, for the same askers, with no new event lines.
    SendCursor* cursor() const { return cursor_; }

private:
    friend struct InfoRequestPasses;
    friend void RunInfoRequest(Model& model, Ports& io, const QByteArray& message, InfoRequestRun& run,
                               const struct InfoRequestOptions& options);

    int slot_;
    bool onClientWords_;
    std::array<quint32*, 5> callerWords_{};  // until begin
    std::array<quint32, 5> words_{};         // the run's copy of them
    quint64 serial_ = 0;
    bool bound_ = false;
    std::vector<AdvancedRequestEntry> advanced_;
    // Passed on as a restoring client's request: its words 1 and 2 are
    // recorded whole when its pass records it.
    bool restoreRelayed_ = false;
    std::vector<InfoRequestRun*> askers_;  // set by the pass for one answer
    SendCursor* cursor_ = nullptr;         // likewise
    // The kinds still to be answered (the request words' layout): from when
    // the run comes in until its pass reaches each; the client's
    // ClientInfo::AnswersDue holds them while the run is in the engine.
    std::array<quint32, 5> due_{};
    // The kind whose switcher message the rest of the answer waits for
    // (InfoRequestKind::awaits), since when; and whether its pass has gone
    // past a kind it asks meanwhile (it then takes its rest up in a later
    // pass).
    const InfoRequestKind* awaiting_ = nullptr;
    qint64 awaitingSince_ = 0;
    bool behind_ = false;
    // The gate kept the kinds still due: the run is to answer those alone,
    // once the state picture is whole.
    void holdForState();
};

// One kind of answer, in the engine's order.
struct InfoRequestKind {
    int code;  // request code; its bit selects the kind
    // Condition beyond the gate, tested for each run; null: none. A kind
    // whose condition fails is skipped for that run and its bit stays
    // pending.
    bool (*condition)(Model& model, Ports& io, InfoRequestRun& run);
    // The answer, run once for every run of a pass that asks the kind
    // (run.askers()). Written before it: the kind's event line
    // (RequestLogText) for each of them.
    std::function<void(Model& model, Ports& io, InfoRequestRun& run)> run;
    bool yield;  // the event loop gets one turn after the answer
    // For a kind the switcher answers (its answer asks the switcher, whose
    // message then reaches the askers): whether the asker is still to
    // receive that message; null: the kind is answered once run. While it
    // is, for at most kSwitcherAnswerWaitMs from the answer, the rest of
    // the asker's answer waits (its later kinds stay owed to it), so the
    // switcher's message reaches it in its place; its next requests wait
    // behind it.
    bool (*awaits)(Model& model, InfoRequestRun& run) = nullptr;
};

// How long the rest of an answer waits for the switcher's message that
// answers one of its kinds (InfoRequestKind::awaits): a switcher answers a
// request for one table at once, but may leave one unanswered.
inline constexpr qint64 kSwitcherAnswerWaitMs = 2000;
// While an answer waits so, the engine looks again this often.
inline constexpr int kSwitcherAnswerCheckMs = 20;

// The engine. message: a 0xF2 msgInfoRequest to decode into the words (which
// are then zero on entry), or empty when the caller built the words. Callers:
// the client reader (through the overload below), the advanced information
// request, the poll timer (ProcessClientRestore) and the switcher decoders
// (ServeRestoringClients). Words that are the client's own pending words are
// recognised and read through the slot after every turn. Returns once the
// request is decoded and what goes to the switcher has gone; the answers
// follow in the engine's next pass.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot, quint32& word1,
                              quint32& word2, quint32& word3, quint32& word4, quint32& word5);

// The client reader's entry for 0xF2: the message with five zeroed words.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot);

// The poll timer's look, at every tick, at the requests that wait for the
// state picture (or for a switcher's message, InfoRequestKind::awaits): once
// it is whole (complete, the link up) their pass starts.
void ServeRequestsWaitingForState(Model& model, Ports& io);

// How many times the engine has looked at a run in its queue, for the
// model: choosing the runs of a pass, merging a client's runs, dropping those
// of clients that went, and adding up what a client is owed (tests and
// benchmarks: what a queue costs grows with its length).
quint64 InfoRequestQueueLooks(const Model& model);

// The poll timer's restore run for a client in RestoreMode: the engine on
// the client's own PendingMask1 to PendingMask5. While such a run of the
// client waits for its pass, another is not queued.
void ProcessClientRestore(Model& model, Ports& io, int slot);

// For a switcher decoder that has just completed a table of request code
// `code` (switcher configuration 6, supplemental configuration 29): for every
// client in RestoreMode, sets the code's bit in its record and runs the
// engine on words holding only that bit. These runs do not pass the request
// back to the switcher (the table has just arrived from it).
void ServeRestoringClients(Model& model, Ports& io, int code);

// For a switcher family whose decoders store the switcher's tables in the
// state picture and leave passing them on to the client protocol (Brenfo):
// runs the answer of the engine's kind for request code `code` once, for no
// client in particular. The answer is the kind's sender, which picks its
// recipients by its own rule and clears the bits it serves; no event line,
// no condition of the kind, no loop turn. A code without a kind sends
// nothing.
void SendTableOfRequest(Model& model, Ports& io, int code);

// The engine with another kinds table (tests; the same rules as above).
struct InfoRequestOptions {
    const std::vector<InfoRequestKind>* kinds = nullptr;  // null: InfoRequestKinds()
    // Restore relay (a restoring client's request passed on to the switcher)
    // allowed; off for the decoders' pass-on runs.
    bool restoreRelay = true;
};
void RunInfoRequest(Model& model, Ports& io, const QByteArray& message, InfoRequestRun& run,
                    const InfoRequestOptions& options);
