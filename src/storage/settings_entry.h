#pragma once
// One entry of the settings file, as the settings code of storage reads,
// writes and tells it (storage/settings.cpp, settings_line_notes.cpp,
// settings_passwords.cpp): storage's own.
#include <QString>
#include <QStringList>
#include <functional>

#include "model/settings.h"
#include "storage/settings.h"

// One entry of the settings file. read turns the stored text into the
// setting and may raise RuntimeError for a value the setting cannot hold;
// fallback gives the value of a missing file (or of a value that could not
// be read); without one the setting keeps the value it had.
struct SettingsFileLayout::Entry {
    QString key;
    std::function<void(Settings&, const QString&)> read;
    std::function<void(Settings&)> fallback;
    std::function<QString(const Settings&)> write;
    // Whether the setting can be written; null: whether the file can hold
    // the written text.
    std::function<bool(const Settings&)> storable;
    // Run once the whole file is read (or found missing), in entry order.
    std::function<void(Settings&)> settle;
    // What the load tells of the value read (ValueNote): the text of the
    // value the server goes on with (null: write), and whether a value kept
    // as read is one the server can use (null: any is).
    std::function<QString(const Settings&)> used = nullptr;
    std::function<bool(const Settings&)> usable = nullptr;
    // Never named in a line: passwords and names that act as passwords.
    bool quiet = false;
    // Lines of its own on a value taken as read (null: none): what the
    // server makes of a value in a way the file does not show.
    std::function<QStringList(const QString& read, const Settings&)> notes = nullptr;
    // The line on the key missing from a file that is there (null: none):
    // what the server goes on with where that is not what a missing file
    // gives, and why; empty: nothing to tell.
    std::function<QString(const Settings&)> absent = nullptr;
};
