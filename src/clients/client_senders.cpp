#include "clients/client_senders.h"

#include <algorithm>
#include <span>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

bool& WideningFlag(Model& model, PanelWidening w) {
    return w == PanelWidening::Alpha ? model.PanelAlphaBroadcast : model.PanelInhibitBroadcast;
}

// Every panel type as the login tells panels (IsPanelType): 130 and up,
// 16383 too, which a client may announce (ClientTypes::Panels() leaves it
// out: a switcher message's panel receivers are 130 up to 16382).
constexpr ClientTypes kPanelTypes = ClientTypes({ctUnknown}, true);

// Whom a walk over the table addresses, as a rule of the one test
// (RuleSelects) with the panels as they are now: a send that picks by no
// code, no panels and no restoring goes to every client of its types. The
// gate, the clearing and the widening flag stay the sender's.
ForwardRule RuleOf(const ClientRecipients& to, bool panelsNow) {
    ForwardRule r;
    r.eligible = to.types;
    r.everyEligible = to.pendingCodes.empty() && !to.panels && !to.restoring && to.widening == PanelWidening::None;
    if (panelsNow) r.receivers = kPanelTypes;
    r.pendingCodes = to.pendingCodes;
    if (to.restoring) r.restoring = RestoringClients::AlwaysReceive;
    // The code cleared tells the kind the message is.
    r.clearCode = static_cast<int16_t>(to.clearCode >= 0 ? to.clearCode : kNoRequestCode);
    return r;
}

}  // namespace

ClientRecipients ClientRecipients::Pending(int code) {
    ClientRecipients r;
    r.pendingCodes = {code};
    r.clearCode = code;
    return r;
}

ClientRecipients ClientRecipients::PendingAny(std::initializer_list<int> codes, int clearedCode) {
    ClientRecipients r;
    r.pendingCodes = RequestCodes(codes);
    r.clearCode = clearedCode;
    return r;
}

ClientRecipients ClientRecipients::RouterControl(int code) {
    ClientRecipients r;
    r.types = {ctKVT};
    r.clearCode = code;
    return r;
}

ClientRecipients ClientRecipients::AllClients(int code) {
    ClientRecipients r;
    r.clearCode = code;
    return r;
}

ClientRecipients ClientRecipients::OfTypes(std::initializer_list<int> types) {
    ClientRecipients r;
    r.types = ClientTypes(types);
    return r;
}

ClientRecipients ClientRecipients::Single(int slot, int code) {
    ClientRecipients r;
    r.slot = slot;
    r.linkTest = false;
    r.clearCode = code;
    return r;
}

ClientRecipients ClientRecipients::EveryConnection() {
    ClientRecipients r;
    r.everyConnection = true;
    r.linkTest = false;
    return r;
}

void EndPanelWidening(Model& model, PanelWidening widening) {
    if (widening != PanelWidening::None) WideningFlag(model, widening) = false;
}

