/*
 * Supplies the inert parts a family starts from, before its constructor puts the family itself in
 * place of those it implements.
 */
#include "model/switcher_family.h"

SwitcherFamily::Parts SwitcherFamily::DoNothingParts() {
    // Stateless: one of each serves every family.
    static ClientFrameRoute clientRoute;
    static SwitcherDecoding decoding;
    static FamilyDemo demo;
    static SwitcherRequests requests;
    static RequestRules requestRules;
    static SwitcherCommands commands;
    static TableUploads uploads;
    static ConsoleControls consoleControls;
    // The traits stay null here until the SwitcherFamily constructor sets them.
    return {nullptr, &clientRoute, &decoding, &demo, &requests, &requestRules, &commands, &uploads, &consoleControls};
}
