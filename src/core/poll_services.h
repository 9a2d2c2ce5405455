#pragma once
// Services of the client protocol that the poll cycle calls and that the
// client module does not provide yet. Each is a stand-in that does nothing;
// the client module's real service replaces it.
#include <QByteArray>
#include <QtGlobal>

struct ServerContext;

// The client information-request engine. With a message it reads a client's
// request out of it; with an empty message it serves the request bits set in
// word1..word5 for the client of slot from the state picture, clears each bit
// it answers and leaves set those it cannot answer yet. The real engine turns
// the event loop between the kinds of answer it sends: callers must expect
// any handler (socket events, other timers, menus) to have run when it
// returns, the slot to have been released or reused, and must not pass
// references into the client table (the table may grow meanwhile).
// Logs its own failures.
void ProcessClientInfoRequest(ServerContext& ctx, const QByteArray& message, int slot, quint32& word1,
                              quint32& word2, quint32& word3, quint32& word4, quint32& word5);
