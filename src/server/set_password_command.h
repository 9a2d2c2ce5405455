#pragma once
// cvn-server --set-password NAME: sets a password of the settings file
// without the window, for a server that runs as a service. NAME chooses the
// setting (storage/settings_passwords.h: SecretSettingNamed): KVT (router-control
// clients), Panel (soft panels) or Profile (the multi-panel profile name).
//
// The password is read from standard input (platform/secret_input.h), never
// from the command line, which every user of the machine can read: typed at
// a terminal it is not shown and is asked twice; from a pipe or a file the
// first line is taken (UTF-16 there is refused as such). An empty password
// turns the password off (the profile name reads as "QRZStartup" then). A
// password no client can send is refused with its reason
// (storage/settings_passwords.h: SecretRefusal). The settings file is written as the
// password dialog writes it (read, then written whole; a new file readable
// by its owner only; a file other users could read loses their access), and
// only while no server or other password command holds the program folder
// (platform/folder_lock.h): a running server would go on admitting the old
// password, a second command would write the file over this one's. The
// command holds the folder from before it asks for the password until the
// file is written.
//
// Lines on standard error say what was done or why nothing was (a file that
// cannot be read or written: the path that failed and the system's reason;
// a value of the file holding a NUL: its line, which the save writes as
// the text before the NUL); none of them holds the password.
#include <QString>

struct ServerContext;

// Runs the command on ctx's program folder; the exit status of the program:
// 0 when the file was written, 1 when not.
int RunSetPasswordCommand(ServerContext& ctx, const QString& name);
