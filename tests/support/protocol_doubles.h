#pragma once
// Doubles of the protocols the server drives: each runs the real protocol
// except where a test hands in its own step.
#include <array>
#include <functional>

#include "clients/client_protocol.h"
#include "model/console_protocol.h"
#include "model/switcher_family.h"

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

// A console protocol with its decoder replaced (when decode is set); every
// other step is the real protocol's.
struct ConsoleProtocolDouble : ConsoleProtocol {
    explicit ConsoleProtocolDouble(ConsoleProtocol& real) : real(real) {}
    ConsoleProtocol& real;
    std::function<void(Model&, Ports&, int slot)> decode;

    ConsolePort port() const override { return real.port(); }
    void Accept(Model& model, Ports& io, int slot) override { real.Accept(model, io, slot); }
    void DecodeNext(Model& model, Ports& io, int slot) override {
        if (decode)
            decode(model, io, slot);
        else
            real.DecodeNext(model, io, slot);
    }
    void PeerClosed(Model& model, Ports& io, int slot) override { real.PeerClosed(model, io, slot); }
    void Release(Model& model, Ports& io, int slot) override { real.Release(model, io, slot); }
};
