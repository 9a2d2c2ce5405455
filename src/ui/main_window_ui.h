#pragma once
// frmMain: the operator's window. It shows the command-history list, the four
// activity lamps with the link labels, and the status bar; its menus reach the
// operator actions and dialogs; minimised, it hides and lives as an icon in
// the notification area (where the desktop has one).
//
// Widgets carry the control names as their objectName (lstCmdHistory,
// StatusBar1, mnuExit, ...); the lamps of a control array are named with
// their index appended (shpIPMsg0, shpIPMsg1, shpSerialStatus0, ...), and the
// status-bar panels StatusBar1Panel1 to StatusBar1Panel4.
#include <QIcon>
#include <QMainWindow>
#include <QWidget>
#include <memory>
#include <vector>

#include "server/main_window_logic.h"
#include "server/server_view.h"
#include "storage/command_history.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTreeWidget;
struct ServerContext;

// A round activity lamp: light grey when off, green when lit.
class LampWidget : public QWidget {
    Q_OBJECT
public:
    explicit LampWidget(QWidget* parent = nullptr);
    void setLit(bool lit);
    bool isLit() const { return lit_; }
    // 0xRRGGBB of what the lamp shows now.
    quint32 color() const { return lit_ ? kLampLitColor : kLampOffColor; }
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool lit_ = false;
};

class MainWindow : public QMainWindow, public ServerView, public CommandHistory {
    Q_OBJECT
public:
    // Shows ctx's lamps (ctx.lamps); when start-up has made none, the window
    // makes its own and puts it in ctx.lamps for as long as it lives.
    explicit MainWindow(ServerContext& ctx, MainWindowActions actions = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setActions(MainWindowActions actions) { actions_ = std::move(actions); }

    // ServerView
    void setCaption(const QString& caption) override;
    void setStatusPanel(int panel, const QString& text) override;
    void lightLamp(Lamp lamp) override;
    void showLamp(Lamp lamp, bool lit) override;
    void setLabel(Label label, const QString& text) override;
    void setLabelToolTip(Label label, const QString& tip) override;
    void setServerEnabled(bool enabled) override;
    void setDemoMenuVisible(bool visible) override;
    void setEmergencyIcon(bool emergency) override;
    void setWindowZOrder(int zOrder) override;
    void minimizeToTray() override;

    // CommandHistory
    int rowCount() const override;
    void appendRow(const QString& address, const QString& text) override;
    void removeFirstRow() override;
    void clear() override;

    // Closes the window and shuts the server down without the confirmation
    // (the termination signals). The shutdown still runs only once.
    void closeWithoutConfirmation();
    // Shows the window in its normal size and removes the notification icon.
    void restoreFromTray();

    // The image list: 1 the normal window icon, 2 the emergency icon.
    QIcon imlIcons(int image) const;
    // The notification icon while the window is in the notification area;
    // null otherwise and where the desktop has none.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    bool inTray() const { return inTray_; }
    // The notification-area pop-up menu ("&SysTray").
    QMenu* sysTrayMenu() const { return mnuSysTray_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildCentre();
    void buildStatusBar();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler);
    // Runs a menu's modal dialog with the window out of the top-most layer,
    // so that the dialog can come to the front; puts it back afterwards.
    void runModal(const std::function<void()>& dialog);
    void applyOnTop(bool onTop);
    void hideToTray();
    void removeTrayIcon();
    void runShutdown();
    QLabel* label(Label which) const;
    LampWidget* lampWidget(Lamp lamp) const;

    ServerContext& ctx_;
    MainWindowActions actions_;
    std::unique_ptr<ActivityLamps> ownLamps_;
    ActivityLamps* lamps_ = nullptr;

    QTreeWidget* lstCmdHistory_ = nullptr;
    QLabel* lblCmdHistory_ = nullptr;
    QLabel* lblSerialStatus_ = nullptr;
    QLabel* lblRcvMsg_ = nullptr;
    QPushButton* cmdClearList_ = nullptr;
    LampWidget* shpIPMsg_[2] = {nullptr, nullptr};
    LampWidget* shpSerialStatus_[2] = {nullptr, nullptr};
    std::vector<QLabel*> panels_;

    QAction* mnuEnable_ = nullptr;
    QAction* mnuDisable_ = nullptr;
    QAction* mnuSep8_ = nullptr;
    QAction* mnuSaveDemo_ = nullptr;
    QMenu* mnuSysTray_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::vector<QIcon> icons_;

    bool onTop_ = false;
    bool inTray_ = false;
    // True while the window itself restores from the notification area, so
    // that the state change is not taken for a minimise.
    bool SuppressFormEvents = false;
    bool confirming_ = false;  // the exit confirmation is open
    bool skipConfirmation_ = false;
    bool shutDown_ = false;  // the shutdown has run
};
