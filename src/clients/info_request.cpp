#include "clients/info_request.h"

#include "clients/client_login.h"  // SendClientProfileName
#include "clients/info_request_kinds.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

const QString kLocation = QStringLiteral("Info Request");

bool GateOpen(const Model& model) { return model.SwitcherDataReady && model.SwitcherLinkFlags[0] == 1; }

// Steps of a run after decoding.

// A reload of the switcher asked by a client: passed on whole, nothing
// recorded.
bool PassOnReload(Model& model, Ports& io, InfoRequestRun& run, const RequestWords& w) {
    const bool passedOn = io.family().requestRules().PassesOnReloadWord(w.word(1));
    if (model.settings.DemoMode) {
        if (w.word(1) == kReloadRequestWord && passedOn) run.eventLine(model, io, QStringLiteral("KVT Info Request"));
        return true;
    }
    if (!passedOn) return true;
    io.family().requests().SendInfoRequest(model, io, w, kRequestParameterNone, 0);
    run.eventLine(model, io, QStringLiteral("KVT Info Request"));
    if (w.word(1) == kReloadRequestWord && (w.word(4) != 0 || w.word(5) != 0)) {
        const int n = BuildRequestList(model, io.log, io.family().requestRules().ListsVersionGatedCodes(),
                                       RequestWords(0, 0, 0, w.word(4), w.word(5)));
        io.family().requests().SendAdvancedRequest(model, io, model.requests.AdvancedRequestList, n);
    }
    return false;
}

// A request for everything: the switcher is asked for its whole state and
// the client waits for all of it.
void RequestEverything(Model& model, Ports& io, InfoRequestRun& run) {
    io.family().requests().FullStateRequest(model, io);
    RequestMasks& m = model.requests;
    m.InfoRequestMask.word(1) = m.AllRequestMask.word(1);
    model.FullStateRequested = true;
    model.ClientRefreshRequested = true;
    run.eventLine(model, io, QStringLiteral("System Info Request"));
    if (ClientInfo* c = run.client(model)) c->PendingMask |= m.AllRequestMask;
}

// A request for everything in demonstration mode: every kind of the "All"
// words that the state picture answers. The kinds the engine can only ask
// the switcher for (mix-minus information, the slot configurations of the
// advanced list, CData) are left out.
RequestWords DemoEverythingWords(const RequestMasks& m) {
    return m.AllRequestMask.without(RequestWords::Of({reqAll, reqMixMinusInfo, reqIPAddrConfigSlot,
                                                      reqIPServerConfigSlot, reqMACAddressSlot, reqCData,
                                                      reqIPConnectStatusSlot}));
}

// A restoring client's own request is also asked from the switcher afresh.
// True when it was: words 1 and 2 are then recorded whole.
bool RelayRestoreRequest(Model& model, Ports& io, InfoRequestRun& run, const RequestWords& w) {
    if (model.SwitcherLinkFlags[0] != 1 || !model.SwitcherDataReady) return false;
    const ClientInfo* c = run.client(model);
    if (!c || !c->RestoreMode || c->PendingMask.word(1) == w.word(1) || c->PendingMask.word(2) == w.word(2)) return false;
    io.family().requests().SendInfoRequest(model, io, w, kRequestParameterNone, 0);
    run.eventLine(model, io,
              QStringLiteral("KVT restore Request:") + QString::number(w.word(1)) + QStringLiteral(", ") +
                  QString::number(w.word(2)));
    return true;
}

// Decodes a 0xF2 message into the five words.
RequestWords DecodeRequest(Ports& io, const QByteArray& message, int slot) {
    const FrameReader r(io.log, message);
    const bool longForm = r.size() == 17;
    if (!longForm && r.size() != 13) io.log.WriteErrorLog(QStringLiteral("KVT Length Error"), slot, kLocation);
    const quint32 word1 = r.mask28(1);
    const quint32 word2 = longForm ? r.mask28(5) : (r.byte(5) & 0x7Fu) + 128u * (r.byte(6) & 0x7Fu);
    const quint32 word3 = longForm ? (r.byte(9) & 0x7Fu) + 128u * (r.byte(10) & 0x7Fu) : 0u;
    return RequestWords(word1, word2, word3, 0, 0);
}

}  // namespace

