/*
 * Lets the operator enable console ports and edit their port numbers. The constructor loads the
 * form into loaded_ and builds one line of widgets per row, with the parallel vectors sharing the
 * row index. Ticks are mirrored into enabled_ as they change, while port texts stay in their boxes
 * until form() gathers both into a copy of loaded_. One event filter on the row widgets changes
 * the help text and screens the keys typed. Ok passes the gathered form to SaveConsoleSetup and
 * closes only if that succeeds.
 */
#include "ui/console_setup_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/server_context.h"

namespace {

QString Indexed(const char* name, int row) { return QLatin1String(name) + QString::number(row); }

// Keys a port box passes on whatever they are: focus moves and the
// dialog's own keys, and those that type nothing.
bool IsNavigationKey(const QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete: return true;
    // A key without text, such as an arrow, counts as navigation. The event filter depends on
    // this, since it reads the first character of any other key.
    default: return key->text().isEmpty();
    }
}

}  // namespace

ConsoleSetupDialog::ConsoleSetupDialog(ServerContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmConsoleSetup"));
    setWindowTitle(QStringLiteral("Console Setup"));

    auto* grid = new QGridLayout;
    auto header = [&](const char* name, const char* caption, int column) {
        auto* l = new QLabel(QLatin1String(caption), this);
        l->setObjectName(QLatin1String(name));
        grid->addWidget(l, 0, column);
    };
    header("lblType", "Type", 0);
    header("lblEnable", "Enabled", 1);
    header("lblIPPort", "IP Port", 2);

    loaded_ = LoadConsoleSetupForm(ctx_.consoleProtocols, ctx_.model.settings);
    const size_t rows = loaded_.rows.size();
    // The vectors get their full size before any filter is installed, so eventFilter can index
    // them by any loaded row even while later entries are still null.
    enabled_.resize(rows);
    lblConsole_.resize(rows);
    chkConsole_.resize(rows);
    txtConsoleIP_.resize(rows);
    for (size_t i = 0; i < rows; ++i) {
        const int row = static_cast<int>(i);
        const ConsoleSetupRow& r = loaded_.rows[i];
        enabled_[i] = r.enabled;
        lblConsole_[i] = new QLabel(r.caption, this);
        lblConsole_[i]->setObjectName(Indexed("lblConsole", row));
        chkConsole_[i] = new QCheckBox(this);
        chkConsole_[i]->setObjectName(Indexed("chkConsole", row));
        chkConsole_[i]->setChecked(enabled_[i]);
        // Connected after the first setChecked, as enabled_ already holds the loaded value. The
        // lambda keeps the index i, not a reference to the loop's row.
        connect(chkConsole_[i], &QCheckBox::toggled, this, [this, i](bool checked) { enabled_[i] = checked; });
        txtConsoleIP_[i] = new QLineEdit(r.port, this);
        txtConsoleIP_[i]->setObjectName(Indexed("txtConsoleIP", row));
        for (QWidget* w : {static_cast<QWidget*>(lblConsole_[i]), static_cast<QWidget*>(chkConsole_[i]),
                           static_cast<QWidget*>(txtConsoleIP_[i])}) {
            // Without mouse tracking a widget reports moves only while a button is held, and the
            // help would not follow the pointer.
            w->setMouseTracking(true);
            w->installEventFilter(this);
        }
        grid->addWidget(lblConsole_[i], row + 1, 0);
        grid->addWidget(chkConsole_[i], row + 1, 1, Qt::AlignHCenter);
        grid->addWidget(txtConsoleIP_[i], row + 1, 2);
    }

    frmHelp_ = new QGroupBox(this);
    frmHelp_->setObjectName(QStringLiteral("frmHelp"));
    lblHelp_ = new QLabel(ConsoleSetupHelpText(), frmHelp_);
    lblHelp_->setObjectName(QStringLiteral("lblHelp"));
    lblHelp_->setWordWrap(true);
    auto* helpLayout = new QVBoxLayout(frmHelp_);
    helpLayout->addWidget(lblHelp_);

    cmdOk_ = new QPushButton(QStringLiteral("&Ok"), this);
    cmdOk_->setObjectName(QStringLiteral("cmdOk"));
    cmdOk_->setDefault(true);
    cmdCancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdOk_, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addWidget(frmHelp_);
    column->addLayout(buttons);
    setMinimumWidth(420);
}

// Starts from the loaded form so that captions and help texts carry over, then overwrites just the
// two fields the operator can edit. The port is the raw text, not checked here.
ConsoleSetupForm ConsoleSetupDialog::form() const {
    ConsoleSetupForm f = loaded_;
    for (size_t i = 0; i < f.rows.size(); ++i) {
        f.rows[i].enabled = enabled_[i];
        f.rows[i].port = txtConsoleIP_[i]->text();
    }
    return f;
}

// Finds the row that owns the watched widget. Events of other objects match no row and go straight
// to the base class.
bool ConsoleSetupDialog::eventFilter(QObject* watched, QEvent* event) {
    for (size_t i = 0; i < loaded_.rows.size(); ++i) {
        if (watched != lblConsole_[i] && watched != chkConsole_[i] && watched != txtConsoleIP_[i]) continue;
        if (event->type() == QEvent::MouseMove) lblHelp_->setText(loaded_.rows[i].help);
        if (event->type() == QEvent::KeyPress && watched == txtConsoleIP_[i]) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Returning true swallows the key before the box sees it. The navigation test must
            // come first: it guarantees a non-empty text for at(0). Backspace has a text of its
            // own and so is judged by KeepsConsolePortKey.
            if (!IsNavigationKey(key) && !KeepsConsolePortKey(key->text().at(0).unicode())) return true;
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// When saving returns false the dialog stays open with the entries intact, so the operator can
// correct them.
void ConsoleSetupDialog::cmdOk_Click() {
    if (SaveConsoleSetup(ctx_, form())) accept();
}

void ShowConsoleSetup(ServerContext& ctx, QWidget* parent) {
    ConsoleSetupDialog dialog(ctx, parent);
    dialog.exec();
}
