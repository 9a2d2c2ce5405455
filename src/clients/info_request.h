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
#include <QtGlobal>
#include <vector>

#include "clients/info_request_run.h"  // InfoRequestRun, InfoRequestKind
#include "model/request_words.h"

struct Model;
struct Ports;

// The engine on a request of the client in slot. message: a 0xF2
// msgInfoRequest to decode into the words (which are then empty), or empty
// when the caller built the words (the advanced information request); the
// run works on a copy of them. A run on the client's own pending words is
// ProcessClientRestore. Returns once the request is decoded and what goes to
// the switcher has gone; the answers follow in the engine's next pass.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot, const RequestWords& words);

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
