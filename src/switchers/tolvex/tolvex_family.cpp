#include "switchers/tolvex/tolvex_family.h"

#include "demo/demo_mode.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// Transitional: the Tolvex code still takes the server context.
ServerContext& Ctx(Model& model) { return static_cast<ServerContext&>(model); }

}  // namespace

QString TolvexFamily::TypeName() const { return mereth_ ? QStringLiteral("Mereth") : QStringLiteral("Tolvex"); }

bool TolvexFamily::PassesOnReloadWord(quint32 word1) const {
    return word1 == ReloadRequestWord || (!mereth_ && word1 == ReloadRequestWordNoLVDS);
}

void TolvexFamily::SetupState(Model& model) {
    if (mereth_)
        SetupMerethState(Ctx(model));
    else
        InitTolvexTables(Ctx(model));
}

void TolvexFamily::BuildDemoSystem(Model&, Ports&) {}

void TolvexFamily::DecodeSwitcherMessage(Model& model, Ports&) { DecodeTolvexMessage(Ctx(model)); }

void TolvexFamily::ApplyRequestGiveUps(RequestMasks& m) const {
    if (mereth_) return;
    if ((m.InfoRequestMask1 & ~TolvexGiveUpWord1) == 0) m.InfoRequestMask1 = 0;
    if ((m.InfoRequestMask2 & ~TolvexGiveUpWord2) == 0) m.InfoRequestMask2 = 0;
}

void TolvexFamily::Take(Model& model, Ports&, int input, int output, int command, int gain) {
    SendTolvexTake(Ctx(model), input, output, command, gain);
}

void TolvexFamily::SalvoExecute(Model& model, Ports&, int salvo) { SendTolvexSalvoExecute(Ctx(model), salvo); }

void TolvexFamily::Poll(Model& model, Ports&) { SendTolvexPoll(Ctx(model)); }

void TolvexFamily::SendInfoRequest(Model& model, Ports&, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                                   int parameter2) {
    SendTolvexInfoRequest(Ctx(model), word1, word2, word3, parameter1, parameter2);
}

void TolvexFamily::FullStateRequest(Model& model, Ports&) {
    SendTolvexInfoRequest(Ctx(model), 1, 0, 0, RequestParameterNone, 0);
}

void TolvexFamily::SendAdvancedRequestWords(Model& model, Ports&, quint32 word1, quint32 word2, quint32 word3,
                                            quint32 word4, quint32 word5) {
    const int n = BuildRequestList(model, Ctx(model).io.log, !mereth_, word1, word2, word3, word4, word5);
    SendTolvexAdvancedInfoRequest(Ctx(model), model.requests.AdvancedRequestList, n);
}

void TolvexFamily::LinksFrom(Model& model, Ports&, int first, int linkType, const std::vector<qint16>& values) {
    SendTolvexLinks(Ctx(model), first, linkType, values);
}

bool TolvexFamily::RelayClientFrame(Model& model, Ports&, const QByteArray& message) {
    SendToSwitcher(Ctx(model), message);
    return true;
}
