#pragma once
// The context help of the main window.
#include <QString>

struct ServerContext;

// The help file: Server.HLP in the program folder.
QString HelpFilePath(const ServerContext& ctx);

// The context number of the help's Contents topic.
inline constexpr int kHelpContentsTopic = 10;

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
