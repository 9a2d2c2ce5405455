#pragma once
// Entry points of the Saldin family (switcher type 1001) that the core calls:
// the state set-up, the frame reader of the decode tick and the senders the
// dispatchers choose (core/dispatch.h).
//
// The Saldin protocol itself is not built yet. Until it is:
//  - SetupSaldinState sets the counts, the poll retry limit and the request
//    words, so the rest of the server runs sized for a Saldin switcher;
//  - DecodeSaldinMessage takes one unit off SwitcherRxBuffer per call and
//    drops it with an error-log line naming it;
//  - every sender sends nothing; the first call of any of them writes one
//    error-log line saying the family is not supported yet. (The real
//    senders wait, turning the event loop, while InfoRequestMask1 is not 0;
//    the stand-ins do not wait, since nothing would ever clear it.)
// Each sender builds its message itself and sends it with SendToSwitcher;
// none of them ever sends a Tolvex frame.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/switcher_family.h"

struct ServerContext;

inline constexpr int SaldinChannelCount = 32;
inline constexpr int SaldinPollRetryLimit = 15;
inline constexpr quint32 SaldinRequestWord1 = 0x00007FC0;

// Sets up the state picture for a Saldin switcher: 32 inputs and outputs (no
// optos or relays), PollRetryLimit 15 (1500 in a beta build), request word 1
// and its "All" word 0x00007FC0; the other request words are emptied, as for
// Brenfo. No trap: a failure goes to the caller.
void SetupSaldinState(ServerContext& ctx);

// Takes at most one message (or single byte, or run of fragment bytes) off
// the front of SwitcherRxBuffer; an incomplete message stays.
void DecodeSaldinMessage(ServerContext& ctx);

void SendSaldinTake(ServerContext& ctx, int input, int output, int command);
void SendSaldinSalvoExecute(ServerContext& ctx, int salvo);
void SendSaldinPoll(ServerContext& ctx);
void SendSaldinInfoRequest(ServerContext& ctx, quint32 word1, int parameter1, int parameter2);
void SendSaldinAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType);
void SendSaldinSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType);
void SendSaldinInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& maps);
void SendSaldinLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType);
void SendSaldinButtons(ServerContext& ctx);
void SendSaldinPortMap(ServerContext& ctx);
void SendSaldinSalvoCount(ServerContext& ctx);
void SendSaldinSalvoEvents(ServerContext& ctx);

// The Saldin family behind the switcher-family interface: the stand-ins above.
class SaldinFamily : public SwitcherFamily {
public:
    QString TypeName() const override { return QStringLiteral("Saldin"); }
    ClientFrames clientFrames() const override { return ClientFrames::Parsed; }
    void SetupState(Model& model) override;
    int DemoChannelCount() const override { return 32; }
    void BuildDemoSystem(Model& model, Ports& io) override;
    void DecodeSwitcherMessage(Model& model, Ports& io) override;

    void Take(Model& model, Ports& io, int input, int output, int command, int gain) override;
    void SalvoExecute(Model& model, Ports& io, int salvo) override;
    void Poll(Model& model, Ports& io) override;
    // Word 1 and the two parameters; the other words have no place here.
    void SendInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2) override;
    // A Saldin switcher needs a pause before it takes a request for
    // everything: blocks one second (the loop does not turn), then the
    // request (1, 0x3FFF, 0).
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
