#pragma once
// The engine's passes (clients/info_request.h): how runs fall into passes,
// what each pass owes its askers and how it waits for the switcher's
// answers. For the engine's own files; callers use clients/info_request.h.
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "clients/client_senders.h"  // SendCursor
#include "clients/info_request_run.h"
#include "model/request_words.h"

struct Model;
struct Ports;

// The error-log line of a run that fails.
inline const QString kInfoRequestErrorWhere = QStringLiteral("Error Processing Info Request");
inline const QString kInfoRequestErrorCategory = QStringLiteral("KVT Message Error");

// A request is decoded, checked and, where it asks the switcher (a reload,
// everything, a restoring client's request), passed on at once; what is to
// be answered from the state picture waits for the engine's next pass, which
// starts from the event loop once the handler that brought the request has
// returned. A pass takes every run waiting then, one per client (a client's
// second request waits for the pass after it), records their requests and
// goes through the kinds in order: for each kind, every run of the pass that
// asks it and whose condition holds gets its event line, and the kind is
// answered once for all of them. A sender whose rule picks its recipients by
// their bits serves them all with one message, and one whose rule sends to
// every router-control client reaches each of them once; a table that goes
// to each asker alone (the crosspoint map, say) is built once and sent to
// each. Requests that come while a pass is under way wait for the next one:
// a client's request never joins a pass half done, which would send it later
// kinds before earlier ones.
//
// The gate (the state picture complete, the link up) is tested anew before
// each kind. A run whose pass found it closed waits with the kinds it kept
// alone, in its place among the requests, until the poll timer finds the
// state picture whole.
//
// Between kinds the pass hands its rest to Pacer::Yield: after each kind
// marked `yield` that it answered, and after any kind once its step has had
// its time slice (Pacer::SliceSpent). A large table goes over several steps
// within its kind: page by page, or asker by asker where each asker gets it
// alone (InfoRequestRun::cursor, clients/client_senders.h). Each message is
// built from the state as it stands when it is sent, so a change reported
// between two kinds reaches a client in the right order against the tables
// it changes.
//
// Answers owed: from the moment a request comes until its pass reaches each
// kind it asks, the engine owes its client that kind. A table that goes to
// many clients (a sender by the router-control rule in another pass, a
// switcher message passed on) skips the client for a kind it is owed, and
// leaves its bit: the client gets the kind once, in its place in its own
// answer. So each asker of a pass, and each asker that waits, receives the
// same messages in the same order as a client asking alone.
//
// Requests to the switcher do not depend on how requests fall into passes:
// each asker whose CData bit is clear asks for CData, and mix-minus
// information is asked for each asker unless its answer is awaited already
// (that answer goes to every router-control client). That answer is the
// kind's place in the answer of each router-control asker: the rest of its
// answer waits for it (its later kinds stay owed, its next requests wait
// behind it) while the request is outstanding, the link up, and for at most
// kSwitcherAnswerWaitMs (a switcher may leave it unanswered); when it comes
// while the pass is still before the asker's next kind, the asker goes on in
// that pass, else it takes its rest up in a later one.
//
// The queue costs what it holds: a client's runs wait in a queue of their
// own (its slot's), a pass looks at the front of the queues that may give it
// a run, and what a connection is owed is kept as a count of its runs per
// request bit, so no step walks every waiting run: a client's queue of n
// requests costs the engine in proportion to n, however long it grows.
struct InfoRequestPasses {
    using Kinds = std::vector<InfoRequestKind>;
    struct Waiting {
        std::shared_ptr<InfoRequestRun> run;
        const Kinds* kinds = nullptr;
        quint64 order = 0;  // when its request came
        // Its pass found the state picture not whole: it waits until it is.
        bool held = false;
    };
    // The runs of one client slot waiting for a pass, in the order their
    // requests came. Those of a connection that went stand before those of
    // the next connection in the slot, which asked after it.
    struct SlotQueue {
        std::deque<Waiting> runs;
        size_t held = 0;  // of them, held back for the state picture
        // Of them, the restore runs (on the client's own words): kinds table
        // and connection.
        std::vector<std::pair<const Kinds*, quint64>> restoreRuns;
    };
    // What a connection is owed: for each bit of the request words, the
    // number of its runs in the engine (waiting or in the pass) that have it
    // owed; and the number of those runs.
    struct Owed {
        int runs = 0;
        using Counts = std::array<std::array<int, kRequestBitsPerWord>, kRequestWordCount>;
        Counts kinds{};
    };

    std::map<int, SlotQueue> waiting;  // by client slot
    std::set<int> freshSlots;          // slots with runs not held back
    size_t waitingRuns = 0;
    size_t heldRuns = 0;
    std::map<std::pair<int, quint64>, Owed> owed;  // by client slot and connection
    // The pass under way: its runs in the order their requests came, its
    // kinds, and the next kind to answer.
    std::vector<Waiting> members;
    const Kinds* kinds = nullptr;
    size_t next = 0;
    // The kind under way over several steps: its askers and its send.
    std::vector<InfoRequestRun*> askers;
    SendCursor cursor;
    bool underWay = false;
    bool startDue = false;  // a Defer to start the next pass is pending
    bool checkDue = false;  // a look again for answers that waited is pending
    quint64 nextOrder = 0;
    // Runs of the queue looked at (InfoRequestQueueLooks).
    quint64 looks = 0;

    // Continuations hold the state (the model may be given a new one) and
    // the model and ports they were made with: the server's live as long as
    // the event loop runs continuations.
    using Self = std::shared_ptr<InfoRequestPasses>;
    static Self Of(Model& model);
    static void Queue(Model& model, Ports& io, const InfoRequestRun& run, const Kinds* kinds);
    static void ScheduleStart(Model& model, Ports& io, const Self& p);
    static void Start(Model& model, Ports& io, const Self& p);
    static void Record(Model& model, InfoRequestRun& run);
    static void Step(Model& model, Ports& io, const Self& p);
    static void Finish(Model& model, Ports& io, const Self& p);
    static void End(Model& model, InfoRequestPasses& p, InfoRequestRun& run);
    // The waiting queues: a run goes in at its place by order, and out.
    void Enter(Waiting w);
    Waiting TakeOut(SlotQueue& q, size_t index);
    void NoteFresh(int slot, const SlotQueue& q);
    // Runs of a connection that went, at the front of a slot's queue, leave.
    void DropGoneFront(Model& model, SlotQueue& q);
    // Answers owed: the client's words are those of its runs.
    static void Owe(Model& model, InfoRequestPasses& p, InfoRequestRun& run);
    static void SetOwed(Model& model, InfoRequestPasses& p, InfoRequestRun& run, const RequestWords& owed);
    static void Reached(Model& model, InfoRequestPasses& p, InfoRequestRun& run, int code);
    static void Refresh(Model& model, InfoRequestPasses& p, InfoRequestRun& run);
    static void Leave(Model& model, InfoRequestPasses& p, InfoRequestRun& run);
    // Runs waiting for clients that have gone leave (those held back for the
    // state picture would otherwise stay as long as it is not whole).
    static void DropGone(Model& model, InfoRequestPasses& p);
    // Whether the rest of the run's answer still waits for the switcher's
    // message of its kind (InfoRequestKind::awaits); once it does not, it
    // never waits again for that kind.
    static bool StillAwaits(Model& model, Ports& io, InfoRequestRun& run);
};
