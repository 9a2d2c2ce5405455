#pragma once
// What the load of the settings file says of its lines (LoadedSettings in
// storage/settings.h): a value replaced or kept though the server cannot use
// it, a section, key or line the server does not use, a key given on more
// than one line (which line is used, which dropped), a value that holds a
// NUL. A text of the file is shown cut to a readable length with its control
// characters escaped; a line the server could not read as "key=value", and
// every value of a password, is named by its line number or key alone.
#include <QString>
#include <QStringList>

#include "storage/settings_entry.h"

class IniFile;

// The line on a value read that the server does not go on with as it was
// written, or that it keeps but cannot use; empty for a value taken as read
// (in any letter case, surrounding blanks aside).
QString ValueNote(const SettingsFileLayout::Entry& e, const QString& read, const Settings& s);
// The lines on what the file holds that the server does not know or will
// not keep, in file order.
QStringList FileLineNotes(const IniFile& ini, const SettingsFileLayout& layout);
// The lines on values of the server that hold a NUL, by line number and
// key.
QStringList NulValueNotes(const IniFile& ini, const SettingsFileLayout& layout);
