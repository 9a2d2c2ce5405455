/*
 * Forwards switcher operations to the family object the ports carry, handing over the context and
 * the ports with each call. The forwarding functions test no switcher type, so whether anything is
 * sent depends on the family in place at the time of the call. The description goes another way,
 * to the client protocol's own sender.
 */
#include "server/dispatch.h"

#include "server/dispatch_services.h"
#include "server/server_context.h"

bool IsTolvexFamily(int switcherType) { return switcherType == swTolvex || switcherType == swMereth; }

void DispatchTake(ServerContext& ctx, int input, int output, int command, int gain) {
    ctx.io.family.Take(ctx, ctx.io, input, output, command, gain);
}

void DispatchSalvoExecute(ServerContext& ctx, int salvo) { ctx.io.family.SalvoExecute(ctx, ctx.io, salvo); }

void DispatchPoll(ServerContext& ctx) { ctx.io.family.Poll(ctx, ctx.io); }

// Demonstration mode is not tested here, so its handling rests with the family's own method.
void DispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) {
    ctx.io.family.DispatchInfoRequest(ctx, ctx.io, word1, word2, word3, parameter1, parameter2);
}

void DispatchFullStateRequest(ServerContext& ctx) { ctx.io.family.FullStateRequest(ctx, ctx.io); }

void DispatchAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType) {
    ctx.io.family.AlphaTable(ctx, ctx.io, labels, tableType);
}

void DispatchSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType) {
    ctx.io.family.SortTable(ctx, ctx.io, order, tableType);
}

void DispatchInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& maps) {
    ctx.io.family.InhibitMap(ctx, ctx.io, maps);
}

void DispatchLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType) {
    ctx.io.family.Links(ctx, ctx.io, values, linkType);
}

void DispatchButtons(ServerContext& ctx) { ctx.io.family.Buttons(ctx, ctx.io); }

void DispatchSwitcherState(ServerContext& ctx) { ctx.io.family.SwitcherState(ctx, ctx.io); }

void DispatchSalvoCount(ServerContext& ctx) { ctx.io.family.SalvoCount(ctx, ctx.io); }

void DispatchSalvoEvents(ServerContext& ctx) { ctx.io.family.SalvoEvents(ctx, ctx.io); }

// LinksFrom takes the type before the values, Links after them; first and linkType are both int,
// so swapping them would compile unnoticed.
void DispatchTolvexLinks(ServerContext& ctx, int first, int linkType, const std::vector<qint16>& values) {
    ctx.io.family.LinksFrom(ctx, ctx.io, first, linkType, values);
}

void DispatchDescription(ServerContext& ctx) { SendClientDescription(ctx); }

// The family alone decides whether the frame fits its link; its answer is passed back as it is.
bool DispatchTolvexRelay(ServerContext& ctx, const QByteArray& message) {
    return ctx.io.family.RelayClientFrame(ctx, ctx.io, message);
}
