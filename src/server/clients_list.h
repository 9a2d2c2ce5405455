#pragma once
// The connected-clients dialog's logic without its widgets: the rows it
// shows (every live client, locked client slot and console connection)
// and the disconnection of the rows the operator ticked.
//
// The list is built once, when the dialog opens, while the server goes on
// accepting and dropping connections underneath it. Each row therefore
// remembers which connection it shows, not only its slot: a client row by
// the slot's connection serial, a console row by its socket object. A
// ticked row acts on that connection alone; when the slot has meanwhile
// been taken by a connection that arrived later, or the socket has closed,
// the row is skipped and the newer connection is left alone.
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <vector>

struct ServerContext;
class TcpSocket;

struct ConnectionRow {
    enum Kind { Client, LockedClient, Console };
    Kind kind = Client;
    int consoleRow = 0;          // a console's registry row
    int index = 0;               // client slot or console socket index
    int elementBase = 0;         // a console row's: its port's list element base
    quint64 serial = 0;          // a client slot's connection serial when listed
    QPointer<TcpSocket> socket;  // the socket the row showed
    QString address;
    QString type;
    // The element index of the row's controls: the slot for clients, the
    // port's element base + index for console connections (QLT 100,
    // Logitek 200).
    int element() const { return elementBase + index; }
};

// The type text of a client row by its announced client type.
QString ClientTypeText(int clientType);

// The rows in order: client slots 1 to ClientSlotCount (a live client, then
// a locked slot in its slot's place), then the connections of each console
// port in registry order (QLT, then Logitek).
std::vector<ConnectionRow> ListConnections(ServerContext& ctx);

// " Selected": disconnects each ticked row whose connection is still the one
// it showed and still connected: a client with the event line "Client
// Disconnected - User" (at its address, "Locked" when the socket reports
// none), its socket closed and its slot released, or, for a locked slot,
// unlocked; a console connection with its port's line (QLT "Console
// Disconnected - user", Logitek "Console Disconnected"), its socket closed
// and its record released. Rows are taken in the order given.
// Failure: "Error Disconnecting Client" / "IP Socket Error"; the rows
// handled before it stay disconnected, and the result is false.
bool DisconnectRows(ServerContext& ctx, const std::vector<const ConnectionRow*>& ticked);
