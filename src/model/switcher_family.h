#pragma once
// A switcher family: everything the server does that depends on the kind of
// switcher attached. The server's registry (server/family_registry.h) maps
// each switcher type to one family, and the Ports bundle carries the family
// of the configured type, rebound when the type changes; nothing else
// chooses by switcher type. Pass-through (type 0) is a family too, which does
// nothing, so no caller tests for "no family".
//
// Commands are requested in the same terms whatever switcher is attached; a
// family without such a message sends nothing (the defaults below). None
// traps for its caller: each handles its own failures; only the console
// port's controls (at the end) tell whether the command went out. A
// family's frames never go onto another family's link.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <vector>

struct Model;
struct Ports;
struct RequestMasks;
struct AdvancedRequestEntry;

class SwitcherFamily {
public:
    virtual ~SwitcherFamily() = default;

    // ---- What the family is ------------------------------------------------

    // The type's name ("Tolvex", "Mereth", "Brenfo", "Saldin", "PassThru").
    virtual QString TypeName() const = 0;

    // How a client's own frames reach this switcher.
    enum class ClientFrames : uint8_t {
        Relayed,  // the switcher speaks the client protocol: frames go unchanged
        Parsed,   // the client decoders parse them into this family's commands
        None,     // nothing a client sends reaches the switcher
    };
    virtual ClientFrames clientFrames() const { return ClientFrames::None; }
    // True when frames meant for a Tolvex switcher alone are relayed too.
    virtual bool TakesTolvexOnlyFrames() const { return false; }
    // True when a client's request of this reload word 1 is passed on to the
    // switcher whole instead of being answered.
    virtual bool PassesOnReloadWord(quint32 /*word1*/) const { return false; }
    // True when the advanced request list may hold the version-gated codes
    // (silence detect 90 and 91, word 5) for a switcher new enough for them;
    // a Mereth device never answers them.
    virtual bool ListsVersionGatedCodes() const { return true; }
    // True when the switcher's bytes go to the clients unchanged and nothing
    // is decoded (pass-through): clients are then not greeted.
    virtual bool RelaysRawBytes() const { return false; }
    // True when the soft-panel byte files (xptmap, butns, inhbt, alpha .ndf)
    // are kept for this family.
    virtual bool WritesByteSoftPanelFiles() const { return false; }
    // True when a client's slot configuration is kept (its port map is built
    // from it).
    virtual bool KeepsClientSlotConfiguration() const { return false; }
    // True when a soft-panel take request naming the input one past the last
    // turns the output off.
    virtual bool TurnsOffAtInputCount() const { return false; }
    // True when the family's own requests can ask for the codes of request
    // word (1..5): its information request carries word 1 (the Tolvex
    // family's also words 2 and 3), the Tolvex advanced request words 4 and 5.
    virtual bool RequestsWord(int word) const { return word == 1; }
    // True when the switcher's CData is one message for one card slot (a
    // Mereth device): every CData message completes it, and clients are sent
    // slot 0 alone.
    virtual bool SingleSlotCData() const { return false; }
    // True when first contact does not wait for the poll cycle: the request
    // for everything goes out the moment a TCP connection to the switcher is
    // made, and the family's decoder counts the state picture complete as
    // soon as it has stored the last table awaited (the poll cycle's switcher
    // phase still judges both as before).
    virtual bool AsksOnConnect() const { return false; }
    // True when a client's button templates, uploaded in several messages,
    // go to the switcher only with the message that reaches the last
    // template (otherwise after every message).
    virtual bool SendsButtonsAtLastTemplate() const { return false; }

    // ---- Set-up, demonstration and decoding --------------------------------

    // Sizes the state picture and loads the request words for this family
    // (start-up). No trap: a failure goes to the caller.
    virtual void SetupState(Model&) {}
    // Inputs and outputs of the simulated system; -1: the counts stay.
    virtual int DemoChannelCount() const { return -1; }
    // The family's starting values that no file of the program folder
    // changes, once the channels are sized and labelled (before
    // BuildDemoSystem). No trap.
    virtual void WriteDemoDefaults(Model&) {}
    // Builds the simulated switcher's inventory and the family's starting
    // values once the family-neutral defaults are written; by default (a
    // family without an inventory of its own) the display lists of a
    // built-in system. No trap.
    virtual void BuildDemoSystem(Model& model, Ports& io);
    // The family's last starting values, once the simulated state counts as
    // complete. No trap.
    virtual void FinishDemoSystem(Model&, Ports&) {}
    // Takes at most one message (or single byte) off the front of rx and
    // decodes it; an incomplete message stays. The decode turn hands in the
    // buffer the switcher link fills (model.SwitcherRxBuffer) and calls
    // again while a call takes bytes; the family reads what it is handed and
    // no other buffer. The caller owns rx: a family that turns the event
    // loop (a message box) may find bytes appended to it meanwhile.
    virtual void DecodeSwitcherMessage(Model&, Ports&, QByteArray& /*rx*/) {}
    // Demonstration mode: the simulated switcher takes a client's complete
    // message as if the switcher had reported it: the message is decoded at
    // once, on a buffer of its own (the switcher link's receive buffer is
    // not touched). Whatever the configured family, the simulated switcher
    // speaks the client protocol: callers hand the message to
    // Ports::simulatedSwitcher() (the Tolvex family), which decodes it; any
    // other family does nothing with it.
    virtual void SimulateClientMessage(Model&, Ports&, const QByteArray& /*message*/) {}

