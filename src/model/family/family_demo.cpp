#include "model/family/family_demo.h"

#include "model/demo_system.h"
#include "model/model.h"

void FamilyDemo::BuildDemoSystem(Model& model, Ports&) { WriteDemoDisplayLists(model.state); }
