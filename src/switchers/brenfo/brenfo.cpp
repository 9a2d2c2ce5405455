#include "switchers/brenfo/brenfo.h"

#include "server/server_context.h"
#include "model/family_stand_in.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

const QString kBrenfo = QStringLiteral("Brenfo");

void NotSupported(ServerContext& ctx, const char* sender) {
    NoteFamilyNotSupported(ctx.io, ctx.BrenfoUnsupportedLogged, kBrenfo, sender);
}

}  // namespace

void SetupBrenfoState(ServerContext& ctx) {
    SetupFamilyState(ctx, BrenfoChannelCount, BrenfoPollRetryLimit, BrenfoRequestWord1);
}

void DecodeBrenfoMessage(ServerContext& ctx) { DropFamilyUnit(ctx, ctx.io, kBrenfo); }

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

// ---- The family ---------------------------------------------------------------

namespace {

// Transitional: the stand-ins still take the server context.
ServerContext& Ctx(Model& model) { return static_cast<ServerContext&>(model); }

}  // namespace

void BrenfoFamily::SetupState(Model& model) { SetupBrenfoState(Ctx(model)); }
void BrenfoFamily::BuildDemoSystem(Model&, Ports&) {}
void BrenfoFamily::DecodeSwitcherMessage(Model& model, Ports&) { DecodeBrenfoMessage(Ctx(model)); }
void BrenfoFamily::ApplyRequestGiveUps(RequestMasks& m) const {
    if (m.InfoRequestMask1 == BrenfoGiveUpWord1) m.InfoRequestMask1 = 0;
}
void BrenfoFamily::Take(Model& model, Ports&, int input, int output, int command, int) {
    SendBrenfoTake(Ctx(model), input, output, command);
}
void BrenfoFamily::SalvoExecute(Model& model, Ports&, int salvo) { SendBrenfoSalvoExecute(Ctx(model), salvo); }
void BrenfoFamily::Poll(Model& model, Ports&) { SendBrenfoPoll(Ctx(model)); }
void BrenfoFamily::SendInfoRequest(Model& model, Ports&, quint32 word1, quint32, quint32, int parameter1,
                                   int parameter2) {
    SendBrenfoInfoRequest(Ctx(model), word1, parameter1, parameter2);
}
void BrenfoFamily::FullStateRequest(Model& model, Ports&) { SendBrenfoFullStateRequest(Ctx(model)); }
void BrenfoFamily::AlphaTable(Model& model, Ports&, const std::vector<QString>& labels, int tableType) {
    SendBrenfoAlphaTable(Ctx(model), labels, tableType);
}
void BrenfoFamily::SortTable(Model& model, Ports&, const std::vector<qint16>& order, int tableType) {
    SendBrenfoSortTable(Ctx(model), order, tableType);
}
void BrenfoFamily::InhibitMap(Model& model, Ports&, const std::vector<QByteArray>& maps) {
    SendBrenfoInhibitMap(Ctx(model), maps);
}
void BrenfoFamily::Links(Model& model, Ports&, const std::vector<qint16>& values, int linkType) {
    SendBrenfoLinks(Ctx(model), values, linkType);
}
void BrenfoFamily::Buttons(Model& model, Ports&) { SendBrenfoButtons(Ctx(model)); }
void BrenfoFamily::SwitcherState(Model& model, Ports&) { SendBrenfoState(Ctx(model)); }
void BrenfoFamily::SalvoCount(Model& model, Ports&) { SendBrenfoSalvoCount(Ctx(model)); }
void BrenfoFamily::SalvoEvents(Model& model, Ports&) { SendBrenfoSalvoEvents(Ctx(model)); }
