#pragma once
// Services of neighbouring modules that the crosspoint-map and take decoders
// call, and CrosspointOutlets, the one door through which those decoders
// reach them.
//
// The event lines, the soft-panel files and the switcher lamp come from
// their own modules (included below). The client relay/opto tally and the
// console-port lines are not built yet: they are declared here with the
// signatures their owners will use, and xpt_seams.cpp holds stand-ins that
// do nothing, so those messages are not sent yet.
//
#include <QByteArray>
#include <QString>
#include <vector>

#include "server/main_window_logic.h"    // RestartSwitcherLampTimer
#include "storage/event_lines.h"       // CrosspointLogFields, LogCrosspointChange, LogCrosspointDetails
#include "storage/soft_panel_files.h"  // SaveCrosspointMapFiles

struct ServerContext;
struct CrosspointRecord;

// ---- Client protocol ----------------------------------------------------------

// One-entry relay/opto state message (kind 30 opto, 40 relay; number 0-based)
// to the router-control, automation and multi-panel clients while the
// switcher link is up.
void SendClientRelayOptoTally(ServerContext& ctx, int kind, int number);

// ---- Console ports ------------------------------------------------------------

// Tally line of an output (0-based) to every QLT connection, from the stored
// record; the caller stores the new record first.
void SendQLTCrosspointTally(ServerContext& ctx, int output);
// Sum-change lines for the sources added to or removed from an output.
void SendQLTSumChanges(ServerContext& ctx, int output, const CrosspointRecord& oldRecord,
                       const CrosspointRecord& newRecord);
// "Z00:" / "Z01:" state line of an opto (kind 30) or relay (kind 40).
void SendQLTOptoRelayState(ServerContext& ctx, int kind, int number, int state);


// ---- The door -----------------------------------------------------------------

// Everything the crosspoint-map and take decoders do beyond the state
// picture, the request words and the error log goes through one of these
// calls. The base class calls the services themselves (the send operations,
// the event-line writer, the services above); a test derives from it to see
// exactly what a decoder sent and to whom. Stateless: the decoders' plain
// entry points use a fresh one per call.
class CrosspointOutlets {
public:
    virtual ~CrosspointOutlets() = default;

    // Send operations.
    virtual void sendToAllClients(ServerContext& ctx, const QByteArray& message);
    virtual void sendToClient(ServerContext& ctx, const QByteArray& message, int slot);
    // Switcher event line (LogSerialMessage with the SerialPortNumber setting).
    virtual void eventLine(ServerContext& ctx, const QString& text);

    virtual void logCrosspointChange(ServerContext& ctx, int output, const CrosspointLogFields& oldRecord,
                                     const CrosspointLogFields& newRecord);
    virtual void logCrosspointDetails(ServerContext& ctx, int output, const CrosspointLogFields& record);
    virtual void clientRelayOptoTally(ServerContext& ctx, int kind, int number);
    virtual void qltCrosspointTally(ServerContext& ctx, int output);
    virtual void qltSumChanges(ServerContext& ctx, int output, const CrosspointRecord& oldRecord,
                               const CrosspointRecord& newRecord);
    virtual void qltOptoRelayState(ServerContext& ctx, int kind, int number, int state);
    virtual void saveCrosspointMapFiles(ServerContext& ctx);
    virtual void restartSwitcherLampTimer(ServerContext& ctx);
};
