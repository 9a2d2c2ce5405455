/*
 * Builds the server's main window and carries out what the server asks of it: captions, labels,
 * lamps, status panels, icons and the command history. Menu items lead to the callbacks in
 * actions_, and those that open dialogs go through runModal, which suspends the on-top state
 * meanwhile. Minimising moves the window to the notification area and restoring brings it back.
 * Each way of closing meets in closeEvent, where shutDown_, confirming_ and skipConfirmation_
 * together ensure one question at most at a time and a single shutdown.
 */
#include "ui/main_window_ui.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "server/server_context.h"
#include "platform/message_boxes.h"

namespace {

// fromRgb ignores the alpha bits, so a plain 0xRRGGBB value gives an opaque colour.
QColor rgb(quint32 value) { return QColor::fromRgb(static_cast<QRgb>(value)); }

// The image list's pictures: a small crosspoint matrix, on slate for normal
// running and on red for emergency mode.
QIcon matrixIcon(const QColor& background, const QColor& point) {
    QIcon icon;
    // Drawn at three sizes so that title bar, task bar and notification area can each pick a close
    // match instead of scaling one picture.
    for (int size : {16, 32, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(background);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // Four points at 1 to 4 steps leave an equal margin on both sides: at size 32 the step is
        // 6.4 and the points lie from 6.4 to 25.6.
        const double step = size / 5.0;
        const double r = size / 14.0;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                // Lights the diagonal and one extra point at row 1, column 2, five of the sixteen.
                // Lit points are also drawn larger, so they stand out at small sizes.
                const bool on = (row == col) || (row == 3 - col && row == 1);
                p.setBrush(on ? point : background.lighter(170));
                p.drawEllipse(QPointF(step * (col + 1), step * (row + 1)), on ? r * 1.4 : r * 0.8,
                              on ? r * 1.4 : r * 0.8);
            }
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace

// ---------------------------------------------------------------------------

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void LampWidget::setLit(bool lit) {
    // An unchanged state asks for no repaint. Otherwise update() only schedules one, and
    // paintEvent takes the new colour from color().
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the outline inside the widget: a pen 1 wide reaches half a pixel beyond the
    // ellipse, and antialiasing needs a little more.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(QColor(96, 96, 96), 1.0));
    p.setBrush(rgb(color()));
    p.drawEllipse(r);
}

// ---------------------------------------------------------------------------

MainWindow::MainWindow(ServerContext& ctx, MainWindowActions actions, QWidget* parent)
    : QMainWindow(parent), ctx_(ctx), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("frmMain"));
    // The order matters: imlIcons counts from 1, so the slate icon is image 1 and the red one
    // image 2, as setEmergencyIcon expects.
    icons_ = {matrixIcon(QColor(0x2F, 0x3E, 0x4E), QColor(0x00, 0xE0, 0x40)),
              matrixIcon(QColor(0xB0, 0x1E, 0x1E), QColor(0xFF, 0xD0, 0x30))};
    setWindowIcon(icons_[0]);

    // Lamps already in the context are shared. Otherwise the window creates its own and publishes
    // them there, and the destructor withdraws only those.
    if (ctx_.lamps) {
        lamps_ = ctx_.lamps;
    } else {
        ownLamps_ = std::make_unique<ActivityLamps>(ctx_);
        lamps_ = ownLamps_.get();
        ctx_.lamps = lamps_;
    }

    // These come before the settings below are shown: setServerEnabled and setDemoMenuVisible use
    // the menu actions unchecked, and setLabel would silently do nothing without its label.
    buildMenus();
    buildCentre();
    buildStatusBar();

    // What the window shows before the server has set it.
    const Settings& s = ctx_.model.settings;
    setLabel(CommandHistoryLabel, CommandHistoryLabelText(s.MaxListSize));
    setLabel(SwitcherLinkLabel, SwitcherLinkLabelText(s));
    setLabelToolTip(SwitcherLinkLabel, QStringLiteral("Not Connected"));
    setLabel(ClientPortLabel, ClientPortLabelText(s.ClientPort));
    setLabelToolTip(ClientPortLabel, ClientPortToolTip(s.ClientPort));
    setServerEnabled(true);
    setDemoMenuVisible(s.DemoMode);
    // Shared lamps may already be lit, so the widgets take over their present state.
    for (Lamp l : {ClientReceiveLamp, ClientSendLamp, SwitcherReceiveLamp, SwitcherSendLamp})
        showLamp(l, lamps_->isLit(l));

    resize(780, 540);
    setMinimumSize(560, 380);
}

MainWindow::~MainWindow() {
    removeTrayIcon();
    // Each context pointer is cleared only if it still refers to this window, so a successor that
    // has registered itself is left alone. The lamps pointer goes before ownLamps_ is freed with
    // the members.
    if (ctx_.view == this) ctx_.view = nullptr;
    if (ctx_.history == this) ctx_.history = nullptr;
    if (ownLamps_ && ctx_.lamps == ownLamps_.get()) ctx_.lamps = nullptr;
}

QAction* MainWindow::addItem(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    // The wrapper drops the checked argument of triggered. With this as context object, the
    // connection ends with the window.
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return a;
}

void MainWindow::buildMenus() {
    // Makes a handler that looks the callback up at each click, so an empty one does nothing.
    auto call = [this](std::function<void()> MainWindowActions::*member) {
        return [this, member] {
            if (const auto& f = actions_.*member) f();
        };
    };
    // The same for callbacks that open a dialog; runModal does the test for empty.
    auto modal = [this](std::function<void()> MainWindowActions::*member) {
        return [this, member] { runModal(actions_.*member); };
    };
    auto password = [this](const QString& tag) {
        return [this, tag] {
            // Tested here because the lambda passed to runModal is never empty itself, so the
            // check there would not catch a missing callback.
            if (!actions_.changePassword) return;
            runModal([this, tag] { actions_.changePassword(tag); });
        };
    };

    QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    // This item and mnuDisable in the notification menu share one callback, and setServerEnabled
    // keeps their captions equal.
    mnuEnable_ = addItem(mnuFile, "mnuEnable", EnableMenuCaption(true), call(&MainWindowActions::enable));
    addItem(mnuFile, "mnuDisconnectAllClients", QStringLiteral("Disconnect All &Clients"),
            call(&MainWindowActions::disconnectAllClients));
    addItem(mnuFile, "mnuList", QStringLiteral("&List Clients"), modal(&MainWindowActions::listClients));
    addItem(mnuFile, "mnuCloseLockedSockets", QStringLiteral("Close Locked Sockets"),
            call(&MainWindowActions::closeLockedSockets));
    // Kept in a member because the separator is hidden together with the demo item; otherwise two
    // separators would meet.
    mnuSep8_ = mnuFile->addSeparator();
    mnuSep8_->setObjectName(QStringLiteral("mnuSep8"));
    mnuSaveDemo_ = addItem(mnuFile, "mnuSaveDemo", QStringLiteral("Save Demo Configuration"),
                           call(&MainWindowActions::saveDemoConfig));
    mnuFile->addSeparator();
    addItem(mnuFile, "mnuSetup", QStringLiteral("&Setup"), modal(&MainWindowActions::setup));
    mnuFile->addSeparator();
    addItem(mnuFile, "mnuInfoRequest", QStringLiteral("Stat&us"), modal(&MainWindowActions::infoRequest));
    mnuFile->addSeparator();
    addItem(mnuFile, "mnuPanelPassword", QStringLiteral("Set &SoftPanel Password"), password(QStringLiteral("Panel")));
    addItem(mnuFile, "mnuChangePassword", QStringLiteral("Set &KVT Password"), password(QStringLiteral("KVT")));
    mnuFile->addSeparator();
    // Exit only requests a close, so the confirmation and shutdown in closeEvent apply to it as
    // well.
    addItem(mnuFile, "mnuExit", QStringLiteral("E&xit"), [this] { close(); });

    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    addItem(mnuHelp, "mnuContents", QStringLiteral("Contents"), call(&MainWindowActions::helpContents));
    mnuHelp->addSeparator();
    addItem(mnuHelp, "mnuAbout", QStringLiteral("&About"), modal(&MainWindowActions::about));

    // The notification-area menu: a pop-up only, not in the menu bar.
    mnuSysTray_ = new QMenu(QStringLiteral("&SysTray"), this);
    mnuSysTray_->setObjectName(QStringLiteral("mnuSysTray"));
    mnuDisable_ = addItem(mnuSysTray_, "mnuDisable", EnableMenuCaption(true), call(&MainWindowActions::enable));
    mnuSysTray_->addSeparator();
    addItem(mnuSysTray_, "mnuPopRestore", QStringLiteral("&Restore"), [this] { restoreFromTray(); });
    mnuSysTray_->addSeparator();
    addItem(mnuSysTray_, "mnuPopExit", QStringLiteral("E&xit"), [this] { close(); });
}

void MainWindow::buildCentre() {
    auto* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(10, 8, 10, 6);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    lblCmdHistory_ = new QLabel(centre);
    lblCmdHistory_->setObjectName(QStringLiteral("lblCmdHistory"));
    QFont bold = lblCmdHistory_->font();
    bold.setBold(true);
    lblCmdHistory_->setFont(bold);
    cmdClearList_ = new QPushButton(QStringLiteral("&Clear"), centre);
    cmdClearList_->setObjectName(QStringLiteral("cmdClearList"));
    cmdClearList_->setToolTip(QStringLiteral("Clear Command History"));
    cmdClearList_->setMinimumWidth(80);
    // Focus moves to the list afterwards, so the button does not keep it.
    connect(cmdClearList_, &QPushButton::clicked, this, [this] {
        clear();
        lstCmdHistory_->setFocus();
    });
    header->addWidget(lblCmdHistory_, 1);
    header->addWidget(cmdClearList_);
    column->addLayout(header);

    lstCmdHistory_ = new QTreeWidget(centre);
    lstCmdHistory_->setObjectName(QStringLiteral("lstCmdHistory"));
    lstCmdHistory_->setColumnCount(2);
    lstCmdHistory_->setHeaderLabels({QStringLiteral("Client Address"), QStringLiteral("Message Description")});
    lstCmdHistory_->setRootIsDecorated(false);
    lstCmdHistory_->setUniformRowHeights(true);
    lstCmdHistory_->setAlternatingRowColors(true);
    QPalette listPalette = lstCmdHistory_->palette();
    listPalette.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF4, 0xF8));
    lstCmdHistory_->setPalette(listPalette);
    lstCmdHistory_->setAllColumnsShowFocus(true);
    lstCmdHistory_->setSelectionMode(QAbstractItemView::SingleSelection);
    lstCmdHistory_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstCmdHistory_->header()->setStretchLastSection(true);
    lstCmdHistory_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    lstCmdHistory_->setColumnWidth(0, 170);
    column->addWidget(lstCmdHistory_, 1);

    auto* frame = new QGroupBox(QStringLiteral("Status Information"), centre);
    frame->setObjectName(QStringLiteral("frStatusInformation"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 6, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);

    auto makeLamp = [frame](const QString& name) {
        auto* lamp = new LampWidget(frame);
        lamp->setObjectName(name);
        return lamp;
    };
    // Element 0 sends, element 1 receives: "[Tx/Rx]" reads left to right.
    for (int i = 0; i < 2; ++i) {
        shpSerialStatus_[i] = makeLamp(QStringLiteral("shpSerialStatus%1").arg(i));
        shpIPMsg_[i] = makeLamp(QStringLiteral("shpIPMsg%1").arg(i));
    }
    shpSerialStatus_[0]->setToolTip(QStringLiteral("Tx"));
    shpSerialStatus_[1]->setToolTip(QStringLiteral("Rx"));
    shpIPMsg_[0]->setToolTip(QStringLiteral("Tx"));
    shpIPMsg_[1]->setToolTip(QStringLiteral("Rx"));

    lblSerialStatus_ = new QLabel(frame);
    lblSerialStatus_->setObjectName(QStringLiteral("lblSerialStatus"));
    lblRcvMsg_ = new QLabel(frame);
    lblRcvMsg_->setObjectName(QStringLiteral("lblRcvMsg"));

    // Row 0 is the switcher link and row 1 the client port. The text column takes the spare width.
    auto addRow = [&](int row, LampWidget* tx, LampWidget* rx, QLabel* text) {
        auto* status = new QLabel(QStringLiteral("[Tx/Rx]"), frame);
        status->setObjectName(QStringLiteral("lblStatus%1").arg(row));
        status->setStyleSheet(QStringLiteral("color: #555;"));
        grid->addWidget(tx, row, 0);
        grid->addWidget(rx, row, 1);
        grid->addWidget(status, row, 2);
        grid->addWidget(text, row, 3);
    };
    addRow(0, shpSerialStatus_[0], shpSerialStatus_[1], lblSerialStatus_);
    addRow(1, shpIPMsg_[0], shpIPMsg_[1], lblRcvMsg_);
    grid->setColumnMinimumWidth(2, 50);
    grid->setColumnStretch(3, 1);
    column->addWidget(frame);

    setCentralWidget(centre);
}

