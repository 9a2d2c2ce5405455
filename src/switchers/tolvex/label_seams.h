#pragma once
// Services of neighbouring modules that the alpha-table, inhibit-map, links,
// button-data and salvo-event decoders call, and LabelOutlets, the one door
// through which those decoders reach them.
//
// Show_Connect (switcher link) and SaveInhibitMapFiles (soft-panel files)
// come from their own modules. The console and panel services declared below
// belong to modules that are not part of this server yet: label_seams.cpp
// holds stand-ins that do the least a caller relies on.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "server/switcher_link.h"         // Show_Connect
#include "storage/soft_panel_files.h"  // SaveInhibitMapFiles
#include "switchers/tolvex/decoder_skeleton.h"

struct ServerContext;

// ---- Console ports ----------------------------------------------------------------

// Tells QLT connections that input (tableType 10) or output (20) names
// changed: a bell character and "IAC" or "OAC".
void SendQLTAlphaChangeNotice(ServerContext& ctx, int tableType);

// ---- Client protocol ------------------------------------------------------------------

// Panel button templates (a whole 0xFD frame of sub-type 82); client is the
// slot it came from, 0x3FFF when it comes from the switcher side.
void DecodePanelButtonTemplates(ServerContext& ctx, const QByteArray& message, int client);
// PanelAlphaBroadcast := True: the next client alpha-table send also reaches
// every panel client.
void SetPanelAlphaBroadcast(ServerContext& ctx);

// ---- State picture ----------------------------------------------------------------------

// LocalFrame: the index in FrameTable of the frame the server is attached to.
int LocalFrame(const ServerContext& ctx);

// ---- The door -------------------------------------------------------------------------------

// Everything these decoders do beyond the state picture, the request words
// and the error log goes through one of these calls. The base class calls
// the services themselves (the skeleton's pass-on, the switcher event line,
// DispatchInfoRequest and the services above); a test derives from it to see
// what a decoder sent and to whom. Stateless: the decoders' plain entry
// points use a fresh one per call.
class LabelOutlets {
public:
    virtual ~LabelOutlets() = default;

    // The raw message to the clients the rule selects (PassOn).
    virtual ForwardResult passOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule,
                                 bool endsTable);
    // Switcher event line (LogSerialMessage with the SerialPortNumber setting).
    virtual void eventLine(ServerContext& ctx, const QString& text);
    // Information request through the dispatcher of the switcher family.
    virtual void dispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3,
                                     int parameter1, int parameter2);

    virtual void showConnect(ServerContext& ctx, bool connect);
    virtual void qltAlphaChangeNotice(ServerContext& ctx, int tableType);
    virtual void saveInhibitMapFiles(ServerContext& ctx, int firstOutput, int count);
    virtual void panelButtonTemplates(ServerContext& ctx, const QByteArray& message, int client);
    virtual void panelAlphaBroadcast(ServerContext& ctx);
};
