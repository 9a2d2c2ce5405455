#include "model/request_masks.h"

#include "base/runtime_error.h"
#include "base/waits.h"
#include "model/client_table.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

template <class Masks>
quint32& WordOf(Masks& m, int word, quint32 Masks::*w1, quint32 Masks::*w2, quint32 Masks::*w3,
                quint32 Masks::*w4, quint32 Masks::*w5) {
    switch (word) {
    case 1: return m.*w1;
    case 2: return m.*w2;
    case 3: return m.*w3;
    case 4: return m.*w4;
    case 5: return m.*w5;
    default: RaiseRuntimeError(kErrSubscript);
    }
}

}  // namespace

// ---- Texts -----------------------------------------------------------------

QString RequestCaption(int code) {
    const RequestCodeInfo* info = FindRequestCode(code);
    return info && info->caption ? QString::fromLatin1(info->caption) : QString();
}

QString RequestLogText(int code) {
    const RequestCodeInfo* info = FindRequestCode(code);
    return info && info->clientLogText ? QString::fromLatin1(info->clientLogText) : QString();
}

// ---- Words and bits ------------------------------------------------------------

quint32& InfoRequestWord(RequestMasks& m, int word) {
    return WordOf(m, word, &RequestMasks::InfoRequestMask1, &RequestMasks::InfoRequestMask2,
                  &RequestMasks::InfoRequestMask3, &RequestMasks::InfoRequestMask4, &RequestMasks::InfoRequestMask5);
}

quint32 InfoRequestWord(const RequestMasks& m, int word) {
    return InfoRequestWord(const_cast<RequestMasks&>(m), word);
}

quint32& AllRequestWord(RequestMasks& m, int word) {
    return WordOf(m, word, &RequestMasks::AllRequestMask1, &RequestMasks::AllRequestMask2,
                  &RequestMasks::AllRequestMask3, &RequestMasks::AllRequestMask4, &RequestMasks::AllRequestMask5);
}

quint32& PendingMaskWord(ClientInfo& c, int word) {
    return WordOf(c, word, &ClientInfo::PendingMask1, &ClientInfo::PendingMask2, &ClientInfo::PendingMask3,
                  &ClientInfo::PendingMask4, &ClientInfo::PendingMask5);
}

quint32 PendingMaskWord(const ClientInfo& c, int word) { return PendingMaskWord(const_cast<ClientInfo&>(c), word); }

bool IsRequestOutstanding(const RequestMasks& m, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    return b.valid() && (InfoRequestWord(m, b.word) & b.mask()) != 0;
}

void MarkRequestOutstanding(RequestMasks& m, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    if (b.valid()) InfoRequestWord(m, b.word) |= b.mask();
}

void ClearRequest(RequestMasks& m, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    if (b.valid()) InfoRequestWord(m, b.word) &= ~b.mask();
}

bool IsClientPending(const ClientInfo& c, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    return b.valid() && (PendingMaskWord(c, b.word) & b.mask()) != 0;
}

void SetClientPending(ClientInfo& c, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    if (b.valid()) PendingMaskWord(c, b.word) |= b.mask();
}

void ClearClientPending(ClientInfo& c, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    if (b.valid()) PendingMaskWord(c, b.word) &= ~b.mask();
}

bool HasPendingRequests(const ClientInfo& c) {
    return (c.PendingMask1 | c.PendingMask2 | c.PendingMask3 | c.PendingMask4 | c.PendingMask5) != 0;
}

void ClearPendingMasks(ClientInfo& c) {
    c.PendingMask1 = c.PendingMask2 = c.PendingMask3 = c.PendingMask4 = c.PendingMask5 = 0;
}

bool IsAnswerDue(const ClientInfo& c, int code) {
    const RequestCodeBit b = RequestBitOf(code);
    return b.valid() && c.AnswersDueConnection == c.ConnectionSerial &&
           (c.AnswersDue[static_cast<size_t>(b.word - 1)] & b.mask()) != 0;
}

