#pragma once
// The Tolvex family: Tolvex (1301) and Mereth (1351) switchers speak the
// client protocol's own messages. One implementation serves both; a Mereth
// device differs in its set-up, its request words and a few rules noted
// below.
#include "model/switcher_family.h"

class TolvexFamily : public SwitcherFamily {
public:
    explicit TolvexFamily(bool mereth) : mereth_(mereth) {}

    QString TypeName() const override;
    ClientFrames clientFrames() const override { return ClientFrames::Relayed; }
    // Frames for a Tolvex switcher alone are dropped on a Mereth device.
    bool TakesTolvexOnlyFrames() const override { return !mereth_; }
    // A Mereth device takes the reload without the LVDS map code only.
    bool PassesOnReloadWord(quint32 word1) const override;
    bool ListsVersionGatedCodes() const override { return !mereth_; }
    bool SingleSlotCData() const override { return mereth_; }
    bool TurnsOffAtInputCount() const override { return true; }
    // A Tolvex or Mereth switcher answers the request for everything at once.
    bool AsksOnConnect() const override { return true; }
    // The information request carries words 1 to 3, the advanced request 4 and 5.
    bool RequestsWord(int word) const override { return word >= 1 && word <= 5; }

    void SetupState(Model& model) override;
    int DemoChannelCount() const override { return mereth_ ? 64 : 320; }
    // The family's location, show and console labels and console records.
    void WriteDemoDefaults(Model& model) override;
    // DemoConfig.sav, else DemoSetup.ini, else the built-in one-frame system
    // (a Mereth device: its built-in system); a built-in system gets its
    // display lists.
    void BuildDemoSystem(Model& model, Ports& io) override;
    // A Tolvex system's LVDS map.
    void FinishDemoSystem(Model& model, Ports& io) override;
    // One message; when it stored the last table awaited in request words 1
    // and 2, the state picture counts as complete at once
    // (CountStateCompleteOnDecode).
    void DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) override;
    void SimulateClientMessage(Model& model, Ports& io, const QByteArray& message) override;
    // Tolvex gives up the LVDS map, transition and location names (word 1)
    // and the device, automation, snapshot and mix-minus kinds (word 2) when
    // nothing else is outstanding in that word; a Mereth device nothing.
    void ApplyRequestGiveUps(RequestMasks& masks) const override;

    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    void SalvoExecute(Model& model, Ports& io, int salvo) override;
    void Poll(Model& model, Ports& io) override;
    void SendInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) override;
    // Information request (1, 0, 0, 0x3FFF, 0).
    void FullStateRequest(Model& model, Ports& io) override;
    void SendAdvancedRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) override;
    void LinksFrom(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values) override;
    bool RelayClientFrame(Model& model, Ports& io, const QByteArray& message) override;

    // Tolvex and Mereth alike take the console port's controls.
    bool TakesConsoleControls() const override { return true; }
    bool TakeFits(int input, int output, int command, int gain) const override;
    bool Gain(Model& model, Ports& io, int stage, int gain, int channel, int second, int fade) override;
    bool TransitionControl(Model& model, Ports& io, int type, int fadeIn, int fadeOut, int output) override;
    bool ChannelOnOff(Model& model, Ports& io, int channel, int action, int origin, int console) override;
    bool LabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                       const QString& label) override;

private:
    bool mereth_;
};
