#pragma once
// The connections of the TCP ports: the client port (wscktClients) and one
// port for each row of the console registry (server/console_registry.h),
// all console ports served alike from their rows.
//
// Each port has a listener and a socket array: element i is the connection
// of slot i, whose record is ClientTable[i] or entry i of the console row's
// table (element 0 holds none). The handlers here accept, greet and release
// connections and append received bytes to the receive buffers; decoding
// happens later, in the decode turns (server/decode_timers.h).
//
// Everything runs on the event-loop thread. A handler may call the send
// operations, which never wait for a peer (every connection has an output
// queue, server/busy_rule.h) and never turn the loop, so no other
// socket event runs in the middle of a handler.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <vector>

#include "model/client_table.h"
#include "model/console_connections.h"
#include "model/ports.h"  // ConsoleKind, WriteOutcome

struct ServerContext;
class TcpListener;
class TcpSocket;

// Largest output queue of a console connection: a console whose unsent
// bytes would pass it has stopped reading and is dropped, so that it holds
// up neither the server nor the other consoles.
inline constexpr qint64 kMaxConsoleQueueBytes = 1024 * 1024;

// What the kernel holds of a client's output not yet sent to the client:
// enough to keep a reader busy between two turns of the event loop. The rest
// waits in the client's queue (its pages shared with the other clients that
// get them) instead of being copied into a kernel buffer per client, where a
// thousand clients catching up at once would hold hundreds of megabytes
// that buy nothing while they read slower than the server copies. A client
// that reads nothing is still dropped by the busy rule: its queue makes no
// progress.
inline constexpr int kClientUnsentBytes = 128 * 1024;

// The fixed page a web browser gets when the client port is 80.
inline const QByteArray kBrowserPage =
    QByteArrayLiteral("<html><head><title>CVN</title></head><body>Calvorn</body></html>");

// How long a client connection may take to log in (its connection type, and
// the password where one is asked for): long enough for a person to type a
// password at a client that prompts for it. A connection that has not
// logged in by then is closed ("Client Disconnected - Login Time Out").
inline constexpr qint64 kLoginDeadlineMs = 60000;

// Refusals of one kind (the same line) while they go on are one episode:
// its first line is written at once, the rest are counted, and the count is
// written ("Repeated <n> More Times: <line>") when a connection is accepted
// into a free slot again, or once this long has passed. Evictions ("Client
// Disconnected - Not Logged In") and closes by peers that did not log in
// ("Client Disconnect - Not Logged In") are told the same way; the latter
// go on over accepts (a flood of them is accepted all the time).
inline constexpr qint64 kRefusalCountEveryMs = 60000;

// Releases a client slot; does not close its socket. Lowers ClientsConnected
// (never below 0: "Invalid Socket Count"), rewrites the connection total,
// writes the counts of error-log repeats held back for the slot, and resets
// the record: not in use, not admitted, not locked, no address, empty
// buffer, unknown type, idle and password counts 0, all five pending masks 0
// and RestoreMode off.
void ReleaseClientSlot(ServerContext& ctx, int slot);

// Locks a released client slot after a send could not get through to it
// (its socket stays open, and the slot is not reused, until the locked
// sockets are closed); headless, that happens by itself a short time later
// (server/locked_sockets.h).
void LockClientSlot(ServerContext& ctx, int slot);

// TotalConnections = clients + the connections of every console port, shown
// on status-bar panel 1 as "Client Connections: " and four digits.
void UpdateTotalConnections(ServerContext& ctx);

class Connections : public QObject {
    Q_OBJECT
public:
    // A port: the client port, or a console port by its registry row.
    using Port = int;
    static constexpr Port ClientPort = 0;
    static constexpr Port ConsolePort(int row) { return row + 1; }
    // The port of a console kind (its registry row).
    Port portOf(const ConsoleKind& kind) const;

    // Whoever builds the server puts it in ctx.connections (ServerModule).
    explicit Connections(ServerContext& ctx, QObject* parent = nullptr);
    ~Connections() override;

    // The listeners of the ports. listen binds every IPv4 address
    // and raises a runtime error when the port cannot be opened; port 0
    // lets the system choose (localPort tells which).
    void listen(Port port, quint16 portNumber);
    void closeListener(Port port);
    bool isListening(Port port) const;
    quint16 localPort(Port port) const;
    // The port a listener was last told to listen on, kept while it is
    // closed (0 when it never listened).
    quint16 listenerPort(Port port) const { return listenerPorts_[static_cast<size_t>(port)]; }
    // The system's error (errno) of the listener's last listen when it
    // failed, 0 when it did not fail for a reason the system gave.
    int listenError(Port port) const;

