/*
 * Asks for the old and the new password and hands both to ChangePassword, whose result decides
 * whether the dialog closes. The constructor builds the controls and connects the buttons; showing
 * the dialog then takes a copy of the present password, which OK passes on with the typed texts.
 * The dialog must therefore be shown before cmdOk_Click runs, or that copy is still empty.
 */
#include "ui/password_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "server/password_change.h"
#include "server/server_context.h"

namespace {

QLineEdit* HiddenBox(QWidget* parent, const char* name) {
    auto* b = new QLineEdit(parent);
    b->setObjectName(QLatin1String(name));
    b->setEchoMode(QLineEdit::Password);
    // Every character shows as an asterisk, whatever the style's own mark.
    b->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    b->setMinimumWidth(180);
    return b;
}

}  // namespace

// The tag is copied and later selects the password both when it is read and when it is changed.
PasswordDialog::PasswordDialog(ServerContext& ctx, const QString& tag, QWidget* parent)
    : QDialog(parent), ctx_(ctx), prompts_(ctx.boxes), tag_(tag) {
    setObjectName(QStringLiteral("frmChangePassword"));
    setWindowTitle(QStringLiteral("Change Password"));
    setModal(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 14, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    auto* lblOld = new QLabel(QStringLiteral("Old Password"), this);
    lblOld->setObjectName(QStringLiteral("lblOldPassword"));
    lblOld->setToolTip(QStringLiteral("Enter Exsisting Password"));
    auto* lblNew = new QLabel(QStringLiteral("New Password"), this);
    lblNew->setObjectName(QStringLiteral("lblNewPassword"));
    lblNew->setToolTip(QStringLiteral("Enter New Password"));
    txtOldPassword_ = HiddenBox(this, "txtOldPassword");
    txtNewPassword_ = HiddenBox(this, "txtNewPassword");
    grid->addWidget(lblOld, 0, 0);
    grid->addWidget(txtOldPassword_, 0, 1);
    grid->addWidget(lblNew, 1, 0);
    grid->addWidget(txtNewPassword_, 1, 1);

    auto* buttons = new QHBoxLayout;
    auto* cmdOk = new QPushButton(QStringLiteral("&Ok"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    // Enter in either password box then acts as OK.
    cmdOk->setDefault(true);
    auto* cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    buttons->addStretch(1);
    // The button row spans both grid columns, and the stretches at its ends keep it centred.
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void PasswordDialog::showEvent(QShowEvent* event) {
    // Taken anew at each show, so a dialog shown again works with the settings of that moment.
    present_ = PresentPassword(ctx_.model.settings, tag_);
    QDialog::showEvent(event);
}

void PasswordDialog::cmdOk_Click() {
    // Only a stored password closes the dialog. A wrong old password puts the cursor back in its
    // box for another try; Kept leaves the dialog open as it is.
    switch (ChangePassword(ctx_, prompts_, tag_, present_, txtOldPassword_->text(), txtNewPassword_->text())) {
    case PasswordChange::Stored: accept(); break;
    case PasswordChange::OldPasswordInvalid: txtOldPassword_->setFocus(); break;
    case PasswordChange::Kept: break;
    }
}

void PasswordDialog::cmdCancel_Click() { reject(); }
