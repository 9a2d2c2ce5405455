#include "server/password_change.h"

#include <QString>
#include <optional>

#include "base/runtime_error.h"
#include "server/operator_prompts.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings_passwords.h"

QString PresentPassword(const Settings& s, const QString& tag) {
    const std::optional<SecretSetting> setting = PasswordSettingTagged(tag);
    return setting ? SecretSettingValue(s, *setting) : QString();
}

PasswordChange ChangePassword(ServerContext& ctx, OperatorPrompts& prompts, const QString& tag,
                              const QString& presentCopy, const QString& oldText, const QString& newText) {
    if (oldText != presentCopy) {
        prompts.notify(OperatorPrompts::OldPasswordInvalid);
        return PasswordChange::OldPasswordInvalid;
    }
    const std::optional<SecretSetting> setting = PasswordSettingTagged(tag);
    const bool kvt = setting == SecretSetting::KVTPassword;
    if (kvt && newText.isEmpty() && !prompts.confirm(OperatorPrompts::EmptyKVTPassword)) return PasswordChange::Kept;
    // A password no client can send would admit nobody, and one the file
    // cannot hold would be gone at the next start: either is refused before
    // it is taken.
    if (setting) {
        const QString why = SecretRefusal(*setting, newText);
        if (!why.isEmpty()) {
            prompts.notify(OperatorPrompts::PasswordNotStorable, 0, why);
            return PasswordChange::Kept;
        }
    }
    PasswordChange result = PasswordChange::Kept;
    trap(ctx.io.log, QStringLiteral("Error changing Password"), QStringLiteral("Password Error"), [&] {
        if (setting) SecretSettingValue(ctx.model.settings, *setting) = newText;
        // A file that cannot be written reports itself; the new password
        // holds in memory and the dialog closes.
        SaveSettingsAndTell(ctx);
        result = PasswordChange::Stored;
    });
    return result;
}
