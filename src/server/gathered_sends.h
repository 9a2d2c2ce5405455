#pragma once
// What a turn gathered for the clients (Sends::gathered): the
// state of the gathering of server/send_ops.h, kept in the context.
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class SharedWrites;

// What writing gathered sends costs to start with, about, as on loopback of
// a quiet machine: a system call per client written, and the copy of each
// byte into its socket.
inline constexpr qint64 kGatheredWriteNs = 4'000;
inline constexpr qint64 kGatheredBytesPerUs = 4'000;

// What writing to the clients costs on this machine now, learned from the
// writes done: nanoseconds per client written (a system call) and per byte
// the kernel took. Each gathering written is one measurement; the estimate
// moves toward it, the part per call by the share the calls had in what was
// expected and the part per byte by the bytes' share (so writes of many
// small messages teach the first and bulk writes the second), by at most a
// step a measurement, so one write held up by the system moves it little.
// It starts from kGatheredWriteNs and kGatheredBytesPerUs.
class WriteCost {
public:
    WriteCost();
    // The time writing bytes to calls clients takes, about.
    qint64 estimateNs(qint64 calls, qint64 bytes) const;
    // Writing bytes to calls clients took ns.
    void learn(qint64 calls, qint64 bytes, qint64 ns);
    double nsPerCall() const { return nsPerCall_; }
    double nsPerByte() const { return nsPerByte_; }
    // The clock writes are timed on: nanoseconds on the machine's monotonic
    // clock (tests hand in their own).
    std::function<qint64()> clockNs;

private:
    double nsPerCall_;
    double nsPerByte_;
};

// What the current turn gathered (Sends::gathered).
struct GatheredSends {
    int depth = 0;  // GatheredClientSends alive; 0: every send is written at once
    // The outermost gathering holds the sends to the switcher's TCP
    // connection as well (a slice of the switcher's messages): they wait in
    // its queue and are written after the clients' (switcherDue: some do).
    bool holdsSwitcher = false;
    bool switcherDue = false;
    // This turn's messages to all clients; null until the first. Its buffer
    // is used again the next turn when no queue holds a part of it.
    std::shared_ptr<SharedWrites> toAll;
    // The clients that get the messages to all (followers), chosen when the
    // roster changes and kept from turn to turn while it does not: by slot,
    // whether it follows, and the slots that do, in slot order. A follower
    // is given its share of toAll when the gathering is written: from
    // followFrom (by slot; 0 unless it began to follow in this turn, or was
    // given a message of its own after some of toAll) to toAll's end, in one
    // write, without passing through its queue when the queue is empty.
    std::vector<char> following;
    std::vector<int> followers;
    std::vector<qsizetype> followFrom;
    // The slots given a message of their own this turn (or that stopped
    // following with a share of toAll due), each once, whose queues are
    // written when the gathering is.
    std::vector<int> touched;
    std::vector<char> isTouched;
    // Of them, those whose queue waited for room when first given
    // something: written from the event loop, they cost no write now.
    int touchedWaiting = 0;
    // What the choice of followers was made on: the count of changes of the
    // client flags (RosterFlag::revision), the slot count, the table's size
    // and pass-through. While they are the same, so is the choice, and a
    // message to all costs nothing per client until it is written.
    struct Roster {
        quint64 revision = 0;
        int slotCount = -1;
        size_t table = 0;
        bool passThrough = false;
        bool operator==(const Roster&) const = default;
    };
    Roster chosenOn;
    bool chosen = false;
    // This turn's messages to one client, each kept once however many
    // clients it goes to (SendToEach); null until the first.
    std::shared_ptr<SharedWrites> toOne;
    // A send lit the client send lamp: it is lit when they are written.
    bool lampDue = false;
    // What writing the gathered sends will cost, about: the bytes given to
    // the clients written now (a message to all counted once for every
    // follower).
    qint64 bytes = 0;
};
