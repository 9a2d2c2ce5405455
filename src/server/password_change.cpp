#include "server/password_change.h"

#include "base/runtime_error.h"
#include "server/operator_prompts.h"
#include "server/server_context.h"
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
    // A password the file cannot hold would be kept in memory only and be
    // gone at the next start: it is refused before it is taken.
    if ((kvt || panel) && !IsStorablePassword(kvt ? PasswordKind::KVT : PasswordKind::Panel, newText)) {
        prompts.notify(OperatorPrompts::PasswordNotStorable);
        return PasswordChange::Kept;
    }
    PasswordChange result = PasswordChange::Kept;
    trap(ctx.io.log, QStringLiteral("Error changing Password"), QStringLiteral("Password Error"), [&] {
        Settings& s = ctx.model.settings;
        if (kvt) s.KVTPassword = newText;
        if (panel) s.PanelPassword = newText;
        // A file that cannot be written reports itself; the new password
        // holds in memory and the dialog closes.
        SaveSettings(ctx.model, ctx.io.log, ctx.settingsFile, &ctx.fileWrites);
        result = PasswordChange::Stored;
    });
    return result;
}
