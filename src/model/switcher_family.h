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

    // ---- The single interface of before, while its callers move to the parts.
    using ClientFrames = ::ClientFrames;
    QString TypeName() const { return traits().TypeName(); }
    ClientFrames clientFrames() const { return clientRoute().clientFrames(); }
    bool TakesTolvexOnlyFrames() const { return clientRoute().TakesTolvexOnlyFrames(); }
    bool PassesOnReloadWord(quint32 word1) const { return requestRules().PassesOnReloadWord(word1); }
    bool ListsVersionGatedCodes() const { return requestRules().ListsVersionGatedCodes(); }
    bool RelaysRawBytes() const { return traits().RelaysRawBytes(); }
    bool WritesByteSoftPanelFiles() const { return traits().WritesByteSoftPanelFiles(); }
    bool KeepsClientSlotConfiguration() const { return clientRoute().KeepsClientSlotConfiguration(); }
    bool TurnsOffAtInputCount() const { return commands().TurnsOffAtInputCount(); }
    bool RequestsWord(int word) const { return requestRules().RequestsWord(word); }
    bool SingleSlotCData() const { return traits().SingleSlotCData(); }
    bool AsksOnConnect() const { return requestRules().AsksOnConnect(); }
    bool SendsButtonsAtLastTemplate() const { return uploads().SendsButtonsAtLastTemplate(); }
    void SetupState(Model& m) { decoding().SetupState(m); }
    int DemoChannelCount() const { return demo().DemoChannelCount(); }
    void WriteDemoDefaults(Model& m) { demo().WriteDemoDefaults(m); }
    void BuildDemoSystem(Model& m, Ports& io) { demo().BuildDemoSystem(m, io); }
    void FinishDemoSystem(Model& m, Ports& io) { demo().FinishDemoSystem(m, io); }
    void DecodeSwitcherMessage(Model& m, Ports& io, QByteArray& rx) { decoding().DecodeSwitcherMessage(m, io, rx); }
    void SimulateClientMessage(Model& m, Ports& io, const QByteArray& message) {
        demo().SimulateClientMessage(m, io, message);
    }
    void ApplyRequestGiveUps(RequestMasks& masks) const { requestRules().ApplyRequestGiveUps(masks); }
    void Take(Model& m, Ports& io, int input, int output, int command, int gain) {
        commands().Take(m, io, input, output, command, gain);
    }
    void SalvoExecute(Model& m, Ports& io, int salvo) { commands().SalvoExecute(m, io, salvo); }
    void Poll(Model& m, Ports& io) { requests().Poll(m, io); }
    void SendInfoRequest(Model& m, Ports& io, quint32 w1, quint32 w2, quint32 w3, int p1, int p2) {
        requests().SendInfoRequest(m, io, w1, w2, w3, p1, p2);
    }
    void DispatchInfoRequest(Model& m, Ports& io, quint32 w1, quint32 w2, quint32 w3, int p1, int p2) {
        requests().DispatchInfoRequest(m, io, w1, w2, w3, p1, p2);
    }
    void FullStateRequest(Model& m, Ports& io) { requests().FullStateRequest(m, io); }
    void SendAdvancedRequest(Model& m, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) {
        requests().SendAdvancedRequest(m, io, list, n);
    }
    void AlphaTable(Model& m, Ports& io, const std::vector<QString>& labels, int tableType) {
        uploads().AlphaTable(m, io, labels, tableType);
    }
    void SortTable(Model& m, Ports& io, const std::vector<qint16>& order, int tableType) {
        uploads().SortTable(m, io, order, tableType);
    }
    void InhibitMap(Model& m, Ports& io, const std::vector<QByteArray>& maps) { uploads().InhibitMap(m, io, maps); }
    void Links(Model& m, Ports& io, const std::vector<qint16>& values, int linkType) {
        uploads().Links(m, io, values, linkType);
    }
    void LinksFrom(Model& m, Ports& io, int first, int linkType, const std::vector<qint16>& values) {
        consoleControls().LinksFrom(m, io, first, linkType, values);
    }
    void Buttons(Model& m, Ports& io) { uploads().Buttons(m, io); }
    void SwitcherState(Model& m, Ports& io) { uploads().SwitcherState(m, io); }
    void SalvoCount(Model& m, Ports& io) { uploads().SalvoCount(m, io); }
    void SalvoEvents(Model& m, Ports& io) { uploads().SalvoEvents(m, io); }
    bool RelayClientFrame(Model& m, Ports& io, const QByteArray& message) {
        return clientRoute().RelayClientFrame(m, io, message);
    }
    bool TakesConsoleControls() const { return consoleControls().TakesConsoleControls(); }
    bool TakeFits(int input, int output, int command, int gain) const {
        return commands().TakeFits(input, output, command, gain);
    }
    bool Gain(Model& m, Ports& io, int stage, int gain, int channel, int second, int fade) {
        return consoleControls().Gain(m, io, stage, gain, channel, second, fade);
    }
    bool TransitionControl(Model& m, Ports& io, int type, int fadeIn, int fadeOut, int output) {
        return consoleControls().TransitionControl(m, io, type, fadeIn, fadeOut, output);
    }
    bool ChannelOnOff(Model& m, Ports& io, int channel, int action, int origin, int console) {
        return consoleControls().ChannelOnOff(m, io, channel, action, origin, console);
    }
    bool LabelOverride(Model& m, Ports& io, int kind, int channel, int origin, int console, const QString& label) {
        return consoleControls().LabelOverride(m, io, kind, channel, origin, console, label);
    }
    // ---- End of the interface of before.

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
