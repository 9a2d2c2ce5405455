#pragma once
// The information-request engine: how a client's request for tables becomes
// answers from the state picture, requests to the switcher, or pending bits.
//
// A run takes a request's words (RequestWords), records them in the client's
// pending words and answers each kind it asks in the order of
// InfoRequestKinds() (clients/info_request_kinds.h), each kind by a sender
// of the client protocol, which picks its recipients by its own rule and
// clears the bits it serves. A kind whose table is still loading keeps its
// bit, to be served when the switcher's decoders pass the table on
// (ServeRestoringClients) or by the poll timer's restore run.
//
// What callers rely on:
// - A request is answered whole whenever it comes: the kinds asked while the
//   state picture is not whole (the link down, the state still arriving)
//   wait, in their place among the requests, until it is
//   (ServeRequestsWaitingForState); their bits stay recorded meanwhile.
// - Each client receives its answer in the order of the kinds, as if it had
//   asked alone: until its answer has reached a kind, the engine owes the
//   client that kind (ClientInfo::AnswersOwed, IsAnswerOwed), and a table
//   that goes to many clients meanwhile skips it.
// - The entry points decode the request and send at once what goes to the
//   switcher; the answers follow in passes that start from the event loop
//   (Pacer::Defer) and hand it a turn between kinds (Pacer::Yield). During a
//   turn anything may happen: clients go, slots are reused, the client table
//   grows. A run refers to its client by slot, holds no reference into the
//   client table across a turn, and ends once the slot no longer holds the
//   connection it began for: a new client in the slot never receives the
//   rest of another's answer.
// - A runtime error ends the run with the error-log line "Error Processing
//   Info Request" / "KVT Message Error"; bits already recorded and kinds
//   already answered stay so. Senders trap their own failures.
//
// How runs fall into passes, what each pass owes its askers and how it waits
// for the switcher's answers: clients/info_request_passes.h.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "clients/client_senders.h"  // SendCursor
#include "model/request_words.h"
#include "model/request_masks.h"  // InfoRequestCode, AdvancedRequestEntry

struct Model;
struct Ports;
struct ClientInfo;
struct InfoRequestKind;

// The state of one run, handed to the answers.
class InfoRequestRun {
public:
    // A run on words the caller built: the run works on its own copy.
    InfoRequestRun(int slot, const RequestWords& words);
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

    // The request words as they now stand (none once the client is gone, on
    // a run on the client's own words), and word w (1..5) of them.
    RequestWords words(Model& model) const;
    quint32 word(Model& model, int w) const;
    // Sets the five words (a decoded message).
    void fill(Model& model, const RequestWords& words);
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
    RequestWords words_;  // the words of a run on the caller's words
    quint64 serial_ = 0;
    bool bound_ = false;
    std::vector<AdvancedRequestEntry> advanced_;
    // Passed on as a restoring client's request: its words 1 and 2 are
    // recorded whole when its pass records it.
    bool restoreRelayed_ = false;
    std::vector<InfoRequestRun*> askers_;  // set by the pass for one answer
    SendCursor* cursor_ = nullptr;         // likewise
    // The kinds still to be answered: from when the run comes in until its
    // pass reaches each; the client's ClientInfo::AnswersOwed holds them while
    // the run is in the engine.
    RequestWords owed_;
    // The kind whose switcher message the rest of the answer waits for
    // (InfoRequestKind::awaits), since when; and whether its pass has gone
    // past a kind it asks meanwhile (it then takes its rest up in a later
    // pass).
    const InfoRequestKind* awaiting_ = nullptr;
    qint64 awaitingSince_ = 0;
    bool behind_ = false;
    // The gate kept the kinds still owed: the run is to answer those alone,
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

// The engine on a request of the client in slot. message: a 0xF2
// msgInfoRequest to decode into the words (which are then empty), or empty
// when the caller built the words (the advanced information request); the
// run works on a copy of them. A run on the client's own pending words is
// ProcessClientRestore. Returns once the request is decoded and what goes to
// the switcher has gone; the answers follow in the engine's next pass.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot,
                              const RequestWords& words);

// The client reader's entry for 0xF2: the message with empty words.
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
// the client's own PendingMask, read through the slot
// after every turn. While such a run of the client waits for its pass,
// another is not queued.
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