    // Socket element index of a port; null when the element does not exist.
    TcpSocket* socket(Port port, int index) const {
        const auto& a = array(port);
        return index < 0 || index >= static_cast<int>(a.size()) ? nullptr : a[static_cast<size_t>(index)];
    }
    TcpSocket* clientSocket(int slot) const { return socket(ClientPort, slot); }
    bool isConnected(Port port, int index) const;
    // Closes the socket of an element (the element stays and can be reused).
    void closeSocket(Port port, int index);

    // Console output (ConsoleOut::Write): bytes to connection index of
    // console row `row`, after what already waits in its output queue; never
    // blocks. A connection whose queue then holds more than maxConsoleQueue
    // bytes is dropped ("<disconnect line> - Not Reading", its record
    // released by its protocol, its socket closed) and Busy is returned.
    // A console is judged by the busy rule as a client is, from its accept:
    // one whose window stays closed past its allowance is dropped the same
    // way, and one of which nothing is heard for the bound is gone
    // (consoleGone).
    WriteOutcome writeConsole(int row, int index, const QByteArray& bytes);

    // Takes the connections a batch of the client port's listener left
    // waiting (wscktClients_Accept for each; TcpListener::acceptPending).
    // Pass-through relays call it first, so that every client whose
    // connection was made before the switcher's bytes were read gets them.
    void acceptWaitingClients();

    // Socket events of the client port. A peer that closes while bytes it
    // sent still wait in its receive buffer keeps its slot (and its socket
    // open) until the decode turns have worked them off: its close is then
    // finished by clientDrained, as at once. Console connections likewise
    // (consoleDrained). A close may be a half-close: a client that gets the
    // messages to all keeps its connection until it is lost (clientLost);
    // any other client, and a console, ends once its answers have gone.
    void wscktClients_Accept(qintptr handle);
    void wscktClients_Read(int index);
    void wscktClients_Disconnect(int index);
    // The client's connection can carry nothing more (TcpSocket::
    // connectionLost): it ends (at once, or after the decode of what it
    // sent).
    void clientLost(int index);
    // Nothing was heard of the client's peer for quietMs (its host gone or
    // cut off): "Client Disconnected - Peer Gone <s>" in the event log, an
    // error-log line that says so ("Peer Gone"), the slot released and its
    // connection reset (the peer, if it is there after all, learns at once;
    // its close does not wait behind what it was still owed).
    void clientGone(int index, qint64 quietMs);
    // The same for a console's peer: "<disconnect line> - Peer Gone <s>"
    // ("Console Disconnect", "Logitek Disconnect"), the error-log line, its
    // record released by its protocol and its connection reset.
    void consoleGone(int row, int index, qint64 quietMs);
    // A client whose sends could not get through: its slot released and
    // locked (ReleaseClientSlot, LockClientSlot), its socket kept open.
    void releaseAndLockClient(int index);
    // A client slot was released: the memory its connection held (its
    // queue, its buffers, the messages to all it alone still held) is given
    // back to the system a short time later, once for a burst of them.
    void clientLeft();
    // Closes every client connection that has not logged in within
    // loginDeadlineMs of its accept ("Client Disconnected - Login Time Out
    // <s>"); runs from a timer armed while any waits (public so that tests
    // drive it after moving a fake clock).
    void closeLateLogins();
    // Writes the counts of refusals, evictions and closes before a login
    // held, and ends their episodes (the server stops, or every connection
    // is ended). A connection taken into a free slot ends those of refusals
    // and evictions; any episode ends a minute after it began.
    void endRefusals();
    // Socket events of the console port of registry row `row`.
    void acceptConsole(int row, qintptr handle);
    void readConsole(int row, int index);
    void consoleClosed(int row, int index);
    // The decode turns have decoded what a connection whose peer closed still
    // held (its buffer is empty or holds only the start of a message that can
    // no longer be completed): its close is finished. Nothing when its peer
    // has not closed, or its record was released meanwhile.
    void clientDrained(int slot);
    void consoleDrained(int row, int index);

    // "Disconnect All &Clients": ends every client and console connection;
    // the listeners stay open.
    void mnuDisconnectAllClients_Click();
    // Ends every connection of one console port: each connected socket with
    // the event line `line` (at its record's address) and closed, the records
    // cleared, the socket elements removed, the port's slot and connection
    // counts 0. Its listener stays as it is; the connection total is left to
    // the caller.
    void closeConsoleConnections(int row, const QString& line);
    // "Close Locked Sockets": closes the sockets of locked slots and makes
    // the slots reusable.
    void mnuCloseLockedSockets_Click();
    // The same for one slot (nothing when it is not locked).
    void closeLockedSocket(int slot);

