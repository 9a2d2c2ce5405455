#pragma once
// frmSetup: the operator's set-up dialog ("CVN Server Module Setup"). It
// shows the switcher link, the switcher family, the client port, the size of
// the activity list, the log switches and limits, soft-panel support and
// "Stay on Top"; OK applies every change at once (server/setup_apply.h) and
// closes, Cancel closes without changing anything. A help panel explains the
// control under the mouse.
//
// Controls carry their names as objectNames (cmboComPort, chkLogFile, ...);
// the elements of a control array have their index appended (optMode0,
// optMode1, cmdMore0, cmdMore1).
//
// The dialog is modal; the server keeps serving while it and its boxes are
// open.
#include <QDialog>
#include <QHash>
#include <functional>

#include "server/operator_prompts.h"
#include "server/setup_apply.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct ServerContext;

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    // Loads the dialog from the settings as they are now. startDemoMode
    // rebuilds the simulated switcher after a family change in demonstration
    // mode (the demonstration start by default).
    explicit SetupDialog(ServerContext& ctx, QWidget* parent = nullptr,
                         std::function<void(ServerContext&)> startDemoMode = {});

    // What "Setup QLT/Console" opens, modal over this dialog.
    void setConsoleSetup(std::function<void(QWidget* parent)> open) { consoleSetup_ = std::move(open); }

    // The entries as the controls hold them.
    SetupEntries entries() const;
    // The text of the help panel.
    QString helpText() const;
    // False when the dialog could not be filled from the settings: OK is
    // then refused (only Cancel closes it).
    bool filled() const { return filled_; }

    // The handlers of the controls (public so that tests can drive them).
    void cmdOk_Click();
    void cmdCancel_Click();
    void cmdMore_Click(int index);
    void optMode_Click(int index);
    void cmdConsoleSetup_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void Form_Load();
    void fill(const SetupEntries& e);
    void cmboSwitcher_Click();
    void cmboBaudRate_Click();
    // The mouse-over help of a control (shown on a mouse move over it).
    void addHelp(QWidget* w, const QString& text);
    // Keeps typed characters to digits (and the point when withPoint).
    void filterKeys(QLineEdit* box, bool withPoint);

    ServerContext& ctx_;
    BoxPrompts prompts_;
    SetupApplier applier_;
    std::function<void(QWidget*)> consoleSetup_;
    bool filled_ = false;
    // True while the dialog fills its own lists: their change handlers
    // ignore those changes.
    bool SuppressFormEvents = false;

    QHash<QObject*, QString> help_;
    QHash<QObject*, bool> keyFilters_;  // box -> takes the point too

    QLabel* lblHelp_ = nullptr;
    QGroupBox* frSwitcherSerial_ = nullptr;
    QGroupBox* frSwitcherIP_ = nullptr;
    QComboBox* cmboComPort_ = nullptr;
    QComboBox* cmboBaudRate_ = nullptr;
    QRadioButton* optMode_[2] = {nullptr, nullptr};
    QLineEdit* txtSwitcherIPAddr_ = nullptr;
    QLineEdit* txtSwitcherIPPort_ = nullptr;
    QComboBox* cmboSwitcher_ = nullptr;
    QLineEdit* txtIpPort_ = nullptr;
    QLineEdit* txtMaxDisplay_ = nullptr;
    QLineEdit* txtMaxSize_ = nullptr;
    QLineEdit* txtMaxErrorLog_ = nullptr;
    QLineEdit* txtMaxErrorSwitcherLog_ = nullptr;
    QGroupBox* frmCheckBox_ = nullptr;
    QGroupBox* frmCheckBox2_ = nullptr;
    QPushButton* cmdOk_ = nullptr;
    QHash<QString, QCheckBox*> checks_;
};
