// InfoRequestRun: one request's state in the information-request engine.
#include "clients/info_request_run.h"

#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/request_words.h"

#include <QString>
#include <vector>

InfoRequestRun::InfoRequestRun(int slot, const RequestWords& words)
    : slot_(slot), onClientWords_(false), words_(words) {}

InfoRequestRun::InfoRequestRun(int slot) : slot_(slot), onClientWords_(true) {}

bool InfoRequestRun::begin(Model& model) {
    if (slot_ < 1) RaiseRuntimeError(kErrSubscript);  // slot 0 is the listening socket
    const ClientInfo& c = checkedAt(model.ClientTable, slot_);
    bound_ = c.InUse;
    // A slot can be taken over by a new connection while the run lasts. The serial kept here lets
    // client() tell the two apart, so the run stops seeing a record that is no longer its own.
    serial_ = c.ConnectionSerial;
    return bound_;
}

ClientInfo* InfoRequestRun::client(Model& model) const {
    // The range is tested by hand, so that a run never bound, or whose slot is no longer in the
    // table, gets nullptr instead of an error.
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
    // A run on the client's own words has no copy to narrow; its requests stay in PendingMask.
    if (!onClientWords_) words_ = owed_;
    restoreRelayed_ = false;
    // Entries gathered before the hold are dropped, so that they do not go out with the later
    // answer.
    advanced_.clear();
    behind_ = false;
}

void InfoRequestRun::appendAdvanced(int code) {
    AdvancedRequestEntry e;
    e.RequestCode = static_cast<qint16>(code);
    advanced_.push_back(e);
}

std::vector<InfoRequestRun*> InfoRequestRun::askers() {
    // The list is returned by value, so the caller can walk it even if askers_ is set anew
    // meanwhile.
    if (askers_.empty()) return {this};
    return askers_;
}

std::vector<int> InfoRequestRun::askerSlots() {
    std::vector<int> clientSlots;
    for (const InfoRequestRun* a : askers()) clientSlots.push_back(a->slot());
    return clientSlots;
}
