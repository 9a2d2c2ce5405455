#pragma once
// Lines for an operator that nothing else would show, and what a window
// would show when nobody is at one.
//
// A condition the server rides out by itself (a switcher that cannot be
// reached, a settings value replaced at load) leaves one error-log line per
// episode; a headless server (ServerContext::headless) writes the same line
// on standard error, which a service manager keeps in its journal:
//   cvn-server: Connection Error: Switcher 10.0.0.5 port 3001 cannot be reached: Connection refused
// A message box of a headless server, which nobody reads, also leaves its
// error-log line: the box's title in the location column, its lines joined
// by spaces.
#include <QString>

struct ServerContext;

// The error-log line (location column, text); headless, also
// "cvn-server: <location>: <text>" on standard error.
void WriteNoticeLine(ServerContext& ctx, const QString& location, const QString& text);

// Called by whatever shows a box: headless, writes the box's error-log line.
// With a window it does nothing (the operator reads the box).
void NoteUnreadBox(ServerContext& ctx, const QString& text, const QString& title);
