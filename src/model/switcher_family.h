#pragma once
// A switcher family: everything the server does that depends on the kind of
// switcher attached, in parts by what callers ask of it (each part's
// interface in model/family/):
//   traits()           what the family is (family_traits.h)
//   clientRoute()      how a client's own frames reach the switcher
//                      (client_frame_route.h)
//   decoding()         the state set-up and the decoding of the switcher's
//                      bytes (switcher_decoding.h)
//   demo()             the simulated system of demonstration mode
//                      (family_demo.h)
//   requests()         the poll and the requests for the state
//                      (switcher_requests.h)
//   requestRules()     the rules of the request bookkeeping (request_rules.h)
//   commands()         takes and salvos (switcher_commands.h)
//   uploads()          the clients' tables sent on to the switcher
//                      (table_uploads.h)
//   consoleControls()  the console command port's controls
//                      (console_controls.h)
// A caller asks for the part it needs and includes that part's header.
//
// The server's registry (server/family_registry.h) maps each switcher type
// to one family, and the Ports bundle carries the family of the configured
// type, rebound when the type changes; nothing else chooses by switcher
// type. A family implements the parts it has; each other part is a shared
// one that does nothing (sends nothing, answers the defaults), so no caller
// tests for "no family". Pass-through (type 0) is a family too
// (model/family/pass_through_family.h). A family's frames never go onto
// another family's link.
#include <type_traits>

#include "model/family/client_frame_route.h"
#include "model/family/console_controls.h"
#include "model/family/family_demo.h"
#include "model/family/family_traits.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/family/table_uploads.h"

class SwitcherFamily {
public:
    SwitcherFamily(const SwitcherFamily&) = delete;
    SwitcherFamily& operator=(const SwitcherFamily&) = delete;

    const FamilyTraits& traits() const { return *parts_.traits; }
    ClientFrameRoute& clientRoute() const { return *parts_.clientRoute; }
    SwitcherDecoding& decoding() const { return *parts_.decoding; }
    FamilyDemo& demo() const { return *parts_.demo; }
    SwitcherRequests& requests() const { return *parts_.requests; }
    const RequestRules& requestRules() const { return *parts_.requestRules; }
    SwitcherCommands& commands() const { return *parts_.commands; }
    TableUploads& uploads() const { return *parts_.uploads; }
    ConsoleControls& consoleControls() const { return *parts_.consoleControls; }

protected:
    // The parts of the family object family, whose class F derives from this
    // one: each part interface F implements is the family itself, each other
    // the shared part that does nothing. Every family has its traits.
    template <class F>
    explicit SwitcherFamily(F* family) : parts_(DoNothingParts()) {
        static_assert(std::is_base_of_v<FamilyTraits, F>, "every switcher family has its traits");
        parts_.traits = family;
        if constexpr (std::is_base_of_v<ClientFrameRoute, F>) parts_.clientRoute = family;
        if constexpr (std::is_base_of_v<SwitcherDecoding, F>) parts_.decoding = family;
        if constexpr (std::is_base_of_v<FamilyDemo, F>) parts_.demo = family;
        if constexpr (std::is_base_of_v<SwitcherRequests, F>) parts_.requests = family;
        if constexpr (std::is_base_of_v<RequestRules, F>) parts_.requestRules = family;
        if constexpr (std::is_base_of_v<SwitcherCommands, F>) parts_.commands = family;
        if constexpr (std::is_base_of_v<TableUploads, F>) parts_.uploads = family;
        if constexpr (std::is_base_of_v<ConsoleControls, F>) parts_.consoleControls = family;
    }
    ~SwitcherFamily() = default;

private:
    struct Parts {
        const FamilyTraits* traits;
        ClientFrameRoute* clientRoute;
        SwitcherDecoding* decoding;
        FamilyDemo* demo;
        SwitcherRequests* requests;
        const RequestRules* requestRules;
        SwitcherCommands* commands;
        TableUploads* uploads;
        ConsoleControls* consoleControls;
    };
    // Every part but the traits: the shared parts that do nothing.
    static Parts DoNothingParts();

    Parts parts_;
};
