#pragma once
// A console protocol: what one console port (QLT command port, Logitek port)
// does with its connections. The server accepts, reads and closes the
// sockets (one table per port in the model); the protocol greets, decodes and
// releases, and follows the state changes it reports to its consoles (a
// StateEvents subscription). The server's console registry lists the
// protocols and serves each from its description (ConsolePortInfo) alike.
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/console_connections.h"
#include "model/ports.h"
#include "model/settings.h"
#include "model/settings_rows.h"

struct Model;

// What the console set-up does when the operator changes the port's number.
enum class ConsolePortChange {
    // Asks first (the row's portChangeQuestion in an "IP Port Change" box),
    // then drops the port's connections and listens on the new number.
    RestartsListener,
    // Stores the number only: the listener keeps the port it was opened on
    // until the next start.
    NextStart,
};

// What the server needs to know of a console port, given by its protocol:
// where its connection records and settings are, its rows of the settings
// file, and the texts it writes for the port.
struct ConsolePortInfo {
    // The connections' name in the console port (ConsoleOut).
    const ConsoleKind& kind;

    // The connection table in the model: index = socket index, 0 unused.
    std::vector<ConsoleConnection> Model::*table;
    int Model::*slotCount;
    int Model::*connected;

    // The settings of the port: listening on or off, its number, and the
    // list of the peers allowed to connect (empty: everyone); null: the
    // port takes every peer.
    bool Settings::*enabled;
    qint32 Settings::*portNumber;
    QString Settings::*allowedPeers;
    // The listener follows the server: closed while it is disabled, opened
    // again (when enabled in the settings) as it is enabled and whenever the
    // switcher's state is complete. Otherwise only start-up and the console
    // set-up open or close it.
    bool listensWithServer;

    // Texts of the connection layer.
    const char* refusedKind;       // refusal lines: "<refusedKind> Connection Refused - ..."
    const char* acceptCategory;    // column of the accept's failure line
    const char* readWhere;         // location of the read's failure line
    const char* closedLine;        // event line when the peer closes
    const char* closedByUserLine;  // event line of "Disconnect All Clients"
    // The connected-clients list: the type shown, the event line of a
    // ticked row, and the base of its element numbers (base + index).
    const char* typeText;
    const char* droppedByUserLine;
    int listElementBase;

    // The window's texts.
    // The exit confirmation's line for the port (one connection, several),
    // and the client type whose connections on the client port count on the
    // same line (0: none).
    const char* exitLineOne;
    const char* exitLineMany;
    int exitClientType;
    // The port's row in the console set-up: its caption, its help (shown
    // while the mouse is over the row), the port's name in the invalid-port
    // box, what a changed number does, and the question asked first (only
    // for ConsolePortChange::RestartsListener).
    const char* setupCaption;
    const char* setupHelp;
    const char* setupPortName;
    ConsolePortChange setupPortChange;
    const char* setupPortChangeQuestion;

    // The port's rows of the settings file, each placed after its anchor
    // (storage/settings.h); the server hands every port's rows to the file
    // in the registry's order.
    std::vector<SettingsRow> settingsRows;
};

class ConsoleProtocol : public StateEvents {
public:
    // The port whose connections this protocol serves.
    virtual const ConsolePortInfo& info() const = 0;
    // The protocol's own start values in the model (its fixed texts), set
    // once at start-up with the server's.
    virtual void SetStartValues(Model&) {}
    // A new connection in slot (its record opened, counts raised): greets it
    // and writes its event line.
    virtual void Accept(Model&, Ports&, int slot) = 0;
    // Takes at most one command off the front of the slot's receive buffer
    // and runs it; handles and logs its own failures.
    virtual void DecodeNext(Model&, Ports&, int slot) = 0;
    // The peer closed the connection: what is still due before the release
    // (the server writes the event line and closes the socket).
    virtual void PeerClosed(Model&, Ports&, int /*slot*/) {}
    // Releases the slot's record and lowers the connection count; does not
    // close the socket.
    virtual void Release(Model&, Ports&, int slot) = 0;
};
