#include "clients/client_stand_ins.h"

void SendClientDescription(Model&, Ports&) {}
