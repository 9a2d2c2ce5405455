#include "switchers/saldin/saldin.h"

#include "server/server_context.h"
#include "model/family_stand_in.h"

namespace {

const QString kSaldin = QStringLiteral("Saldin");

void NotSupported(ServerContext& ctx, const char* sender) {
    NoteFamilyNotSupported(ctx, ctx.SaldinUnsupportedLogged, kSaldin, sender);
}

}  // namespace

void SetupSaldinState(ServerContext& ctx) {
    SetupFamilyState(ctx, SaldinChannelCount, SaldinPollRetryLimit, SaldinRequestWord1);
}

void DecodeSaldinMessage(ServerContext& ctx) { DropFamilyUnit(ctx, kSaldin); }

// The senders: nothing goes to the switcher until the protocol is built.
void SendSaldinTake(ServerContext& ctx, int, int, int) { NotSupported(ctx, "SendSaldinTake"); }
void SendSaldinSalvoExecute(ServerContext& ctx, int) { NotSupported(ctx, "SendSaldinSalvoExecute"); }
void SendSaldinPoll(ServerContext& ctx) { NotSupported(ctx, "SendSaldinPoll"); }
void SendSaldinInfoRequest(ServerContext& ctx, quint32, int, int) { NotSupported(ctx, "SendSaldinInfoRequest"); }
void SendSaldinAlphaTable(ServerContext& ctx, const std::vector<QString>&, int) {
    NotSupported(ctx, "SendSaldinAlphaTable");
}
void SendSaldinSortTable(ServerContext& ctx, const std::vector<qint16>&, int) {
    NotSupported(ctx, "SendSaldinSortTable");
}
void SendSaldinInhibitMap(ServerContext& ctx, const std::vector<QByteArray>&) {
    NotSupported(ctx, "SendSaldinInhibitMap");
}
void SendSaldinLinks(ServerContext& ctx, const std::vector<qint16>&, int) { NotSupported(ctx, "SendSaldinLinks"); }
void SendSaldinButtons(ServerContext& ctx) { NotSupported(ctx, "SendSaldinButtons"); }
void SendSaldinPortMap(ServerContext& ctx) { NotSupported(ctx, "SendSaldinPortMap"); }
void SendSaldinSalvoCount(ServerContext& ctx) { NotSupported(ctx, "SendSaldinSalvoCount"); }
void SendSaldinSalvoEvents(ServerContext& ctx) { NotSupported(ctx, "SendSaldinSalvoEvents"); }