void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    // Relative widths: of 9 shares the panels get 3, 2, 3 and 1.
    const int stretch[4] = {3, 2, 3, 1};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i + 1));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setContentsMargins(4, 0, 4, 0);
        panel->setMinimumWidth(60);
        // Permanent widgets are not covered by temporary status messages. Adding them in order
        // makes panels_[0] the panel named StatusBar1Panel1.
        bar->addPermanentWidget(panel, stretch[i]);
        panels_.push_back(panel);
    }
}

// --- ServerView ------------------------------------------------------------

void MainWindow::setCaption(const QString& caption) {
    setWindowTitle(caption);
    // The icon exists only while the window is in the notification area; hideToTray copies the
    // title when it creates one.
    if (tray_) tray_->setToolTip(caption);
}

void MainWindow::setStatusPanel(int panel, const QString& text) {
    // Panels count from 1: panel 4 is panels_[3], while 0 or 5 is ignored.
    if (panel < 1 || panel > static_cast<int>(panels_.size())) return;
    panels_[static_cast<size_t>(panel - 1)]->setText(text);
}

// Only reports the activity to the lamps object; the widget itself changes in showLamp.
void MainWindow::lightLamp(Lamp lamp) { lamps_->light(lamp); }

LampWidget* MainWindow::lampWidget(Lamp lamp) const {
    switch (lamp) {
    case ClientSendLamp: return shpIPMsg_[0];
    case ClientReceiveLamp: return shpIPMsg_[1];
    case SwitcherSendLamp: return shpSerialStatus_[0];
    case SwitcherReceiveLamp: return shpSerialStatus_[1];
    }
    // Reached only for a value outside the four lamps; showLamp then does nothing.
    return nullptr;
}

