/*
 * Turns the ticks of the request-status window into requests. One list of boxes, built once from
 * the request-code table, ties a box index to its code, word and bit, and the tick, offer and send
 * functions look boxes up in it. Sending clears the outstanding mask, then sorts the ticks into a
 * three-word mask for the dispatch and a list of codes for the family's advanced request.
 */
#include "server/request_status.h"

#include <array>

#include "base/runtime_error.h"
#include "base/waits.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

namespace {

// The switcher version after which the advanced codes may be asked for.
const QString kAdvancedRequestVersionGate = QStringLiteral("01.00.9999");

std::vector<RequestStatusBox> BuildBoxes() {
    // The code table lists the codes with a window caption in window order.
    std::vector<RequestStatusBox> boxes;
    for (const RequestCodeInfo& info : RequestCodeTable()) {
        // A code without a caption gets no box, so index and code drift apart: 44 has none, so
        // code 45 is box 44 and code 90 is box 57.
        if (!info.caption) continue;
        const RequestCodeBit b = RequestBitOf(info.code);
        boxes.push_back({info.code, QString::fromLatin1(info.caption), b.word, b.bit});
    }
    return boxes;
}

}  // namespace

const std::vector<RequestStatusBox>& RequestStatusBoxes() {
    static const std::vector<RequestStatusBox> boxes = BuildBoxes();
    return boxes;
}

bool RequestBoxTicked(const RequestMasks& masks, int box) {
    const RequestStatusBox& b = checkedAt(RequestStatusBoxes(), box);
    return masks.InfoRequestMask.test(b.code);
}

bool RequestBoxOffered(const RequestRules& rules, int box) {
    return rules.RequestsWord(checkedAt(RequestStatusBoxes(), box).word);
}

void OpenRequestStatus(Model& model) { model.InfoRequestFormOpen = true; }

void CloseRequestStatus(Model& model) {
    model.InfoRequestFormOpen = false;
    RequestMasks& m = model.requests;
    // With the shown words at zero, any request still outstanding differs from them when the
    // window next opens, which prompts a refresh.
    m.ShownRequestMask = RequestWords();
}

void TakeRequestSnapshot(RequestMasks& m) { m.ShownRequestMask = m.InfoRequestMask; }

bool SendRequestStatus(Model& model, Ports& io, const std::vector<bool>& ticked) {
    return trap(io.log, QStringLiteral("Error Determining Info Request"), QStringLiteral("Display Error"), [&] {
        RequestMasks& m = model.requests;
        // Must come before the dispatch, which marks what it asks for; clearing later would wipe
        // those marks.
        m.InfoRequestMask = RequestWords();

        const std::vector<RequestStatusBox>& boxes = RequestStatusBoxes();
        std::array<quint32, 3> words{0, 0, 0};
        std::vector<AdvancedRequestEntry> advanced;
        const QString version = checkedAt(model.state.FrameTable, 0).VersionText;
        for (int box = 0; box < kRequestStatusBoxCount; ++box) {
            const bool isTicked = box < static_cast<int>(ticked.size()) && ticked[static_cast<size_t>(box)];
            if (!isTicked || !RequestBoxOffered(io.family().requestRules(), box)) continue;
            const RequestStatusBox& b = checkedAt(boxes, box);
            if (box < kFirstAdvancedRequestBox) {
                // Words count from 1 and the array from 0: word 2, bit 5 sets 32 in words[1].
                checkedAt(words, b.word - 1) |= quint32{1} << b.bit;
                continue;
            }
            const bool silenceDetect = b.code == reqSilenceDetectConfig || b.code == reqSilenceDetectStatus;
            if (silenceDetect && !io.family().requestRules().ListsVersionGatedCodes()) continue;
            if (!IsVersionNewer(io.log, version, kAdvancedRequestVersionGate)) continue;
            AdvancedRequestEntry e;
            e.RequestCode = static_cast<qint16>(b.code);
            advanced.push_back(e);
        }

        // Runs even when no basic box is ticked, with all words zero; advanced codes travel in
        // their own list, so words 4 and 5 stay 0.
        DispatchInfoRequest(model, io, RequestWords(words[0], words[1], words[2], 0, 0), kRequestParameterNone, 0);
        if (!advanced.empty() && !model.settings.DemoMode)
            io.family().requests().SendAdvancedRequest(model, io, advanced, static_cast<int>(advanced.size()));
    });
}
