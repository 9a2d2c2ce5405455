#pragma once
// What the console port dialog (frmConsoleSetup, ui/console_setup_dialog.h)
// loads, checks, stores and applies, without its widgets: the enable flags
// and port numbers of the QLT command port, the Logitek port and the CVN
// console port (stored only: no socket is ever opened on it).
#include <QString>
#include <QtGlobal>
#include <array>

struct ServerContext;
struct Settings;

// The dialog's rows.
enum ConsoleSetupRow : int { kQltConsoleRow = 0, kLogitekConsoleRow = 1, kCvnConsoleRow = 2 };
inline constexpr int kConsoleSetupRows = 3;

// What the dialog holds: its own copy of the three enable flags and the
// text of each port box.
struct ConsoleSetupForm {
    std::array<bool, kConsoleSetupRows> enabled{};
    std::array<QString, kConsoleSetupRows> ports;
};

// The form as the dialog loads it: the settings' flags and ports in decimal.
ConsoleSetupForm LoadConsoleSetupForm(const Settings& settings);

// Whether a port box keeps a typed character: the digits and backspace.
bool KeepsConsolePortKey(int characterCode);

// The value of a port box: the number its text starts with (after blanks),
// rounded to a whole number (halves to even); 0 when it starts with none.
qint64 ConsolePortBoxValue(const QString& text);

// The help texts: the form's, and each row's (shown while the mouse moves
// over the row's label, check box or port box).
QString ConsoleSetupHelpText();
QString ConsolePortHelpText(int row);

// Ok: stores the form's flags at once; then checks each enabled row's port
// (1 to 65535, else that row's "Port Error" box and the dialog stays open),
// asks before a changed QLT port drops the QLT connections (Cancel keeps the
// dialog open and the ports as they were), stores the ports (0 for a
// disabled row) and opens or closes the QLT and Logitek listeners by their
// flags. The Logitek listener keeps the port it was opened on (a changed
// Logitek port counts from the next start; a listener that never had a port
// stays closed). Returns true when the dialog is to close.
bool SaveConsoleSetup(ServerContext& ctx, const ConsoleSetupForm& form);

// Drops every QLT connection ("Client Disconnected - Port Change") and
// listens again on QLTPort (not at all while it is not a port number).
void RestartQLTListener(ServerContext& ctx);
