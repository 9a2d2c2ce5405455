#pragma once
// The registry of console protocols: one row per console port, naming its
// protocol, its connection table in the model and the texts the connection
// layer writes for it. The connection layer (server/connections.h), the
// decode turns and the state-event fan-out serve every row alike; adding a
// console protocol is one folder under consoles/, its table in the model, a
// socket array in the connection layer and one row here.
#include <array>
#include <vector>

#include "consoles/logitek/logitek_protocol.h"
#include "consoles/qlt/qlt_protocol.h"
#include "model/console_connections.h"
#include "model/console_protocol.h"
#include "model/settings.h"

struct Model;

struct ConsolePortEntry {
    ConsolePort port;
    ConsoleProtocol* protocol;
    std::vector<ConsoleConnection> Model::*table;
    int Model::*slotCount;
    int Model::*connected;
    const char* kind;              // refusal lines: "<kind> Connection Refused - ..."
    const char* acceptCategory;    // column of the accept's failure line
    const char* readWhere;         // location of the read's failure line
    const char* closedLine;        // event line when the peer closes
    const char* closedByUserLine;  // event line of "Disconnect All Clients"
    // The setting listing the peers allowed to connect (empty: everyone);
    // null: the port takes every peer.
    QString Settings::*allowedPeers;
};

class ConsoleRegistry {
public:
    ConsoleRegistry();
    ConsoleRegistry(const ConsoleRegistry&) = delete;
    ConsoleRegistry& operator=(const ConsoleRegistry&) = delete;

    std::array<ConsolePortEntry, 2>& entries() { return rows_; }
    ConsolePortEntry& entry(ConsolePort port);
    // Puts another protocol on a port (tests hand in doubles).
    void Replace(ConsolePort port, ConsoleProtocol* protocol) { entry(port).protocol = protocol; }

private:
    QltProtocol qlt_;
    LogitekProtocol logitek_;
    std::array<ConsolePortEntry, 2> rows_;
};
