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
