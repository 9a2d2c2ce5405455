#include "switchers/brenfo/brenfo.h"

#include "server/server_context.h"
#include "model/family_stand_in.h"

namespace {

const QString kBrenfo = QStringLiteral("Brenfo");

void NotSupported(ServerContext& ctx, const char* sender) {
    NoteFamilyNotSupported(ctx, ctx.BrenfoUnsupportedLogged, kBrenfo, sender);
}

}  // namespace

void SetupBrenfoState(ServerContext& ctx) {
    SetupFamilyState(ctx, BrenfoChannelCount, BrenfoPollRetryLimit, BrenfoRequestWord1);
}

void DecodeBrenfoMessage(ServerContext& ctx) { DropFamilyUnit(ctx, kBrenfo); }

// The senders: nothing goes to the switcher until the protocol is built.
void SendBrenfoTake(ServerContext& ctx, int, int, int) { NotSupported(ctx, "SendBrenfoTake"); }
void SendBrenfoSalvoExecute(ServerContext& ctx, int) { NotSupported(ctx, "SendBrenfoSalvoExecute"); }
void SendBrenfoPoll(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoPoll"); }
void SendBrenfoInfoRequest(ServerContext& ctx, quint32, int, int) { NotSupported(ctx, "SendBrenfoInfoRequest"); }
void SendBrenfoFullStateRequest(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoFullStateRequest"); }
void SendBrenfoAlphaTable(ServerContext& ctx, const std::vector<QString>&, int) {
    NotSupported(ctx, "SendBrenfoAlphaTable");
}
void SendBrenfoSortTable(ServerContext& ctx, const std::vector<qint16>&, int) {
    NotSupported(ctx, "SendBrenfoSortTable");
}
void SendBrenfoInhibitMap(ServerContext& ctx, const std::vector<QByteArray>&) {
    NotSupported(ctx, "SendBrenfoInhibitMap");
}
void SendBrenfoLinks(ServerContext& ctx, const std::vector<qint16>&, int) { NotSupported(ctx, "SendBrenfoLinks"); }
void SendBrenfoButtons(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoButtons"); }
void SendBrenfoState(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoState"); }
void SendBrenfoSalvoCount(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoSalvoCount"); }
void SendBrenfoSalvoEvents(ServerContext& ctx) { NotSupported(ctx, "SendBrenfoSalvoEvents"); }