    // Table bounds (documented defaults; tests may lower them).
    int maxClientSlots = kMaxClientSlots;
    int maxConsoleSlots = kMaxConsoleSlots;
    qint64 maxConsoleQueue = kMaxConsoleQueueBytes;
    qint64 loginDeadlineMs = kLoginDeadlineMs;

private:
    std::vector<TcpSocket*>& array(Port port) { return sockets_[static_cast<size_t>(port)]; }
    const std::vector<TcpSocket*>& array(Port port) const { return sockets_[static_cast<size_t>(port)]; }
    TcpListener* listener(Port port) const { return listeners_[static_cast<size_t>(port)]; }
    // The socket events of connection index of a port go to its handlers.
    void handleEvents(Port port, int index, TcpSocket* socket);
    // Puts a fresh connection socket at index (replacing an old element).
    TcpSocket* makeElement(Port port, int index);
    void removeElement(Port port, int index);
    // Reads everything waiting on a connection into buffer; returns whether
    // any byte was read and leaves in *error the error code to report (0
    // when the read ended because nothing more was waiting).
    bool readInto(TcpSocket* s, QByteArray& buffer, const QString& peerAddress, const QString& overflowCategory,
                  int* error);
    void refuse(qintptr handle, const QString& kind, const QString& reason = QStringLiteral("Table Full"));
    // The end of a connection whose peer closed: its event line, its release
    // and its socket closed, at once or once what is queued has gone
    // (whenSent; a console's always once it has gone).
    void endClient(int index, bool whenSent = false);
    void endConsole(int row, int index);
    void closeConnection(Port port, int index, bool whenSent);
    // Closes the connection at once with a reset (TcpSocket::abort), no
    // longer judged by the busy rule.
    void resetConnection(Port port, int index);
    // The lines of a peer gone: the error-log line "Peer Gone" and the event
    // line "<disconnectLine> - Peer Gone <s>".
    void peerGoneLines(const QString& disconnectLine, const QString& address, qint64 quietMs);
    // How long nothing has been heard of the peer of s, by its kernel (the
    // bound when the kernel does not tell).
    qint64 heardAgoMs(const TcpSocket* s) const;
    // The console of connection index of row `row` is judged by the busy
    // rule from now on (dropConsole, consoleGone).
    void followConsole(int row, int index, TcpSocket* s);
    // The client's peer closed its sending side and what it sent is decoded.
    void clientSendingEnded(int index);
    int claimConsoleSlot(Port port, std::vector<ConsoleConnection>& table, int& slotCount);
    void dropConsole(int row, int index);
    // A connection the port's listener could not accept (refused by it):
    // its refusal line, at the peer's address ("Unknown" when the listener
    // could not learn it), once per episode (refusalLine).
    void acceptFailed(Port port, int error, const QString& peer);
    // A refusal's (or an eviction's, or a close's before a login) event
    // line, told once per episode with its count (see kRefusalCountEveryMs).
    void refusalLine(const QString& line, const QString& peer);
    struct RefusalEpisode;
    // Ends the episodes for which ends(line, episode) holds, each with its
    // count.
    template <class Ends>
    void endEpisodes(Ends ends);
    // Ends the episodes that began a minute ago or more (the episode timer).
    void endLongEpisodes();
    // The peer's address of a connection offered ("None" when it has none).
    static QString peerOfHandle(qintptr handle);
    // The kernel ended a connection because nothing was heard of its peer:
    // ETIMEDOUT, or the reason an unreachable route gave meanwhile.
    static bool peerGoneError(int error);
    // "Socket Error #<error>(<address>)".
    static QString socketErrorText(int error, const QString& peerAddress);
    // The client slot of the connection that has waited longest without
    // logging in; 0 when none is waiting.
    int oldestNotLoggedIn() const;
    // The client slot of the connection not logged in that gives way to an
    // arriving client: of the address that holds the most connections not
    // logged in, the one that has waited longest; 0 when none is waiting.
    int notLoggedInToGiveWay() const;
    // Ends the connection of slot that has not logged in, with line.
    void endNotLoggedIn(int slot, const QString& line);
    // Whether client connections must log in (not in pass-through mode, nor
    // as the browser page).
    bool loginRequired() const;
    // One locked slot as "Close Locked Sockets" closes it (no trap).
    void closeLocked(int slot);

    ServerContext& ctx_;
    // By port: the client port's, then one per console row.
    std::vector<TcpListener*> listeners_;
    std::vector<std::vector<TcpSocket*>> sockets_;
    struct RefusalEpisode {
        QString peer;  // the last refused
        qint64 startedMs = 0;
        qint64 held = 0;  // refusals not written
    };
    QHash<QString, RefusalEpisode> refusals_;
    QTimer episodeTimer_;
    // When each client slot's connection was accepted (the context's clock).
    std::vector<qint64> acceptedAtMs_;
    QTimer loginTimer_;
    QTimer giveBackTimer_;
    std::vector<quint16> listenerPorts_;
};
