#include "switchers/saldin/saldin.h"

#include "server/server_context.h"
#include "base/waits.h"
#include "model/family_stand_in.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

const QString kSaldin = QStringLiteral("Saldin");

void NotSupported(ServerContext& ctx, const char* sender) {
    NoteFamilyNotSupported(ctx.io, ctx.SaldinUnsupportedLogged, kSaldin, sender);
}

}  // namespace

void SetupSaldinState(ServerContext& ctx) {
    SetupFamilyState(ctx, SaldinChannelCount, SaldinPollRetryLimit, SaldinRequestWord1);
}

void DecodeSaldinMessage(ServerContext& ctx) { DropFamilyUnit(ctx, ctx.io, kSaldin); }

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

// ---- The family ---------------------------------------------------------------

namespace {

// Transitional: the stand-ins still take the server context.
ServerContext& Ctx(Model& model) { return static_cast<ServerContext&>(model); }

// A Saldin switcher needs a pause before it takes a request for everything.
constexpr int kSaldinFullStatePauseMs = 1000;

}  // namespace

void SaldinFamily::SetupState(Model& model) { SetupSaldinState(Ctx(model)); }
void SaldinFamily::BuildDemoSystem(Model&, Ports&) {}
void SaldinFamily::DecodeSwitcherMessage(Model& model, Ports&) { DecodeSaldinMessage(Ctx(model)); }
void SaldinFamily::Take(Model& model, Ports&, int input, int output, int command, int) {
    SendSaldinTake(Ctx(model), input, output, command);
}
void SaldinFamily::SalvoExecute(Model& model, Ports&, int salvo) { SendSaldinSalvoExecute(Ctx(model), salvo); }
void SaldinFamily::Poll(Model& model, Ports&) { SendSaldinPoll(Ctx(model)); }
void SaldinFamily::SendInfoRequest(Model& model, Ports&, quint32 word1, quint32, quint32, int parameter1,
                                   int parameter2) {
    SendSaldinInfoRequest(Ctx(model), word1, parameter1, parameter2);
}
void SaldinFamily::FullStateRequest(Model& model, Ports& io) {
    WaitMilliseconds(io.clock, io.log, kSaldinFullStatePauseMs, false);
    SendSaldinInfoRequest(Ctx(model), 1, RequestParameterNone, 0);
}
void SaldinFamily::AlphaTable(Model& model, Ports&, const std::vector<QString>& labels, int tableType) {
    SendSaldinAlphaTable(Ctx(model), labels, tableType);
}
void SaldinFamily::SortTable(Model& model, Ports&, const std::vector<qint16>& order, int tableType) {
    SendSaldinSortTable(Ctx(model), order, tableType);
}
void SaldinFamily::InhibitMap(Model& model, Ports&, const std::vector<QByteArray>& maps) {
    SendSaldinInhibitMap(Ctx(model), maps);
}
void SaldinFamily::Links(Model& model, Ports&, const std::vector<qint16>& values, int linkType) {
    SendSaldinLinks(Ctx(model), values, linkType);
}
void SaldinFamily::Buttons(Model& model, Ports&) { SendSaldinButtons(Ctx(model)); }
void SaldinFamily::SwitcherState(Model& model, Ports&) { SendSaldinPortMap(Ctx(model)); }
void SaldinFamily::SalvoCount(Model& model, Ports&) { SendSaldinSalvoCount(Ctx(model)); }
void SaldinFamily::SalvoEvents(Model& model, Ports&) { SendSaldinSalvoEvents(Ctx(model)); }
