/*
 * Turns a request for a message box into a modal QMessageBox and turns the click back into an
 * answer code. Small switch tables translate icons, buttons and button sets to Qt, and one
 * translates the clicked button back. HeadlessMessageBoxes decides the default answer and whether
 * a set holds a given button. An answer outside the requested set is replaced by closedAnswer.
 */
#include "ui/message_boxes_ui.h"

#include <QMessageBox>
#include <QPointer>

#include "platform/headless_message_boxes.h"

namespace {

QMessageBox::Icon toQtIcon(MessageBoxes::Icon icon) {
    switch (icon) {
    case MessageBoxes::Critical: return QMessageBox::Critical;
    case MessageBoxes::Question: return QMessageBox::Question;
    case MessageBoxes::Exclamation: return QMessageBox::Warning;
    case MessageBoxes::Information: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButton toQtButton(int answer) {
    switch (answer) {
    case MessageBoxes::Ok: return QMessageBox::Ok;
    case MessageBoxes::Cancel: return QMessageBox::Cancel;
    case MessageBoxes::Yes: return QMessageBox::Yes;
    case MessageBoxes::No: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

// 0 marks a button without an answer code, NoButton included; show then falls back to
// closedAnswer.
int fromQtButton(QMessageBox::StandardButton b) {
    switch (b) {
    case QMessageBox::Ok: return MessageBoxes::Ok;
    case QMessageBox::Cancel: return MessageBoxes::Cancel;
    case QMessageBox::Yes: return MessageBoxes::Yes;
    case QMessageBox::No: return MessageBoxes::No;
    default: return 0;
    }
}

QMessageBox::StandardButtons toQtButtons(MessageBoxes::Buttons buttons) {
    switch (buttons) {
    case MessageBoxes::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageBoxes::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageBoxes::YesNo: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

// The answer of a box closed without a button.
int closedAnswer(MessageBoxes::Buttons buttons) {
    if (HeadlessMessageBoxes::hasButton(buttons, MessageBoxes::Cancel)) return MessageBoxes::Cancel;
    if (HeadlessMessageBoxes::hasButton(buttons, MessageBoxes::No)) return MessageBoxes::No;
    return MessageBoxes::Ok;
}

}  // namespace

int MessageBoxesUi::show(const QString& text, const QString& title, Buttons buttons, Icon icon, Answer defaultAnswer) {
    QString body = text;
    // The pair goes first: "a\r\nb" becomes one line break, where replacing the lone \r first
    // would leave two.
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));

    // Held by a guard: the parent may go away while the box's loop turns.
    QPointer<QMessageBox> box = new QMessageBox(parent_);
    box->setWindowTitle(title);
    box->setText(body);
    box->setIcon(toQtIcon(icon));
    box->setStandardButtons(toQtButtons(buttons));
    box->setDefaultButton(toQtButton(HeadlessMessageBoxes::defaultFor(buttons, defaultAnswer)));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    // The box is null here when its parent was destroyed during exec and took it along; touching
    // it would be a use after free.
    if (!box) return closedAnswer(buttons);
    // Without a clicked button standardButton gives NoButton, hence 0.
    const int answer = fromQtButton(box->standardButton(box->clickedButton()));
    delete box;
    return HeadlessMessageBoxes::hasButton(buttons, answer) ? answer : closedAnswer(buttons);
}
