/*
 * Displays the outstanding switcher requests as tick boxes and lets the operator change and resend
 * the set. The constructor opens the bookkeeping in the model, builds the boxes and registers a
 * refresh callback in the context. The one button switches between viewing and editing, and its
 * caption is the state that editing() reads. Closing by whatever route ends in closeBookkeeping,
 * which must withdraw the callback before the dialog is gone.
 */
#include "ui/info_request_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "server/request_status.h"
#include "server/server_context.h"
#include "ui/twips.h"

namespace {

const QString kEditCaption = QStringLiteral("&Edit");
const QString kSendCaption = QStringLiteral("&Send");
constexpr int kBoxesPerColumn = 18;

}  // namespace

InfoRequestDialog::InfoRequestDialog(ServerContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmInfoRequest"));
    setWindowTitle(QStringLiteral("System Request Status"));
    setModal(true);

    OpenRequestStatus(ctx_.model);
    open_ = true;

    const std::vector<RequestStatusBox>& boxes = RequestStatusBoxes();
    for (int k = 0; k < static_cast<int>(boxes.size()); ++k) {
        auto* c = new QCheckBox(boxes[static_cast<size_t>(k)].caption, this);
        c->setObjectName(QStringLiteral("chkRequest%1").arg(k));
        // Boxes fill a column downwards before the next begins: box 20 is in column 1, row 2, at x
        // = 240 + 2655 = 2895 and y = 360 + 720 = 1080.
        PlaceInTwips(c, 240 + 2655 * (k / kBoxesPerColumn), 360 + 360 * (k % kBoxesPerColumn), 2535, 240);
        c->setEnabled(false);
        chkRequest_.push_back(c);
    }

    // Rounds up, so a partly filled last column counts: 70 boxes give (70 + 17) / 18 = 4 columns.
    const int columns = (static_cast<int>(boxes.size()) + kBoxesPerColumn - 1) / kBoxesPerColumn;
    const int outerWidth = 240 + 2655 * (columns - 1) + 2655;
    const int outerHeight = static_cast<int>(boxes.size()) / 2 * 240 + 240;
    setFixedSize(Twips(outerWidth), Twips(outerHeight - 400));  // less the window frame

    cmdEdit_ = new QPushButton(kEditCaption, this);
    cmdEdit_->setObjectName(QStringLiteral("cmdEdit"));
    PlaceInTwips(cmdEdit_, 2400, outerHeight - 1200, 1095, 495);
    auto* cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    PlaceInTwips(cmdCancel, outerWidth - 3500, outerHeight - 1200, 1095, 495);
    connect(cmdEdit_, &QPushButton::clicked, this, [this] { cmdEdit_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    // The callback captures this, so it must not outlive the dialog; closeBookkeeping clears it.
    ctx_.UpdateRequestStatus = [this] { UpdateRequestStatus(); };
    UpdateRequestStatus();
}

InfoRequestDialog::~InfoRequestDialog() { closeBookkeeping(); }

bool InfoRequestDialog::editing() const { return cmdEdit_->text() != kEditCaption; }

void InfoRequestDialog::UpdateRequestStatus() {
    for (int k = 0; k < static_cast<int>(chkRequest_.size()); ++k) {
        // Signals are blocked so that a refresh from the model does not look like a tick by the
        // operator.
        const QSignalBlocker quiet(chkRequest_[static_cast<size_t>(k)]);
        chkRequest_[static_cast<size_t>(k)]->setChecked(RequestBoxTicked(ctx_.model.requests, k));
    }
    // Taken after the ticks are set, so the snapshot matches what the boxes show.
    TakeRequestSnapshot(ctx_.model.requests);
}

// The first click unlocks the boxes the family offers; the next one collects the ticks in box
// order, locks the boxes and sends.
void InfoRequestDialog::cmdEdit_Click() {
    if (!editing()) {
        for (int k = 0; k < static_cast<int>(chkRequest_.size()); ++k)
            chkRequest_[static_cast<size_t>(k)]->setEnabled(RequestBoxOffered(ctx_.io.family().requestRules(), k));
        // "Password" can be unticked, never newly ticked.
        QCheckBox* password = chkRequest_.at(kPasswordRequestBox);
        if (!password->isChecked()) password->setEnabled(false);
        cmdEdit_->setText(kSendCaption);
        return;
    }
    std::vector<bool> ticked;
    for (QCheckBox* c : chkRequest_) {
        ticked.push_back(c->isChecked());
        c->setEnabled(false);
    }
    // A failed send leaves the caption as it was.
    if (!SendRequestStatus(ctx_.model, ctx_.io, ticked)) return;
    // Shows the requests as the model holds them after the send, which need not equal the ticks
    // just collected.
    UpdateRequestStatus();
    cmdEdit_->setText(kEditCaption);
}

void InfoRequestDialog::cmdCancel_Click() { reject(); }

// accept, reject, Escape and the window's close button all pass through here.
void InfoRequestDialog::done(int result) {
    closeBookkeeping();
    QDialog::done(result);
}

void InfoRequestDialog::closeBookkeeping() {
    // The destructor calls this again after done(). The flag stops that second run from clearing a
    // callback which another dialog may have registered since.
    if (!open_) return;
    open_ = false;
    CloseRequestStatus(ctx_.model);
    ctx_.UpdateRequestStatus = nullptr;
}
