#pragma once
// What the server core calls in the client protocol: the decoder of one
// client message and the greetings sent to a new connection.
#include "clients/client_login.h"   // SendClientTypeRequest, SendClientSwitcherType, SendClientNotice
#include "clients/client_reader.h"  // DecodeClientMessage
