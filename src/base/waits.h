#pragma once
// Timed waits on the context's clock, the comparison of dotted switcher
// version texts, and the context help of the main window.
#include <QString>
#include <QtGlobal>

struct ServerContext;

// True when more than ms milliseconds have passed since startMs (a value of
// ctx.clock->nowMs()). The clock is monotonic and 64-bit, so no wrap-around
// needs handling.
bool DelayElapsed(const ServerContext& ctx, qint64 startMs, qint64 ms);

// Returns when more than ms milliseconds have passed on ctx.clock.
// yieldLoop false: blocks the whole program (ctx.clock->sleepMs); no timer,
// socket or menu event runs meanwhile. yieldLoop true: turns the event loop
// (QCoreApplication::processEvents) on every pass, so any handler may run
// before this returns and the caller must expect its state to have changed.
void WaitMilliseconds(ServerContext& ctx, qint64 ms, bool yieldLoop);

// True when version is newer than threshold ("02.03.0001" against
// "02.02.9999"). A longer version text counts as newer; an empty text on
// either side gives false; otherwise the dotted decimal fields are compared
// from the left (at most three, then the rest of the texts as a whole). A
// text without a dot or a field above 32767 writes the error-log line
// "Error checking Switcher Version" ("Data Error") and gives false.
bool IsVersionNewer(ServerContext& ctx, const QString& version, const QString& threshold);

// The help file: Server.HLP in the program folder.
QString HelpFilePath(const ServerContext& ctx);

// The context number of the help's Contents topic.
inline constexpr int HelpContentsTopic = 10;

// Opens the help file with the desktop's handler for it when the program runs
// on a desktop platform; otherwise (no GUI application, or the offscreen or
// minimal platform), or when the file is missing or the desktop cannot open
// it, writes an error-log line instead. The desktop viewer knows no context
// numbers, so the file opens at its start. Never blocks and never fails the
// caller.
void OpenHelpTopic(ServerContext& ctx, int contextId);

// The desktop's viewer is a separate program that closes with its own window:
// there is nothing to close here. Kept so shutdown follows its documented
// order.
void CloseHelp(ServerContext& ctx);
