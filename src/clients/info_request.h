#pragma once
// The information-request engine: how a client's request for tables becomes
// answers from the state picture, requests to the switcher, or pending bits.
//
// A run takes five request words (codes 0-27 in word 1, 28-55 in word 2,
// 56-83 in word 3, 84-111 in word 4, 196-223 in word 5), records them in the
// client's pending words and, while the state picture is complete and the
// switcher link is up (the gate, tested anew before each kind), runs the
// answer of each requested kind in the order of InfoRequestKinds(). An answer
// is a sender of the client protocol, which picks its recipients by its own
// rule and clears the bits it serves; a kind that cannot be answered keeps
// its bit pending, to be served when the switcher's decoders pass the table
// on or, for a client reloading the whole state, by the poll timer's restore
// run.
//
// Turning the loop: the engine gives the event loop one turn
// (io.pacer.TurnEventLoop, model/ports.h) after each kind marked `yield` that it answered,
// and nowhere else. During that turn anything may happen: another run of the
// engine (also for the same client), switcher messages that change the state
// picture, the client's release, a new connection in the same slot, a grown
// client table. The engine therefore holds no reference into the client
// table across a turn: it refers to its client by slot, looks the record up
// again before each kind, and ends the run as soon as the slot no longer
// holds the connection the run began for (released, or reused: a different
// ConnectionSerial). A new client in that slot never receives the rest of
// another client's request.
//
// Failures: a runtime error ends the run with the error-log line
// "Error Processing Info Request" / "KVT Message Error"; bits already
// recorded stay recorded, kinds already answered stay answered. Senders trap
// their own failures.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <vector>

#include "model/request_masks.h"  // InfoRequestCode, AdvancedRequestEntry

struct Model;
struct Ports;
struct ClientInfo;

// The state of one run, handed to the answers.
class InfoRequestRun {
public:
    // A run on words the caller owns (the words must outlive the run).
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

    // The advanced request list of this run, sent to the switcher at its end.
    void appendAdvanced(int code);
    const std::vector<AdvancedRequestEntry>& advanced() const { return advanced_; }

private:
    int slot_;
    bool onClientWords_;
    std::array<quint32*, 5> words_{};
    quint64 serial_ = 0;
    bool bound_ = false;
    std::vector<AdvancedRequestEntry> advanced_;
};

// One kind of answer, in the engine's order.
struct InfoRequestKind {
    int code;            // request code; its bit selects the kind
    const char* answer;  // the sender or action that answers it
    // Condition beyond the gate; null: none. A kind whose condition fails
    // is skipped and its bit stays pending.
    bool (*condition)(Model& model, Ports& io, InfoRequestRun& run);
    // The answer. Written before it: the kind's event line (RequestLogText).
    std::function<void(Model& model, Ports& io, InfoRequestRun& run)> run;
    bool yield;  // the event loop gets one turn after the answer
};

// The kinds in the order the engine answers them.
const std::vector<InfoRequestKind>& InfoRequestKinds();

// The engine. message: a 0xF2 msgInfoRequest to decode into the words (which
// are then zero on entry), or empty when the caller built the words. Callers:
// the client reader (through the overload below), the advanced information
// request, the poll timer (ProcessClientRestore) and the switcher decoders
// (ServeRestoringClients). Words that are the client's own pending words are
// recognised and read through the slot after every turn.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot, quint32& word1,
                              quint32& word2, quint32& word3, quint32& word4, quint32& word5);

// The client reader's entry for 0xF2: the message with five zeroed words.
void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot);

// The poll timer's restore run for a client in RestoreMode: the engine on
// the client's own PendingMask1 to PendingMask5.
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