// ---- InfoRequestRun -----------------------------------------------------------

InfoRequestRun::InfoRequestRun(int slot, const RequestWords& words)
    : slot_(slot), onClientWords_(false), words_(words) {}

InfoRequestRun::InfoRequestRun(int slot) : slot_(slot), onClientWords_(true) {}

bool InfoRequestRun::begin(Model& model) {
    if (slot_ < 1) RaiseRuntimeError(kErrSubscript);  // slot 0 is the listening socket
    const ClientInfo& c = checkedAt(model.ClientTable, slot_);
    bound_ = c.InUse;
    serial_ = c.ConnectionSerial;
    return bound_;
}

ClientInfo* InfoRequestRun::client(Model& model) const {
    if (!bound_ || slot_ < 1 || slot_ >= static_cast<int>(model.ClientTable.size())) return nullptr;
    ClientInfo& c = model.ClientTable[static_cast<size_t>(slot_)];
    if (!c.InUse || c.ConnectionSerial != serial_) return nullptr;
    return &c;
}

RequestWords InfoRequestRun::words(Model& model) const {
    if (!onClientWords_) return words_;
    const ClientInfo* c = client(model);
    return c ? c->PendingMask : RequestWords();
}

quint32 InfoRequestRun::word(Model& model, int w) const { return words(model).word(w); }

void InfoRequestRun::fill(Model& model, const RequestWords& words) {
    if (!onClientWords_)
        words_ = words;
    else if (ClientInfo* c = client(model))
        c->PendingMask = words;
}

void InfoRequestRun::eventLine(Model& model, Ports& io, const QString& text) const {
    if (const ClientInfo* c = client(model)) io.log.LogIPMessage(text, c->PeerAddress);
}

bool InfoRequestRun::asks(Model& model, int code) const { return words(model).test(code); }

void InfoRequestRun::holdForState() {
    if (!onClientWords_) words_ = owed_;
    restoreRelayed_ = false;
    advanced_.clear();
    behind_ = false;
}

void InfoRequestRun::appendAdvanced(int code) {
    AdvancedRequestEntry e;
    e.RequestCode = static_cast<qint16>(code);
    advanced_.push_back(e);
}

std::vector<InfoRequestRun*> InfoRequestRun::askers() {
    if (askers_.empty()) return {this};
    return askers_;
}

std::vector<int> InfoRequestRun::askerSlots() {
    std::vector<int> clientSlots;
    for (const InfoRequestRun* a : askers()) clientSlots.push_back(a->slot());
    return clientSlots;
}

// ---- Passes ---------------------------------------------------------------------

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

namespace {

const QString kErrorWhere = QStringLiteral("Error Processing Info Request");
const QString kErrorCategory = QStringLiteral("KVT Message Error");

bool SameConnection(Model& model, const InfoRequestRun& a, const InfoRequestRun& b) {
    return a.slot() == b.slot() && a.client(model) == b.client(model);
}

// The bits of the codes the kinds answer.
RequestWords KindWords(const std::vector<InfoRequestKind>& kinds) {
    RequestWords w;
    for (const InfoRequestKind& k : kinds) w.set(k.code);
    return w;
}

// Adds step (1 or -1) to the count of each bit set in words.
void CountOwed(InfoRequestPasses::Owed::Counts& counts, const RequestWords& words, int step) {
    for (int w = 1; w <= kRequestWordCount; ++w)
        for (quint32 bits = words.word(w); bits != 0; bits &= bits - 1)
            counts[static_cast<size_t>(w - 1)][static_cast<size_t>(std::countr_zero(bits))] += step;
}

}  // namespace

InfoRequestPasses::Self InfoRequestPasses::Of(Model& model) {
    if (!model.infoRequests) model.infoRequests = std::make_shared<InfoRequestPasses>();
    return model.infoRequests;
}

void InfoRequestPasses::NoteFresh(int slot, const SlotQueue& q) {
    if (q.runs.size() > q.held)
        freshSlots.insert(slot);
    else
        freshSlots.erase(slot);
}

