#pragma once
// A switcher family whose protocol is not built yet (Saldin) runs on this
// stand-in, so the rest of the server runs sized for it:
//  - SetupState sets the counts, the poll retry limit and the request words;
//  - DecodeSwitcherMessage takes one unit off SwitcherRxBuffer per call and
//    drops it with an error-log line naming it;
//  - every command sends nothing; the first one a family is asked for
//    writes one error-log line saying the family is not supported yet,
//    naming the sender ("SendSaldinTake").
// A family's own folder builds on it and replaces these with its protocol.
#include <QString>
#include <QtGlobal>

#include "model/switcher_family.h"

struct Model;
struct Ports;

// A switcher buffer holding more than this without a complete message is
// emptied: nothing would ever take it apart.
inline constexpr qsizetype kFamilyBufferLimit = 350000;

// Counts (inputs = outputs = channels; no optos or relays), tables sized to
// them, PollRetryLimit (times 100 in a beta build), request word 1 and its
// "All" word = word1; request words 2 to 5 and their "All" words emptied (the
// switcher never answers their codes, and the poll cycle would otherwise keep
// asking for codes left from an earlier set-up).
void SetupFamilyState(Model& model, int channels, int pollRetryLimit, quint32 word1);

// Takes one unit off the front of SwitcherRxBuffer and drops it with an
// error-log line located at "<family> Switcher": a run of data bytes before
// the next command byte, a single byte (0xF1 to 0xF5, 0xFF), or a whole
// message up to its end byte. An incomplete message stays (unless the buffer
// has outgrown kFamilyBufferLimit, when it is emptied with a line).
void DropFamilyUnit(Model& model, Ports& io, const QString& family);

// Writes the family's "not supported yet" line the first time any of its
// senders is called (logged tells whether it was written already).
void NoteFamilyNotSupported(Ports& io, bool& logged, const QString& family, const char* sender);

class StandInFamily : public SwitcherFamily {
public:
    struct Profile {
        const char* name;     // "Saldin": the type name and the senders' names
        int channels;         // inputs and outputs of the set-up
        int pollRetryLimit;   // missed polls (times 100 in a beta build)
        quint32 word1;        // request word 1 of the set-up
        int demoChannels;     // inputs and outputs of the simulated system
        bool Model::*logged;  // its "not supported yet" line is written
        const char* stateSender;  // the sender of the switcher state ("State", "PortMap")
    };
    explicit StandInFamily(const Profile& profile) : profile_(profile) {}

    QString TypeName() const override { return QString::fromLatin1(profile_.name); }
    ClientFrames clientFrames() const override { return ClientFrames::Parsed; }
    void SetupState(Model& model) override;
    int DemoChannelCount() const override { return profile_.demoChannels; }
    // The family's own inventory comes with its protocol; until then the
    // simulated system is the display lists of a built-in system, and every
    // output is fed from input 1.
    void BuildDemoSystem(Model& model, Ports& io) override;
    void DecodeSwitcherMessage(Model& model, Ports& io) override;

    void Take(Model& model, Ports& io, int, int, int, int) override { NotSupported(model, io, "Take"); }
    void SalvoExecute(Model& model, Ports& io, int) override { NotSupported(model, io, "SalvoExecute"); }
    void Poll(Model& model, Ports& io) override { NotSupported(model, io, "Poll"); }
    void SendInfoRequest(Model& model, Ports& io, quint32, quint32, quint32, int, int) override {
        NotSupported(model, io, "InfoRequest");
    }
    void AlphaTable(Model& model, Ports& io, const std::vector<QString>&, int) override {
        NotSupported(model, io, "AlphaTable");
    }
    void SortTable(Model& model, Ports& io, const std::vector<qint16>&, int) override {
        NotSupported(model, io, "SortTable");
    }
    void InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>&) override {
        NotSupported(model, io, "InhibitMap");
    }
    void Links(Model& model, Ports& io, const std::vector<qint16>&, int) override { NotSupported(model, io, "Links"); }
    void Buttons(Model& model, Ports& io) override { NotSupported(model, io, "Buttons"); }
    void SwitcherState(Model& model, Ports& io) override { NotSupported(model, io, profile_.stateSender); }
    void SalvoCount(Model& model, Ports& io) override { NotSupported(model, io, "SalvoCount"); }
    void SalvoEvents(Model& model, Ports& io) override { NotSupported(model, io, "SalvoEvents"); }

protected:
    // The family's "not supported yet" line for Send<name><what>.
    void NotSupported(Model& model, Ports& io, const char* what);

private:
    Profile profile_;
};
