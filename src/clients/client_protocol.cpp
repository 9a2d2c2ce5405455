#include "clients/client_protocol.h"

#include "clients/client_login.h"
#include "clients/client_notices.h"
#include "clients/client_reader.h"
#include "clients/info_request.h"
#include "model/model.h"

void ClientPortProtocol::Greet(Model& model, Ports& io, int slot) {
    SendClientTypeRequest(model, io, slot);
    SendClientSwitcherType(model, io, slot);
    if (model.settings.DemoMode)
        SendClientNotice(model, io, slot, ncDemoMode);
    else if (model.settings.QBootMode)
        SendClientNotice(model, io, slot, ncEmergencyMode);
}

void ClientPortProtocol::DecodeNext(Model& model, Ports& io, int slot) { DecodeClientMessage(model, io, slot); }

void ClientPortProtocol::ServeRestoringClient(Model& model, Ports& io, int slot, std::array<quint32, 5>& words) {
    ProcessClientInfoRequest(model, io, QByteArray(), slot, words[0], words[1], words[2], words[3], words[4]);
}

void ClientPortProtocol::SlotReleased(Model& model, Ports& io, int slot) { EndUpgradeHoldOfSlot(model, io, slot); }