void MainWindow::showLamp(Lamp lamp, bool lit) {
    if (LampWidget* w = lampWidget(lamp)) w->setLit(lit);
}

QLabel* MainWindow::label(Label which) const {
    switch (which) {
    case CommandHistoryLabel: return lblCmdHistory_;
    case SwitcherLinkLabel: return lblSerialStatus_;
    case ClientPortLabel: return lblRcvMsg_;
    }
    return nullptr;
}

void MainWindow::setLabel(Label which, const QString& text) {
    if (QLabel* l = label(which)) l->setText(text);
}

void MainWindow::setLabelToolTip(Label which, const QString& tip) {
    if (QLabel* l = label(which)) l->setToolTip(tip);
}

void MainWindow::setServerEnabled(bool enabled) {
    mnuEnable_->setText(EnableMenuCaption(enabled));
    mnuDisable_->setText(EnableMenuCaption(enabled));
}

void MainWindow::setDemoMenuVisible(bool visible) {
    mnuSep8_->setVisible(visible);
    mnuSaveDemo_->setVisible(visible);
}

void MainWindow::setEmergencyIcon(bool emergency) {
    // The window icon is the one source: the tray icon copies it here, and hideToTray copies it
    // for an icon made later.
    setWindowIcon(imlIcons(emergency ? 2 : 1));
    if (tray_) tray_->setIcon(windowIcon());
}

