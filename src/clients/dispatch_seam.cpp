// Stand-ins for the switcher-type dispatchers of dispatch_seam.h, compiled
// only while the server core has not declared them. The Tolvex and Mereth
// rows send through the Tolvex builders as the real dispatchers do; the
// Brenfo and Saldin encoders do not exist yet, so those rows send nothing.
#include "clients/dispatch_seam.h"

#if !__has_include("core/dispatch.h")
#include "core/server_context.h"
#include "tolvex/builders.h"

namespace {

bool SpeaksTolvex(const ServerContext& ctx) {
    return ctx.settings.SwitcherType == swTolvex || ctx.settings.SwitcherType == swMereth;
}

}  // namespace

void DispatchTake(ServerContext& ctx, int input, int output, int command, int gain) {
    if (SpeaksTolvex(ctx)) SendTolvexTake(ctx, input, output, command, gain);
}

void DispatchSalvoExecute(ServerContext& ctx, int salvo) {
    if (SpeaksTolvex(ctx)) SendTolvexSalvoExecute(ctx, salvo);
}

void DispatchAlphaTable(ServerContext&, const QStringList&, int) {}
void DispatchSortTable(ServerContext&, const std::vector<qint16>&, int) {}
void DispatchInhibitMap(ServerContext&, const QStringList&) {}
void DispatchLinks(ServerContext&, const std::vector<qint16>&, int) {}
void DispatchButtons(ServerContext&) {}
void DispatchSalvoEvents(ServerContext&) {}
void DispatchSwitcherState(ServerContext&) {}
#endif
