#pragma once
// Doubles of the protocols the server drives: each runs the real protocol
// except where a test hands in its own step.
#include <array>
#include <functional>

#include "clients/client_protocol.h"

// The client port's protocol with chosen steps replaced.
struct ClientProtocolDouble : ClientPortProtocol {
    std::function<void(Model&, Ports&, int slot)> decode;
    std::function<void(Model&, Ports&, int slot, std::array<quint32, 5>& words)> serve;

    void DecodeNext(Model& model, Ports& io, int slot) override {
        if (decode)
            decode(model, io, slot);
        else
            ClientPortProtocol::DecodeNext(model, io, slot);
    }
    void ServeRestoringClient(Model& model, Ports& io, int slot, std::array<quint32, 5>& words) override {
        if (serve)
            serve(model, io, slot, words);
        else
            ClientPortProtocol::ServeRestoringClient(model, io, slot, words);
    }
};