void InfoRequestPasses::Enter(Waiting w) {
    const int slot = w.run->slot();
    SlotQueue& q = waiting[slot];
    if (w.held) {
        ++q.held;
        ++heldRuns;
    }
    if (w.run->onClientWords()) q.restoreRuns.emplace_back(w.kinds, w.run->serial_);
    ++waitingRuns;
    // A new run goes last; a run held back goes back to its place, near the
    // front (only runs held back or of another kinds table stand before it).
    auto at = q.runs.end();
    if (!q.runs.empty() && q.runs.back().order > w.order)
        at = std::upper_bound(q.runs.begin(), q.runs.end(), w.order,
                              [](quint64 order, const Waiting& x) { return order < x.order; });
    q.runs.insert(at, std::move(w));
    NoteFresh(slot, q);
}

InfoRequestPasses::Waiting InfoRequestPasses::TakeOut(SlotQueue& q, size_t index) {
    Waiting w = std::move(q.runs[index]);
    q.runs.erase(q.runs.begin() + static_cast<std::ptrdiff_t>(index));
    if (w.held) {
        --q.held;
        --heldRuns;
    }
    if (w.run->onClientWords()) {
        const auto r = std::find(q.restoreRuns.begin(), q.restoreRuns.end(), std::make_pair(w.kinds, w.run->serial_));
        if (r != q.restoreRuns.end()) q.restoreRuns.erase(r);
    }
    --waitingRuns;
    NoteFresh(w.run->slot(), q);
    return w;
}

void InfoRequestPasses::DropGoneFront(Model& model, SlotQueue& q) {
    while (!q.runs.empty()) {
        ++looks;
        if (q.runs.front().run->client(model)) return;
        const Waiting gone = TakeOut(q, 0);
        Leave(model, *this, *gone.run);
    }
}

// A run comes in: it owes its client the kinds it asks, from now until its
// pass reaches them.
void InfoRequestPasses::Queue(Model& model, Ports& io, const InfoRequestRun& run, const Kinds* kinds) {
    const Self p = Of(model);
    // A restore run of the client waiting already serves its words as they
    // will stand.
    if (run.onClientWords()) {
        const auto q = p->waiting.find(run.slot());
        if (q != p->waiting.end())
            for (const auto& [k, connection] : q->second.restoreRuns) {
                ++p->looks;
                if (k == kinds && connection == run.serial_) return;
            }
    }
    auto r = std::make_shared<InfoRequestRun>(run);
    r->owed_ = r->words(model) & KindWords(*kinds);
    Owe(model, *p, *r);
    p->Enter({std::move(r), kinds, p->nextOrder++, false});
    ScheduleStart(model, io, p);
}

// A pass starts for new requests at once, and for those held back once the
// state picture is whole (the poll timer looks: ServeRequestsWaitingForState).
void InfoRequestPasses::ScheduleStart(Model& model, Ports& io, const Self& p) {
    if (p->underWay || p->startDue || p->waitingRuns == 0) return;
    if (!GateOpen(model) && p->heldRuns == p->waitingRuns) return;
    p->startDue = true;
    io.pacer.Defer([&model, &io, p] {
        p->startDue = false;
        Start(model, io, p);
    });
}

