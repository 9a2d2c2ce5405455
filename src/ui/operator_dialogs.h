#pragma once
// The operator dialogs behind the main window's menus: the set-up dialog,
// the connected-clients list, the request-status window, the password
// change and the about box. AddOperatorDialogs fills the menu actions that
// open them; the main window runs each with itself out of the top-most
// layer and puts its z-order back when the dialog has closed.
#include <functional>

#include "server/main_window_logic.h"

class QWidget;
struct ServerContext;

struct OperatorDialogHooks {
    // Rebuilds the simulated switcher after a family change in
    // demonstration mode; empty: the demonstration start.
    std::function<void(ServerContext&)> startDemoMode;
};

// Sets actions.setup, listClients, infoRequest, changePassword and about.
// The dialogs are children of window. The about box, once shown, stays
// loaded (hidden) for as long as window lives.
void AddOperatorDialogs(MainWindowActions& actions, ServerContext& ctx, QWidget* window,
                        OperatorDialogHooks hooks = {});