namespace {

// The slots a walk over the client table addresses now, ascending.
std::vector<int> AddressedSlots(Model& model, const ClientRecipients& to) {
    std::vector<int> out;
    const bool panelsNow = to.panels || (to.widening != PanelWidening::None && WideningFlag(model, to.widening));
    const ForwardRule rule = RuleOf(to, panelsNow);
    const int bound = model.ClientSlotCount;
    for (int s = 1; s <= bound && s < static_cast<int>(model.ClientTable.size()); ++s)
        if (s != to.exceptSlot && RuleSelects(rule, model.ClientTable[static_cast<size_t>(s)])) out.push_back(s);
    return out;
}

// The recipient's record while its slot holds the connection it had.
ClientInfo* StillThere(Model& model, const SendCursor::Recipient& r) {
    if (r.slot < 1 || r.slot >= static_cast<int>(model.ClientTable.size())) return nullptr;
    ClientInfo& c = model.ClientTable[static_cast<size_t>(r.slot)];
    return c.InUse && c.ConnectionSerial == r.connection ? &c : nullptr;
}

// The bit of code (none for -1) of the clients of to, after a send to
// them. The records are looked up again: a send may have released a slot,
// which leaves its bits clear anyway.
void ClearSent(Model& model, std::span<const int> to, int code) {
    if (code < 0) return;
    for (int s : to)
        if (s < static_cast<int>(model.ClientTable.size()))
            ClearClientPending(model.ClientTable[static_cast<size_t>(s)], code);
}

// The message to the client of each slot of to in one call, then their bits.
void SendAndClear(Model& model, Ports& io, const QByteArray& message, std::span<const int> to, int code) {
    io.clients.SendToEach(message, to);
    ClearSent(model, to, code);
}

// Of a cursor's recipients from first on, those that get the message now
// (their slots), and where each stands in the cursor's list.
struct DueRecipients {
    std::vector<int> clientSlots;
    std::vector<size_t> at;
};
template <class Gets>
DueRecipients DueFrom(Model& model, const SendCursor& cursor, size_t first, Gets gets) {
    DueRecipients due;
    for (size_t i = first; i < cursor.recipients.size(); ++i) {
        const ClientInfo* c = StillThere(model, cursor.recipients[i]);
        if (!c || !gets(*c)) continue;
        due.clientSlots.push_back(cursor.recipients[i].slot);
        due.at.push_back(i);
    }
    return due;
}

std::vector<SendCursor::Recipient> RecipientsOf(Model& model, const std::vector<int>& clientSlots) {
    std::vector<SendCursor::Recipient> out;
    for (int s : clientSlots)
        out.push_back({s, s >= 0 && s < static_cast<int>(model.ClientTable.size())
                              ? model.ClientTable[static_cast<size_t>(s)].ConnectionSerial
                              : 0});
    return out;
}

}  // namespace

void SendToClients(Model& model, Ports& io, const QByteArray& message, const ClientRecipients& to, bool lastPage) {
    if (to.everyConnection) {
        io.clients.SendToAllClients(message);
        return;
    }
    if (to.slot != 0) {
        if (to.slot < 1) RaiseRuntimeError(kErrSubscript);
        checkedAt(model.ClientTable, to.slot);
        if (to.linkTest && model.SwitcherLinkFlags[0] != 1) return;
        io.clients.SendToClient(message, to.slot);
        if (lastPage && to.clearCode >= 0) ClearClientPending(checkedAt(model.ClientTable, to.slot), to.clearCode);
        return;
    }

    if (!to.linkTest || model.SwitcherLinkFlags[0] == 1)
        SendAndClear(model, io, message, AddressedSlots(model, to), lastPage ? to.clearCode : -1);
    if (lastPage) EndPanelWidening(model, to.widening);
}

std::vector<int> RemainingRecipients(Model& model, const SendCursor& cursor) {
    std::vector<int> out;
    for (size_t i = static_cast<size_t>(std::max<qint64>(cursor.next, 0)); i < cursor.recipients.size(); ++i)
        if (StillThere(model, cursor.recipients[i])) out.push_back(cursor.recipients[i].slot);
    return out;
}

void SendToEachClient(Model& model, Ports& io, const QByteArray& message, const std::vector<int>& clientSlots, int code,
                      SendCursor* cursor) {
    if (!cursor) {
        // The slots of the table in one call; any other goes alone by the
        // single-client rule (which fails on it, the slots after it left).
        const auto inTable = [&](int s) { return s >= 1 && s < static_cast<int>(model.ClientTable.size()); };
        for (auto run = clientSlots.begin(); run != clientSlots.end();) {
            const auto runEnd = std::find_if_not(run, clientSlots.end(), inTable);
            SendAndClear(model, io, message, std::span<const int>(run, runEnd), code);
            if (runEnd == clientSlots.end()) break;
            SendToClients(model, io, message, ClientRecipients::Single(*runEnd, code));
            run = runEnd + 1;
        }
        return;
    }
    if (!cursor->more) {
        cursor->recipients = RecipientsOf(model, clientSlots);
        cursor->next = 0;
    }
    cursor->more = false;
    // A slot whose connection has changed gets nothing meant for the one
    // before. The slice is looked at before each recipient after the first.
    const DueRecipients due =
        DueFrom(model, *cursor, static_cast<size_t>(cursor->next), [](const ClientInfo&) { return true; });
    const size_t served = io.clients.SendToEach(message, due.clientSlots, [&] { return io.pacer.SliceSpent(); });
    ClearSent(model, std::span<const int>(due.clientSlots).first(served), code);
    if (served < due.clientSlots.size()) {
        cursor->more = true;
        cursor->next = static_cast<qint64>(due.at[served]);
    }
}

