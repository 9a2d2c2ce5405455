#pragma once
// The password dialog's logic without its widgets: which password a dialog
// tag names, and the change itself.
//
// The dialog changes one of the two client passwords after the operator has
// typed the present one, and writes every setting to tcpserve.ini at once
// (owner-only, replaced in one step; see storage/settings.h).
#include <QString>

struct ServerContext;
struct Settings;
class OperatorPrompts;

// Tags of the dialog: the router-control client password and the soft-panel
// password.
inline const QString kKVTPasswordTag = QStringLiteral("KVT");
inline const QString kPanelPasswordTag = QStringLiteral("Panel");

// The present password of a tag; empty for any other tag.
QString PresentPassword(const Settings& settings, const QString& tag);

enum class PasswordChange {
    Stored,              // stored and written; the dialog closes
    OldPasswordInvalid,  // the present password was typed wrong; nothing changed
    Kept,                // the operator withdrew, or the new password was refused; nothing changed
};

// OK of the dialog. presentCopy is the password as the dialog took it when
// it was activated; oldText must equal it exactly (case counts), else the
// "Password Error" notice. The new password is taken exactly as typed; an
// empty router-control password must be confirmed first (it admits every
// router-control client), and a password the settings file cannot hold is
// refused. With a tag other than the two, nothing is stored but the
// settings are still written. A runtime failure writes "Error changing
// Password" / "Password Error" and changes nothing more (Kept).
PasswordChange ChangePassword(ServerContext& ctx, OperatorPrompts& prompts, const QString& tag,
                              const QString& presentCopy, const QString& oldText, const QString& newText);
