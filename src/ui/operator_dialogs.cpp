/*
 * Fills the menu actions with lambdas that open the operator dialogs. Most build their dialog on
 * the stack for one modal run, while the about box is kept between runs. They hold ctx by
 * reference, so it must outlive the actions; the window is held by a guard that turns null when it
 * is destroyed.
 */
#include "ui/operator_dialogs.h"

#include <QPointer>
#include <memory>

#include "ui/about_dialog.h"
#include "ui/clients_dialog.h"
#include "ui/console_setup_dialog.h"
#include "ui/info_request_dialog.h"
#include "ui/password_dialog.h"
#include "ui/setup_dialog.h"

void AddOperatorDialogs(MainWindowActions& actions, ServerContext& ctx, QWidget* window, OperatorDialogHooks hooks) {
    QPointer<QWidget> parent(window);
    actions.setup = [&ctx, parent, hooks] {
        SetupDialog dialog(ctx, parent, hooks.startDemoMode);
        dialog.setConsoleSetup([&ctx](QWidget* over) { ShowConsoleSetup(ctx, over); });
        dialog.exec();
    };
    actions.listClients = [&ctx, parent] {
        ClientsDialog dialog(ctx, parent);
        dialog.exec();
    };
    actions.infoRequest = [&ctx, parent] {
        InfoRequestDialog dialog(ctx, parent);
        dialog.exec();
    };
    actions.changePassword = [&ctx, parent](const QString& tag) {
        PasswordDialog dialog(ctx, tag, parent);
        dialog.exec();
    };
    // Copies of the action share this pointer, so they reuse one about box.
    auto about = std::make_shared<QPointer<AboutDialog>>();
    actions.about = [&ctx, parent, about] {
        if (about->isNull()) *about = new AboutDialog(ctx, parent);
        (*about)->exec();
    };
}
