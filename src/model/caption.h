#pragma once
// The main window's caption: the switcher family, demonstration or emergency
// (QBoot) mode and, for some captions, the configured title.
#include <QString>

struct Settings;
class SwitcherTypeTable;

// The caption for switcher type code switcherType with the QBootMode,
// DemoMode and WindowTitle settings, from the type's row (model/switcher_types.h).
// Emergency mode is tested before demonstration mode; the title (" - " and
// WindowTitle, when not empty) follows only the plain captions and the short
// emergency captions of the rows that ask for it. A code without a row gives
// the plain caption of the table's fallback type without the title.
QString BuildCaption(const Settings& settings, const SwitcherTypeTable& types, int switcherType);
