#pragma once
// Client-protocol services that the switcher side reaches and that are not
// built yet. Each is declared with the signature its sender will have and
// does the least its callers rely on.
#include <QByteArray>

struct Model;
struct Ports;

// The switcher description (0xE4), built from the frame inventory, to every
// router-control client (type 120) while the link is up, marking
// DescriptionSent and clearing request code 5 in each; answered from the
// state picture for every switcher type. Not built yet: nothing is sent and
// every client's request bit (code 5) stays set, so the description is still
// owed when the sender exists.
void SendClientDescription(Model& model, Ports& io);
