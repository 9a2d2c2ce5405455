#pragma once
// The switcher-type dispatchers the client decoders hand their work to on a
// Brenfo or Saldin switcher (and, for a take or a salvo, on any switcher).
//
// The dispatchers belong to the server core. While its header is not there
// yet they are declared here, and dispatch_seam.cpp holds stand-ins that do
// the least a client decoder relies on: the Tolvex-family rows send through
// the Tolvex builders; the Brenfo and Saldin rows, whose encoders are built
// with those families, send nothing. Once "core/dispatch.h" exists it is
// included instead and the stand-ins are compiled out, with no edit here.
//
// DispatchInfoRequest has its stand-in with the request tracking
// (tolvex/tolvex_services.h), which is included for it.
#include <QStringList>
#include <QtGlobal>
#include <vector>

struct ServerContext;

#if __has_include("core/dispatch.h")
#include "core/dispatch.h"
#else
#include "tolvex/tolvex_services.h"  // DispatchInfoRequest

// A take, sum, turn-off, relay or opto command; the gain is used on the
// Tolvex path only.
void DispatchTake(ServerContext& ctx, int input, int output, int command, int gain);
// Fires a salvo (0-based number).
void DispatchSalvoExecute(ServerContext& ctx, int salvo);
// A label table of tableType (10 sources, 20 destinations, 50 salvos, ...).
void DispatchAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType);
// The display order beside a label table.
void DispatchSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType);
// One "0"/"1" string per output, row k for output k.
void DispatchInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& rows);
// A link table of linkType 10 (sources) or 20 (destinations).
void DispatchLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType);
// Sends TemplateNumbersUpload and ButtonTableUpload.
void DispatchButtons(ServerContext& ctx);
// Sends the salvo upload tables.
void DispatchSalvoEvents(ServerContext& ctx);
// Sends the switcher state (Brenfo) or the port map (Saldin).
void DispatchSwitcherState(ServerContext& ctx);
#endif
