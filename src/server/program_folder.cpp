/*
 * Resolves which folder the server works in, checks that it can be used, and keeps a lock on it
 * while the server runs. The command-line name goes as raw bytes to a ProgramFolder, which makes
 * it absolute, probes it and settles two texts: a path to open files by and a name to print.
 * HeldProgramFolder then takes the lock through that path once and looks at it again on a timer,
 * following the name first. Each outcome is reduced to a key, and a line goes out only when the
 * key changes or the lock had to be taken anew. The wording is shared with the password command.
 */
#include "server/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/standard_error.h"

namespace {

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The length of the UTF-8 sequence at the start of bytes (1 to 4); 0 when
// it does not start one.
int Utf8SequenceAt(QByteArrayView bytes) {
    // The cast to unsigned keeps bytes from 0x80 up from turning negative in the comparisons
    // below. The first byte is read before the size is checked, so bytes must not be empty;
    // ShownName's loop condition sees to that.
    const auto byte = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    const int length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
    // A sequence cut off by the end of the name counts as none: in "caf\xE9" the last byte 0xE9
    // announces three bytes but only one is left, so the result is 0.
    if (length == 0 || length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

// A name as lines show it: its UTF-8 text, each byte outside it as \xNN.
QString ShownName(const QByteArray& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString shown;
    for (qsizetype at = 0; at < name.size();) {
        const int length = Utf8SequenceAt(QByteArrayView(name).sliced(at));
        // Only this one byte is escaped and the scan resumes at the next, so text after a stray
        // byte is still read normally. For 0xE9 the two halves index 'E' and '9', giving \xE9.
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[at++]);
            shown += QLatin1StringView("\\x");
            shown += QLatin1Char(kHex[byte >> 4]);
            shown += QLatin1Char(kHex[byte & 0xF]);
            continue;
        }
        shown += QString::fromUtf8(name.constData() + at, length);
        at += length;
    }
    return shown;
}

// The folder of the running executable, as the system names it.
QByteArray ExecutableFolder() {
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
    // readlink adds no terminating zero and cuts a long target silently, so a result that fills
    // the buffer may be incomplete. Such a result, like a failure, falls back to Qt's idea of the
    // folder.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return QFile::encodeName(QCoreApplication::applicationDirPath());
    const QByteArray exe(target, static_cast<qsizetype>(n));
    const qsizetype slash = exe.lastIndexOf('/');
    // An executable directly under the root has its only slash at 0, where cutting would leave an
    // empty name; the root itself is returned instead.
    return slash > 0 ? exe.first(slash) : QByteArray("/");
}

// name made absolute against the working folder, as the system gives both.
QByteArray Absolute(const QByteArray& name) {
    if (name.startsWith('/')) return name;
    char here[PATH_MAX];
    // Without a working folder the name stays relative, and the system calls in ProgramFolder
    // resolve it themselves.
    if (!::getcwd(here, sizeof here)) return name;
    return QByteArray(here) + '/' + name;
}

}  // namespace

QByteArray ProgramFolderArgument(int argc, char* argv[]) {
    static constexpr char kOption[] = "--app-folder";
    QByteArray given;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") break;  // what follows is no option
        // The following argument is consumed whatever it looks like, even "--". The option as the
        // very last argument has no value and is passed over, leaving an earlier one in force.
        if (arg == kOption && i + 1 < argc)
            given = QByteArray(argv[++i]);
        else if (arg.startsWith(QByteArray(kOption) + '='))
            given = arg.sliced(sizeof kOption);
    }
    return given;
}

