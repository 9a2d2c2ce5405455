/*
 * Empty bodies that let callers link and run without effect.
 */
#include "clients/client_stand_ins.h"

void DecodePanelButtonTemplates(Model&, Ports&, const QByteArray&, int) {}

void SendClientRelayOptoTally(Model&, Ports&, int, int) {}