// The pass takes the runs waiting now, in order: those of the first run's
// kinds table, one per client; runs of a client that has gone are dropped,
// runs held back for the state picture stay while it is not whole, and a
// run whose answer waits for the switcher's message of one of its kinds
// holds the client's later runs back with it (while any does, the engine
// looks again every kSwitcherAnswerCheckMs). Each slot's queue is looked at
// from its front, up to its first run that may go; while the picture is not
// whole only slots with runs not held back can give one.
void InfoRequestPasses::Start(Model& model, Ports& io, const Self& p) {
    if (p->underWay || p->waitingRuns == 0) return;
    const bool whole = GateOpen(model);
    p->kinds = nullptr;
    p->members.clear();
    std::vector<int> looked;
    if (whole) {
        for (const auto& [slot, q] : p->waiting) looked.push_back(slot);
    } else {
        looked.assign(p->freshSlots.begin(), p->freshSlots.end());
    }
    // Each slot's first run that may go (gone runs leave on the way).
    struct Pick {
        int slot;
        size_t index;
    };
    std::vector<Pick> picks;
    const auto mayGo = [&](const Waiting& w) { return (whole || !w.held) && w.run->client(model); };
    // A run whose answer waits for the switcher holds the client's later
    // runs back with it.
    bool waitingForSwitcher = false;
    const auto blocks = [&](const Waiting& w) {
        const bool b = w.run->client(model) && StillAwaits(model, io, *w.run);
        waitingForSwitcher = waitingForSwitcher || b;
        return b;
    };
    const Waiting* first = nullptr;
    for (int slot : looked) {
        SlotQueue& q = p->waiting[slot];
        p->DropGoneFront(model, q);
        size_t i = 0;
        while (i < q.runs.size() && !blocks(q.runs[i]) && !mayGo(q.runs[i])) {
            ++p->looks;
            ++i;
        }
        if (i < q.runs.size() && mayGo(q.runs[i]) && !q.runs[i].run->awaiting_) {
            picks.push_back({slot, i});
            if (!first || q.runs[i].order < first->order) first = &q.runs[i];
        }
    }
    if (first) p->kinds = first->kinds;
    for (Pick& pick : picks) {
        SlotQueue& q = p->waiting[pick.slot];
        // A run of another kinds table waits for a pass of its own.
        size_t i = pick.index;
        while (i < q.runs.size() && !blocks(q.runs[i]) && (q.runs[i].kinds != p->kinds || !mayGo(q.runs[i]))) {
            ++p->looks;
            ++i;
        }
        if (i < q.runs.size() && q.runs[i].kinds == p->kinds && mayGo(q.runs[i]) && !q.runs[i].run->awaiting_)
            p->members.push_back(p->TakeOut(q, i));
    }
    if (waitingForSwitcher && !p->checkDue) {
        p->checkDue = true;
        io.pacer.After(kSwitcherAnswerCheckMs, [&model, &io, p] {
            p->checkDue = false;
            ScheduleStart(model, io, p);
        });
    }
    for (int slot : looked) {
        const auto q = p->waiting.find(slot);
        if (q != p->waiting.end() && q->second.runs.empty()) p->waiting.erase(q);
    }
    if (p->members.empty()) return;
    std::sort(p->members.begin(), p->members.end(),
              [](const Waiting& a, const Waiting& b) { return a.order < b.order; });
    p->underWay = true;
    p->next = 0;
    for (Waiting& m : p->members)
        if (!trap(io.log, kErrorWhere, kErrorCategory, [&] { Record(model, *m.run); })) End(model, *p, *m.run);
    Step(model, io, p);
}

// 5. Recording. The CData bit is recorded by the CData kind once it has
// asked the switcher, so that one request is asked only once. A restoring
// client's request passed on to the switcher is owed whole in words 1 and 2.
void InfoRequestPasses::Record(Model& model, InfoRequestRun& run) {
    if (run.onClientWords()) return;
    ClientInfo* c = run.client(model);
    if (!c) return;
    // Words 1 to 4 are recorded.
    RequestWords w = run.words_;
    // CData is recorded by its kind once it has asked the switcher, so that
    // one request asks the switcher only once.
    if (!run.restoreRelayed_) w.clear(reqCData);
    w.word(5) = 0;
    c->PendingMask |= w;
}

// A run that ends early: nothing more is answered for it, nor owed.
void InfoRequestPasses::End(Model& model, InfoRequestPasses& p, InfoRequestRun& run) {
    SetOwed(model, p, run, {});
    run.bound_ = false;
}

void InfoRequestPasses::Owe(Model& model, InfoRequestPasses& p, InfoRequestRun& run) {
    Owed& o = p.owed[{run.slot(), run.serial_}];
    ++o.runs;
    CountOwed(o.kinds, run.owed_, 1);
    Refresh(model, p, run);
}

