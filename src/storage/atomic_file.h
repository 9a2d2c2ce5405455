#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go
// to a fresh file beside the target, are flushed to disk, and the fresh file
// is then renamed over the target in one step. Until the rename the old file
// is untouched; after it readers see the complete new file.
#include <QByteArray>
#include <QString>
#include <functional>

#include "base/runtime_error.h"

// A file replaced keeps its owner, group and mode whatever is asked here (as
// far as the writer may give it away: root always can); a symbolic link
// stays a link, the file it leads to being replaced. These say what a new
// file gets.
enum class FileAccess {
    // The usual permissions (0666 less the process umask).
    Default,
    // Readable and writable by the owner only (0600). For files that hold
    // passwords.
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
    explicit FileCallError(int systemError)
        : RuntimeError(FileErrorNumber(systemError), FileErrorDescription(systemError)), systemError_(systemError) {}
    int systemError() const { return systemError_; }

private:
    int systemError_;
};

// Writes data to path as described above. The fresh file is named after the
// target (the file a symbolic link leads to): "<target name>.tmp<process
// id>-<n>", in the target's folder. Raises
// FileCallError on failure (61 "Disk full", 70 "Permission denied", 76 "Path
// not found", 75 with the system's reason otherwise); the old file is then
// left as it was and no temporary file remains.
void WriteFileAtomically(const QString& path, const QByteArray& data, FileAccess access = FileAccess::Default);

// A process that ends between creating the fresh file and renaming it (a
// kill, a power cut) leaves the fresh file behind. Removes, in folder, the
// regular files named as WriteFileAtomically names its fresh files for a
// target name that isTarget accepts; nothing else. Files that cannot be
// removed stay. Returns how many were removed.
int RemoveAtomicWriteLeftovers(const QString& folder, const std::function<bool(const QString&)>& isTarget);
