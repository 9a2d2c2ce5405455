#pragma once
// Operations that go to the switcher, requested in the same terms whatever
// switcher is attached. Each dispatcher hands its arguments unchanged to the
// sender of the configured family (ctx.settings.SwitcherType):
//   1001 Saldin  -> families/saldin.h
//   1201 Brenfo  -> families/brenfo.h
//   1301 Tolvex and 1351 Mereth -> tolvex/builders.h
// A type without a sender for the operation (pass-through 0, or a family
// without such a message) makes the dispatcher return without sending.
// None returns a result and none traps: each sender handles its own failures.
//
// A Tolvex-only frame never goes onto a Brenfo or Saldin link: Tolvex
// senders are reached only for 1301 and 1351, and client frames are relayed
// unchanged only through DispatchTolvexRelay.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

struct ServerContext;

// True for the switcher types that speak the Tolvex protocol (1301, 1351).
bool IsTolvexFamily(int switcherType);

// Take, sum, relay or opto command (16-bit values). Tolvex gets the gain
// too; the caller's values are not changed.
void DispatchTake(ServerContext& ctx, int input, int output, int command, int gain);
void DispatchSalvoExecute(ServerContext& ctx, int salvo);
void DispatchPoll(ServerContext& ctx);
// In demonstration mode sets InfoRequestMask1 to 0 and sends nothing,
// whatever the type. Otherwise Saldin and Brenfo get word1 and the two
// parameters, Tolvex all five.
void DispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2);
// A request for everything. Saldin: blocks for one second (the loop does not
// turn), then the Saldin request (1, 0x3FFF, 0). Brenfo: the single byte
// 0xF2. Tolvex: information request (1, 0, 0, 0x3FFF, 0).
void DispatchFullStateRequest(ServerContext& ctx);

// Table uploads; Brenfo and Saldin only (Tolvex clients' uploads are relayed).
// tableType 10 sources, 20 destinations, 50 salvos.
void DispatchAlphaTable(ServerContext& ctx, const std::vector<QString>& labels, int tableType);
void DispatchSortTable(ServerContext& ctx, const std::vector<qint16>& order, int tableType);
// One inhibit string per output ('0' / '1' per input).
void DispatchInhibitMap(ServerContext& ctx, const std::vector<QByteArray>& maps);
// linkType 10 sources, 20 destinations.
void DispatchLinks(ServerContext& ctx, const std::vector<qint16>& values, int linkType);
void DispatchButtons(ServerContext& ctx);
// Saldin port map, Brenfo frame and port activity.
void DispatchSwitcherState(ServerContext& ctx);
void DispatchSalvoCount(ServerContext& ctx);
void DispatchSalvoEvents(ServerContext& ctx);

// Links of a Tolvex or Mereth switcher from channel first; nothing for any
// other type.
void DispatchTolvexLinks(ServerContext& ctx, int first, int linkType, const std::vector<qint16>& values);

// The switcher description to the router-control clients, answered from the
// state picture for every type (SendClientDescription).
void DispatchDescription(ServerContext& ctx);

// Relays a client's Tolvex frame to the switcher unchanged, only when the
// switcher is a Tolvex or Mereth switcher; returns whether it was sent.
// Every other type (Brenfo, Saldin, pass-through) gets nothing: their links
// do not speak these frames.
bool DispatchTolvexRelay(ServerContext& ctx, const QByteArray& message);
