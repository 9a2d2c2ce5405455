#pragma once
// The connected-clients dialog's logic without its widgets: the rows it
// shows (every live client, locked client slot, QLT and Logitek connection)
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
    enum Kind { Client, LockedClient, QLT, Logitek };
    Kind kind = Client;
    int index = 0;         // client slot or console socket index
    quint64 serial = 0;    // a client slot's connection serial when listed
    QPointer<TcpSocket> socket;  // the socket the row showed
    QString address;
    QString type;
    // The element index of the row's controls: the slot for clients, 100 +
    // index for QLT connections, 200 + index for Logitek connections.
    int element() const;
};

// The type text of a client row by its announced client type.
QString ClientTypeText(int clientType);

// The rows in order: client slots 1 to ClientSlotCount (a live client, then
// a locked slot in its slot's place), then QLT connections, then Logitek
// connections.
std::vector<ConnectionRow> ListConnections(ServerContext& ctx);

// " Selected": disconnects each ticked row whose connection is still the one
// it showed and still connected: a client with the event line "Client
// Disconnected - User" (at its address, "Locked" when the socket reports
// none), its socket closed and its slot released, or, for a locked slot,
// unlocked; a QLT connection with "Console Disconnected - user" and a
// Logitek connection with "Console Disconnected", their socket closed and
// their record released. Rows are taken in the order given.
// Failure: "Error Disconnecting Client" / "IP Socket Error"; the rows
// handled before it stay disconnected, and the result is false.
bool DisconnectRows(ServerContext& ctx, const std::vector<const ConnectionRow*>& ticked);