// The run's kinds still owed become owed.
void InfoRequestPasses::SetOwed(Model& model, InfoRequestPasses& p, InfoRequestRun& run,
                               const RequestWords& owed) {
    const auto o = p.owed.find({run.slot(), run.serial_});
    if (o != p.owed.end()) {
        CountOwed(o->second.kinds, run.owed_, -1);
        CountOwed(o->second.kinds, owed, 1);
    }
    run.owed_ = owed;
    Refresh(model, p, run);
}

// The run's pass has reached the kind of code: it is answered now, or it is
// not to be (a condition that fails leaves the bit to the switcher's table).
void InfoRequestPasses::Reached(Model& model, InfoRequestPasses& p, InfoRequestRun& run, int code) {
    if (!run.owed_.test(code)) return;
    RequestWords owed = run.owed_;
    owed.clear(code);
    SetOwed(model, p, run, owed);
}

// The client's answers owed anew from the counts of its runs.
void InfoRequestPasses::Refresh(Model& model, InfoRequestPasses& p, InfoRequestRun& run) {
    ClientInfo* c = run.client(model);
    if (!c) return;  // a new connection in the slot is owed nothing of this run
    RequestWords owed;
    const auto o = p.owed.find({run.slot(), run.serial_});
    if (o != p.owed.end())
        for (int w = 1; w <= kRequestWordCount; ++w)
            for (int bit = 0; bit < kRequestBitsPerWord; ++bit)
                if (o->second.kinds[static_cast<size_t>(w - 1)][static_cast<size_t>(bit)] > 0)
                    owed.word(w) |= quint32{1} << bit;
    c->AnswersOwed = owed;
    c->AnswersOwedConnection = c->ConnectionSerial;
}

// The run leaves the engine: its client is owed nothing more by it.
void InfoRequestPasses::Leave(Model& model, InfoRequestPasses& p, InfoRequestRun& run) {
    SetOwed(model, p, run, {});
    const auto o = p.owed.find({run.slot(), run.serial_});
    if (o != p.owed.end() && --o->second.runs <= 0) p.owed.erase(o);
}

// 6. Answering, in the kinds' order, from the event loop: the words, the
// gate and the clients are looked at anew before each kind. A kind whose
// send has more left goes on at the next step, for the same askers. A kind
// a run asks while the gate is closed stays owed to it: the run is answered
// the rest once the state picture is whole (Finish).
void InfoRequestPasses::Step(Model& model, Ports& io, const Self& p) {
    const std::vector<InfoRequestKind>& kinds = *p->kinds;
    while (p->next < kinds.size()) {
        const InfoRequestKind& kind = kinds[p->next];
        const bool goingOn = p->cursor.more;
        std::vector<InfoRequestRun*>& askers = p->askers;
        const bool answered = trap(io.log, kErrorWhere, kErrorCategory, [&] {
            if (!goingOn) {
                askers.clear();
                const bool whole = GateOpen(model);
                for (Waiting& m : p->members) {
                    InfoRequestRun& run = *m.run;
                    if (!run.client(model)) continue;
                    const bool asks = run.asks(model, kind.code);
                    // Its answer waits for the switcher's message of an
                    // earlier kind: it goes on here only while the pass has
                    // not gone past a kind it asks.
                    if (run.behind_) continue;
                    if (StillAwaits(model, io, run)) {
                        if (asks) run.behind_ = true;
                        continue;
                    }
                    if (asks && !whole) continue;  // kept for when the picture is whole
                    // Reached: a send of the kind to many clients may address it now.
                    Reached(model, *p, run, kind.code);
                    if (asks && (!kind.condition || kind.condition(model, io, run))) askers.push_back(&run);
                }
                if (askers.empty()) return;
                for (InfoRequestRun* a : askers) a->eventLine(model, io, RequestLogText(kind.code));
            }
            InfoRequestRun& first = *askers.front();
            first.askers_ = askers;
            first.cursor_ = &p->cursor;
            struct Reset {
                InfoRequestRun& run;
                ~Reset() {
                    run.askers_.clear();
                    run.cursor_ = nullptr;
                }
            } const reset{first};
            kind.run(model, io, first);
            if (kind.awaits && !p->cursor.more)
                for (InfoRequestRun* a : askers)
                    if (kind.awaits(model, *a)) {
                        a->awaiting_ = &kind;
                        a->awaitingSince_ = io.clock.nowMs();
                    }
        });
        if (!answered) {
            p->cursor = SendCursor();
            for (InfoRequestRun* a : askers) End(model, *p, *a);
        }
        const bool more = p->cursor.more;
        if (!more) {
            ++p->next;
            p->cursor = SendCursor();
        }
        if (askers.empty()) continue;
        if (more || kind.yield || io.pacer.SliceSpent()) {
            io.pacer.Yield([&model, &io, p] { Step(model, io, p); });
            return;
        }
    }
    p->askers.clear();
    Finish(model, io, p);
}

