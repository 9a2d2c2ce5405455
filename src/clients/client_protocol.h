#pragma once
// The client protocol of the client port as the server drives it
// (model/client_protocol.h): the greeting of a new connection, the client
// message reader and the restore runs of the information-request engine; as
// the switcher side's ClientSide (model/ports.h) it decodes and sends on what
// a switcher decoder hands it, and as a StateEvents subscriber it tallies
// relay and opto changes to the clients.
#include "model/client_protocol.h"

class ClientPortProtocol : public ClientProtocol, public ClientSide {
public:
    // The connection-type request, the switcher type and, in demonstration
    // or emergency mode, the mode notice.
    void Greet(Model& model, Ports& io, int slot) override;
    // DecodeClientMessage (clients/client_reader.h).
    void DecodeNext(Model& model, Ports& io, int slot) override;
    // ProcessClientRestore: the engine's restore run on the client's own
    // words (clients/info_request.h).
    void ServeRestoringClient(Model& model, Ports& io, int slot, RequestWords& words) override;
    // The engine's requests held back until the state picture is whole.
    void ServeRequestsWaitingForState(Model& model, Ports& io) override;
    // Ends the module-upgrade hold the slot began (clients/client_notices.h).
    void SlotReleased(Model& model, Ports& io, int slot) override;

    // The switcher side's hand-offs, each to the decoder or sender of its
    // table (clients/client_panel_tables.h, client_cdata.h, info_request.h,
    // client_maps.h, client_alphas.h).
    void PanelButtonTemplates(Model& model, Ports& io, const QByteArray& message, int client) override;
    void PanelDisplayLists(Model& model, Ports& io, const QByteArray& message, int client) override;
    void PanelGroupData(Model& model, Ports& io, const QByteArray& message, int client) override;
    void SendCData(Model& model, Ports& io) override;
    void ServeRestoringClients(Model& model, Ports& io, int code) override;
    void SendTake(Model& model, Ports& io, int output, int input, int commandWord) override;
    void SendLabelTable(Model& model, Ports& io, int tableType) override;
    void SendRequestedTable(Model& model, Ports& io, int requestCode) override;

    // A take's relay or opto change: its one-entry tally to the clients that
    // follow relays and optos (clients/client_relays_optos.h). The entries
    // of a state report are not tallied: the report is passed on whole.
    void RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state, RelayOptoCause cause) override;
};
