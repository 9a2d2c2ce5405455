/*
 * Shows the server's open connections as a table and disconnects those the operator picks. The
 * constructor takes one snapshot with ListConnections and builds the widgets from it, so rows_ and
 * ticks_ run in parallel: index i means the same connection in both. Sizes are worked out in
 * twips, the heights of frame, scroll area and form following from the row count. The button
 * handlers then act on the ticked rows or on the server's connections and end the dialog through
 * accept or reject.
 */
#include "ui/clients_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>

#include "server/connections.h"
#include "server/server_context.h"
#include "ui/twips.h"

namespace {

// Rows shown before the list scrolls.
constexpr int kVisibleRows = 20;
constexpr int kRowTwips = 240;

// The header and the data rows share these column positions, so both must be placed here to stay
// aligned. top is relative to the parent of the three widgets.
void PlaceRow(QLabel* address, QLabel* type, QCheckBox* tick, int top) {
    PlaceInTwips(address, 120, top, 1815, 255);
    PlaceInTwips(type, 2040, top, 1815, 255);
    PlaceInTwips(tick, 3840, top, 255, 255);
}

}  // namespace

ClientsDialog::ClientsDialog(ServerContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmClients"));
    setWindowTitle(QStringLiteral("Clients "));
    setModal(true);

    rows_ = ListConnections(ctx_);
    // r counts the header as a row: 30 connections give r = 31 and shown = 21, so the list
    // scrolls; 3 connections give r = shown = 4 and no scroll bar.
    const int r = static_cast<int>(rows_.size()) + 1;
    const int shown = std::min(r, kVisibleRows + 1);
    // A list that scrolls is widened by its scroll bar.
    const int scrollBar = r > shown ? 20 : 0;

    // The frame grows with the rows; beyond kVisibleRows they scroll.
    auto* frFrame = new QGroupBox(this);
    frFrame->setObjectName(QStringLiteral("frFrame"));
    const int frameHeight = shown * kRowTwips + 400;
    PlaceInTwips(frFrame, 120, 120, 4215, frameHeight);
    // scrollBar is in pixels, so it is added after the conversion from twips.
    frFrame->resize(frFrame->width() + scrollBar, frFrame->height());

    auto* header = new QWidget(frFrame);
    header->setGeometry(0, 0, Twips(4215), Twips(540));
    auto* lblIPAddr0 = new QLabel(QStringLiteral("IP Address"), header);
    lblIPAddr0->setObjectName(QStringLiteral("lblIPAddr0"));
    auto* lblType0 = new QLabel(QStringLiteral("Type"), header);
    lblType0->setObjectName(QStringLiteral("lblType0"));
    auto* chk0 = new QCheckBox(header);
    chk0->setObjectName(QStringLiteral("chkDisconnect0"));
    chk0->hide();  // the header's element of the array; it disconnects nothing
    PlaceRow(lblIPAddr0, lblType0, chk0, 240);
    QFont bold = lblIPAddr0->font();
    bold.setBold(true);
    lblIPAddr0->setFont(bold);
    lblType0->setFont(bold);

    auto* scroll = new QScrollArea(frFrame);
    scroll->setObjectName(QStringLiteral("scrRows"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The header's 540 twips are left out, so it stays put while the rows scroll. With 3 rows the
    // frame is 4 x 240 + 400 = 1360 high and this area 820, enough for the content's 780.
    scroll->setGeometry(0, Twips(540), Twips(4215) + scrollBar, Twips(frameHeight - 540));
    auto* content = new QWidget;
    content->setFixedSize(Twips(4215) - 2, Twips(static_cast<int>(rows_.size()) * kRowTwips + 60));
    for (size_t i = 0; i < rows_.size(); ++i) {
        const ConnectionRow& row = rows_[i];
        // The element index only names the controls; ticks and rows are matched by i.
        const QString element = QString::number(row.element());
        auto* address = new QLabel(row.address, content);
        address->setObjectName(QStringLiteral("lblIPAddr") + element);
        auto* type = new QLabel(row.type, content);
        type->setObjectName(QStringLiteral("lblType") + element);
        auto* tick = new QCheckBox(content);
        tick->setObjectName(QStringLiteral("chkDisconnect") + element);
        PlaceRow(address, type, tick, static_cast<int>(i) * kRowTwips);
        ticks_.push_back(tick);
    }
    // The scroll area takes ownership of content, which was created without a parent.
    scroll->setWidget(content);

    // The form is sized to the rows: r x 240 + 1900 twips high overall.
    const int formHeight = shown * kRowTwips + 1900 - 400;  // less the window frame
    setFixedSize(Twips(4485) + scrollBar, Twips(formHeight));

    auto* frDisconnect = new QGroupBox(QStringLiteral("Disconnect"), this);
    frDisconnect->setObjectName(QStringLiteral("frDisconnect"));
    PlaceInTwips(frDisconnect, 2280, formHeight - 900, 2055, 735);
    auto* cmdSelected = new QPushButton(QStringLiteral(" Selected"), frDisconnect);
    cmdSelected->setObjectName(QStringLiteral("cmdSelected"));
    PlaceInTwips(cmdSelected, 120, 260, 855, 375);
    auto* cmdAll = new QPushButton(QStringLiteral("All"), frDisconnect);
    cmdAll->setObjectName(QStringLiteral("cmdAll"));
    PlaceInTwips(cmdAll, 1080, 260, 855, 375);
    auto* cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    PlaceInTwips(cmdClose, 120, formHeight - 710, 1095, 495);

    connect(cmdSelected, &QPushButton::clicked, this, [this] { cmdSelected_Click(); });
    connect(cmdAll, &QPushButton::clicked, this, [this] { cmdAll_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
}

// The pointers lead into rows_, which is not changed after the constructor, so they stay valid for
// the call.
void ClientsDialog::cmdSelected_Click() {
    std::vector<const ConnectionRow*> ticked;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (ticks_[i]->isChecked()) ticked.push_back(&rows_[i]);
    // A failure leaves the dialog open (its line is in the error log).
    if (DisconnectRows(ctx_, ticked)) accept();
}

// Uses neither the snapshot nor the ticks, and closes the dialog even when there is no connections
// object.
void ClientsDialog::cmdAll_Click() {
    if (ctx_.connections) ctx_.connections->mnuDisconnectAllClients_Click();
    accept();
}

void ClientsDialog::cmdClose_Click() { reject(); }
