#pragma once
// The registry of switcher families: the one place that knows every family
// and chooses one by switcher type. Adding a family is one folder under
// switchers/ and one row here.
#include <vector>

#include "model/switcher_family.h"
#include "switchers/brenfo/brenfo.h"
#include "switchers/saldin/saldin.h"
#include "switchers/tolvex/tolvex_family.h"

struct Model;

class FamilyRegistry {
public:
    FamilyRegistry();
    FamilyRegistry(const FamilyRegistry&) = delete;
    FamilyRegistry& operator=(const FamilyRegistry&) = delete;

    // The family of a switcher type code; pass-through for 0 and for any
    // code without a family of its own.
    SwitcherFamily& FamilyFor(int switcherType);
    // Puts another family on a type (tests hand in doubles).
    void Replace(int switcherType, SwitcherFamily* family);

private:
    struct Row {
        int type;
        SwitcherFamily* family;
    };
    TolvexFamily tolvex_{false};
    TolvexFamily mereth_{true};
    BrenfoFamily brenfo_;
    SaldinFamily saldin_;
    PassThroughFamily passThrough_;
    std::vector<Row> rows_;
};

// The family of the configured switcher type (the SwitcherType setting),
// looked up at every call, so a changed setting takes effect at once. Every
// call goes to that family.
class ConfiguredFamily : public SwitcherFamily {
public:
    ConfiguredFamily(const Model& model, FamilyRegistry& registry) : model_(model), registry_(registry) {}

    // The family that calls go to now.
    SwitcherFamily& current() const;

    QString TypeName() const override { return current().TypeName(); }
    ClientFrames clientFrames() const override { return current().clientFrames(); }
    bool TakesTolvexOnlyFrames() const override { return current().TakesTolvexOnlyFrames(); }
    bool PassesOnReloadWord(quint32 word1) const override { return current().PassesOnReloadWord(word1); }
    bool ListsVersionGatedCodes() const override { return current().ListsVersionGatedCodes(); }
    bool RelaysRawBytes() const override { return current().RelaysRawBytes(); }
    bool WritesByteSoftPanelFiles() const override { return current().WritesByteSoftPanelFiles(); }
    bool TurnsOffAtInputCount() const override { return current().TurnsOffAtInputCount(); }
    bool SingleSlotCData() const override { return current().SingleSlotCData(); }
    bool SendsButtonsAtLastTemplate() const override { return current().SendsButtonsAtLastTemplate(); }
    bool AsksOnConnect() const override { return current().AsksOnConnect(); }
    bool KeepsClientSlotConfiguration() const override { return current().KeepsClientSlotConfiguration(); }
    bool RequestsWord(int word) const override { return current().RequestsWord(word); }
    void SetupState(Model& model) override { current().SetupState(model); }
    int DemoChannelCount() const override { return current().DemoChannelCount(); }
    void BuildDemoSystem(Model& model, Ports& io) override { current().BuildDemoSystem(model, io); }
    void FinishDemoSystem(Model& model, Ports& io) override { current().FinishDemoSystem(model, io); }
    void DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) override {
        current().DecodeSwitcherMessage(model, io, rx);
    }
    // Not the configured family's: the simulated switcher of every family
    // speaks the client protocol, so the Tolvex family decodes the message.
    void SimulateClientMessage(Model& model, Ports& io, const QByteArray& message) override;
    void ApplyRequestGiveUps(RequestMasks& masks) const override { current().ApplyRequestGiveUps(masks); }
    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override {
        current().Take(model, io, input, output, command, gain);
    }
    void SalvoExecute(Model& model, Ports& io, int salvo) override { current().SalvoExecute(model, io, salvo); }
    void Poll(Model& model, Ports& io) override { current().Poll(model, io); }
    void SendInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) override {
        current().SendInfoRequest(model, io, word1, word2, word3, parameter1, parameter2);
    }
    void FullStateRequest(Model& model, Ports& io) override { current().FullStateRequest(model, io); }
    void SendAdvancedRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) override {
        current().SendAdvancedRequest(model, io, list, n);
    }
    void AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) override {
        current().AlphaTable(model, io, labels, tableType);
    }
    void SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) override {
        current().SortTable(model, io, order, tableType);
    }
    void InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) override {
        current().InhibitMap(model, io, maps);
    }
    void Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) override {
        current().Links(model, io, values, linkType);
    }
    void LinksFrom(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values) override {
        current().LinksFrom(model, io, first, linkType, values);
    }
    void Buttons(Model& model, Ports& io) override { current().Buttons(model, io); }
    void SwitcherState(Model& model, Ports& io) override { current().SwitcherState(model, io); }
    void SalvoCount(Model& model, Ports& io) override { current().SalvoCount(model, io); }
    void SalvoEvents(Model& model, Ports& io) override { current().SalvoEvents(model, io); }
    bool RelayClientFrame(Model& model, Ports& io, const QByteArray& message) override {
        return current().RelayClientFrame(model, io, message);
    }
    bool TakesConsoleControls() const override { return current().TakesConsoleControls(); }
    bool TakeFits(int input, int output, int command, int gain) const override {
        return current().TakeFits(input, output, command, gain);
    }
    bool Gain(Model& model, Ports& io, int stage, int gain, int channel, int second, int fade) override {
        return current().Gain(model, io, stage, gain, channel, second, fade);
    }
    bool TransitionControl(Model& model, Ports& io, int type, int fadeIn, int fadeOut, int output) override {
        return current().TransitionControl(model, io, type, fadeIn, fadeOut, output);
    }
    bool ChannelOnOff(Model& model, Ports& io, int channel, int action, int origin, int console) override {
        return current().ChannelOnOff(model, io, channel, action, origin, console);
    }
    bool LabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                       const QString& label) override {
        return current().LabelOverride(model, io, kind, channel, origin, console, label);
    }

private:
    const Model& model_;
    FamilyRegistry& registry_;
};