void MarkPendingForRestoringClients(Model& model, int code) {
    for (size_t slot = 1; slot < model.ClientTable.size(); ++slot) {
        ClientInfo& c = model.ClientTable[slot];
        if (c.InUse && c.RestoreMode) SetClientPending(c, code);
    }
}

// ---- Initial words -----------------------------------------------------------------

namespace {

void LoadGrownWords(RequestMasks& m) {
    m.InputsGrownRequestMask1 = kInputsGrownWord1;
    m.InputsGrownRequestMask2 = kInputsGrownWord2;
    m.OutputsGrownRequestMask1 = kOutputsGrownWord1;
    m.OutputsGrownRequestMask2 = 0;
}

}  // namespace

void LoadTolvexRequestWords(RequestMasks& m) {
    m.InfoRequestMask1 = m.AllRequestMask1 = kTolvexRequestWord1;
    m.InfoRequestMask2 = m.AllRequestMask2 = kTolvexRequestWord2;
    m.InfoRequestMask3 = m.AllRequestMask3 = kTolvexRequestWord3;
    m.InfoRequestMask4 = m.AllRequestMask4 = kTolvexRequestWord4;
    m.InfoRequestMask5 = m.AllRequestMask5 = kTolvexRequestWord5;
    LoadGrownWords(m);
}

void LoadMerethRequestWords(RequestMasks& m) {
    m.InfoRequestMask1 = m.AllRequestMask1 = kMerethRequestWord1;
    m.InfoRequestMask2 = m.AllRequestMask2 = kMerethRequestWord2;
    m.InfoRequestMask3 = m.AllRequestMask3 = kMerethRequestWord3;
    m.InfoRequestMask4 = m.AllRequestMask4 = kMerethRequestWord4;
    // Word 5 of both sets is left as it was.
    LoadGrownWords(m);
}

// ---- Sending -------------------------------------------------------------------------

namespace {

constexpr quint32 kRemoteCrosspointMapBit = RequestWordFor(2, {reqRemoteCrosspointMap});

}  // namespace

int NoteInfoRequestSent(Model& model, ErrorSink& log, bool versionGatedCodes, quint32 word1, quint32 word2,
                        quint32 word3) {
    RequestMasks& m = model.requests;
    int advanced = -1;
    if (word1 == 1) {
        // A request for everything: the whole "All" set becomes outstanding,
        // and words 4 and 5 travel as an advanced request.
        m.InfoRequestMask1 = m.AllRequestMask1;
        m.InfoRequestMask2 = m.AllRequestMask2;
        m.InfoRequestMask3 = m.AllRequestMask3;
        m.InfoRequestMask4 = m.AllRequestMask4;
        m.InfoRequestMask5 = m.AllRequestMask5;
        advanced = BuildRequestList(model, log, versionGatedCodes, 0, 0, 0, m.InfoRequestMask4, m.InfoRequestMask5);
        ReloadRequestCountdown(model);
    } else {
        m.InfoRequestMask1 |= word1;
        m.InfoRequestMask2 |= word2;
        m.InfoRequestMask3 |= word3;
    }
    // Nothing answers the remote crosspoint map: it is never kept outstanding.
    m.InfoRequestMask2 &= ~kRemoteCrosspointMapBit;
    return advanced;
}

bool MarkAdvancedRequestOutstanding(RequestMasks& m, int code) {
    // Word 5 is marked only up to code 213, the highest code the switcher
    // answers there.
    if (code < 0 || (code >= 112 && code < 196) || code > 213) return false;
    const RequestCodeBit b = RequestBitOf(code);
    if (!b.valid()) return false;
    InfoRequestWord(m, b.word) |= b.mask();
    return true;
}

