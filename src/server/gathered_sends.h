#pragma once
// What a turn gathered for the clients (ServerContext::clientSends): the
// state of the gathering of server/send_ops.h, kept in the context.
#include <QtGlobal>
#include <memory>
#include <vector>

class SharedWrites;

// What the current turn gathered (ServerContext::clientSends).
struct GatheredSends {
    int depth = 0;  // GatheredClientSends alive; 0: every send is written at once
    // This turn's messages to all clients; null until the first.
    std::shared_ptr<SharedWrites> toAll;
    // By slot: its queue follows toAll (it gets each message to all).
    std::vector<char> following;
    // The slots given something this turn, each once, to be written.
    std::vector<int> touched;
    std::vector<char> isTouched;
    // What the choice of followers was made on: the count of changes of the
    // client flags (RosterFlag::revision), the slot count, the table's size
    // and pass-through. While they are the same, so is the choice, and a
    // message to all costs nothing per client.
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
    // What writing the gathered sends will cost, about: the bytes given
    // (a message to all counted once for every slot touched so far).
    qint64 bytes = 0;
};
