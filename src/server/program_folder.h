#pragma once
// The program folder: found by the name the command line gives, as the
// system gives it, and held by the running server for as long as it runs.
//
// A name is bytes: one that is not UTF-8 (a folder named in Latin-1 on an
// older system) cannot be a Qt file name, which is UTF-8 text. Such a folder
// is reached through a descriptor held open on it, and its files are named
// /proc/self/fd/<n>/<file> in the server's lines; the first line says which
// folder that is, its name shown with the bytes that are not UTF-8 as \xNN.
//
// The server holds the folder's lock (platform/folder_lock.h) from its start
// and keeps holding it while it runs: every second it looks at the lock file
// at the folder's name, and when that is no longer the one it holds (the
// lock file removed, the folder removed and made again) or it held none
// (the folder read-only at the start), it takes the lock again; a second
// server that took the folder meanwhile is named. Each change of what holds
// the folder is one line on standard error.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/folder_lock.h"

class QIODevice;

// The --app-folder argument among the program's arguments, as the system
// gave it (the last one given; "--app-folder DIR" or "--app-folder=DIR");
// null when there is none.
QByteArray ProgramFolderArgument(int argc, char* argv[]);

class ProgramFolder {
public:
    // name: the folder's name as the system gives it; null: the folder of
    // the executable.
    explicit ProgramFolder(const QByteArray& name);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // Why the folder cannot be used, as a line says it ("program folder
    // /srv/cvn/ cannot be reached: Permission denied", "program folder
    // /srv/cvm/ does not exist"); empty when it can.
    const QString& failure() const { return failure_; }
    // The folder as the server names its files: absolute, ending in '/'.
    const QString& path() const { return path_; }
    // The folder as lines name it: path(), or for a name that is not UTF-8
    // the name shown and what stands for it ("/srv/caf\xE9/ (named
    // /proc/self/fd/3/ in these lines: its name is not UTF-8)").
    QString described() const;
    // The folder's name as lines show it (the bytes that are not UTF-8 as
    // \xNN), ending in '/'.
    const QString& shown() const { return shown_; }
    bool namedAsItIs() const { return descriptor_ < 0; }

    // For a folder reached through its descriptor: when the name leads to
    // another folder now (removed and made again), the descriptor is moved
    // to it, so that path() follows the name as for any other folder.
    void follow();

private:
    QByteArray name_;  // absolute, as the system gives it
    QString path_;
    QString shown_;
    QString failure_;
    int descriptor_ = -1;
};

// Who took the program folder's lock, for the words of its line.
enum class FolderLockTaker {
    StartingServer,
    RunningServer,    // looking at its hold again (HeldProgramFolder)
    PasswordCommand,  // cvn-server --set-password, before it asks for the password
};

// What taking (or keeping) the program folder's lock found, as the line
// that says it; empty when there is nothing to say (held, the lock file
// naming this process). The one place the server and the password command
// say it. folder: the folder as lines show it; lockFolder: as its lock file
// is named (both ending in '/'). The lines:
//   program folder /srv/cvn/ is held by the running server, process 1234 (cvn-server.lock): one server per
//   program folder: nothing changed
//   cannot lock /srv/cvn/cvn-server.lock: Read-only file system: a second server on this folder would not be
//   refused
//   cannot write this server's process id into /srv/cvn/cvn-server.lock: Permission denied: the folder is held
//   all the same
// and for the password command, after "KVT Password not set: ":
//   /srv/cvn/ is held by the running server, process 1234 (cvn-server.lock): stop the server first: nothing
//   changed
//   cannot tell whether a server runs on /srv/cvn/ (cvn-server.lock: Permission denied): nothing changed
QString FolderLockLine(const FolderLock& lock, FolderLock::Outcome outcome, FolderLockTaker taker,
                       const QString& folder, const QString& lockFolder);

// The running server's hold on its program folder.
class HeldProgramFolder : public QObject {
    Q_OBJECT
public:
    // out: where the lines go (read at every line); null: standard error.
    HeldProgramFolder(ProgramFolder& folder, QIODevice* const& out, QObject* parent = nullptr);

    // Takes the folder at the start, and keeps it from then on (every
    // second). Returns false, after its line, when another process holds
    // it: the server must not start. A lock that cannot be taken at all (a
    // read-only folder without a lock file), or that cannot name this
    // server, is one line, and the server starts.
    bool take();

    // How often the hold is looked at.
    static constexpr int kLookMs = 1000;

private:
    void keep();
    // Says what holds the folder now, when it is not what was said last.
    void tell(FolderLock::Outcome outcome, bool atStart);

    ProgramFolder& folder_;
    QIODevice* const& out_;
    FolderLock lock_;
    QTimer timer_;
    QString told_;  // what the last line said holds the folder (a key)
};
