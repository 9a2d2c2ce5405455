#pragma once
// Client-protocol services that the switcher side reaches and that are not
// built yet. Each is declared with the signature its sender will have and
// does the least its callers rely on; the server reaches them through the
// ports (ClientOut::PanelButtonTemplates, the relay/opto state event).
#include <QByteArray>

struct Model;
struct Ports;

// Panel button templates (a whole 0xFD frame of sub-type 82); client is the
// slot it came from, 0x3FFF when it comes from the switcher side. Not built
// yet: nothing is stored or sent.
void DecodePanelButtonTemplates(Model& model, Ports& io, const QByteArray& message, int client);

// One-entry relay/opto state message (kind 30 opto, 40 relay; number 0-based)
// to the router-control, automation and multi-panel clients while the
// switcher link is up. Not built yet: nothing is sent.
void SendClientRelayOptoTally(Model& model, Ports& io, int kind, int number);
