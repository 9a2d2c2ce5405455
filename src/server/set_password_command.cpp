#include "server/set_password_command.h"

#include <QFile>

#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"
#include "platform/folder_lock.h"
#include "platform/secret_input.h"
#include "platform/standard_error.h"
#include "server/program_folder.h"
#include "server/server_context.h"
#include "storage/atomic_file.h"  // FileCallError
#include "storage/file_write_watch.h"
#include "storage/logs.h"  // RuntimeErrorText
#include "storage/settings.h"
#include "storage/settings_passwords.h"

namespace {

// The command writes no log of the program folder (run as another user, it
// would leave a log the server cannot append to): what would go to the
// error log goes to standard error. A file that cannot be read or written
// has a line of its own, with the path that failed and the system's reason
// (the settings file's watch, its unreadable line), not this one.
class StandardErrorSink : public ErrorSink {
public:
    void LogRuntimeError(const QString& location, const QString&, const RuntimeError& err) override {
        if (dynamic_cast<const FileCallError*>(&err)) return;
        WriteStandardErrorLine(nullptr, RuntimeErrorText(location, err));
    }
};

void Say(const QString& text) { WriteStandardErrorLine(nullptr, text); }

}  // namespace

int RunSetPasswordCommand(ServerContext& ctx, const QString& name) {
    // The server's handlers of the ending signals only tell its event loop,
    // which does not run here: Ctrl-C at the prompt ends the command.
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) std::signal(signo, SIG_DFL);
    const std::optional<SecretSetting> setting = SecretSettingNamed(name);
    if (!setting) {
        Say(QStringLiteral("--set-password takes KVT, Panel or Profile, not \"") + name + QLatin1Char('"'));
        return 1;
    }
    const QString key = SecretSettingKey(*setting);
    // Written by root, the file would be root's (and readable by its owner
    // only): the server, run as the folder's owner, could not read it.
    struct stat folder {};
    if (::geteuid() == 0 && ::stat(QFile::encodeName(ctx.model.AppFolder).constData(), &folder) == 0 &&
        folder.st_uid != 0) {
        const passwd* owner = ::getpwuid(folder.st_uid);
        const QString user = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(folder.st_uid);
        Say(ctx.model.AppFolder + QStringLiteral(" belongs to ") + user + QStringLiteral(": run this as ") + user +
            QStringLiteral(" (runuser -u ") + user +
            QStringLiteral(" -- cvn-server ...), so that the server can still read the file: nothing changed"));
        return 1;
    }
    // A running server would keep admitting the old password and write it
    // back when it stops, and a second password command would write the
    // file over this one's: a folder another holds is left alone. The lock
    // is held from before the password is asked for until the file is
    // written, so that no server starts and no other command writes
    // meanwhile; the lock file is made when it is not there.
    FolderLock lock;
    const FolderLock::Outcome outcome = lock.take(ctx.model.AppFolder, FolderLock::Holder::PasswordCommand);
    if (outcome != FolderLock::Outcome::Held) {
        Say(key + QStringLiteral(" not set: ") +
            FolderLockLine(lock, outcome, FolderLockTaker::PasswordCommand, ctx.model.AppFolder, ctx.model.AppFolder));
        return 1;
    }
    const bool typed = StandardInputIsTerminal();
    const std::optional<QByteArray> first = ReadSecretLine(key + QStringLiteral(": "));
    if (!first) {
        Say(QStringLiteral("no ") + key + QStringLiteral(" on standard input: nothing changed"));
        return 1;
    }
    if (typed) {
        const std::optional<QByteArray> again = ReadSecretLine(key + QStringLiteral(" again: "));
        if (!again || *again != *first) {
            Say(QStringLiteral("the two entries differ: nothing changed"));
            return 1;
        }
    }
    // UTF-16 (a PowerShell pipe sends it: a byte-order mark, or a NUL byte
    // beside each ASCII character) would be taken byte by byte as a password
    // of other characters than were typed.
    QByteArray bytes = *first;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.contains('\0')) {
        Say(key + QStringLiteral(" not set: standard input is UTF-16 (a byte-order mark or NUL bytes between the "
                                 "characters); give the password as plain text (ASCII or UTF-8): nothing changed"));
        return 1;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);  // a UTF-8 byte-order mark is no character
    // As the terminal or the file has it: UTF-8 text, each character one
    // character of the password (a client sends each as one byte).
    const QString value = QString::fromUtf8(bytes);
    const QString path = ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName);
    if (const QString why = SecretRefusal(*setting, value); !why.isEmpty()) {
        Say(key + QStringLiteral(" cannot be set: ") + why + QStringLiteral(": nothing changed"));
        return 1;
    }
    const bool created = !QFile::exists(path);
    StandardErrorSink log;
    QIODevice* const standardError = nullptr;
    FileWriteWatch watch(standardError);
    SecretStoreReport report;
    const bool stored = StoreSecretSetting(ctx.model, log, ctx.settingsFile, *setting, value, &watch, &report);
    if (!report.loaded.unreadableReason.isEmpty())
        Say(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + report.loaded.unreadableReason);
    // The lines of the file the save changes beyond the password.
    for (const QString& note : report.loaded.nulValues) Say(path + QStringLiteral(": ") + note);
    if (!report.saved.accessNote.isEmpty()) Say(path + QStringLiteral(": ") + report.saved.accessNote);
    if (!stored) {
        Say(key + QStringLiteral(" not set: nothing changed"));
        return 1;
    }
    if (created) Say(path + QStringLiteral(" was not there: created with the default settings"));
    if (!value.isEmpty())
        Say(key + QStringLiteral(" set in ") + path);
    else if (*setting == SecretSetting::DefaultProfileName)
        Say(key + QStringLiteral(" emptied in ") + path + QStringLiteral(": it reads as \"QRZStartup\""));
    else
        Say(key + QStringLiteral(" emptied in ") + path + QStringLiteral(": no password is asked"));
    return 0;
}
