#include "server/dispatch.h"

#include "server/dispatch_services.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "base/waits.h"
#include "switchers/brenfo/brenfo.h"
#include "switchers/saldin/saldin.h"
#include "storage/settings.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

// The family of the configured switcher type.
enum class Family { None, Saldin, Brenfo, Tolvex };

Family FamilyOf(const ServerContext& ctx) {
    switch (ctx.settings.SwitcherType) {
    case swSaldin: return Family::Saldin;
    case swBrenfo: return Family::Brenfo;
    case swTolvex:
    case swMereth: return Family::Tolvex;
    default: return Family::None;
    }
}

// A Saldin switcher needs a pause before it takes a request for everything.
constexpr int kSaldinFullStatePauseMs = 1000;

}  // namespace

bool IsTolvexFamily(int switcherType) { return switcherType == swTolvex || switcherType == swMereth; }

void DispatchTake(ServerContext& ctx, int input, int output, int command, int gain) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinTake(ctx, input, output, command); break;
    case Family::Brenfo: SendBrenfoTake(ctx, input, output, command); break;
    case Family::Tolvex: SendTolvexTake(ctx, input, output, command, gain); break;
    case Family::None: break;
    }
}

void DispatchSalvoExecute(ServerContext& ctx, int salvo) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinSalvoExecute(ctx, salvo); break;
    case Family::Brenfo: SendBrenfoSalvoExecute(ctx, salvo); break;
    case Family::Tolvex: SendTolvexSalvoExecute(ctx, salvo); break;
    case Family::None: break;
    }
}

void DispatchPoll(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinPoll(ctx); break;
    case Family::Brenfo: SendBrenfoPoll(ctx); break;
    case Family::Tolvex: SendTolvexPoll(ctx); break;
    case Family::None: break;
    }
}

void DispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) {
    if (ctx.settings.DemoMode) {
        ctx.requests.InfoRequestMask1 = 0;
        return;
    }
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinInfoRequest(ctx, word1, parameter1, parameter2); break;
    case Family::Brenfo: SendBrenfoInfoRequest(ctx, word1, parameter1, parameter2); break;
    case Family::Tolvex: SendTolvexInfoRequest(ctx, word1, word2, word3, parameter1, parameter2); break;
    case Family::None: break;
    }
}

void DispatchFullStateRequest(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin:
        WaitMilliseconds(*ctx.clock, ctx, kSaldinFullStatePauseMs, false);
        SendSaldinInfoRequest(ctx, 1, RequestParameterNone, 0);
        break;
    case Family::Brenfo: SendBrenfoFullStateRequest(ctx); break;
    case Family::Tolvex: SendTolvexInfoRequest(ctx, 1, 0, 0, RequestParameterNone, 0); break;
    case Family::None: break;
    }
}

void DispatchAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinAlphaTable(ctx, labels, tableType); break;
    case Family::Brenfo: SendBrenfoAlphaTable(ctx, labels, tableType); break;
    default: break;
    }
}

void DispatchSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinSortTable(ctx, order, tableType); break;
    case Family::Brenfo: SendBrenfoSortTable(ctx, order, tableType); break;
    default: break;
    }
}

void DispatchInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& maps) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinInhibitMap(ctx, maps); break;
    case Family::Brenfo: SendBrenfoInhibitMap(ctx, maps); break;
    default: break;
    }
}

void DispatchLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinLinks(ctx, values, linkType); break;
    case Family::Brenfo: SendBrenfoLinks(ctx, values, linkType); break;
    default: break;
    }
}

void DispatchButtons(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinButtons(ctx); break;
    case Family::Brenfo: SendBrenfoButtons(ctx); break;
    default: break;
    }
}

void DispatchSwitcherState(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinPortMap(ctx); break;
    case Family::Brenfo: SendBrenfoState(ctx); break;
    default: break;
    }
}

void DispatchSalvoCount(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinSalvoCount(ctx); break;
    case Family::Brenfo: SendBrenfoSalvoCount(ctx); break;
    default: break;
    }
}

void DispatchSalvoEvents(ServerContext& ctx) {
    switch (FamilyOf(ctx)) {
    case Family::Saldin: SendSaldinSalvoEvents(ctx); break;
    case Family::Brenfo: SendBrenfoSalvoEvents(ctx); break;
    default: break;
    }
}

void DispatchTolvexLinks(ServerContext& ctx, int first, int linkType, const std::vector<qint16>& values) {
    if (FamilyOf(ctx) == Family::Tolvex) SendTolvexLinks(ctx, first, linkType, values);
}

void DispatchDescription(ServerContext& ctx) { SendClientDescription(ctx); }

bool DispatchTolvexRelay(ServerContext& ctx, const QByteArray& message) {
    if (FamilyOf(ctx) != Family::Tolvex) return false;
    SendToSwitcher(ctx, message);
    return true;
}
