/*
 * Implements the outlets as single calls that hand their arguments on unchanged to the send,
 * logging, file and lamp services. No call keeps anything between uses; what a service needs comes
 * from the context passed in.
 */
#include "switchers/tolvex/xpt_seams.h"

#include "server/send_ops.h"
#include "server/server_context.h"
#include "storage/event_lines.h"

// ---- Stand-ins: each does nothing until its owning module provides it. -------

void SendClientRelayOptoTally(ServerContext&, int, int) {}
// These have external linkage, so a module that brings the real function must replace the
// definition here, or the link fails on a duplicate symbol.
void SendQLTCrosspointTally(ServerContext&, int) {}
void SendQLTSumChanges(ServerContext&, int, const CrosspointRecord&, const CrosspointRecord&) {}
void SendQLTOptoRelayState(ServerContext&, int, int, int) {}

// ---- The door: the services themselves. ---------------------------------------

void CrosspointOutlets::sendToAllClients(ServerContext& ctx, const QByteArray& message) {
    // The free function is found because its spelling differs from the member's in the first
    // letter. A member of the same name would hide it and call itself.
    SendToAllClients(ctx, message);
}

void CrosspointOutlets::sendToClient(ServerContext& ctx, const QByteArray& message, int slot) {
    SendToClient(ctx, message, slot);
}

void CrosspointOutlets::eventLine(ServerContext& ctx, const QString& text) {
    // The port number is read at each call, so a changed setting applies from the next line on.
    LogSerialMessage(ctx, text, ctx.settings.SerialPortNumber);
}

void CrosspointOutlets::logCrosspointChange(ServerContext& ctx, int output, const CrosspointLogFields& oldRecord,
                                            const CrosspointLogFields& newRecord) {
    LogCrosspointChange(ctx, output, oldRecord, newRecord);
}

void CrosspointOutlets::logCrosspointDetails(ServerContext& ctx, int output, const CrosspointLogFields& record) {
    LogCrosspointDetails(ctx, output, record);
}

void CrosspointOutlets::clientRelayOptoTally(ServerContext& ctx, int kind, int number) {
    // Ends in the empty function above, as do the three qlt outlets.
    SendClientRelayOptoTally(ctx, kind, number);
}

void CrosspointOutlets::qltCrosspointTally(ServerContext& ctx, int output) { SendQLTCrosspointTally(ctx, output); }

void CrosspointOutlets::qltSumChanges(ServerContext& ctx, int output, const CrosspointRecord& oldRecord,
                                      const CrosspointRecord& newRecord) {
    SendQLTSumChanges(ctx, output, oldRecord, newRecord);
}

void CrosspointOutlets::qltOptoRelayState(ServerContext& ctx, int kind, int number, int state) {
    SendQLTOptoRelayState(ctx, kind, number, state);
}

void CrosspointOutlets::saveCrosspointMapFiles(ServerContext& ctx) { SaveCrosspointMapFiles(ctx); }

void CrosspointOutlets::restartSwitcherLampTimer(ServerContext& ctx) { RestartSwitcherLampTimer(ctx); }
