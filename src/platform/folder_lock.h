#pragma once
// One server per program folder, and no password command beside it or
// another one. A running server, and cvn-server --set-password from before
// it reads the settings file until it has written them, hold the lock of the
// file "cvn-server.lock" in the folder (an flock(2) lock, held as long as
// the process runs and gone with it, however it ends) and write in it their
// process id and what they are ("1234 server"). Whoever finds the lock held
// names that process instead of working on the folder's files. A lock file
// left by a process that has ended holds nothing.
//
// The process named is always the one that holds the lock: a holder that
// may not write the file it found (another user's, left by a root run)
// replaces it with its own, still holding the one it replaced; where it can
// do neither, the system's table of locks (/proc/locks) names the holder,
// and a process id in the file that is not the holder's is not named. A
// holder between its lock and its record (the file still names the process
// before it) is waited for, so that it is named as what it is.
//
// A lock is the file's, not the name's: a lock file removed, or the folder
// removed and made again, leaves the holder holding a file nobody finds.
// keep() (the running server calls it every second) takes the lock of the
// file at the name again when it is no longer the one held, and writes the
// record into a lock file that could not hold it before (a file system
// made writable again).
#include <QString>
#include <sys/types.h>

inline constexpr const char* kFolderLockFileName = "cvn-server.lock";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // What holds a folder.
    enum class Holder {
        Server,
        PasswordCommand,  // cvn-server --set-password
        Unknown,          // a process the lock file does not describe
    };
    enum class Outcome {
        Held,         // this process holds the folder now
        HeldByOther,  // another process does: holder() and holderKind() name it
        Failed,       // the lock file could not be made or locked: reason() says why
    };
    // Takes the lock of folder (its path, ending in '/') for this process,
    // which is `as`; the lock file is made when it is not there.
    Outcome take(const QString& folder, Holder as);

    // Keeps holding folder after take(): when the lock file at the name is
    // no longer the one this process holds (removed, the folder made
    // anew), or the folder was not held, the lock is taken again (take());
    // a lock file that does not name this process yet is written again.
    // Returns what take() would.
    Outcome keep(const QString& folder, Holder as);
    // Whether the last keep() took the lock anew (the file at the name was
    // not the one held).
    bool takenAgain() const { return takenAgain_; }

    // The process that holds the folder (HeldByOther); 0 when not known.
    pid_t holder() const { return holder_; }
    Holder holderKind() const { return holderKind_; }
    QString reason() const { return reason_; }
    // Held, but the lock file could not be made to name this process (a
    // file of another user in a folder this user may not change, a
    // read-only file system): why; empty when it names it.
    QString unnamedReason() const { return unnamed_; }

private:
    // Writes this process into the lock file it holds at path, through
    // writable (a descriptor of that file open for writing), or, with -1,
    // replaces the file with one that names it.
    void name(const QByteArray& path, int writable, Holder as);
    // The held file that bears the name (the replacement, if any); -1: none.
    int heldAtName() const { return replacement_ >= 0 ? replacement_ : fd_; }
    // Lets the held files go.
    void release();
    // Learns who holds the lock of the file at path.
    void findHolder(const QByteArray& path);

    int fd_ = -1;
    int replacement_ = -1;  // the lock file this process put in place of the one it found
    pid_t holder_ = 0;
    Holder holderKind_ = Holder::Unknown;
    QString reason_;
    QString unnamed_;
    bool takenAgain_ = false;
};

// Who holds the folder of a lock that found it held: "the running server,
// process 1234 (cvn-server.lock)", "a password command (--set-password),
// process 1234 (cvn-server.lock)", "process 1234 (cvn-server.lock)"; without
// a known process id "a running server (cvn-server.lock)" and the like.
QString FolderHolderText(const FolderLock& lock);