void SendPagesToClients(Model& model, Ports& io, const ClientRecipients& to, int first, int end, int pageSize,
                        const std::function<QByteArray(int pageFirst, int count)>& buildPage, SendCursor* cursor) {
    if (pageSize < 1) RaiseRuntimeError(kErrInvalidCall);
    const bool resuming = cursor && cursor->more;
    if (cursor) cursor->more = false;
    if (first >= end) {
        EndPanelWidening(model, to.widening);
        return;
    }
    if (!cursor || to.slot != 0 || to.everyConnection) {
        for (qint64 p = first; p < end; p += pageSize) {
            const int count = static_cast<int>(std::min<qint64>(pageSize, end - p));
            const QByteArray page = buildPage(static_cast<int>(p), count);
            SendToClients(model, io, page, to, p + count >= end);
        }
        return;
    }
    // Over several calls: the recipients of the first page, a series of
    // pages at a time.
    if (!resuming) {
        cursor->recipients = (!to.linkTest || model.SwitcherLinkFlags[0] == 1)
                                 ? RecipientsOf(model, AddressedSlots(model, to))
                                 : std::vector<SendCursor::Recipient>{};
        cursor->next = first;
        cursor->nextOfPage = 0;
        cursor->seriesEnd = 0;
    }
    const auto spent = [&] { return io.pacer.SliceSpent(); };
    bool sentAny = false;
    std::vector<QByteArray> series;
    for (qint64 p = cursor->next; p < end;) {
        if (to.linkTest && model.SwitcherLinkFlags[0] != 1) return;  // the bits stay for the switcher's tables
        const bool seriesUnderWay = cursor->seriesEnd > p;
        if (!seriesUnderWay && sentAny && spent()) {
            // The next series waits for the next step, built as the state
            // stands then.
            cursor->more = true;
            cursor->next = p;
            return;
        }
        // The pages each recipient is handed at one go: those of the series
        // under way (built anew, as the state stands now), or from p on
        // while they stay within kPageSeriesBytes and the slice lasts (one
        // page at least). A client handed them together gets them in one
        // write, not one write a page.
        series.clear();
        qsizetype bytes = 0;
        qint64 q = p;
        while (q < end &&
               (seriesUnderWay ? q < cursor->seriesEnd : series.empty() || (bytes < kPageSeriesBytes && !spent()))) {
            const int count = static_cast<int>(std::min<qint64>(pageSize, end - q));
            series.push_back(buildPage(static_cast<int>(q), count));
            bytes += series.back().size();
            q += count;
        }
        // A large series to many clients is itself shared out over steps:
        // once something went, the slice is looked at before each recipient.
        const DueRecipients due =
            DueFrom(model, *cursor, cursor->nextOfPage, [](const ClientInfo& c) { return c.Admitted; });
        const size_t served = due.clientSlots.empty() || (sentAny && spent())
                                  ? 0
                                  : io.clients.SendSeriesToEach(series, due.clientSlots, spent);
        sentAny = sentAny || served > 0;
        if (served < due.clientSlots.size()) {
            cursor->more = true;
            cursor->next = p;
            // A series some recipient has been handed goes to the rest with
            // the same pages; one nobody has is built afresh.
            if (served > 0 || seriesUnderWay) {
                cursor->seriesEnd = q;
                cursor->nextOfPage = due.at[served];
            }
            return;
        }
        cursor->nextOfPage = 0;
        cursor->seriesEnd = 0;
        p = q;
    }
    // The last page went: the recipients' bits, and the widening.
    for (const SendCursor::Recipient& r : cursor->recipients)
        if (ClientInfo* c = StillThere(model, r); c && to.clearCode >= 0) ClearClientPending(*c, to.clearCode);
    EndPanelWidening(model, to.widening);
}
