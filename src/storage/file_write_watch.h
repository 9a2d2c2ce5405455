#pragma once
// Files the server writes whose writes fail: the logs and the settings file.
// Nothing else would tell: a log that cannot be written cannot report itself,
// and the settings are written back at shutdown, when nobody looks. So the
// first failed write of a file writes one line on standard error (which a
// service manager keeps in its journal), naming the file and the reason:
//   cvn-server: cannot write /srv/cvn/Errorlog.txt: Permission denied
// and nothing more while its writes keep failing for that reason; a write
// that fails for another reason within the episode (the folder removed,
// then made again where the server may not write) is one line more, with
// the new reason; the first write that then succeeds writes one line more:
//   cvn-server: /srv/cvn/Errorlog.txt written again
// Writes that succeed while nothing failed cost a look-up in a set that is
// empty.
//
// Running out of descriptors (a connection refused, a log that had to take
// a reserved descriptor) is told the same way, once per episode:
//   cvn-server: no file descriptor left (open file limit 1024)
// and the episode ends, with one line more, when a descriptor could be had
// again:
//   cvn-server: file descriptors available again
// Everything runs on the event-loop thread.
#include <QHash>
#include <QString>

#include "platform/standard_error.h"

class QIODevice;

class FileWriteWatch {
public:
    // out: where the lines go (read at every line, so that its owner may
    // point it elsewhere later); null: standard error.
    explicit FileWriteWatch(QIODevice* const& out) : out_(out) {}
    FileWriteWatch(const FileWriteWatch&) = delete;
    FileWriteWatch& operator=(const FileWriteWatch&) = delete;

    // A write to path failed, for reason ("Permission denied").
    void Failed(const QString& path, const QString& reason);
    // The same with the system's error number (errno).
    void FailedWithError(const QString& path, int systemError);
    // A write to path succeeded.
    void Written(const QString& path) {
        if (!failing_.isEmpty()) writtenAgain(path);
    }
    bool IsFailing(const QString& path) const { return failing_.contains(path); }

    // The process has no descriptor left (EMFILE, ENFILE).
    void DescriptorsExhausted();
    // A descriptor could be had again.
    void DescriptorsAvailable() {
        if (noDescriptors_) descriptorsBack();
    }
    bool DescriptorsExhaustedNow() const { return noDescriptors_; }

private:
    void writtenAgain(const QString& path);
    void descriptorsBack();

    QIODevice* const& out_;
    QHash<QString, QString> failing_;  // path: the reason last told
    bool noDescriptors_ = false;
};
