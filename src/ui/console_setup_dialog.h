#pragma once
// frmConsoleSetup: the console port dialog. One row per console port (those
// of the console registry in its order, then the CVN console port) with its
// enable box and its port box; the help frame explains the row under the
// mouse. What Ok checks, stores
// and applies is server/console_setup.h; the dialog only holds the
// operator's entries.
//
// objectNames are the control names; the rows' controls carry their index:
// lblConsole0.., chkConsole0.., txtConsoleIP0...
#include <QDialog>
#include <vector>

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
    // The form as loaded: the rows' texts; the entries are the widgets'.
    ConsoleSetupForm loaded_;
    std::vector<bool> enabled_;
    std::vector<QLabel*> lblConsole_;
    std::vector<QCheckBox*> chkConsole_;
    std::vector<QLineEdit*> txtConsoleIP_;
    QGroupBox* frmHelp_ = nullptr;
    QLabel* lblHelp_ = nullptr;
    QPushButton* cmdOk_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

// Opens the dialog modally over parent; the server keeps serving meanwhile.
void ShowConsoleSetup(ServerContext& ctx, QWidget* parent);
