/*
 * Fills the simulated switcher's starting picture: display lists and, on request, an inventory
 * with every output fed from input 1.
 */
#include "model/family/family_demo.h"

#include "model/demo_system.h"
#include "model/model.h"
#include "model/state_picture.h"

void FamilyDemo::BuildDemoSystem(Model& model, Ports&) { WriteDemoDisplayLists(model.state); }

void FamilyDemo::BuildOneSourceDemoSystem(Model& model, Ports& io, void (*buildInventory)(Model&)) {
    buildInventory(model);
    // Qualified, since a plain call from a family's override would enter that override again
    // without end.
    FamilyDemo::BuildDemoSystem(model, io);
    model.state.CrosspointMap.forEach([](CrosspointRecord& x) {
        x.Source[0] = 0;
        x.SumCount = 1;
    });
}
