#pragma once
// The registry of switcher families: the one place that knows every
// switcher type. Each row carries what the settings file, the caption and
// the set-up dialog say of the type, and the family that serves it; adding
// a family is one folder under switchers/ and one row here.
#include "model/family/pass_through_family.h"
#include "model/settings.h"
#include "model/switcher_family.h"
#include "model/switcher_types.h"
#include "switchers/brenfo/brenfo.h"
#include "switchers/saldin/saldin.h"
#include "switchers/tolvex/tolvex_family.h"

struct Ports;

class FamilyRegistry {
public:
    FamilyRegistry();
    FamilyRegistry(const FamilyRegistry&) = delete;
    FamilyRegistry& operator=(const FamilyRegistry&) = delete;

    // The rows, for the settings file, the caption and the set-up dialog.
    const SwitcherTypeTable& types() const { return types_; }

    // The family of a switcher type code; pass-through for 0 and for any
    // code without a family of its own.
    SwitcherFamily& FamilyFor(int switcherType);
    // The family whose simulated switcher answers the clients in
    // demonstration mode whatever the configured type: the Tolvex family's,
    // which speaks the client protocol (Ports::simulatedSwitcher).
    SwitcherFamily& SimulatorFamily() { return FamilyFor(swTolvex); }
    // Points the ports at the family of switcherType and at the simulator
    // family; the server calls it whenever the SwitcherType setting changes.
    void Bind(Ports& io, int switcherType);
    // Puts another family on a type of the table (tests hand in doubles); a
    // bundle bound before keeps the family it was bound to until bound again.
    void Replace(int switcherType, SwitcherFamily* family);

private:
    TolvexFamily tolvex_{false};
    TolvexFamily mereth_{true};
    BrenfoFamily brenfo_;
    SaldinFamily saldin_;
    PassThroughFamily passThrough_;
    SwitcherTypeTable types_;
};
