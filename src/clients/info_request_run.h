#pragma once
// One request in the information-request engine (clients/info_request.h):
// the state of its run, handed to the answers, and the kinds it is answered
// by.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "clients/client_senders.h"  // SendCursor
#include "model/request_masks.h"     // AdvancedRequestEntry
#include "model/request_words.h"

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
