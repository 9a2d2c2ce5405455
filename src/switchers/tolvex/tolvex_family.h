#pragma once
// The Tolvex family: Tolvex (1301) and Mereth (1351) switchers speak the
// client protocol's own messages. One implementation serves both; a Mereth
// device differs in its set-up, its request words and a few rules noted
// below.
#include "model/family/client_frame_route.h"
#include "model/family/console_controls.h"
#include "model/family/family_demo.h"
#include "model/family/family_traits.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/request_words.h"
#include "model/switcher_family.h"

// The client's tables reach the switcher as the client's own frames
// (relayed): the family has no table uploads.
class TolvexFamily final : public SwitcherFamily,
                           public FamilyTraits,
                           public ClientFrameRoute,
                           public SwitcherDecoding,
                           public FamilyDemo,
                           public SwitcherRequests,
                           public RequestRules,
                           public SwitcherCommands,
                           public ConsoleControls {
public:
    explicit TolvexFamily(bool mereth) : SwitcherFamily(this), mereth_(mereth) {}

    // ---- Traits
    QString TypeName() const override;
    QString ReaderCategory() const override { return QStringLiteral("Tolvex Command Error"); }
    // A buffer whose highest index exceeds kTolvexBufferLimit
    // (switchers/tolvex/frame_reader.h).
    qsizetype BufferLimit() const override;
    bool SingleSlotCData() const override { return mereth_; }

    // ---- Client frames
    ClientFrames clientFrames() const override { return ClientFrames::Relayed; }
    // Frames for a Tolvex switcher alone are dropped on a Mereth device.
    bool TakesTolvexOnlyFrames() const override { return !mereth_; }
    bool RelayClientFrame(Model& model, Ports& io, const QByteArray& message) override;

    // ---- Decoding
    void SetupState(Model& model) override;
    // One message (DecodeTolvexMessage).
    SwitcherRead DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) override;

    // ---- Demonstration
    int DemoChannelCount() const override { return mereth_ ? 64 : 320; }
    // The family's location, show and console labels and console records.
    void WriteDemoDefaults(Model& model) override;
    // DemoConfig.sav, else DemoSetup.ini, else the built-in one-frame system
    // (a Mereth device: its built-in system); a built-in system gets its
    // display lists.
    void BuildDemoSystem(Model& model, Ports& io) override;
    // A Tolvex system's LVDS map.
    void FinishDemoSystem(Model& model, Ports& io) override;
    void SimulateClientMessage(Model& model, Ports& io, const QByteArray& message) override;

    // ---- Requests
    void Poll(Model& model, Ports& io) override;
    void SendInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) override;
    // Information request (1, 0, 0, 0x3FFF, 0).
    void FullStateRequest(Model& model, Ports& io) override;
    void SendAdvancedRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) override;

    // ---- Request rules
    // The information request carries words 1 to 3, the advanced request 4 and 5.
    bool RequestsWord(int word) const override { return word >= 1 && word <= 5; }
    bool ListsVersionGatedCodes() const override { return !mereth_; }
    // A Mereth device takes the reload without the LVDS map code only.
    bool PassesOnReloadWord(quint32 word1) const override;
    // A Tolvex or Mereth switcher answers the request for everything at once.
    bool AsksOnConnect() const override { return true; }
    // The message that stored the last table awaited completes the state.
    bool CompletesStateOnDecode() const override { return true; }
    // Tolvex gives up the LVDS map, transition and location names (word 1)
    // and the device, automation, snapshot and mix-minus kinds (word 2) when
    // nothing else is outstanding in that word; a Mereth device nothing.
    void ApplyRequestGiveUps(RequestMasks& masks) const override;

    // ---- Commands
    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    bool TakeFits(int input, int output, int command, int gain) const override;
    bool TurnsOffAtInputCount() const override { return true; }
    void SalvoExecute(Model& model, Ports& io, int salvo) override;

    // ---- Console controls: Tolvex and Mereth alike take them.
    bool TakesConsoleControls() const override { return true; }
    void LinksFrom(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values) override;
    bool Gain(Model& model, Ports& io, int stage, int gain, int channel, int second, int fade) override;
    bool TransitionControl(Model& model, Ports& io, int type, int fadeIn, int fadeOut, int output) override;
    bool ChannelOnOff(Model& model, Ports& io, int channel, int action, int origin, int console) override;
    bool LabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                       const QString& label) override;

private:
    bool mereth_;
};
