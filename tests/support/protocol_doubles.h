#pragma once
// Doubles of the protocols the server drives: each runs the real protocol
// except where a test hands in its own step.
#include <functional>

#include "clients/client_protocol.h"
#include "model/console_protocol.h"
#include "model/model.h"
#include "model/request_words.h"
#include "model/switcher_family.h"

// The client port's protocol with chosen steps replaced.
struct ClientProtocolDouble : ClientPortProtocol {
    std::function<void(Model&, Ports&, int slot)> decode;
    std::function<void(Model&, Ports&, int slot, RequestWords& words)> serve;

    void DecodeNext(Model& model, Ports& io, int slot) override {
        if (decode)
            decode(model, io, slot);
        else
            ClientPortProtocol::DecodeNext(model, io, slot);
    }
    void ServeRestoringClient(Model& model, Ports& io, int slot, RequestWords& words) override {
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
    void ProfileNameChanged(Model& model, Ports& io) override { real.ProfileNameChanged(model, io); }
};

// The connections of a console port no shipped protocol serves.
inline constexpr ConsoleKind kMadeUpConsoles{"Made-up"};

// A console protocol the server does not ship, with a port of its own, for
// tests that add a row to the console registry after the shipped ones
// (entries().push_back({&info(), this})): the window's lines and rows must
// follow the row. Its texts and client type (ctMemoryRecall, which no other
// line counts) are its own; its count, flag and number live in fields no
// console port uses (the model has none for a made-up port): the
// connection count in ModuleUpgradeSlot, the flag in SoftPanelSupport, the
// number in MaxArchiveSize. Its connections are never served.
struct MadeUpConsoleProtocol : ConsoleProtocol {
    const ConsolePortInfo& info() const override {
        static const ConsolePortInfo port{
            .kind = kMadeUpConsoles,
            .table = &Model::QLTConnections,  // never reached: no connection is made
            .slotCount = &Model::QLTSlotCount,
            .connected = &Model::ModuleUpgradeSlot,
            .enabled = &Settings::SoftPanelSupport,
            .portNumber = &Settings::MaxArchiveSize,
            .allowedPeers = nullptr,
            .listensWithServer = false,
            .refusedKind = "Made-up",
            .acceptCategory = "Made-up Connection Error",
            .readWhere = "Made-up Message Data Error",
            .closedLine = "Made-up Disconnect",
            .closedByUserLine = "Made-up Disconnected",
            .typeText = "Made-up Console",
            .droppedByUserLine = "Made-up Disconnected - user",
            .listElementBase = 300,
            .exitLineOne = " Made-up Console ",
            .exitLineMany = " Made-up Consoles ",
            .exitClientType = ctMemoryRecall,
            .setupCaption = "Made-up",
            .setupHelp = "Enter the IP Port of the made-up consoles.",
            .setupPortName = "Made-up Console",
            .setupPortChange = ConsolePortChange::RestartsListener,
            .setupPortChangeQuestion = "You have entered a new Made-up IP Port#",
            .settingsRows = {},  // no rows of the settings file
        };
        return port;
    }
    void Accept(Model&, Ports&, int) override {}
    void DecodeNext(Model&, Ports&, int) override {}
    void Release(Model&, Ports&, int) override {}
};
