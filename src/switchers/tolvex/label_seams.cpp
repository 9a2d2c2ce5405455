#include "switchers/tolvex/label_seams.h"

#include "server/dispatch.h"
#include "server/server_context.h"

// ---- Stand-ins until their owning modules provide them. ------------------------

void SendQLTAlphaChangeNotice(ServerContext&, int) {}
void DecodePanelButtonTemplates(ServerContext&, const QByteArray&, int) {}
// The next alpha-table send goes to every admitted panel as well.
void SetPanelAlphaBroadcast(ServerContext& ctx) { ctx.PanelAlphaBroadcast = true; }

// The server is attached to frame 0 until the version message says otherwise.
int LocalFrame(const ServerContext&) { return 0; }

// ---- The door: the services themselves. --------------------------------------------

ForwardResult LabelOutlets::passOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule,
                                   bool endsTable) {
    return PassOn(ctx, message, rule, endsTable);
}

void LabelOutlets::eventLine(ServerContext& ctx, const QString& text) { LogSwitcherEvent(ctx, text); }

void LabelOutlets::dispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3,
                                       int parameter1, int parameter2) {
    DispatchInfoRequest(ctx, word1, word2, word3, parameter1, parameter2);
}

void LabelOutlets::showConnect(ServerContext& ctx, bool connect) { Show_Connect(ctx, connect); }

void LabelOutlets::qltAlphaChangeNotice(ServerContext& ctx, int tableType) {
    SendQLTAlphaChangeNotice(ctx, tableType);
}

void LabelOutlets::saveInhibitMapFiles(ServerContext& ctx, int firstOutput, int count) {
    SaveInhibitMapFiles(ctx, firstOutput, count);
}

void LabelOutlets::panelButtonTemplates(ServerContext& ctx, const QByteArray& message, int client) {
    DecodePanelButtonTemplates(ctx, message, client);
}

void LabelOutlets::panelAlphaBroadcast(ServerContext& ctx) { SetPanelAlphaBroadcast(ctx); }
