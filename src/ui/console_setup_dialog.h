#pragma once
// frmConsoleSetup: the console port dialog. One row per console port (0 QLT
// commands, 1 Logitek, 2 CVN console) with its enable box and its port box;
// the help frame explains the row under the mouse. What Ok checks, stores
// and applies is server/console_setup.h; the dialog only holds the
// operator's entries.
//
// objectNames are the control names; the rows' controls carry their index:
// lblConsole0..2, chkConsole0..2, txtConsoleIP0..2.
#include <QDialog>
#include <array>

#include "server/console_setup.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct ServerContext;

class ConsoleSetupDialog : public QDialog {
    Q_OBJECT
public:
    // Loads the form from the settings (Form_Load).
    explicit ConsoleSetupDialog(ServerContext& ctx, QWidget* parent = nullptr);

    // The form's own flags and the boxes' texts, as Ok would take them.
    ConsoleSetupForm form() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cmdOk_Click();

    ServerContext& ctx_;
    std::array<bool, kConsoleSetupRows> enabled_{};
    std::array<QLabel*, kConsoleSetupRows> lblConsole_{};
    std::array<QCheckBox*, kConsoleSetupRows> chkConsole_{};
    std::array<QLineEdit*, kConsoleSetupRows> txtConsoleIP_{};
    QGroupBox* frmHelp_ = nullptr;
    QLabel* lblHelp_ = nullptr;
    QPushButton* cmdOk_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

// Opens the dialog modally over parent; the server keeps serving meanwhile.
void ShowConsoleSetup(ServerContext& ctx, QWidget* parent);