int BuildRequestList(Model& model, ErrorSink& log, bool versionGatedCodes, quint32 mask1, quint32 mask2,
                     quint32 mask3, quint32 mask4, quint32 mask5) {
    std::vector<AdvancedRequestEntry>& list = model.requests.AdvancedRequestList;
    list.clear();
    int count = 0;
    trap(log, QStringLiteral("Error determining request values"), QStringLiteral("Switcher Message Error"), [&] {
        const quint32 words[kRequestWordCount] = {mask1, mask2, mask3, mask4, mask5};
        const bool mereth = !versionGatedCodes;
        const QString version = checkedAt(model.state.FrameTable, 0).VersionText;
        for (int w = 1; w <= kRequestWordCount; ++w) {
            const quint32 word = words[w - 1];
            // Bit 0 of a word is never listed; bits 1 to 28 are.
            for (int bit = 1; bit <= kRequestBitsPerWord; ++bit) {
                if ((word & (quint32{1} << bit)) == 0) continue;
                if (w == 4 && (bit == 6 || bit == 7) &&
                    (mereth || !IsVersionNewer(log, version, QLatin1String(SilenceDetectVersionGate))))
                    continue;
                if (w == 5 && (mereth || !IsVersionNewer(log, version, QLatin1String(Word5ListVersionGate))))
                    continue;
                AdvancedRequestEntry e;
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

// ---- Countdown, give-ups, gates, completeness ----------------------------------------

void ReloadRequestCountdown(Model& model) { model.requests.RequestCountdown = model.state.PollRetryLimit; }

void RunRequestCountdown(Model& model, Ports& io) {
    if (model.settings.DemoMode || model.ModuleUpgradeActive || model.AwaitingSwitcherData) return;
    RequestMasks& m = model.requests;
    m.RequestCountdown = static_cast<qint16>(m.RequestCountdown - 1);
    if (m.RequestCountdown >= 1) return;
    ReloadRequestCountdown(model);
    if (m.InfoRequestMask1 > 0 || m.InfoRequestMask2 > 0 || m.InfoRequestMask3 > 0) {
        io.family().requests().DispatchInfoRequest(model, io, m.InfoRequestMask1, m.InfoRequestMask2,
                                                   m.InfoRequestMask3, kRequestParameterNone, 0);
        io.family().requestRules().ApplyRequestGiveUps(m);
    }
    const bool gated = io.family().requestRules().ListsVersionGatedCodes();
    if (m.InfoRequestMask4 != 0) {
        const int n = BuildRequestList(model, io.log, gated, 0, 0, 0, m.InfoRequestMask4, 0);
        io.family().requests().SendAdvancedRequest(model, io, m.AdvancedRequestList, n);
    }
    if (m.InfoRequestMask5 != 0) {
        const int n = BuildRequestList(model, io.log, gated, 0, 0, 0, 0, m.InfoRequestMask5);
        io.family().requests().SendAdvancedRequest(model, io, m.AdvancedRequestList, n);
    }
}

void ApplyWord5VersionGate(Model& model, ErrorSink& log) {
    RequestMasks& m = model.requests;
    if (m.InfoRequestMask5 == 0) return;
    const QString version = checkedAt(model.state.FrameTable, 0).VersionText;
    if (!IsVersionNewer(log, version, QLatin1String(Word5KeepVersionGate))) m.InfoRequestMask5 = 0;
}

bool StatePictureComplete(const Model& model) {
    return !model.AwaitingSwitcherData && model.requests.InfoRequestMask1 == 0 && model.requests.InfoRequestMask2 == 0;
}

bool CountStateCompleteOnDecode(Model& model) {
    if (model.SwitcherDataReady || model.settings.DemoMode || model.ModuleUpgradeActive) return false;
    if (!StatePictureComplete(model)) return false;
    model.SwitcherDataReady = true;
    return true;
}

bool NothingOutstanding(const RequestMasks& m) {
    return (m.InfoRequestMask1 | m.InfoRequestMask2 | m.InfoRequestMask3 | m.InfoRequestMask4 |
            m.InfoRequestMask5) == 0;
}
