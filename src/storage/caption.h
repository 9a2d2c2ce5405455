#pragma once
// The main window's caption, built from the settings.
#include <QString>

struct ServerContext;

// Sets the window caption for switcher type code switcherType from the
// settings (through ctx.view when there is a window).
void LabelMainWindow(ServerContext& ctx, int switcherType);
