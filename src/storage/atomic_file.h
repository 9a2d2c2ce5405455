#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go
// to a fresh file beside the target, are flushed to disk, and the fresh file
// is then renamed over the target in one step. Until the rename the old file
// is untouched; after it readers see the complete new file.
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

#include <utility>

#include "base/runtime_error.h"

// A file replaced keeps its owner (as far as the writer may give it away:
// root always can, others only their own files), group and mode, but for
// what OwnerOnly withdraws; a symbolic link stays a link, the file it leads
// to being replaced.
enum class FileAccess {
    // A new file gets the usual permissions (0666 less the process umask).
    Default,
    // For files that hold passwords: a new file is readable and writable by
    // its owner only (0600); a file replaced keeps the access of its owner
    // and group, never that of other users.
    OwnerOnly,
};

// The runtime-error number of a failed file call's errno: 61 for a full disk
// or quota, 70 for a refused access, 76 for a missing path, 75 otherwise.
int FileErrorNumber(int err);
// The description that goes with it: the documented one of 61, 70 and 76;
// for 75, in place of the general "Path/File access error", the system's
// own words ("File too large", "Is a directory"), which say what went wrong.
QString FileErrorDescription(int err);

// A failed file call, a read or a write: its runtime error, and the
// system's error (errno) it came from, for a reason in the system's words.
class FileCallError : public RuntimeError {
public:
    // step: what failed, when it is not the file itself ("no new file can be
    // made in /etc/cvn": the folder a symbolic link leads to).
    explicit FileCallError(int systemError, QString step = QString())
        : RuntimeError(FileErrorNumber(systemError), FileErrorDescription(systemError)),
          systemError_(systemError),
          step_(std::move(step)) {}
    int systemError() const { return systemError_; }
    const QString& step() const { return step_; }
    // The system's own reason, after the step when there is one: "Read-only
    // file system", "no new file can be made in /etc/cvn: Permission denied".
    QString reason() const;

private:
    int systemError_;
    QString step_;
};

// Writes data to path as described above. The fresh file is named after the
// target (the file a symbolic link leads to): "<target name>.tmp<process
// id>-<n>", in the target's folder. Raises
// FileCallError on failure (61 "Disk full", 70 "Permission denied", 76 "Path
// not found", 75 with the system's reason otherwise; its step names the
// folder that refuses the fresh file, or the target that cannot be
// replaced); the old file is then left as it was and no temporary file
// remains. Returns the mode of a replaced file whose access for other users
// OwnerOnly withdrew (the new mode is that one without those bits), 0 when
// none was withdrawn.
mode_t WriteFileAtomically(const QString& path, const QByteArray& data, FileAccess access = FileAccess::Default);

// A process that ends between creating the fresh file and renaming it (a
// kill, a power cut) leaves the fresh file behind. Removes, in folder, the
// regular files named as WriteFileAtomically names its fresh files for a
// target name that isTarget accepts; nothing else. Files that cannot be
// removed stay. Returns how many were removed.
int RemoveAtomicWriteLeftovers(const QString& folder, const std::function<bool(const QString&)>& isTarget);
