#pragma once
// Sending byte messages to clients and to the switcher.
//
// No send waits for a peer: a message goes into the connection's output
// queue (server/output_queues.h), which sends what the kernel takes at once
// and the rest, in order, as the socket drains. A message longer than
// PacketSize + 1 bytes is queued as pieces of PacketSize + 1 bytes followed
// by the rest; the queue keeps, for each piece not yet sent, its first byte
// and whether it was a full or the final piece, which the busy lines name.
// No operation reports failure to its caller; failures are logged and the
// caller goes on.
//
// The busy rule is a deadline: a queue that makes no progress for about a
// second, or grows beyond its cap, makes its connection busy. A client is
// then dropped: "Socket Busy " and the first byte of the piece that stuck
// ("IP Send Error " and its address), the event line "Client Disconnected -
// Connection Lost(S1)" or "(S2)" (a full or the final piece of a message to
// it alone) or "(1)" or "(2)" (of a message to all), its slot released and
// locked, "Data Struct Cleared", and what its queue still held dropped. The
// switcher gets "Socket Busy " and the byte ("Switcher IP Send Error"), the
// messages of its queue not yet started are dropped, and the connection is
// kept (the poll cycle notices a dead link).
//
// A turn's sends to the clients are gathered: while a GatheredClientSends
// lives (a connection's decode slice), what goes to a client joins its queue
// without a system call, and each client's queue is written once when the
// outermost one ends, in the order the messages were sent. A message to all
// clients is kept once for the turn (SharedWrites), and every client it goes
// to follows it there, so a burst of messages to all costs each client one
// write per turn, not one per message. A message to one client that goes
// to the next client too (the same bytes, as a page of a table sent to
// every asker) is kept once as well. A step of the server's pacer gathers as
// a decode slice does, and counts the writing still to come in its slice
// (GatheredWriteNs): what writing costs is learned from the writes done
// (WriteCost), and a client whose queue waits for room in the kernel costs
// nothing now (its queue goes out as its socket drains). Whether a client gets a message to
// all is decided when it is sent, as without gathering. Outside a gathering
// every send is written at once.
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

struct ServerContext;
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
    // Of them, those whose queue waited for room when first given
    // something: written from the event loop, they cost no write now.
    int touchedWaiting = 0;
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
    // clients it goes to (a page of a table sent to every asker); null
    // until the first.
    std::shared_ptr<SharedWrites> toOne;
    // The last of them, held so that its buffer is not reused, and where it
    // lies in toOne.
    QByteArray lastToOne;
    qsizetype lastToOneBegin = 0;
    qsizetype lastToOneEnd = 0;
    // A send lit the client send lamp: it is lit when they are written.
    bool lampDue = false;
    // What writing the gathered sends will cost, about: the bytes given to
    // the clients written now (a message to all counted once for every such
    // slot touched so far).
    qint64 bytes = 0;
};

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

// The time writing what ctx gathered so far will take, about.
qint64 GatheredWriteNs(const ServerContext& ctx);

// Gathers the sends to the clients of its lifetime; the outermost one writes
// them when it ends.
class GatheredClientSends {
public:
    explicit GatheredClientSends(ServerContext& ctx);
    ~GatheredClientSends();
    GatheredClientSends(const GatheredClientSends&) = delete;
    GatheredClientSends& operator=(const GatheredClientSends&) = delete;

private:
    ServerContext& ctx_;
};

// The event loop is about to turn inside a gathering: what it gathered is
// written now, and sends are written at once until ResumeGatheredSends is
// given what this returned.
int SuspendGatheredSends(ServerContext& ctx);
void ResumeGatheredSends(ServerContext& ctx, int depth);

// Queues the whole message for the client of slot, whether or not it is
// admitted (the login itself goes this way). Nothing is sent to a locked
// slot. The slot may have been released when this returns (a client whose
// queue passed its cap is dropped).
void SendToClient(ServerContext& ctx, const QByteArray& message, int slot);
// Queues the message for every connected client that is admitted (in
// pass-through mode: in use) and not reloading the whole state, in slot
// order; a client that is busy or fails is dropped from it and the others
// still get all of it.
void SendToAllClients(ServerContext& ctx, const QByteArray& message);
// Writes the message to the switcher link (TCP: its queue; serial: the
// port's own buffer); nothing when the link is closed or absent.
void SendToSwitcher(ServerContext& ctx, const QByteArray& message);

// The sizes of the pieces a message of messageLength bytes is written in,
// for a PacketSize of packetSize (pieces of packetSize + 1 bytes, then the
// rest; a message that fits is one piece).
QList<qsizetype> SendPieceSizes(qsizetype messageLength, int packetSize);
