#pragma once
// The Brenfo family (switcher type 1201). A Brenfo switcher speaks messages
// of its own (frame_reader.h, decoders.h, encoders.h), so the client
// decoders parse what clients send into this family's commands, and what the
// switcher reports is stored in the state picture and passed on to the
// clients by the client protocol's own senders. Its link counts as up
// whenever its frame reader runs. Set-up and sizes: brenfo_setup.h.
#include "model/family/client_frame_route.h"
#include "model/family/family_demo.h"
#include "model/family/family_traits.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/family/table_uploads.h"
#include "model/request_words.h"
#include "model/switcher_family.h"

// A Brenfo switcher takes none of the console port's own controls.
class BrenfoFamily final : public SwitcherFamily,
                           public FamilyTraits,
                           public ClientFrameRoute,
                           public SwitcherDecoding,
                           public FamilyDemo,
                           public SwitcherRequests,
                           public RequestRules,
                           public SwitcherCommands,
                           public TableUploads {
public:
    BrenfoFamily() : SwitcherFamily(this) {}

    // ---- Traits
    QString TypeName() const override { return QStringLiteral("Brenfo"); }
    QString ReaderCategory() const override { return QStringLiteral("Brenfo Switcher Command Error"); }
    // The longest message, 32767 salvo events, is about 384 KiB.
    qsizetype BufferLimit() const override;
    bool WritesByteSoftPanelFiles() const override { return true; }

    // ---- Client frames
    ClientFrames clientFrames() const override { return ClientFrames::Parsed; }

    // ---- Decoding
    void SetupState(Model& model) override;
    SwitcherRead DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) override;

    // ---- Demonstration
    int DemoChannelCount() const override;
    // The built-in Brenfo system, the display lists of a built-in system,
    // and every output fed from input 1.
    void BuildDemoSystem(Model& model, Ports& io) override;

    // ---- Requests
    void Poll(Model& model, Ports& io) override;
    // Request word 1 only; the other words and the parameters are not carried.
    void SendInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) override;
    // The single byte 0xF2.
    void FullStateRequest(Model& model, Ports& io) override;

    // ---- Request rules
    // A Brenfo switcher may leave the relay and opto states unanswered: when
    // nothing else of word 1 is outstanding after a re-send, they are given up.
    void ApplyRequestGiveUps(RequestMasks& masks) const override;
    // The last inhibit row of a download completes the state at once (when
    // nothing else is outstanding).
    bool CompletesStateOnDecode() const override { return true; }

    // ---- Commands
    // The gain of a take is not carried.
    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    void SalvoExecute(Model& model, Ports& io, int salvo) override;

    // ---- Table uploads
    void AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) override;
    void SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) override;
    void InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) override;
    void Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) override;
    void Buttons(Model& model, Ports& io) override;
    // A client's button upload goes to the switcher whole, with the message
    // that reaches the last template.
    bool SendsButtonsAtLastTemplate() const override { return true; }
    // Frame and controller-port activity.
    void SwitcherState(Model& model, Ports& io) override;
    void SalvoCount(Model& model, Ports& io) override;
    void SalvoEvents(Model& model, Ports& io) override;
};
