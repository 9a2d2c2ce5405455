#pragma once
// Modal message boxes. With a window they are QMessageBox; headless, the
// title and text go to standard error and the default button is the answer.
#include <QString>

class MessageBoxes {
public:
    // Button sets and answers keep the classic values.
    enum Buttons { OkOnly = 0, OkCancel = 1, YesNoCancel = 3, YesNo = 4 };
    enum Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };
    enum Icon { NoIcon = 0, Critical = 16, Question = 32, Exclamation = 48, Information = 64 };

    virtual ~MessageBoxes() = default;
    // Shows a modal box and returns the button chosen. defaultAnswer is the
    // button that Enter chooses (and the headless answer).
    virtual int show(const QString& text, const QString& title, Buttons buttons = OkOnly, Icon icon = NoIcon,
                     Answer defaultAnswer = Ok) = 0;
};
