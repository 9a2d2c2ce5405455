#pragma once
// The main window's caption: the switcher family, demonstration or emergency
// (QBoot) mode and, for some captions, the configured title.
#include <QString>

struct Settings;

// The caption for switcher type code switcherType with the QBootMode,
// DemoMode and WindowTitle settings. Emergency mode is tested before
// demonstration mode; the title (" - " and WindowTitle, when not empty)
// follows only the plain captions of the Saldin, Brenfo, Tolvex and Mereth
// families and the QBoot captions of Tolvex and Mereth. An unknown code gives
// the plain Brenfo caption without the title.
QString BuildCaption(const Settings& settings, int switcherType);
