/*
 * Runs queued transfers step by step in numbered lanes. Start runs an idle lane at once; RunLane
 * takes a step, then hands the wait to the pacer, whose continuation enters RunLane again through
 * Resume. A lane exists only while it has work, so after each step or wait it is looked up afresh
 * and its id compared.
 */
#include "model/paced_transfers.h"

#include <utility>

#include "model/model.h"
#include "model/ports.h"

void PacedTransfers::Start(Pacer& pacer, int lane, PacedTransfer transfer) {
    auto [it, created] = lanes_.try_emplace(lane);
    // A lane keeps its id for all its transfers; only one created anew, after running empty or
    // being stopped, gets another.
    if (created) it->second.id = ++nextLaneId_;
    it->second.queue.push_back(std::move(transfer));
    if (!it->second.busy) RunLane(pacer, lane);
}

void PacedTransfers::StopLane(int lane) { lanes_.erase(lane); }

int PacedTransfers::Count(int lane) const {
    const auto it = lanes_.find(lane);
    if (it == lanes_.end()) return 0;
    // A running step is off the queue and needs the extra 1; a waiting one is back at the front
    // and already counted.
    return static_cast<int>(it->second.queue.size()) + (it->second.stepping ? 1 : 0);
}

int PacedTransfers::Count() const {
    int n = 0;
    for (const auto& [lane, l] : lanes_) n += Count(lane);
    return n;
}

// Runs the front transfer's next step; a finished transfer makes way for the
// next one at once. The step is taken off the queue while it runs: it may
// stop this lane (a send that loses its client), which destroys the queue.
void PacedTransfers::RunLane(Pacer& pacer, int lane) {
    for (;;) {
        auto it = lanes_.find(lane);
        if (it == lanes_.end()) return;
        Lane& l = it->second;
        if (l.queue.empty()) {
            lanes_.erase(it);
            return;
        }
        PacedTransfer current = std::move(l.queue.front());
        l.queue.pop_front();
        if (current.receiverThere && !current.receiverThere()) continue;
        const quint64 id = l.id;
        l.busy = true;
        l.stepping = true;
        const int wait = current.step ? current.step() : kTransferDone;
        it = lanes_.find(lane);
        // If the step stops lane 3 with id 7 and starts a new transfer there, the lane found now
        // has id 8 and has had its own run, so this one must leave it alone.
        if (it == lanes_.end() || it->second.id != id) return;  // stopped meanwhile
        Lane& after = it->second;
        after.stepping = false;
        if (wait < 0) {
            after.busy = false;
            continue;
        }
        // Back at the front, ahead of transfers the step itself started. A wait of 0 comes here
        // too; only negative values end a transfer.
        after.queue.push_front(std::move(current));
        // The continuation holds this object and the pacer by reference, so both must outlive the
        // wait.
        pacer.After(wait, [this, &pacer, lane, id] { Resume(pacer, lane, id); });
        return;
    }
}

void PacedTransfers::Resume(Pacer& pacer, int lane, quint64 id) {
    const auto it = lanes_.find(lane);
    if (it == lanes_.end() || it->second.id != id) return;  // stopped while it waited
    it->second.busy = false;
    RunLane(pacer, lane);
}

int ClientTransferLane(int slot) { return slot; }

std::function<bool()> ClientConnectionTest(Model& model, int slot) {
    quint64 serial = 0;
    if (slot >= 1 && slot < static_cast<int>(model.ClientTable.size()))
        serial = model.ClientTable[static_cast<size_t>(slot)].ConnectionSerial;
    return [&model, slot, serial] {
        // The range is tested on each call because the closure keeps the slot number, not a
        // reference into the table.
        if (slot < 1 || slot >= static_cast<int>(model.ClientTable.size())) return false;
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        return c.InUse && c.ConnectionSerial == serial;
    };
}
