/*
 * Tracks which requests to the switcher are still unanswered, as bits in five words, and drives
 * asking, re-asking and settling them. Requests for words 1 to 3 leave through SendWords, which
 * hands them to the configured family; words 4 and 5 travel as a list of entries made by
 * BuildRequestList. RunRequestCountdown repeats whatever is still set when its count runs out. The
 * functions share model.requests, including a single AdvancedRequestList that each build
 * overwrites, so one list has to be sent before the next is built. Clients' pending bits use the
 * same code numbering but live in ClientInfo.
 */
#include "model/request_masks.h"

#include "base/runtime_error.h"
#include "base/waits.h"
#include "model/client_table.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

// ---- Texts -----------------------------------------------------------------

QString RequestCaption(int code) {
    const RequestCodeInfo* info = FindRequestCode(code);
    // Empty both for a code without a row (44) and for a row without a caption (58, which has only
    // a log text).
    return info && info->caption ? QString::fromLatin1(info->caption) : QString();
}

QString RequestLogText(int code) {
    const RequestCodeInfo* info = FindRequestCode(code);
    return info && info->clientLogText ? QString::fromLatin1(info->clientLogText) : QString();
}

// ---- Words and bits ------------------------------------------------------------

bool IsRequestOutstanding(const RequestMasks& m, int code) { return m.InfoRequestMask.test(code); }

void MarkRequestOutstanding(RequestMasks& m, int code) { m.InfoRequestMask.set(code); }

void ClearRequest(RequestMasks& m, int code) { m.InfoRequestMask.clear(code); }

bool IsClientPending(const ClientInfo& c, int code) { return c.PendingMask.test(code); }

void SetClientPending(ClientInfo& c, int code) { c.PendingMask.set(code); }

void ClearClientPending(ClientInfo& c, int code) { c.PendingMask.clear(code); }

bool HasPendingRequests(const ClientInfo& c) { return c.PendingMask.any(); }

void ClearPendingMasks(ClientInfo& c) { c.PendingMask = RequestWords(); }

bool IsAnswerOwed(const ClientInfo& c, int code) {
    // The owed bits count only while the serial stored with them equals the slot's current
    // ConnectionSerial; after a mismatch they are ignored, though still set.
    return c.AnswersOwedConnection == c.ConnectionSerial && c.AnswersOwed.test(code);
}

void MarkPendingForRestoringClients(Model& model, int code) {
    // Slot 0 is skipped; the scan starts at slot 1.
    for (size_t slot = 1; slot < model.ClientTable.size(); ++slot) {
        ClientInfo& c = model.ClientTable[slot];
        if (c.InUse && c.RestoreMode) SetClientPending(c, code);
    }
}

// ---- Initial words -----------------------------------------------------------------

namespace {

void LoadGrownWords(RequestMasks& m) {
    m.InputsGrownRequestMask = RequestWords(kInputsGrownWord1, kInputsGrownWord2, 0, 0, 0);
    m.OutputsGrownRequestMask = RequestWords(kOutputsGrownWord1, 0, 0, 0, 0);
}

}  // namespace

void LoadTolvexRequestWords(RequestMasks& m) {
    // Plain assignment, not a merge: requests outstanding before the load are forgotten.
    m.InfoRequestMask = m.AllRequestMask = RequestWords(kTolvexRequestWord1, kTolvexRequestWord2, kTolvexRequestWord3,
                                                        kTolvexRequestWord4, kTolvexRequestWord5);
    LoadGrownWords(m);
}

void LoadMerethRequestWords(RequestMasks& m) {
    // Word 5 of both sets is left as it was.
    m.InfoRequestMask = RequestWords(kMerethRequestWord1, kMerethRequestWord2, kMerethRequestWord3, kMerethRequestWord4,
                                     m.InfoRequestMask.word(5));
    // Built separately from the outstanding set because each set keeps its own word 5, and the two
    // may differ.
    m.AllRequestMask = RequestWords(kMerethRequestWord1, kMerethRequestWord2, kMerethRequestWord3, kMerethRequestWord4,
                                    m.AllRequestMask.word(5));
    LoadGrownWords(m);
}

// ---- Sending -------------------------------------------------------------------------

