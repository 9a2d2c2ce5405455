#pragma once
// The alpha tables (0xFC) as both sides of the server speak them: the label
// tables of the switcher, each of one table type.

// AlphaTableType: the table types of byte 1.
enum AlphaTableType : int {
    atSources = 10,
    atLocalSources = 12,
    atDestinations = 20,
    atLocalDestinations = 22,
    atOptos = 30,
    atRelays = 40,
    atSalvos = 50,
    atLocations = 60,
    atConsoles = 70,
    atTemplates = 80,
    atGroups = 81,
};
