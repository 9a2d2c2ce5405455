/*
 * Holds the table of switcher types and turns a type code into the family object that serves it.
 * The rows point at members of the registry and binding stores those addresses in the ports, so
 * the registry has to outlive the ports bound to it. The configured family and the simulator's are
 * both looked up through FamilyFor.
 */
#include "server/family_registry.h"

#include "model/ports.h"

// A copied registry would carry rows pointing into the original's family members, so copying is
// deleted in the header.
FamilyRegistry::FamilyRegistry()
    : types_(
          {
              {.code = swSaldin,
               .settingsText = "Saldin",
               .readAs = swSaldin,
               .captionName = "Saldin Switcher",
               .titleWhenPlain = true,
               .setupLabel = "Saldin",
               .setupCaption = "CVN Server Module - Saldin Switcher",
               .advisedBaudRate = "19200",
               .family = &saldin_},
              // No longer supported: read as Brenfo, and the operator is told.
              {.code = swQuarnel, .settingsText = "Quarnel", .readAs = swBrenfo, .captionName = "Quarnel Switcher"},
              {.code = swBrenfo,
               .settingsText = "Brenfo",
               .readAs = swBrenfo,
               .captionName = "Brenfo Switcher",
               .titleWhenPlain = true,
               .setupLabel = "Brenfo",
               .setupCaption = "CVN Server Module - Brenfo Switcher",
               .advisedBaudRate = "57600",
               .family = &brenfo_},
              {.code = swTolvex,
               .settingsText = "Tolvex",
               .readAs = swTolvex,
               .captionName = "Tolvex Switcher",
               .titleWhenPlain = true,
               .qbootCaption = "CVN Server - Tolvex - QBoot",
               .setupLabel = "Tolvex Serial",
               .setupCaption = "CVN Server Module - Tolvex Switcher - Serial Mode",
               .advisedBaudRate = "57600",
               .family = &tolvex_},
              {.code = swMereth,
               .settingsText = "Mereth",
               .readAs = swMereth,
               .captionName = "Mereth",
               .titleWhenPlain = true,
               .qbootCaption = "CVN Server - Mereth - QBoot",
               .setupLabel = "Mereth",
               .setupCaption = "CVN Server Module - Mereth ",
               .advisedBaudRate = "57600",
               .family = &mereth_},
              {.code = swPassThru,
               .settingsText = "PassThru",
               .readAs = swPassThru,
               .captionName = "Pass Thru Mode",
               .captionShowsMode = false,
               .setupLabel = "Pass Thru",
               .setupCaption = "CVN Server Module - Pass Thru Mode  ",
               .family = &passThrough_},
          },
          // A text or code the table does not know is taken for Brenfo.
          swBrenfo) {}

// The Quarnel row names no family, so its own code gives pass-through here; only its readAs code
// leads to Brenfo.
SwitcherFamily& FamilyRegistry::FamilyFor(int switcherType) {
    const SwitcherTypeRow* row = types_.find(switcherType);
    return row && row->family ? *row->family : passThrough_;
}

// The row keeps a plain pointer and takes no ownership, so the object must outlive its use. An
// unknown code changes nothing, and null puts the type on pass-through. Replacing swTolvex changes
// the simulator too.
void FamilyRegistry::Replace(int switcherType, SwitcherFamily* family) {
    if (SwitcherTypeRow* row = types_.find(switcherType)) row->family = family;
}

// With the built-in rows, swMereth sets mereth_ and tolvex_, while swTolvex sets tolvex_ for both.
void FamilyRegistry::Bind(Ports& io, int switcherType) {
    io.configuredFamily = &FamilyFor(switcherType);
    io.simulatorFamily = &SimulatorFamily();
}
