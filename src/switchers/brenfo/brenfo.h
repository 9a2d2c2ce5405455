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
