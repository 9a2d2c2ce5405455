#pragma once
// Console listeners that cannot be opened: a port another program holds, a
// number below 1024 without the right to bind it. The poll cycle opens a
// closed listener again whenever the switcher's state is complete, so a
// port that stays taken would fail once a second; instead each outage of a
// port is one notice line (server/notices.h) naming the port and the reason
// the system gave:
//   Console Socket Error  QLT commands port 1200 cannot be opened: Address already in use
// the attempts after it write nothing, and once the port listens again
// (whichever way it was opened: the retry, the console set-up, enabling the
// server) one line more:
//   Console Socket Error  QLT commands port 1200 is open
#include <QtGlobal>
#include <vector>

struct ServerContext;

// The outages told, by console registry row: the port number told (0:
// none).
struct ConsoleListenerOutages {
    std::vector<quint16> told;
};

// Listens on the console port of registry row `row` with port `number`.
// When the port cannot be opened, the outage is told (once) and the runtime
// error is raised for the caller (a start-up stage's box, a trap).
void ListenConsolePort(ServerContext& ctx, int row, quint16 number);

// The poll cycle, while the switcher's state is complete: opens each closed
// listener of an enabled port that listens with the server
// (ConsolePortInfo::listensWithServer) on its configured number, and each
// closed listener of another enabled port (Logitek: opened at start only)
// whose outage was told, on the number told; a port that cannot be opened
// is told once and tried again at the next call. Ends the outages of ports
// that listen again; an outage of a port that is disabled meanwhile ends
// without a line.
void ReopenConsoleListeners(ServerContext& ctx);
