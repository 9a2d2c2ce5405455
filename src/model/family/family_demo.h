#pragma once
// The family's part of demonstration mode: the simulated system it starts
// from and, for the simulated switcher, the clients' messages it answers.
// No member traps for its caller.
#include <QByteArray>

struct Model;
struct Ports;

class FamilyDemo {
public:
    virtual ~FamilyDemo() = default;

    // Inputs and outputs of the simulated system; -1: the counts stay.
    virtual int DemoChannelCount() const { return -1; }
    // The family's starting values that no file of the program folder
    // changes, once the channels are sized and labelled (before
    // BuildDemoSystem).
    virtual void WriteDemoDefaults(Model&) {}
    // Builds the simulated switcher's inventory and the family's starting
    // values once the family-neutral defaults are written; by default (a
    // family without an inventory of its own) the display lists of a
    // built-in system.
    virtual void BuildDemoSystem(Model& model, Ports& io);
    // The family's last starting values, once the simulated state counts as
    // complete.
    virtual void FinishDemoSystem(Model&, Ports&) {}
    // The simulated switcher takes a client's complete message as if the
    // switcher had reported it: the message is decoded at once, on a buffer
    // of its own (the switcher link's receive buffer is not touched).
    // Whatever the configured family, the simulated switcher speaks the
    // client protocol: callers hand the message to the demonstration part of
    // Ports::simulatedSwitcher() (the Tolvex family), which decodes it; any
    // other family does nothing with it.
    virtual void SimulateClientMessage(Model&, Ports&, const QByteArray& /*message*/) {}

protected:
    // BuildDemoSystem of a family with an inventory of its own whose outputs
    // each sum one source: buildInventory, the display lists of a built-in
    // system, and every output fed from input 1.
    void BuildOneSourceDemoSystem(Model& model, Ports& io, void (*buildInventory)(Model&));
};
