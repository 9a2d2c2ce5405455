#include "model/messages/forward_rules.h"

#include <QString>
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// Client slots 1 to ClientSlotCount that exist in the table.
int lastSlot(const Model& model) {
    const int tableEnd = static_cast<int>(model.ClientTable.size()) - 1;
    return std::min(model.ClientSlotCount, tableEnd);
}

// The request code of the kind a rule's message is: the one it clears,
// else the one code it selects by, else the one it is named the kind of.
int KindOfRule(const ForwardRule& rule) {
    if (rule.clearCode != kNoRequestCode) return rule.clearCode;
    const int selectedBy = rule.pendingCodes.only();
    return selectedBy != kNoRequestCode ? selectedBy : rule.kind;
}

bool anyPending(const ForwardRule& rule, const ClientInfo& client) {
    for (int16_t code : rule.pendingCodes)
        if (IsClientPending(client, code)) return true;
    return false;
}

// The message to each recipient in turn, the rule's lines around each send
// but those of a copy (copies: the slots of copies, ascending).
void SendWithLines(Model& model, ClientOut& clients, EventLog& log, const QByteArray& message, const SendLines& lines,
                   const std::vector<int>& recipients, const std::vector<int>& copies) {
    for (int slot : recipients) {
        if (std::binary_search(copies.begin(), copies.end(), slot)) {
            clients.SendToClient(message, slot);
            continue;
        }
        // Taken before the send, which may release the slot.
        const QString address = model.ClientTable[static_cast<size_t>(slot)].PeerAddress;
        if (lines.before && model.LogNextReceive) log.LogIPMessage(QString::fromLatin1(lines.before), address);
        clients.SendToClient(message, slot);
        if (lines.after && model.LogNextReceive) log.LogIPMessage(QString::fromLatin1(lines.after), address);
    }
}

}  // namespace

bool PassesOnWhole(Model& model, const QByteArray& message) {
    const qsizetype at = FirstHighDataByte(message);
    if (at < 0) return true;
    WithheldFrame& noted = model.withheldFrame;
    if (noted.at < 0) {
        noted.at = at;
        noted.value = static_cast<uint8_t>(message[at]);
    }
    return false;
}

void NoteFrameReported(Model& model) { model.withheldFrame.reported = true; }

void NoteRefusedValue(Model& model, int value) {
    if (value > 0x7F) NoteFrameReported(model);
}

bool GateOpen(const Model& model, ForwardGate gate) {
    const bool linkUp = model.SwitcherLinkFlags[0] == 1;
    switch (gate) {
    case ForwardGate::None: return true;
    case ForwardGate::LinkUp: return linkUp;
    case ForwardGate::DataReady: return model.SwitcherDataReady;
    case ForwardGate::LinkUpAndDataReady: return linkUp && model.SwitcherDataReady;
    case ForwardGate::Never: return false;
    }
    return false;
}

bool AnyClientOf(const Model& model, ClientTypes types) {
    for (int slot = 1; slot <= lastSlot(model); ++slot) {
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (c.InUse && types.contains(c.ClientType)) return true;
    }
    return false;
}

bool RuleSelects(const ForwardRule& rule, const ClientInfo& client) {
    if (!client.InUse || !client.Admitted) return false;
    if (rule.alsoTo.contains(client.ClientType)) return true;  // a copy, whatever else the rule says
    if (!rule.eligible.empty() && !rule.eligible.contains(client.ClientType)) return false;
    // The kind comes to this client in the answer of its own request.
    if (IsAnswerOwed(client, KindOfRule(rule))) return false;
    if (rule.everyEligible) return true;
    if (rule.receivers.contains(client.ClientType)) return true;
    if (anyPending(rule, client)) return true;
    return rule.restoring == RestoringClients::AlwaysReceive && client.RestoreMode;
}

ForwardResult PassOnByRule(Model& model, ClientOut& clients, EventLog& log, const QByteArray& message,
                           const ForwardRule& rule, bool endsTable) {
    ForwardResult result;
    for (int slot = 1; slot <= lastSlot(model); ++slot) {
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (c.InUse && c.RestoreMode) result.restoringSeen = true;
    }
    if (rule.gate == ForwardGate::Never) return result;
    // Whatever the gate: the frame is faulty whether or not it would go out now.
    if (!PassesOnWhole(model, message)) {
        result.withheld = true;
        return result;
    }
    if (!GateOpen(model, rule.gate)) return result;
    if (rule.broadcast) {
        clients.SendToAllClients(message);
        result.broadcast = true;
        return result;
    }
    const bool clears = rule.clearCode != kNoRequestCode && (rule.clear == ClearPending::OnSend || endsTable);
    std::vector<int> copies;  // the recipients that get a copy only (alsoTo), ascending
    for (int slot = 1; slot <= lastSlot(model); ++slot) {
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (!RuleSelects(rule, c)) continue;
        const bool copy = rule.alsoTo.contains(c.ClientType);
        const bool restoring = c.RestoreMode;
        if (!copy && restoring && rule.restoring == RestoringClients::Skip) {
            result.restoringSkipped = true;
            continue;
        }
        if (copy) copies.push_back(slot);
        result.sentTo.push_back(slot);
        if (restoring) result.restoringReceived = true;
    }
    if (rule.lines.empty())
        clients.SendToEach(message, result.sentTo);
    else
        SendWithLines(model, clients, log, message, rule.lines, result.sentTo, copies);
    // Looked up again: a send may have released a slot.
    if (clears)
        for (int slot : result.sentTo)
            if (slot < static_cast<int>(model.ClientTable.size()) &&
                !std::binary_search(copies.begin(), copies.end(), slot))
                ClearClientPending(model.ClientTable[static_cast<size_t>(slot)], rule.clearCode);
    return result;
}