QIcon MainWindow::imlIcons(int image) const {
    // With two icons, 1 and 2 are valid; anything else gives an empty icon.
    if (image < 1 || image > static_cast<int>(icons_.size())) return {};
    return icons_[static_cast<size_t>(image - 1)];
}

// Only -1 means on top; other values put the window back in the normal order.
void MainWindow::setWindowZOrder(int zOrder) { applyOnTop(zOrder == -1); }

void MainWindow::applyOnTop(bool onTop) {
    if (onTop == onTop_) return;
    onTop_ = onTop;
    // Changing the flags re-creates the native window and hides it.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Shown again only if it was visible before, so a window hidden in the notification area stays
    // hidden.
    if (wasVisible) show();
}

void MainWindow::runModal(const std::function<void()>& dialog) {
    if (!dialog) return;
    // An on-top window could cover the dialog it opens, so the state is dropped for as long as the
    // dialog runs.
    applyOnTop(false);
    dialog();
    // Reads the setting afresh instead of restoring the old state, so a change made inside the
    // dialog takes effect at once.
    applyOnTop(ctx_.model.settings.WindowZOrder == -1);
}

void MainWindow::minimizeToTray() { hideToTray(); }

// --- notification area -----------------------------------------------------

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a real minimise goes on; state changes caused by restoreFromTray are masked by
    // SuppressFormEvents.
    if (event->type() != QEvent::WindowStateChange || SuppressFormEvents || !isMinimized()) return;
    // Hidden from the loop, not here: showMinimized() shows the window again
    // right after this event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the window may have been restored or hidden between queueing
            // and running.
            if (isMinimized() && !inTray_ && !SuppressFormEvents) hideToTray();
        },
        Qt::QueuedConnection);
}

