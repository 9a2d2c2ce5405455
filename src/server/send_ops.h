#pragma once
// Sending byte messages to clients and to the switcher: every send goes
// through ServerContext::sends (Sends, below).
//
// No send waits for a peer: a message goes into the connection's output
// queue, which sends what the kernel takes at once and the rest, in order,
// as the socket drains; a queue that makes no progress for its deadline, or
// passes its cap, makes its connection busy (the busy rule,
// server/busy_rule.h). No send reports failure to its caller: failures are
// logged and the caller goes on. Outside a gathering (GatheredClientSends)
// every send is written at once.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <span>
#include <vector>

#include "server/gathered_sends.h"
#include "server/busy_rule.h"

struct Model;
class ActivityLamps;
class Clock;
class Connections;
class EventLog;
class ServerView;
class SwitcherLinkWriter;
class TcpSocket;

// What the sends use of the server. The model (its client table and
// settings), the log and the clock serve nearly every member of Sends; the
// connections, the switcher link's writer and the lamps are put in place by
// start-up after the sends are made (and a test may leave any of them
// null), so they are read where they stand at each use.
struct SendsServer {
    Model& model;
    EventLog& log;
    Clock* const& clock;
    Connections* const& connections;
    SwitcherLinkWriter* const& switcherLinkWriter;
    ActivityLamps* const& lamps;
    ServerView* const& view;
};

// The send state of the server (ServerContext::sends): what the current turn
// gathered for the clients, what writing it costs, and the busy rule over
// the output queues, with the sends that use them.
//
// A message longer than PacketSize + 1 bytes is queued as pieces of
// PacketSize + 1 bytes followed by the rest; the queue keeps, for each piece
// not yet sent, its first byte and whether it was a full or the final piece,
// which the busy lines name. A busy client is dropped: "Socket Busy " and the
// first byte of the piece that stuck ("IP Send Error " and its address), the
// event line "Client Disconnected - Connection Lost(S1)" or "(S2)" (a full or
// the final piece of a message to it alone) or "(1)" or "(2)" (of a message
// to all), its slot released and locked, "Data Struct Cleared", and what its
// queue still held dropped. A busy switcher link gets "Socket Busy " and the
// byte ("Switcher IP Send Error"), the messages of its queue not yet started
// are dropped, and the connection is kept (the poll cycle notices a dead
// link).
class Sends {
public:
    explicit Sends(const SendsServer& server);
    Sends(const Sends&) = delete;
    Sends& operator=(const Sends&) = delete;

    // Queues the whole message for the client of slot, whether or not it is
    // admitted (the login itself goes this way). Nothing is sent to a locked
    // slot. The slot may have been released when this returns (a client whose
    // queue passed its cap is dropped).
    void SendToClient(const QByteArray& message, int slot);
    // SendToClient for each slot in turn, the message's bytes kept once for
    // all of them (a page of a table sent to every asker); a client that
    // fails or is dropped does not stop the others. With enough, asked before
    // each slot after the first: when it says so, the slots left get nothing.
    // Returns how many slots were served.
    size_t SendToEach(const QByteArray& message, std::span<const int> recipients,
                      const std::function<bool()>& enough = {});
    // SendToEach for a series of messages: the client of each slot is handed
    // all of them, in order, before the next slot gets any; each message's
    // bytes are kept once for all the slots.
    size_t SendSeriesToEach(std::span<const QByteArray> messages, std::span<const int> recipients,
                            const std::function<bool()>& enough = {});
    // Queues the message for every connected client that is admitted (in
    // pass-through mode: in use) and not reloading the whole state, in slot
    // order; a client that is busy or fails is dropped from it and the others
    // still get all of it. While gathering, the message is kept once for the
    // turn (SharedWrites) and each client it goes to is given its share in
    // one write when the gathering is written, so a burst of messages to all
    // costs each client one write per turn; whether a client gets it is
    // decided now, as without gathering. It is live traffic: the client's
    // unsent limit does not hold it back (TcpSocket::markLive).
    void SendToAllClients(const QByteArray& message);
    // Writes the message to the switcher link (TCP: its queue; serial: the
    // port's own buffer); nothing when the link is closed or absent, or its
    // peer is known to be no switcher (SwitcherLinkWriter::peerTakesSends).
    // Held while a gathering made with holdSwitcher lives, and written after
    // the clients' queues: the clients' copies of a change the switcher
    // reported go out before anything sent to the switcher in reply. (The
    // serial line is written from the event loop anyway, after the slice.)
    void SendToSwitcher(const QByteArray& message);
    // The time writing what was gathered so far will take, about (a pacer
    // step counts it in its slice): learned from the writes done
    // (WriteCost); a client whose queue waits for room in the kernel costs
    // nothing now (its queue goes out as its socket drains).
    qint64 GatheredWriteNs() const;
    // A gathering begins (GatheredClientSends); the outermost one holds the
    // sends to the switcher when holdSwitcher. Returns the hold it replaced,
    // which EndGathering gives back when the outermost one ends and its
    // sends are written.
    bool BeginGathering(bool holdSwitcher);
    void EndGathering(bool holdBefore);
    // The event loop is about to turn inside a gathering: what it gathered is
    // written now, and sends are written at once until ResumeGathering is
    // given what this returned.
    int SuspendGathering();
    void ResumeGathering(int depth);

