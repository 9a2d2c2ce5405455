#include "server/password_change.h"

#include "base/runtime_error.h"
#include "server/operator_prompts.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"

QString PresentPassword(const Settings& s, const QString& tag) {
    if (tag == kKVTPasswordTag) return s.KVTPassword;
    if (tag == kPanelPasswordTag) return s.PanelPassword;
    return {};
}

PasswordChange ChangePassword(ServerContext& ctx, OperatorPrompts& prompts, const QString& tag,
                              const QString& presentCopy, const QString& oldText, const QString& newText) {
    if (oldText != presentCopy) {
        prompts.notify(OperatorPrompts::OldPasswordInvalid);
        return PasswordChange::OldPasswordInvalid;
    }
    const bool kvt = tag == kKVTPasswordTag;
    const bool panel = tag == kPanelPasswordTag;
    if (kvt && newText.isEmpty() && !prompts.confirm(OperatorPrompts::EmptyKVTPassword)) return PasswordChange::Kept;
    // A password no client can send would admit nobody, and one the file
    // cannot hold would be gone at the next start: either is refused before
    // it is taken.
    if (kvt || panel) {
        const QString why =
            SecretRefusal(kvt ? SecretSetting::KVTPassword : SecretSetting::PanelPassword, newText);
        if (!why.isEmpty()) {
            prompts.notify(OperatorPrompts::PasswordNotStorable, 0, why);
            return PasswordChange::Kept;
        }
    }
    PasswordChange result = PasswordChange::Kept;
    trap(ctx.io.log, QStringLiteral("Error changing Password"), QStringLiteral("Password Error"), [&] {
        Settings& s = ctx.model.settings;
        if (kvt) s.KVTPassword = newText;
        if (panel) s.PanelPassword = newText;
        // A file that cannot be written reports itself; the new password
        // holds in memory and the dialog closes.
        SaveSettingsAndTell(ctx);
        result = PasswordChange::Stored;
    });
    return result;
}
