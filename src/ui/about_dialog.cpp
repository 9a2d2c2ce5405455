/*
 * Builds a modal information dialog in code, without a form file. The constructor lays out the
 * fixed texts and keeps pointers to the two labels that vary; showEvent fills these each time the
 * dialog appears. The button only hides it, so one instance can be shown repeatedly. The server
 * context is held by reference and must outlive the dialog.
 */
#include "ui/about_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/program_version.h"
#include "server/server_context.h"

namespace {

// Returns the label it was given, so that naming can be nested inside addWidget.
QLabel* Named(QLabel* l, const char* name) {
    l->setObjectName(QLatin1String(name));
    return l;
}

}  // namespace

AboutDialog::AboutDialog(ServerContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("CVN Server Module Information"));
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);

    // Made without a parent; column takes ownership when the layout is added to it below.
    auto* top = new QHBoxLayout;
    auto* image = Named(new QLabel(this), "Image1");
    // Without a parent the dialog's own window icon is used.
    const QIcon icon = parent ? parent->windowIcon() : windowIcon();
    image->setPixmap(icon.pixmap(48, 48));
    image->setAlignment(Qt::AlignTop);
    top->addWidget(image);
    auto* maker = new QVBoxLayout;
    maker->setSpacing(2);
    maker->addWidget(Named(new QLabel(QStringLiteral("CVN Routing Systems"), this), "lblCompany"));
    maker->addWidget(
        Named(new QLabel(QStringLiteral("Audio routing switchers and control software"), this), "lblAddress"));
    maker->addWidget(
        Named(new QLabel(QStringLiteral("Serving the switcher, its panels and its consoles"), this), "lblContact"));
    maker->addStretch(1);
    top->addLayout(maker, 1);
    column->addLayout(top);

    auto* frmVersionInfo = new QGroupBox(QStringLiteral("Version Information"), this);
    frmVersionInfo->setObjectName(QStringLiteral("frmVersionInfo"));
    auto* versionBox = new QVBoxLayout(frmVersionInfo);
    // Stays empty until the first showEvent.
    lblVersionInfo_ = Named(new QLabel(frmVersionInfo), "lblVersionInfo");
    versionBox->addWidget(lblVersionInfo_);
    column->addWidget(frmVersionInfo);

    auto* frmSetupInfo = new QGroupBox(QStringLiteral("Setup Information"), this);
    frmSetupInfo->setObjectName(QStringLiteral("frmSetupInfo"));
    auto* setupBox = new QHBoxLayout(frmSetupInfo);
    setupBox->addWidget(Named(new QLabel(QStringLiteral("TCP/IP Port :"), frmSetupInfo), "lblTcpPort1"));
    lblTcpPort_ = Named(new QLabel(QStringLiteral("Not Specified"), frmSetupInfo), "lblTcpPort");
    setupBox->addWidget(lblTcpPort_, 1);
    column->addWidget(frmSetupInfo);

    auto* buttons = new QHBoxLayout;
    auto* quit = new QPushButton(QStringLiteral("&Ok"), this);
    quit->setObjectName(QStringLiteral("cmdAboutquit"));
    // Makes Enter press this button.
    quit->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(quit, &QPushButton::clicked, this, [this] { cmdAboutquit_Click(); });
    setMinimumWidth(340);
}

void AboutDialog::showEvent(QShowEvent* event) {
    // Read at each showing, so a port changed in the settings since the last time appears.
    lblTcpPort_->setText(QStringLiteral("Port ") + QString::number(ctx_.model.settings.ClientPort));
    // Two lines: the name, then the version.
    lblVersionInfo_->setText(QStringLiteral("CVN Server Module") + QLatin1Char('\n') + kProgramVersionText);
    QDialog::showEvent(event);
}

// Both accessors return what the labels hold: before the first showing that is an empty version
// and "Not Specified".
QString AboutDialog::versionText() const { return lblVersionInfo_->text(); }
QString AboutDialog::portText() const { return lblTcpPort_->text(); }

// Hiding does not destroy the dialog, and its labels keep their texts.
void AboutDialog::cmdAboutquit_Click() { hide(); }
