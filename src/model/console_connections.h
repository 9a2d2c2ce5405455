#pragma once
// Records of the console connections: one table for the QLT command port and
// one for the Logitek port, each indexed by the connection's socket index in
// its socket array (index 0 is the port's listener and never holds a
// connection).
#include <QByteArray>
#include <QString>
#include <vector>

#include "model/client_table.h"  // ctConsole: the connection type of every console record

struct Ports;

// Upper bound of each console table: indexes 1 to kMaxConsoleSlots. A
// connection offered while every index is live is refused with an event line.
inline constexpr int kMaxConsoleSlots = 256;

struct ConsoleConnection {
    bool LoggedIn = false;  // Logitek: login frame received; always false for QLT
    bool InUse = false;     // the record holds a live connection
    // Counted in its port's connection count: from the accept to the
    // release, whatever the protocol does with InUse meanwhile (a Logitek
    // logout clears InUse while the connection stays open).
    bool Counted = false;
    QString PeerAddress;    // dotted quad, taken at accept
    int ConnectionType = 0; // ctConsole from the accept on
    QByteArray RxBuffer;    // bytes received, not yet decoded (bounded)

    // QLT: reply and tally settings (set at accept, changed by commands).
    bool Replies = false;
    int TallyMode = 0;
    int TallyProtocol = 0;

    // Logitek: the console's login fields and its channel and bus tables.
    // The channel tables are indexed by console channel 1 to 10 (entry 0
    // unused) and are empty until the console set-up creates them; accept
    // and disconnect leave them as the previous connection left them.
    QByteArray LoginField1;
    QByteArray LoginField2;
    int ChannelCount = 0;  // 10 once the console set-up has run
    std::vector<int> ChannelSource;
    std::vector<int> ChannelFader;
    std::vector<int> ChannelOn;
    std::vector<int> ChannelState;
    std::vector<int> ChannelSwitch1;
    std::vector<int> ChannelSwitch2;
    std::vector<int> ChannelSwitch3;
    std::vector<int> ChannelSwitch4;
    std::vector<int> ChannelSwitch5;
    int BusOutput25 = 0;
    int BusOutput26 = 0;
    int BusOutput27 = 0;
    int BusOutput33 = 0;
    int BusFader25 = 0;
    int BusFader26 = 0;
    int BusGain27 = 0;
    int BusGain33 = 0;
};

// Fills the fields that the accept of either port sets: live and counted,
// the peer's address, not logged in, console type, empty buffer. Other fields keep what
// the previous connection left.
void OpenConsoleRecord(ConsoleConnection& record, const QString& peerAddress);

// The QLT settings of a new connection: replies on, every tally, and the
// four-digit tally protocol (2) when the router has more than 999 inputs or
// outputs, else the three-digit one (0).
void SetQLTDefaults(ConsoleConnection& record, int inputCount, int outputCount);

// Clears what a closing connection leaves behind: live, counted and
// logged-in flags, address and receive buffer.
void CloseConsoleRecord(ConsoleConnection& record);

// Whether a peer may connect to a port whose allow-list setting is
// allowList: dotted-quad addresses separated by commas, semicolons or white
// space; an empty (or blank) list allows every peer.
bool PeerIsAllowed(const QString& allowList, const QString& peerAddress);

// Releases the record of slot in table: lowers the connection count, brings
// the connection total up to date (ConsoleOut::ConnectionCountsChanged) and
// closes the record. Returns false when the count would have gone below 0
// (it stays at 0). Raises "Subscript out of range" for a slot outside table.
bool ReleaseConsoleRecord(Ports& io, std::vector<ConsoleConnection>& table, int& connected, int slot);
