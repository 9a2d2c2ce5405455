#pragma once
// Message boxes on screen: a modal QMessageBox per box.
#include "platform/message_boxes.h"

class QWidget;

class MessageBoxesUi : public MessageBoxes {
public:
    // parent: the window the boxes belong to (may be null).
    explicit MessageBoxesUi(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    // Shows the box modally and returns the answer. While the box is open
    // the event loop turns (timers and sockets are served meanwhile). A box
    // closed without a button answers Cancel when it has one, else No when
    // it has one, else Ok.
    int show(const QString& text, const QString& title, Buttons buttons = OkOnly, Icon icon = NoIcon,
             Answer defaultAnswer = Ok) override;

private:
    QWidget* parent_;
};
