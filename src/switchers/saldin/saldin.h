#pragma once
// The Saldin family (switcher type 1001). A Saldin switcher speaks messages
// of its own (frame_reader.h, decoders.h, encoders.h), so the client
// decoders parse what clients send into this family's commands, and what the
// switcher reports is stored in the state picture and passed on to the
// clients by the client protocol's own senders. Its link counts as up
// whenever its frame reader runs. Commands wait in the family's outbox
// (outbox.h) while the switcher has requests outstanding. Set-up and sizes:
// saldin_setup.h.
#include "model/family/client_frame_route.h"
#include "model/family/family_demo.h"
#include "model/family/family_traits.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/family/table_uploads.h"
#include "model/request_words.h"
#include "model/switcher_family.h"
#include "switchers/saldin/link_state.h"

// A Saldin switcher takes none of the console port's own controls and keeps
// the request rules' defaults.
class SaldinFamily final : public SwitcherFamily,
                           public FamilyTraits,
                           public ClientFrameRoute,
                           public SwitcherDecoding,
                           public FamilyDemo,
                           public SwitcherRequests,
                           public SwitcherCommands,
                           public TableUploads {
public:
    SaldinFamily() : SwitcherFamily(this) {}

    // ---- Traits
    QString TypeName() const override { return QStringLiteral("Saldin"); }
    QString ReaderCategory() const override { return QStringLiteral("Saldin Switcher Command Error"); }
    qsizetype BufferLimit() const override;

    // ---- Client frames
    ClientFrames clientFrames() const override { return ClientFrames::Parsed; }
    // The port map sent to the switcher is built from it.
    bool KeepsClientSlotConfiguration() const override { return true; }

    // ---- Decoding
    void SetupState(Model& model) override;
    // One run of the frame reader, then whatever held command may go now.
    SwitcherRead DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) override;

    // ---- Demonstration
    int DemoChannelCount() const override;
    // The built-in Saldin system, the display lists of a built-in system,
    // and every output fed from input 1.
    void BuildDemoSystem(Model& model, Ports& io) override;

    // ---- Requests
    void Poll(Model& model, Ports& io) override;
    // Whatever is asked, the switcher is asked for everything.
    void SendInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) override;
    // A Saldin switcher needs a pause before it takes a request for
    // everything: blocks one second (the loop does not turn), then the
    // full-state request. In demonstration mode nothing: the simulated
    // switcher has nothing outstanding to send.
    void FullStateRequest(Model& model, Ports& io) override;

    // ---- Commands
    // Only the take operation (command 4) has a Saldin form; the gain is not
    // carried.
    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    // A take names two of the switcher's 32 channels; other commands send
    // nothing and need nothing.
    bool TakeFits(int input, int output, int command, int gain) const override;
    void SalvoExecute(Model& model, Ports& io, int salvo) override;

    // ---- Table uploads
    void AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) override;
    void SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) override;
    void InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) override;
    // Failure: "Error Sending Links".
    void Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) override;
    void Buttons(Model& model, Ports& io) override;
    // The port map.
    void SwitcherState(Model& model, Ports& io) override;
    void SalvoCount(Model& model, Ports& io) override;
    void SalvoEvents(Model& model, Ports& io) override;

    // The protocol's own state (tests look at the outbox).
    SaldinLinkState& linkState() { return state_; }

private:
    SaldinLinkState state_;
};
