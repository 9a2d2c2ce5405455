#pragma once
// One server per program folder. A running server holds the lock of the
// file "cvn-server.lock" in its folder (an flock(2) lock, held as long as the
// process runs and gone with it, however it ends) and writes its process id
// in it. A second server, and cvn-server --set-password, find the lock held
// and name the process instead of working on the folder's files. A lock
// file left by a process that has ended holds nothing.
#include <QString>
#include <sys/types.h>

inline constexpr const char* kFolderLockFileName = "cvn-server.lock";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    enum class Outcome {
        Held,         // this process holds the folder now
        HeldByOther,  // another process does: holder() names it (0 when it could not be read)
        Failed,       // the lock file could not be made or locked: reason() says why
    };
    // Takes the lock of folder (its path, ending in '/'). create: make the
    // lock file when it is not there (a server); without it a folder with
    // no lock file counts as held by nobody, and nothing is made (Held).
    Outcome take(const QString& folder, bool create);

    pid_t holder() const { return holder_; }
    QString reason() const { return reason_; }

private:
    int fd_ = -1;
    pid_t holder_ = 0;
    QString reason_;
};

// "the running server, process 1234 (cvn-server.lock)", or without a known
// process id "a running server (cvn-server.lock)": who holds the folder of a
// lock that found it held.
QString FolderHolderText(const FolderLock& lock);
