/*
 * Maps show numbers to file names and back, and writes and reads one show message per file. Saving
 * and reading both build their path through ShowFileName, so its range check guards both. A
 * message is written as given; its framing and checksum are checked when it is read back.
 */
#include "storage/show_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "storage/atomic_file.h"

namespace {

constexpr uint8_t kShowControl = 0xD7;
// Command byte, two bytes, sub-type, console and show numbers, checksum, end byte.
constexpr qsizetype kShortestShowMessage = 10;

// One whole show-control frame: nothing a switcher would cut differently.
bool IsWholeShowMessage(const QByteArray& m) {
    // Must come first: front(), back() and the index of the checksum byte need a message that is
    // long enough.
    if (m.size() < kShortestShowMessage) return false;
    if (static_cast<uint8_t>(m.front()) != kShowControl || static_cast<uint8_t>(m.back()) != kEndOfMessage)
        return false;
    // Skips the first and last bytes, which have bit 7 set themselves; the checksum byte is
    // included.
    for (qsizetype i = 1; i + 1 < m.size(); ++i)
        if (IsHighBitSet(static_cast<uint8_t>(m[i]))) return false;
    return MessageChecksum(m, 2) == static_cast<uint8_t>(m[m.size() - 2]);
}

}  // namespace

QString ShowFileName(int showNumber) {
    if (showNumber < 0 || showNumber > kLastShowNumber) RaiseRuntimeError(kErrBadFileName);
    return QStringLiteral("Show%1.shw").arg(showNumber + 1, 3, 10, QLatin1Char('0'));
}

bool IsShowFileName(const QString& name) {
    static const QLatin1StringView kHead("Show"), kTail(".shw");
    if (!name.startsWith(kHead) || !name.endsWith(kTail)) return false;
    const QStringView digits = QStringView(name).mid(kHead.size(), name.size() - kHead.size() - kTail.size());
    if (digits.isEmpty() || digits.size() > 5) return false;
    bool ok = false;
    const int number = digits.toInt(&ok);
    // The range test keeps ShowFileName from raising. Rebuilding the name rejects other spellings
    // of a number: "Show0001.shw" parses as 1, but show 0 is "Show001.shw".
    return ok && number >= 1 && number <= kLastShowNumber + 1 && ShowFileName(number - 1) == name;
}

QString ShowFolder(const QString& appFolder) { return appFolder + QLatin1String(kShowFolderName); }

QString ShowFilePath(const QString& appFolder, int showNumber) {
    return ShowFolder(appFolder) + QLatin1Char('/') + ShowFileName(showNumber);
}

void SaveShowFile(const QString& appFolder, int showNumber, const QByteArray& message) {
    // Built before the folder is made, so a number out of range raises without creating anything.
    const QString path = ShowFilePath(appFolder, showNumber);
    if (!QDir().mkpath(ShowFolder(appFolder))) RaiseRuntimeError(kErrPathFileAccess);
    WriteFileAtomically(path, message);
}

bool ReadShowFile(const QString& appFolder, int showNumber, QByteArray& message) {
    const QString path = ShowFilePath(appFolder, showNumber);
    if (!QFileInfo::exists(path)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) RaiseRuntimeError(kErrPathFileAccess);
    QByteArray data = f.readAll();
    // readAll reports no failure itself, so a read cut short shows only in error().
    if (f.error() != QFileDevice::NoError) RaiseRuntimeError(kErrPathFileAccess);
    if (!IsWholeShowMessage(data)) RaiseRuntimeError(kErrTypeMismatch);
    // Assigned only after every check, so a raised error leaves the caller's message as it was.
    message = std::move(data);
    return true;
}