// 7. Without the gate, for each run still there: the profile name for an
// admin panel, the advanced requests of the run, and code 42, which nothing
// answers. A run with kinds the gate kept from it, or whose answer waits for
// the switcher's message of one of its kinds, waits, with the kinds still
// owed alone, in its place among the requests: for the state picture to be
// whole, and for that message. Then the next pass, when runs wait.
void InfoRequestPasses::Finish(Model& model, Ports& io, const Self& p) {
    std::vector<Waiting> held;
    for (Waiting& m : p->members) {
        InfoRequestRun& run = *m.run;
        trap(io.log, kErrorWhere, kErrorCategory, [&] {
            ClientInfo* c = run.client(model);
            if (!c) return;
            if ((run.word(model, 1) & (quint32{1} << reqPassword)) && c->ClientType == ctAdminPanel)
                SendClientProfileName(model, io, run.slot());
            if (!run.advanced().empty())
                io.family().requests().SendAdvancedRequest(model, io, run.advanced(), static_cast<int>(run.advanced().size()));
            if ((c = run.client(model))) c->PendingMask.clear(reqRemoteCrosspointMap);
        });
        // A run waiting for the switcher's message waits even with nothing
        // more owed: the client's next requests come after it.
        const bool awaiting = run.client(model) && StillAwaits(model, io, run);
        if (!run.client(model) || (!run.owed_.any() && !awaiting)) {
            Leave(model, *p, run);
            continue;
        }
        run.holdForState();
        // A client that asks again while it waits is answered both at once:
        // its runs waiting for the picture stay one. They stand at the front
        // of its queue, among runs of other kinds tables at most.
        Waiting* same = nullptr;
        if (const auto q = p->waiting.find(run.slot()); q != p->waiting.end() && !awaiting) {
            size_t heldSeen = 0;
            for (Waiting& w : q->second.runs) {
                if (heldSeen == q->second.held) break;
                ++p->looks;
                if (!w.held) continue;
                ++heldSeen;
                if (w.kinds == m.kinds && w.run->onClientWords() == run.onClientWords() && !w.run->awaiting_ &&
                    SameConnection(model, *w.run, run)) {
                    same = &w;
                    break;
                }
            }
        }
        if (same) {
            same->run->words_ |= run.words_;
            SetOwed(model, *p, *same->run, same->run->owed_ | run.owed_);
            Leave(model, *p, run);
            continue;
        }
        m.held = true;
        held.push_back(std::move(m));
    }
    p->members.clear();
    for (Waiting& h : held) p->Enter(std::move(h));
    p->underWay = false;
    ScheduleStart(model, io, p);
}

void InfoRequestPasses::DropGone(Model& model, InfoRequestPasses& p) {
    for (auto q = p.waiting.begin(); q != p.waiting.end();) {
        p.DropGoneFront(model, q->second);
        q = q->second.runs.empty() ? p.waiting.erase(q) : std::next(q);
    }
}

bool InfoRequestPasses::StillAwaits(Model& model, Ports& io, InfoRequestRun& run) {
    const InfoRequestKind* kind = run.awaiting_;
    if (!kind) return false;
    if (kind->awaits && io.clock.nowMs() - run.awaitingSince_ < kSwitcherAnswerWaitMs && kind->awaits(model, run))
        return true;
    run.awaiting_ = nullptr;
    return false;
}