void MainWindow::hideToTray() {
    hide();
    inTray_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;  // minimising just hides the window
    // An existing icon is reused, so neither the menu nor the double-click connection is set up
    // twice.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setContextMenu(mnuSysTray_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::DoubleClick) restoreFromTray();
        });
    }
    tray_->setIcon(windowIcon());
    tray_->setToolTip(windowTitle());
    tray_->show();
}

void MainWindow::removeTrayIcon() {
    // Reset even when there is no icon, since hideToTray sets the flag before it knows whether a
    // notification area exists.
    inTray_ = false;
    if (!tray_) return;
    tray_->hide();
    // The icon may be the sender of the event that restores the window.
    tray_->deleteLater();
    // Cleared at once, so setCaption and setEmergencyIcon leave the dying icon alone and the next
    // minimise creates a new one.
    tray_ = nullptr;
}

void MainWindow::restoreFromTray() {
    // showNormal changes the window state, and without this flag changeEvent would treat that as
    // operator input. It is lowered only once the window is back and the icon gone.
    SuppressFormEvents = true;
    show();
    showNormal();
    raise();
    activateWindow();
    removeTrayIcon();
    SuppressFormEvents = false;
}

// --- closing ---------------------------------------------------------------

void MainWindow::runShutdown() {
    if (shutDown_) return;
    // Set before the callback runs, so a close or second request arriving during the shutdown
    // returns at once.
    shutDown_ = true;
    removeTrayIcon();
    if (actions_.shutdown) actions_.shutdown();
}

void MainWindow::closeWithoutConfirmation() {
    // For a close() from here, closeEvent skips the question and goes straight to the shutdown.
    skipConfirmation_ = true;
    // With the confirmation open, shut down now; the close that opened it
    // then goes through without its answer.
    if (confirming_)
        runShutdown();
    else
        close();
}

// Decides in order: already shut down accepts, a question still open refuses, and otherwise the
// operator may be asked before runShutdown.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (shutDown_) {
        event->accept();
        return;
    }
    // A second Exit while the confirmation is open (from the notification
    // menu, say) must neither ask again nor shut down twice.
    if (confirming_) {
        event->ignore();
        return;
    }
    if (!skipConfirmation_) {
        const QString text = ConfirmExitText(CountConnections(ctx_));
        // No question is asked when the text for the present connection count is empty or no
        // message boxes are available; the window then closes directly.
        if (!text.isEmpty() && ctx_.boxes) {
            // The box runs its own event loop, so further close events can arrive before show
            // returns. The flag must be up by then.
            confirming_ = true;
            const int answer = ctx_.boxes->show(text, kConfirmExitTitle, MessageBoxes::OkCancel,
                                                MessageBoxes::Information, MessageBoxes::Ok);
            confirming_ = false;
            if (shutDown_) {  // shut down meanwhile (a termination signal)
                event->accept();
                return;
            }
            if (answer != MessageBoxes::Ok) {
                // Any answer but Ok keeps the window open and the server running.
                event->ignore();
                return;
            }
        }
    }
    runShutdown();
    event->accept();
}

// --- CommandHistory --------------------------------------------------------

int MainWindow::rowCount() const { return lstCmdHistory_->topLevelItemCount(); }

void MainWindow::appendRow(const QString& address, const QString& text) {
    // The tree takes ownership of the item when it is added.
    auto* item = new QTreeWidgetItem(QStringList{address, text});
    lstCmdHistory_->addTopLevelItem(item);
    // Keeps the newest entry in view as the history grows.
    lstCmdHistory_->scrollToItem(item);
}

// takeTopLevelItem hands the item back to the caller, so it is deleted here. On an empty list it
// returns null, and deleting that does nothing.
void MainWindow::removeFirstRow() { delete lstCmdHistory_->takeTopLevelItem(0); }

// Deletes the rows and keeps the column headings.
void MainWindow::clear() { lstCmdHistory_->clear(); }
