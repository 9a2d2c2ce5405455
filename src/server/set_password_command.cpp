#include "server/set_password_command.h"

#include <QFile>

#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"
#include "platform/secret_input.h"
#include "platform/standard_error.h"
#include "server/server_context.h"
#include "storage/logs.h"  // RuntimeErrorText
#include "storage/settings.h"

namespace {

// The command writes no log of the program folder (run as another user, it
// would leave a log the server cannot append to): what would go to the
// error log goes to standard error.
class StandardErrorSink : public ErrorSink {
public:
    void LogRuntimeError(const QString& location, const QString&, const RuntimeError& err) override {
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
    // As the terminal or the file has it: UTF-8 text, each character one
    // character of the password (a client sends each as one byte).
    const QString value = QString::fromUtf8(*first);
    const QString path = ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName);
    if (!IsStorableSecret(*setting, value)) {
        const QString why = *setting == SecretSetting::DefaultProfileName
                                ? QStringLiteral(": it holds a character the file cannot hold (Latin-1 only)")
                                : QStringLiteral(": its stored form (each character shifted by its place) leaves the "
                                                 "characters the file can hold: choose a shorter password or other "
                                                 "characters");
        Say(key + QStringLiteral(" cannot be stored in ") + path + why + QStringLiteral(": nothing changed"));
        return 1;
    }
    StandardErrorSink log;
    if (!StoreSecretSetting(ctx.model, log, ctx.settingsFile, *setting, value)) {
        Say(key + QStringLiteral(" not set: ") + path + QStringLiteral(" could not be read or written"));
        return 1;
    }
    if (!value.isEmpty())
        Say(key + QStringLiteral(" set in ") + path);
    else if (*setting == SecretSetting::DefaultProfileName)
        Say(key + QStringLiteral(" emptied in ") + path + QStringLiteral(": it reads as \"QRZStartup\""));
    else
        Say(key + QStringLiteral(" emptied in ") + path + QStringLiteral(": no password is asked"));
    return 0;
}
