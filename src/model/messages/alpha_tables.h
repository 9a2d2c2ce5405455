#pragma once
// The alpha tables (0xFC) as both sides of the server speak them: the label
// tables of the switcher, each of one table type.

// AlphaTableType: the table types of byte 1.
enum AlphaTableType : int {
    kAlphaSources = 10,
    kAlphaLocalSources = 12,
    kAlphaDestinations = 20,
    kAlphaLocalDestinations = 22,
    kAlphaOptos = 30,
    kAlphaRelays = 40,
    kAlphaSalvos = 50,
    kAlphaLocations = 60,
    kAlphaConsoles = 70,
    kAlphaTemplates = 80,
    kAlphaGroups = 81,
};
