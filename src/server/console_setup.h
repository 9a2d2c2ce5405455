#pragma once
// What the console port dialog (frmConsoleSetup, ui/console_setup_dialog.h)
// loads, checks, stores and applies, without its widgets: the enable flags
// and port numbers of each console port of the console registry (in its
// order; each port gives its row's texts and what a changed number does,
// ConsolePortInfo), then of the CVN console port (stored only: no socket is
// ever opened on it).
#include <QString>
#include <QtGlobal>
#include <vector>

class ConsoleRegistry;
struct ServerContext;
struct Settings;

// One row of the dialog: what it shows, and the operator's entries.
struct ConsoleSetupRow {
    QString caption;  // the row's label
    QString help;     // shown while the mouse is over the row
    bool enabled = false;
    QString port;  // the port box's text
};

// What the dialog holds: one row per console port of the registry, in its
// order, then the CVN console port's row.
struct ConsoleSetupForm {
    std::vector<ConsoleSetupRow> rows;
};

// The CVN console port's row: after the registry's ports.
int CvnConsoleRow(const ConsoleRegistry& registry);

// The form as the dialog loads it: the settings' flags and ports in decimal.
ConsoleSetupForm LoadConsoleSetupForm(const ConsoleRegistry& registry, const Settings& settings);

// Whether a port box keeps a typed character: the digits and backspace.
bool KeepsConsolePortKey(int characterCode);

// The value of a port box: the number its text starts with (after blanks),
// rounded to a whole number (halves to even); 0 when it starts with none.
qint64 ConsolePortBoxValue(const QString& text);

// The form's help text (shown until the mouse moves over a row).
QString ConsoleSetupHelpText();

// Ok, for a form loaded from ctx's registry: stores the form's flags at
// once; then, row by row, checks each enabled row's port (1 to 65535, else
// that row's "Port Error" box and the dialog stays open) and stores it (0
// for a disabled row). A port that restarts its listener on a change
// (ConsolePortChange::RestartsListener, the QLT port) asks first (Cancel
// keeps the dialog open and the rest as it was) and drops its connections
// to listen on the new number; the others keep the port their listener was
// opened on (a changed number counts from the next start; a listener that
// never had a port stays closed). Last, opens or closes each port's
// listener by its flag. Returns true when the dialog is to close.
bool SaveConsoleSetup(ServerContext& ctx, const ConsoleSetupForm& form);

// Drops every connection of the registry's row ("Client Disconnected - Port
// Change") and listens again on the port's number (not at all while it is
// not a port number).
void RestartConsoleListener(ServerContext& ctx, int row);
