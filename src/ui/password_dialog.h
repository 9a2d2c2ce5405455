#pragma once
// frmChangePassword ("Change Password"): changes the router-control client
// password (tag "KVT") or the soft-panel password (tag "Panel") after the
// operator has typed the present one; the new one is written to
// tcpserve.ini at once (server/password_change.h).
#include <QDialog>
#include <QString>

#include "server/operator_prompts.h"

class QLineEdit;
struct ServerContext;

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(ServerContext& ctx, const QString& tag, QWidget* parent = nullptr);

    // The tag names the password the dialog changes.
    QString tag() const { return tag_; }

    // The handlers (public so that tests can drive them).
    void cmdOk_Click();
    void cmdCancel_Click();

protected:
    // Form_Activate: the copy of the present password is taken each time
    // the dialog is shown.
    void showEvent(QShowEvent* event) override;

private:
    ServerContext& ctx_;
    BoxPrompts prompts_;
    QString tag_;
    QString present_;
    QLineEdit* txtOldPassword_ = nullptr;
    QLineEdit* txtNewPassword_ = nullptr;
};
