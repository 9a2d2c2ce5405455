#pragma once
// The main window's caption: the switcher family, demonstration or emergency
// (QBoot) mode and, for some captions, the configured title.
#include <QString>

struct ServerContext;
struct Settings;

// The caption for switcher type code switcherType with the QBootMode,
// DemoMode and WindowTitle settings. Emergency mode is tested before
// demonstration mode; the title (" - " and WindowTitle, when not empty)
// follows only the plain captions of the Saldin, Brenfo, Tolvex and Mereth
// families and the QBoot captions of Tolvex and Mereth. An unknown code gives
// the plain Brenfo caption without the title.
QString BuildCaption(const Settings& settings, int switcherType);

// Sets the caption built for switcherType through ctx.view (nothing is shown
// without a window). The code is passed explicitly so that a setting read as
// an unsupported family is named before it is replaced. Returns false after a
// failure, which leaves the previous caption.
bool LabelMainWindow(ServerContext& ctx, int switcherType);