quint64 InfoRequestQueueLooks(const Model& model) { return model.infoRequests ? model.infoRequests->looks : 0; }

void ServeRequestsWaitingForState(Model& model, Ports& io) {
    if (!model.infoRequests) return;
    InfoRequestPasses::DropGone(model, *model.infoRequests);
    InfoRequestPasses::ScheduleStart(model, io, model.infoRequests);
}

// ---- The engine -----------------------------------------------------------------

void RunInfoRequest(Model& model, Ports& io, const QByteArray& message, InfoRequestRun& run,
                    const InfoRequestOptions& options) {
    const std::vector<InfoRequestKind>* kinds = options.kinds ? options.kinds : &InfoRequestKinds();
    bool toAnswer = false;
    trap(io.log, kErrorWhere, kErrorCategory, [&] {
        if (!run.begin(model)) return;  // nobody to answer

        // 1. Decoding: the message fills the words.
        if (!message.isEmpty()) {
            if (!FrameReader(io.log, message).checksumOk()) {
                io.log.WriteErrorLog(QStringLiteral("KVT Check Sum Error"), run.slot(), kLocation);
                return;
            }
            run.fill(model, DecodeRequest(io, message, run.slot()));
        }
        RequestWords w = run.words(model);

        // 2. Reload words.
        if (!PassOnReload(model, io, run, w)) return;

        // 3. Everything. In demonstration mode the simulated switcher's
        // state is all there is: it is answered from the state picture and
        // nothing is made outstanding (nothing would ever answer it).
        const bool demoEverything = w.test(reqAll) && model.settings.DemoMode;
        if (w.test(reqAll) && !demoEverything) {
            RequestEverything(model, io, run);
            return;
        }
        if (demoEverything) {
            run.eventLine(model, io, QStringLiteral("System Info Request"));
            w = DemoEverythingWords(model.requests);
            run.fill(model, w);
        }

        // 4. Restore relay.
        if (options.restoreRelay && !demoEverything) run.restoreRelayed_ = RelayRestoreRequest(model, io, run, w);

        // 5. to 7. in the engine's next pass.
        toAnswer = true;
    });
    if (toAnswer) InfoRequestPasses::Queue(model, io, run, kinds);
}

void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot,
                              const RequestWords& words) {
    InfoRequestRun run(slot, words);
    RunInfoRequest(model, io, message, run, {});
}

void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot) {
    ProcessClientInfoRequest(model, io, message, slot, RequestWords());
}

void SendTableOfRequest(Model& model, Ports& io, int code) {
    trap(io.log, QStringLiteral("Error Processing Info Request"), QStringLiteral("KVT Message Error"), [&] {
        for (const InfoRequestKind& kind : InfoRequestKinds()) {
            if (kind.code != code) continue;
            // No slot: the answer's sender walks the clients itself. A run
            // bound to no client hands out no client record, and its words
            // ask for this code alone.
            InfoRequestRun run(0, RequestWords::Of({code}));
            kind.run(model, io, run);
            return;
        }
    });
}

void ProcessClientRestore(Model& model, Ports& io, int slot) {
    InfoRequestRun run(slot);
    RunInfoRequest(model, io, QByteArray(), run, {});
}

void ServeRestoringClients(Model& model, Ports& io, int code) {
    if (!RequestBitOf(code).valid()) return;
    // The bound is taken once; each slot is looked up afresh, since the
    // engine's pass may run before a run returns (and the table may grow
    // meanwhile).
    const int bound = model.ClientSlotCount;
    for (int s = 1; s <= bound && s < static_cast<int>(model.ClientTable.size()); ++s) {
        ClientInfo& c = model.ClientTable[static_cast<size_t>(s)];
        if (!c.InUse || !c.RestoreMode) continue;
        c.PendingMask.set(code);
        InfoRequestRun run(s, RequestWords::Of({code}));
        InfoRequestOptions options;
        options.restoreRelay = false;  // the table has just come from the switcher
        RunInfoRequest(model, io, QByteArray(), run, options);
    }
}
