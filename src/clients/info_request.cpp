// The information-request engine's entry points: a request decoded, what
// asks the switcher passed on at once, the rest queued for the engine's next
// pass (clients/info_request_passes.cpp).
#include "clients/info_request.h"

#include "clients/info_request_kinds.h"
#include "clients/info_request_passes.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/request_words.h"
#include "model/switcher_family.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace {

const QString kLocation = QStringLiteral("Info Request");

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
    return m.AllRequestMask.without(
        RequestWords::Of({reqAll, reqMixMinusInfo, reqIPAddrConfigSlot, reqIPServerConfigSlot, reqMACAddressSlot,
                          reqCData, reqIPConnectStatusSlot}));
}

// A restoring client's own request is also asked from the switcher afresh.
// True when it was: words 1 and 2 are then recorded whole.
bool RelayRestoreRequest(Model& model, Ports& io, InfoRequestRun& run, const RequestWords& w) {
    if (model.SwitcherLinkFlags[0] != 1 || !model.SwitcherDataReady) return false;
    const ClientInfo* c = run.client(model);
    if (!c || !c->RestoreMode || c->PendingMask.word(1) == w.word(1) || c->PendingMask.word(2) == w.word(2))
        return false;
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

// ---- The engine -----------------------------------------------------------------

void RunInfoRequest(Model& model, Ports& io, const QByteArray& message, InfoRequestRun& run,
                    const InfoRequestOptions& options) {
    const std::vector<InfoRequestKind>* kinds = options.kinds ? options.kinds : &InfoRequestKinds();
    bool toAnswer = false;
    trap(io.log, kInfoRequestErrorWhere, kInfoRequestErrorCategory, [&] {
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

void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot, const RequestWords& words) {
    InfoRequestRun run(slot, words);
    RunInfoRequest(model, io, message, run, {});
}

void ProcessClientInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot) {
    ProcessClientInfoRequest(model, io, message, slot, RequestWords());
}

quint64 InfoRequestQueueLooks(const Model& model) { return model.infoRequests ? model.infoRequests->looks : 0; }

void ServeRequestsWaitingForState(Model& model, Ports& io) {
    if (!model.infoRequests) return;
    InfoRequestPasses::DropGone(model, *model.infoRequests);
    InfoRequestPasses::ScheduleStart(model, io, model.infoRequests);
}

void SendTableOfRequest(Model& model, Ports& io, int code) {
    trap(io.log, kInfoRequestErrorWhere, kInfoRequestErrorCategory, [&] {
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