int NoteInfoRequestSent(Model& model, ErrorSink& log, bool versionGatedCodes, const RequestWords& sent) {
    RequestMasks& m = model.requests;
    int advanced = -1;
    // Exactly 1 means bit 0 alone, code 0 (reqAll). Bit 0 together with other bits takes the else
    // branch and is merged like any other word.
    if (sent.word(1) == 1) {
        // A request for everything: the whole "All" set becomes outstanding,
        // and words 4 and 5 travel as an advanced request.
        m.InfoRequestMask = m.AllRequestMask;
        // Replaces -1 with the number of entries, which may be 0, so a caller can tell an empty
        // list from no advanced request due.
        advanced = BuildRequestList(model, log, versionGatedCodes,
                                    RequestWords(0, 0, 0, m.InfoRequestMask.word(4), m.InfoRequestMask.word(5)));
        ReloadRequestCountdown(model);
    } else {
        // The zeros for words 4 and 5 leave those outstanding words as they are, since the words
        // are only OR-ed in.
        m.InfoRequestMask |= RequestWords(sent.word(1), sent.word(2), sent.word(3), 0, 0);
    }
    // Nothing answers the remote crosspoint map: it is never kept outstanding.
    m.InfoRequestMask.clear(reqRemoteCrosspointMap);
    return advanced;
}

bool MarkAdvancedRequestOutstanding(RequestMasks& m, int code) {
    // Word 5 is marked only up to code 213, the highest code the switcher
    // answers there.
    if (code < 0 || (code >= 112 && code < 196) || code > 213) return false;
    // The range test above is not the whole check; a code without a bit of its own is refused
    // here, so true always means that a valid bit was set.
    if (!RequestBitOf(code).valid()) return false;
    m.InfoRequestMask.set(code);
    return true;
}

// The list is cleared and the count kept outside the trapped block, so a failure part-way still
// returns the number of entries already added, and a failed version lookup returns 0 with an empty
// list.
int BuildRequestList(Model& model, ErrorSink& log, bool versionGatedCodes, const RequestWords& masks) {
    std::vector<AdvancedRequestEntry>& list = model.requests.AdvancedRequestList;
    list.clear();
    int count = 0;
    trap(log, QStringLiteral("Error determining request values"), QStringLiteral("Switcher Message Error"), [&] {
        const bool mereth = !versionGatedCodes;
        const QString version = checkedAt(model.state.FrameTable, 0).VersionText;
        for (int w = 1; w <= kRequestWordCount; ++w) {
            const quint32 word = masks.word(w);
            // Bit 0 of a word is never listed; bits 1 to 28 are.
            for (int bit = 1; bit <= kRequestBitsPerWord; ++bit) {
                if ((word & (quint32{1} << bit)) == 0) continue;
                // Word 4 starts at code 84, so bits 6 and 7 are codes 90 and 91.
                if (w == 4 && (bit == 6 || bit == 7) &&
                    (mereth || !IsVersionNewer(log, version, QLatin1String(SilenceDetectVersionGate))))
                    continue;
                if (w == 5 && (mereth || !IsVersionNewer(log, version, QLatin1String(Word5ListVersionGate)))) continue;
                AdvancedRequestEntry e;
                // For example, bit 9 of word 5 gives 196 + 9 = 205, reqRemoteZORDefine.
                e.RequestCode = static_cast<qint16>(FirstRequestCode(w) + bit);
                e.Parameter1 = kRequestParameterNone;
                e.Parameter2 = kRequestParameterNone;
                list.push_back(e);
                ++count;
            }
        }
    });
    return count;
}

namespace {

void SendWords(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2, bool partsKept) {
    if (model.settings.DemoMode) {
        // Only word 1 is emptied; the other outstanding words keep their bits.
        model.requests.InfoRequestMask.word(1) = 0;
        return;
    }
    // A table sent in parts is received anew from a new request: what came
    // of it before does not count towards it.
    const bool everything = words.word(1) == 1;
    // Must come before the send, so that parts of the new answer are counted from a fresh start. A
    // request for everything has only bit 0 set, so the paged codes would not be found by test()
    // alone.
    if (!partsKept)
        for (const int code : kPagedTableCodes)
            if (everything || words.test(code)) model.requests.pages.of(code)->asked();
    io.family().requests().SendInfoRequest(model, io, words, parameter1, parameter2);
}

}  // namespace

void DispatchInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) {
    SendWords(model, io, words, parameter1, parameter2, false);
}

void AskAgainForMissing(Model& model, Ports& io, const RequestWords& words) {
    SendWords(model, io, words, kRequestParameterNone, 0, true);
}

// ---- Countdown, give-ups, gates, completeness ----------------------------------------