    // ---- Request bookkeeping -------------------------------------------------

    // After a re-send: gives up the kinds this switcher may leave unanswered.
    virtual void ApplyRequestGiveUps(RequestMasks&) const {}

    // ---- Commands to the switcher ---------------------------------------------

    // Take, sum, relay or opto command (16-bit values; a gain where the
    // family carries one).
    virtual void Take(Model&, Ports&, int /*input*/, int /*output*/, int /*command*/, int /*gain*/) {}
    virtual void SalvoExecute(Model&, Ports&, int /*salvo*/) {}
    virtual void Poll(Model&, Ports&) {}
    // The family's information request, sent whatever the mode.
    virtual void SendInfoRequest(Model&, Ports&, quint32 /*word1*/, quint32 /*word2*/, quint32 /*word3*/,
                                 int /*parameter1*/, int /*parameter2*/) {}
    // The information request as the server asks it: in demonstration mode
    // InfoRequestMask1 becomes 0 and nothing is sent, whatever the family;
    // otherwise SendInfoRequest.
    void DispatchInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                             int parameter2);
    // A request for everything.
    virtual void FullStateRequest(Model&, Ports&) {}
    // Requests the first n codes of list by number (advanced request).
    virtual void SendAdvancedRequest(Model&, Ports&, const std::vector<AdvancedRequestEntry>& /*list*/, int /*n*/) {}
    // Table uploads. tableType 10 sources, 20 destinations, 50 salvos.
    virtual void AlphaTable(Model&, Ports&, const std::vector<QString>& /*labels*/, int /*tableType*/) {}
    virtual void SortTable(Model&, Ports&, const std::vector<qint16>& /*order*/, int /*tableType*/) {}
    // One inhibit string per output ('0' / '1' per input).
    virtual void InhibitMap(Model&, Ports&, const std::vector<QByteArray>& /*maps*/) {}
    // linkType 10 sources, 20 destinations.
    virtual void Links(Model&, Ports&, const std::vector<qint16>& /*values*/, int /*linkType*/) {}
    // Links from channel first, in the client protocol's own form.
    virtual void LinksFrom(Model&, Ports&, int /*first*/, int /*linkType*/, const std::vector<qint16>& /*values*/) {}
    virtual void Buttons(Model&, Ports&) {}
    // Port map, frame and port activity.
    virtual void SwitcherState(Model&, Ports&) {}
    virtual void SalvoCount(Model&, Ports&) {}
    virtual void SalvoEvents(Model&, Ports&) {}
    // Relays a client's frame to the switcher unchanged when the switcher
    // speaks the client protocol; returns whether it was sent.
    virtual bool RelayClientFrame(Model&, Ports&, const QByteArray& /*message*/) { return false; }

    // ---- Controls of the console command port ----------------------------------

    // True when the switcher takes the console port's own controls: links,
    // crosspoint transitions, staged gains, console channel commands, label
    // overrides, sums and turning an output off.
    virtual bool TakesConsoleControls() const { return false; }
    // Whether Take can carry these values; a take that does not fit its
    // message would be refused by the family's builder (nothing sent).
    virtual bool TakeFits(int /*input*/, int /*output*/, int /*command*/, int /*gain*/) const { return true; }
    // These return whether the command went to the switcher: false when the
    // family has no such command or its builder refused the values (with its
    // error-log line). 0x3FFF stands for an absent second channel or fade.
    virtual bool Gain(Model&, Ports&, int /*stage*/, int /*gain*/, int /*channel*/, int /*second*/, int /*fade*/) {
        return false;
    }
    virtual bool TransitionControl(Model&, Ports&, int /*type*/, int /*fadeIn*/, int /*fadeOut*/, int /*output*/) {
        return false;
    }
    virtual bool ChannelOnOff(Model&, Ports&, int /*channel*/, int /*action*/, int /*origin*/, int /*console*/) {
        return false;
    }
    virtual bool LabelOverride(Model&, Ports&, int /*kind*/, int /*channel*/, int /*origin*/, int /*console*/,
                               const QString& /*label*/) {
        return false;
    }
};

// Pass-through (type 0): the switcher's bytes go to the clients unchanged and
// the clients' bytes to the switcher; the server itself sends and decodes
// nothing.
class PassThroughFamily : public SwitcherFamily {
public:
    QString TypeName() const override { return QStringLiteral("PassThru"); }
    bool RelaysRawBytes() const override { return true; }
    bool RequestsWord(int) const override { return false; }
};