ProgramFolder::ProgramFolder(const QByteArray& name) : name_(Absolute(name.isNull() ? ExecutableFolder() : name)) {
    const QString text = QFile::decodeName(name_);
    // Decoding replaces bytes that are not UTF-8, so encoding the text again gives back the same
    // bytes only for a name Qt can carry unharmed.
    const bool utf8 = QFile::encodeName(text) == name_;
    shown_ = utf8 ? QDir(text).absolutePath() : ShownName(name_);
    if (!shown_.endsWith(QLatin1Char('/'))) shown_ += QLatin1Char('/');
    path_ = shown_;
    // The system's reason for a folder that cannot be used: one a user may
    // not reach (a folder above it closed to the user) is no missing one.
    struct stat st {};
    // errno is copied right after the call that failed, before building any text could overwrite
    // it. X_OK on a folder asks for the right to reach files inside it; reading or writing is not
    // tested here.
    int error = 0;
    if (::stat(name_.constData(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    else if (::access(name_.constData(), X_OK) != 0)
        error = errno;
    if (error == ENOENT) {
        failure_ = QStringLiteral("program folder ") + shown_ + QStringLiteral(" does not exist");
        return;
    }
    if (error != 0) {
        failure_ =
            QStringLiteral("program folder ") + shown_ + QStringLiteral(" cannot be reached: ") + SystemReason(error);
        return;
    }
    if (utf8) return;
    // O_PATH gives a handle that only marks the place, so the folder need not be readable.
    // O_CLOEXEC keeps it out of programs started from this process.
    descriptor_ = ::open(name_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) {
        failure_ =
            QStringLiteral("program folder ") + shown_ + QStringLiteral(" cannot be reached: ") + SystemReason(errno);
        return;
    }
    path_ = QStringLiteral("/proc/self/fd/") + QString::number(descriptor_) + QLatin1Char('/');
}

ProgramFolder::~ProgramFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

QString ProgramFolder::described() const {
    if (namedAsItIs()) return path_;
    return shown_ + QStringLiteral(" (named ") + path_ + QStringLiteral(" in these lines: its name is not UTF-8)");
}

void ProgramFolder::follow() {
    if (descriptor_ < 0) return;
    struct stat held {};
    struct stat named {};
    // While the name leads to no folder, the old descriptor stays, so path() keeps its meaning
    // until one appears there again.
    if (::stat(name_.constData(), &named) != 0 || !S_ISDIR(named.st_mode)) return;
    // Device and inode together identify a folder; equal pairs mean the name still leads to the
    // one held.
    if (::fstat(descriptor_, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) return;
    // The new folder is opened before the old one is let go, so a failure loses nothing. dup3 then
    // puts it under the old descriptor number, which path_ has spelled out, and the spare number
    // is closed.
    const int fresh = ::open(name_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fresh < 0) return;
    ::dup3(fresh, descriptor_, O_CLOEXEC);
    ::close(fresh);
}

// ---------------------------------------------------------------------------

HeldProgramFolder::HeldProgramFolder(ProgramFolder& folder, QIODevice* const& out, QObject* parent)
    : QObject(parent), folder_(folder), out_(out) {
    // Both folder and out are kept as references, so the caller's objects must outlive this one.
    // The timer stays idle until take() starts it.
    timer_.setInterval(kLookMs);
    connect(&timer_, &QTimer::timeout, this, [this] { keep(); });
}

bool HeldProgramFolder::take() {
    const FolderLock::Outcome outcome = lock_.take(folder_.path(), FolderLock::Holder::Server);
    tell(outcome, true);
    // A lock that failed for another reason still starts the timer, so keep() can obtain it later.
    if (outcome == FolderLock::Outcome::HeldByOther) return false;
    timer_.start();
    return true;
}

void HeldProgramFolder::keep() {
    // The descriptor must be moved first: otherwise the lock would be looked for in a folder that
    // the name no longer leads to.
    folder_.follow();
    tell(lock_.keep(folder_.path(), FolderLock::Holder::Server), false);
}

void HeldProgramFolder::tell(FolderLock::Outcome outcome, bool atStart) {
    // What holds the folder, as a key: a line is said when it changes, and
    // when the lock was taken again (its file removed or replaced).
    QString now;
    switch (outcome) {
    case FolderLock::Outcome::Held:
        // The reason or the holder's text is part of the key, so a different reason or a different
        // holder counts as a change and is told.
        now = lock_.unnamedReason().isEmpty() ? QStringLiteral("held")
                                              : QStringLiteral("unnamed ") + lock_.unnamedReason();
        break;
    case FolderLock::Outcome::HeldByOther: now = QStringLiteral("other ") + FolderHolderText(lock_); break;
    case FolderLock::Outcome::Failed: now = QStringLiteral("failed ") + lock_.reason(); break;
    }
    const bool takenAgain = !atStart && outcome == FolderLock::Outcome::Held && lock_.takenAgain();
    // told_ starts empty, so the first outcome passes here even when it is a plain hold;
    // FolderLockLine then returns no text, and the key is still remembered for the next look.
    if (now == told_ && !takenAgain) return;
    const QString before = told_;
    told_ = now;

    // The lines of a change while the server runs; what taking the lock
    // found otherwise.
    const QString& folder = folder_.shown();
    QString line;
    // Regaining a full hold is worded by what was told before. An unchanged key gets here only
    // through takenAgain. After "failed Read-only file system", for example, the last branch says
    // the folder is held again.
    if (!atStart && outcome == FolderLock::Outcome::Held && lock_.unnamedReason().isEmpty()) {
        if (before == now)
            line = QStringLiteral("program folder ") + folder +
                   QStringLiteral(": its lock file was removed or replaced, or the folder made anew: held again");
        else if (before.startsWith(QLatin1String("unnamed ")))
            line = QStringLiteral("this server's process id written into ") + folder_.path() +
                   QLatin1String(kFolderLockFileName);
        else
            line = QStringLiteral("program folder ") + folder +
                   QStringLiteral(" held again: a second server on this folder is refused");
    } else {
        line =
            FolderLockLine(lock_, outcome, atStart ? FolderLockTaker::StartingServer : FolderLockTaker::RunningServer,
                           folder, folder_.path());
    }
    if (!line.isEmpty()) WriteStandardErrorLine(out_, line);
}

QString FolderLockLine(const FolderLock& lock, FolderLock::Outcome outcome, FolderLockTaker taker,
                       const QString& folder, const QString& lockFolder) {
    const bool server = taker != FolderLockTaker::PasswordCommand;
    const QString lockFile = lockFolder + QLatin1String(kFolderLockFileName);
    switch (outcome) {
    case FolderLock::Outcome::Held:
        // The password command stays silent even when its process id could not be written.
        if (!server || lock.unnamedReason().isEmpty()) return QString();
        return QStringLiteral("cannot write this server's process id into ") + lockFile + QStringLiteral(": ") +
               lock.unnamedReason() + QStringLiteral(": the folder is held all the same");
    case FolderLock::Outcome::HeldByOther: {
        // What to do about it, by who asks and who holds.
        const FolderLock::Holder holder = lock.holderKind();
        // Stays empty when the password command meets a holder of neither known kind; the line
        // then names the holder without advice.
        QString advice;
        if (server)
            advice = holder == FolderLock::Holder::PasswordCommand
                         ? QStringLiteral(": start the server once the password is set")
                         : QStringLiteral(": one server per program folder");
        else if (holder == FolderLock::Holder::Server)
            advice = QStringLiteral(": stop the server first");
        else if (holder == FolderLock::Holder::PasswordCommand)
            advice = QStringLiteral(": one password command at a time");
        const QString outcomeText =
            taker == FolderLockTaker::RunningServer
                ? QStringLiteral(
                      ": this server's lock file was removed or replaced, or the folder made anew, while it ran: "
                      "stop one of them")
                : QStringLiteral(": nothing changed");
        // The password command's caller puts its own words in front, so the line starts directly
        // with the folder.
        return (server ? QStringLiteral("program folder ") : QString()) + folder + QStringLiteral(" is held by ") +
               FolderHolderText(lock) + advice + outcomeText;
    }
    case FolderLock::Outcome::Failed:
        if (server)
            return QStringLiteral("cannot lock ") + lockFile + QStringLiteral(": ") + lock.reason() +
                   QStringLiteral(": a second server on this folder would not be refused");
        return QStringLiteral("cannot tell whether a server runs on ") + folder + QStringLiteral(" (") +
               QLatin1String(kFolderLockFileName) + QStringLiteral(": ") + lock.reason() +
               QStringLiteral("): nothing changed");
    }
    return QString();
}
