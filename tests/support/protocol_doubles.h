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

    const ConsolePortInfo& info() const override { return real.info(); }
    void Accept(Model& model, Ports& io, int slot) override { real.Accept(model, io, slot); }
    void DecodeNext(Model& model, Ports& io, int slot) override {
        if (decode)
            decode(model, io, slot);
        else
            real.DecodeNext(model, io, slot);
    }
    void PeerClosed(Model& model, Ports& io, int slot) override { real.PeerClosed(model, io, slot); }
    void Release(Model& model, Ports& io, int slot) override { real.Release(model, io, slot); }

    // Every state event goes on to the real protocol.
    void CrosspointChanged(Model& model, Ports& io, int output) override { real.CrosspointChanged(model, io, output); }
    void CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                               const CrosspointRecord& after) override {
        real.CrosspointSumsChanged(model, io, output, before, after);
    }
    void RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state, RelayOptoCause cause) override {
        real.RelayOptoChanged(model, io, kind, number, state, cause);
    }
    void LabelsChanged(Model& model, Ports& io, int tableType) override { real.LabelsChanged(model, io, tableType); }
    void GainChanged(Model& model, Ports& io, int stage, int channel) override {
        real.GainChanged(model, io, stage, channel);
    }
    void ChannelOnOffChanged(Model& model, Ports& io, int channel, int console, int state) override {
        real.ChannelOnOffChanged(model, io, channel, console, state);
    }
    void CrosspointMapChanged(Model& model, Ports& io) override { real.CrosspointMapChanged(model, io); }
    void InhibitsChanged(Model& model, Ports& io, int first, int count) override {
        real.InhibitsChanged(model, io, first, count);
    }
    void LinkChanged(Model& model, Ports& io, bool up) override { real.LinkChanged(model, io, up); }
    void ProfileNameChanged(Model& model, Ports& io) override { real.ProfileNameChanged(model, io); }
};