void ReloadRequestCountdown(Model& model) { model.requests.RequestCountdown = model.state.PollRetryLimit; }

void ResendOutstandingRequests(Model& model, Ports& io) {
    RequestMasks& m = model.requests;
    // A copy holding words 1 to 3 only. When these are empty the function returns early, and the
    // give-ups are not applied either.
    const RequestWords toResend(m.InfoRequestMask.word(1), m.InfoRequestMask.word(2), m.InfoRequestMask.word(3), 0, 0);
    if (!toResend.any()) return;
    AskAgainForMissing(model, io, toResend);
    // Applied after the send, so a kind the switcher may leave unanswered is asked once more
    // before its bit is dropped.
    io.family().requestRules().ApplyRequestGiveUps(m);
}

bool RunRequestCountdown(Model& model, Ports& io) {
    if (model.settings.DemoMode || model.ModuleUpgradeActive || model.AwaitingSwitcherData) return false;
    RequestMasks& m = model.requests;
    m.RequestCountdown = static_cast<qint16>(m.RequestCountdown - 1);
    // With a limit of 3, two calls count down to 2 and 1 and return false; the third reaches 0,
    // reloads and sends.
    if (m.RequestCountdown >= 1) return false;
    ReloadRequestCountdown(model);
    // Read before the re-send, because the give-ups may clear the last bits and the result would
    // then hide that something was sent.
    const bool any = m.InfoRequestMask.any();
    ResendOutstandingRequests(model, io);
    const bool gated = io.family().requestRules().ListsVersionGatedCodes();
    if (m.InfoRequestMask.word(4) != 0) {
        const int n = BuildRequestList(model, io.log, gated, RequestWords(0, 0, 0, m.InfoRequestMask.word(4), 0));
        io.family().requests().SendAdvancedRequest(model, io, m.AdvancedRequestList, n);
    }
    // Word 5 gets its own list only after word 4's has been handed over, since both use
    // AdvancedRequestList.
    if (m.InfoRequestMask.word(5) != 0) {
        const int n = BuildRequestList(model, io.log, gated, RequestWords(0, 0, 0, 0, m.InfoRequestMask.word(5)));
        io.family().requests().SendAdvancedRequest(model, io, m.AdvancedRequestList, n);
    }
    return any;
}

void ApplyWord5VersionGate(Model& model, ErrorSink& log) {
    RequestMasks& m = model.requests;
    if (m.InfoRequestMask.word(5) == 0) return;
    const QString version = checkedAt(model.state.FrameTable, 0).VersionText;
    // A version equal to the threshold also empties the word; only a newer one keeps it.
    if (!IsVersionNewer(log, version, QLatin1String(Word5KeepVersionGate))) m.InfoRequestMask.word(5) = 0;
}

// Words 3 to 5 do not hold completion back: with only code 101 (word 4) outstanding, the picture
// is complete.
bool StatePictureComplete(const Model& model) {
    return !model.AwaitingSwitcherData && model.requests.InfoRequestMask.word(1) == 0 &&
           model.requests.InfoRequestMask.word(2) == 0;
}

bool TablePartCame(Model& model, int code, int first, int count) {
    RequestMasks& m = model.requests;
    // Tested first, so parts of a table nobody awaits are not recorded.
    if (!m.InfoRequestMask.test(code)) return false;  // nothing awaited: a change reported
    TableParts* parts = m.pages.of(code);
    // Without a parts record the table comes whole, and one good message is enough. Otherwise the
    // part is judged against the output count known now; SettlePagedTables catches up if that
    // count changes later.
    return parts == nullptr || parts->arrived(first, count, model.state.OutputCount);
}

bool SettlePagedTables(Model& model) {
    bool settled = false;
    RequestMasks& m = model.requests;
    for (const int code : kPagedTableCodes) {
        // The dereference relies on of() finding every code of kPagedTableCodes, the list this
        // loop runs over.
        TableParts& parts = *m.pages.of(code);
        // A table for which no part has begun is passed over, so the output count alone cannot
        // settle it.
        if (!parts.begun() || !m.InfoRequestMask.test(code) || !parts.whole(model.state.OutputCount)) continue;
        // Forgets the parts along with the bit, so they cannot count towards a later request.
        parts.asked();
        ClearRequest(m, code);
        settled = true;
    }
    return settled;
}

// Stricter than StatePictureComplete: words 3 to 5 must be empty too.
bool NothingOutstanding(const RequestMasks& m) { return !m.InfoRequestMask.any(); }
