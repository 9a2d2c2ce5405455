#pragma once
// The client protocol of the client port as the server drives it
// (model/client_protocol.h): the greeting of a new connection, the client
// message reader and the restore runs of the information-request engine.
#include "model/client_protocol.h"

class ClientPortProtocol : public ClientProtocol {
public:
    // The connection-type request, the switcher type and, in demonstration
    // or emergency mode, the mode notice.
    void Greet(Model& model, Ports& io, int slot) override;
    // DecodeClientMessage (clients/client_reader.h).
    void DecodeNext(Model& model, Ports& io, int slot) override;
    // ProcessClientInfoRequest on the words (clients/info_request.h).
    void ServeRestoringClient(Model& model, Ports& io, int slot, std::array<quint32, 5>& words) override;
    // Ends the module-upgrade hold the slot began (clients/client_notices.h).
    void SlotReleased(Model& model, Ports& io, int slot) override;
};
