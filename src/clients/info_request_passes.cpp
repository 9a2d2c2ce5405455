// The engine's passes: queueing runs, answering the kinds in order from the
// event loop, the answers owed and the wait for the switcher's answers.
#include "clients/info_request_passes.h"

#include "clients/client_login.h"  // SendClientProfileName
#include "clients/info_request_kinds.h"
#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

// The gate: the state picture complete and the link up.
bool GateOpen(const Model& model) { return model.SwitcherDataReady && model.SwitcherLinkFlags[0] == 1; }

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
        if (!trap(io.log, kInfoRequestErrorWhere, kInfoRequestErrorCategory, [&] { Record(model, *m.run); }))
            End(model, *p, *m.run);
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
void InfoRequestPasses::SetOwed(Model& model, InfoRequestPasses& p, InfoRequestRun& run, const RequestWords& owed) {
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
        const bool answered = trap(io.log, kInfoRequestErrorWhere, kInfoRequestErrorCategory, [&] {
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
        trap(io.log, kInfoRequestErrorWhere, kInfoRequestErrorCategory, [&] {
            ClientInfo* c = run.client(model);
            if (!c) return;
            if ((run.word(model, 1) & (quint32{1} << reqPassword)) && c->ClientType == ctAdminPanel)
                SendClientProfileName(model, io, run.slot());
            if (!run.advanced().empty())
                io.family().requests().SendAdvancedRequest(model, io, run.advanced(),
                                                           static_cast<int>(run.advanced().size()));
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
