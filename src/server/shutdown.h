#pragma once
// Taking the server out of service and back (Enable), and the orderly
// shutdown when the program ends (ShutdownServer).
//
// The exit confirmation (" Confirm Exit", ConfirmExitText in
// server/main_window_logic.h) is the main window's; it calls the shutdown
// through MainWindowActions::shutdown once the close is confirmed. The
// termination signals (SIGTERM, SIGINT) call Form_Unload directly, without a
// confirmation.
#include <QString>

struct ServerContext;

// The caption of a disabled server.
inline const QString kDisabledCaption = QStringLiteral("CVN Server Module - Disabled");

// Toggles ServerEnabled.
// Disabling: the poll timer stops; every client, QLT and Logitek connection
// is closed; outside demonstration mode the state counts as incomplete and
// SwitcherReconnected is set; menus "&Enable", caption "CVN Server Module -
// Disabled"; the serial port and the switcher socket are closed; the client
// and QLT listeners close (the Logitek listener stays); SwitcherRxBuffer is
// emptied and ModuleUpgradeActive cleared; Show_Connect(False); the
// soft-panel data files are deleted. (QLT is the console port that follows
// the server: ConsolePortInfo::listensWithServer.)
// Enabling: the poll timer starts; menus "&Disable"; outside demonstration
// mode a TCP link is reconnected, a closed serial port reopened (both with
// AwaitingSwitcherData set); the client listener listens again, the QLT
// listener when QLTPortEnabled; the caption is built from the settings.
// Failure: "Error Changing Enable Status" / "System Error"; the steps after
// the failing one do not run.
void Enable(ServerContext& ctx);

// The orderly shutdown, run once (a second call does nothing): closes the
// serial port and the switcher socket ("Switcher Disconnect" when the link
// counted as up), stops the client listener, closes every connected client
// socket with the event line "Client Disconnect" (records left as they
// are), resets Status.ndf with soft-panel support, deletes the soft-panel
// data files, writes the settings back to tcpserve.ini, writes the counts of
// error-log repeats still held back and the switcher event line "Server
// Module Exit". QLT and Logitek connections end
// with the process.
// Failure: "Error Exiting" / "File Error"; the remaining steps (saving the
// settings among them) are skipped.
void ShutdownServer(ServerContext& ctx);

// The main window closes for good: closes the help, then ShutdownServer.
// The one entry point for the Exit menus (after their confirmation) and for
// the termination signals; the caller then ends the program with status 0.
// Runs the shutdown once however often it is called.
void Form_Unload(ServerContext& ctx);