    // The client of slot, connected on s, is judged by the busy rule from
    // now on, for as long as it is connected: busy (dropped) or gone
    // (Connections::clientGone).
    void FollowClient(int slot, TcpSocket* s);

    // The busy rule over the output queues of the clients and the switcher
    // link (server/busy_rule.h).
    BusyRule& busyRule() { return busyRule_; }
    // What writing the gathered sends costs, learned as they are written.
    WriteCost& writeCost() { return writeCost_; }
    // What the current turn gathered, written when it ends.
    const GatheredSends& gathered() const { return gathered_; }

private:
    struct MessageForEach;

    bool Gathering() const;
    void WriteGathered();
    void DropBusyClient(int slot, quint32 tag, const QString& reason);
    void WatchClientQueue(int slot, TcpSocket* s);
    void LightClientSendLamp();
    void KeepOnce(MessageForEach& m);
    void GatherForClient(MessageForEach& m, int slot, TcpSocket* s);
    void SendToSlot(MessageForEach& m, int slot);
    // Hands the client of each recipient every message of series, recipient
    // by recipient, until enough() says so; how many were served.
    size_t SendEach(std::span<MessageForEach> series, std::span<const int> recipients,
                    const std::function<bool()>& enough);
    void ChooseFollowers();
    void GatherForAll(const QByteArray& message, qsizetype& notYetCut);
    void SwitcherBusy(TcpSocket* s, quint32 tag, const QString& reason);
    void WatchSwitcherQueue(TcpSocket* s);
    void SendToSwitcherTcp(const QByteArray& message);
    void WriteHeldSwitcherSends();
    // Runs write(slot) for each slot of the list in turn; a slot whose
    // write fails with a runtime error (logged) does not keep the rest from
    // theirs.
    template <class Write>
    void ForEachSlot(const std::vector<int>& list, Write write);

    SendsServer server_;
    BusyRule busyRule_;
    GatheredSends gathered_;
    WriteCost writeCost_;
};

// Gathers the sends to the clients of its lifetime (a connection's decode
// slice, a step of the pacer): what goes to a client joins its queue without
// a system call, and the outermost one writes each client's queue once when
// it ends, in the order the messages were sent. holdSwitcher (taken from the outermost one): the sends
// to the switcher are held as well, and written after the clients'.
class GatheredClientSends {
public:
    explicit GatheredClientSends(Sends& sends, bool holdSwitcher = false);
    ~GatheredClientSends();
    GatheredClientSends(const GatheredClientSends&) = delete;
    GatheredClientSends& operator=(const GatheredClientSends&) = delete;

private:
    Sends& sends_;
    // The hold of the gathering this one runs inside of while the loop
    // turns (Sends::SuspendGathering), given back when it ends.
    bool holdBefore_ = false;
};

// The sizes of the pieces a message of messageLength bytes is written in,
// for a PacketSize of packetSize (pieces of packetSize + 1 bytes, then the
// rest; a message that fits is one piece).
QList<qsizetype> SendPieceSizes(qsizetype messageLength, int packetSize);
