#pragma once
// Paced transfers: work that goes out in steps with a wait after each step
// (a log file in 64 KB packets five seconds apart, card data one slot a
// second), driven by timer continuations of the Pacer port (model/ports.h).
// The server keeps serving during the waits and nothing nests: a step runs
// from the event loop, never inside another handler's loop turn.
//
// Transfers run in lanes, one at a time per lane, the others queued behind
// it in the order they were started. A client's transfers use the lane of
// its slot and are bound to the connection that slot held when they were
// started (ClientTransferLane): once that connection is gone (released, or
// the slot taken by a new connection) its transfers end before their next
// step, so a new client in the same slot never receives the rest. Other
// users (a switcher family that waits for its answers, say) take a lane that
// is no client slot (0 or below) and a presence test that fits them.
//
// Contract of a step: it sends what is due and returns the wait in
// milliseconds before the transfer's next step, or kTransferDone. It traps
// its own failures (a failure ends the transfer: return kTransferDone). A
// step may start transfers (they queue behind it) and may stop its own lane;
// it must not keep references into the client table across the wait.
#include <QtGlobal>
#include <deque>
#include <functional>
#include <map>

struct Model;
class Pacer;

inline constexpr int kTransferDone = -1;

struct PacedTransfer {
    // Runs the next step; returns the wait before the one after it (ms), or
    // kTransferDone.
    std::function<int()> step;
    // False once the receiver is gone: the transfer then ends without another
    // step. Null: always there.
    std::function<bool()> receiverThere;
};

class PacedTransfers {
public:
    // Queues the transfer on lane; when the lane is idle its first step runs
    // at once, before Start returns.
    void Start(Pacer& pacer, int lane, PacedTransfer transfer);
    // Ends the lane's running and queued transfers; a wait already scheduled
    // for them runs nothing.
    void StopLane(int lane);

    // Transfers running or queued on lane, and on every lane.
    int Count(int lane) const;
    int Count() const;

private:
    struct Lane {
        quint64 id = 0;                   // unique for the life of this object
        bool busy = false;                // a step is running, or its wait is scheduled
        bool stepping = false;            // a step is running (taken off the queue)
        std::deque<PacedTransfer> queue;  // while waiting, the front one is the running one
    };

    void RunLane(Pacer& pacer, int lane);
    void Resume(Pacer& pacer, int lane, quint64 id);

    std::map<int, Lane> lanes_;
    quint64 nextLaneId_ = 0;
};

// The lane of client slot, and the presence test of the connection it holds
// now (in use, same connection serial).
int ClientTransferLane(int slot);
std::function<bool()> ClientConnectionTest(Model& model, int slot);
