/*
 * Forwards the calls of the client port, the switcher side and the state events to the free
 * functions of the other client modules. The class keeps no data of its own: model, ports, slots,
 * messages and codes are handed through unaltered. The only choices made here are which mode
 * notice a greeting ends with and which relay or opto changes reach the clients.
 */
#include "clients/client_protocol.h"

#include "clients/client_alphas.h"
#include "clients/client_cdata.h"
#include "clients/client_login.h"
#include "clients/client_maps.h"
#include "clients/client_notices.h"
#include "clients/client_panel_tables.h"
#include "clients/client_reader.h"
#include "clients/client_relays_optos.h"
#include "clients/info_request.h"
#include "model/model.h"

// The type request goes out before the switcher type, and at most one notice follows. With both
// mode flags set only the demonstration notice is sent, because it is tested first.
void ClientPortProtocol::Greet(Model& model, Ports& io, int slot) {
    SendClientTypeRequest(model, io, slot);
    SendClientSwitcherType(model, io, slot);
    if (model.settings.DemoMode)
        SendClientNotice(model, io, slot, ncDemoMode);
    else if (model.settings.QBootMode)
        SendClientNotice(model, io, slot, ncEmergencyMode);
}

void ClientPortProtocol::DecodeNext(Model& model, Ports& io, int slot) { DecodeClientMessage(model, io, slot); }

// The run reads and clears the client's own words; the copies are left as
// they are.
void ClientPortProtocol::ServeRestoringClient(Model& model, Ports& io, int slot, RequestWords&) {
    ProcessClientRestore(model, io, slot);
}

// The leading :: is needed: without it the name finds this member first, and the call would
// recurse without end.
void ClientPortProtocol::ServeRequestsWaitingForState(Model& model, Ports& io) {
    ::ServeRequestsWaitingForState(model, io);
}

void ClientPortProtocol::SlotReleased(Model& model, Ports& io, int slot) { EndUpgradeHoldOfSlot(model, io, slot); }

void ClientPortProtocol::PanelButtonTemplates(Model& model, Ports& io, const QByteArray& message, int client) {
    DecodePanelButtonTemplates(model, io, message, client);
}

void ClientPortProtocol::PanelDisplayLists(Model& model, Ports& io, const QByteArray& message, int client) {
    DecodePanelDisplayLists(model, io, message, client);
}

void ClientPortProtocol::PanelGroupData(Model& model, Ports& io, const QByteArray& message, int client) {
    DecodePanelGroupData(model, io, message, client);
}

void ClientPortProtocol::SendCData(Model& model, Ports& io) { SendClientCData(model, io); }

void ClientPortProtocol::ServeRestoringClients(Model& model, Ports& io, int code) {
    ::ServeRestoringClients(model, io, code);
}

void ClientPortProtocol::SendTake(Model& model, Ports& io, int output, int input, int commandWord) {
    SendClientTake(model, io, output, input, commandWord);
}

void ClientPortProtocol::SendLabelTable(Model& model, Ports& io, int tableType) {
    SendClientStateAlphaTable(model, io, tableType);
}

void ClientPortProtocol::SendRequestedTable(Model& model, Ports& io, int requestCode) {
    SendTableOfRequest(model, io, requestCode);
}

// The state argument is left unused because the tally sender reads the state from the model's
// table, so the table must already hold the new state when this event arrives.
void ClientPortProtocol::RelayOptoChanged(Model& model, Ports& io, int kind, int number, int /*state*/,
                                          RelayOptoCause cause) {
    if (cause == RelayOptoCause::Take) SendClientRelayOptoTally(model, io, kind, number);
}
