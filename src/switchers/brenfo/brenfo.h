#pragma once
// Entry points of the Brenfo family (switcher type 1201) that the core calls:
// the state set-up, the frame reader of the decode tick and the senders the
// dispatchers choose (core/dispatch.h).
//
// The Brenfo protocol itself is not built yet. Until it is:
//  - SetupBrenfoState sets the counts, the poll retry limit and the request
//    words, so the rest of the server runs sized for a Brenfo switcher;
//  - DecodeBrenfoMessage takes one unit off SwitcherRxBuffer per call and
//    drops it with an error-log line naming it;
//  - every sender sends nothing; the first call of any of them writes one
//    error-log line saying the family is not supported yet.
// Each sender builds its message itself and sends it with SendToSwitcher;
// none of them ever sends a Tolvex frame.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/switcher_family.h"

struct ServerContext;

inline constexpr int BrenfoChannelCount = 256;
inline constexpr int BrenfoPollRetryLimit = 40;
inline constexpr quint32 BrenfoRequestWord1 = 0x00037F9C;

// Sets up the state picture for a Brenfo switcher: 256 inputs and outputs
// (no optos or relays until the switcher reports them), PollRetryLimit 40
// (4000 in a beta build), request word 1 and its "All" word 0x00037F9C. The
// other request words are emptied: a Brenfo switcher never answers their
// codes, and the poll cycle would otherwise keep asking for codes left from
// a Tolvex set-up. No trap: a failure goes to the caller.
void SetupBrenfoState(ServerContext& ctx);

// Takes at most one message (or single byte, or run of fragment bytes) off
// the front of SwitcherRxBuffer; an incomplete message stays.
void DecodeBrenfoMessage(ServerContext& ctx);

void SendBrenfoTake(ServerContext& ctx, int input, int output, int command);
void SendBrenfoSalvoExecute(ServerContext& ctx, int salvo);
void SendBrenfoPoll(ServerContext& ctx);
void SendBrenfoInfoRequest(ServerContext& ctx, quint32 word1, int parameter1, int parameter2);
void SendBrenfoFullStateRequest(ServerContext& ctx);
void SendBrenfoAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType);
void SendBrenfoSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType);
void SendBrenfoInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& maps);
void SendBrenfoLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType);
void SendBrenfoButtons(ServerContext& ctx);
void SendBrenfoState(ServerContext& ctx);
void SendBrenfoSalvoCount(ServerContext& ctx);
void SendBrenfoSalvoEvents(ServerContext& ctx);

// The Brenfo family behind the switcher-family interface: the stand-ins above.
class BrenfoFamily : public SwitcherFamily {
public:
    QString TypeName() const override { return QStringLiteral("Brenfo"); }
    ClientFrames clientFrames() const override { return ClientFrames::Parsed; }
    bool WritesByteSoftPanelFiles() const override { return true; }
    void SetupState(Model& model) override;
    int DemoChannelCount() const override { return 256; }
    void BuildDemoSystem(Model& model, Ports& io) override;
    void DecodeSwitcherMessage(Model& model, Ports& io) override;
    // A Brenfo switcher may leave the relay and opto states unanswered.
    void ApplyRequestGiveUps(RequestMasks& masks) const override;

    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    void SalvoExecute(Model& model, Ports& io, int salvo) override;
    void Poll(Model& model, Ports& io) override;
    // Word 1 and the two parameters; the other words have no place here.
    void SendInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) override;
    // The single byte 0xF2.
    void FullStateRequest(Model& model, Ports& io) override;
    void AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) override;
    void SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) override;
    void InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) override;
    void Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) override;
    void Buttons(Model& model, Ports& io) override;
    void SwitcherState(Model& model, Ports& io) override;
    void SalvoCount(Model& model, Ports& io) override;
    void SalvoEvents(Model& model, Ports& io) override;
};
