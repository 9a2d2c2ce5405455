/*
 * Holds the wording of the operator's questions and notices and shows them as message boxes. The
 * four text and title functions depend only on their arguments, so they can be used without any
 * box. BoxPrompts looks up text and title there, adds icon and preset button, and passes all of it
 * to MessageBoxes. A question comes back as a yes or no, while a notice returns nothing.
 */
#include "server/operator_prompts.h"

#include "platform/message_boxes.h"

namespace {

// Two line breaks are in use: the questions join their lines with the CR LF pair, the serial port
// notice with a bare CR. Code that splits or compares these texts has to allow for both.
const QString kCrLf = QStringLiteral("\r\n");
const QChar kCr(13);

}  // namespace

QString PromptText(OperatorPrompts::Question question) {
    switch (question) {
    case OperatorPrompts::SerialPortChange:
        return QStringLiteral("You have selected a new Serial Port, ") + kCrLf +
               QStringLiteral("Connection will be lost to any current switcher") + kCrLf +
               QStringLiteral("Please Confirm");
    case OperatorPrompts::BaudRateChange:
        return QStringLiteral("You have selected a new Baud Rate, ") + kCrLf +
               QStringLiteral("This may effect communication with any current switcher") + kCrLf +
               QStringLiteral("Please Confirm");
    case OperatorPrompts::SwitcherIPPortChange:
        return QStringLiteral("You have entered a new Switcher IP Port#") + kCrLf + QStringLiteral("Please Confirm");
    case OperatorPrompts::ClientPortChange:
        return QStringLiteral("You have entered a new Client IP Port#") + kCrLf +
               QStringLiteral("This will disconnect any users currently attached") + kCrLf +
               QStringLiteral("Please Confirm");
    case OperatorPrompts::EmptyKVTPassword:
        return QStringLiteral("An empty KVT Password lets every KVT client log in without a password.") + kCrLf +
               QStringLiteral("Please Confirm");
    }
    // Reached only by a value outside the enumeration. The switch has no default label, which lets
    // a compiler warn when a new question has no text here.
    return {};
}

QString PromptTitle(OperatorPrompts::Question question) {
    switch (question) {
    case OperatorPrompts::SerialPortChange:
    // The serial port and baud rate questions share one title, as do the two IP port questions, so
    // a title alone does not identify the question.
    case OperatorPrompts::BaudRateChange: return QStringLiteral("Serial Port Change");
    case OperatorPrompts::SwitcherIPPortChange:
    case OperatorPrompts::ClientPortChange: return QStringLiteral("IP Port Change");
    case OperatorPrompts::EmptyKVTPassword: return QStringLiteral("Change Password");
    }
    return {};
}

QString NoticeText(OperatorPrompts::Notice notice, int number, const QString& reason) {
    switch (notice) {
    case OperatorPrompts::InvalidPort:
        return QStringLiteral("Invalid Client IP Port #. Please reenter a number between 1 and 65535");
    case OperatorPrompts::SerialPortOpenFailed:
        // A device that is taken, or no reason known: the sentence covers it;
        // any other reason the system gave is named.
        return QStringLiteral("Error opening Serial Port.  Com ") + QString::number(number) +
               (reason.isEmpty() ? QStringLiteral(" may already be in use.")
                                 : QStringLiteral(": ") + reason + QLatin1Char('.')) +
               kCr + QStringLiteral("Please verify this port is available and restart the Server Module") + kCr +
               QStringLiteral("or select another port from the setup screen.");
    case OperatorPrompts::BaudRateFor19200:
        return QStringLiteral("The Selected Switcher Requires a Baud Rate of 19200");
    case OperatorPrompts::BaudRateFor57600:
        return QStringLiteral("The Selected Switcher Requires a Baud Rate of 57600");
    case OperatorPrompts::SetupScreenError: return QStringLiteral("Error Opening Setup Screen");
    case OperatorPrompts::OldPasswordInvalid: return QStringLiteral("Existing password invalid.  Please try again");
    case OperatorPrompts::PasswordNotStorable:
        // The sentence adds its own full stop, so reason should come without one.
        return QStringLiteral("The new password cannot be used: ") + reason + QStringLiteral(".  Please try again");
    }
    return {};
}

QString NoticeTitle(OperatorPrompts::Notice notice) {
    switch (notice) {
    case OperatorPrompts::InvalidPort: return QStringLiteral("Port Error");
    // The set-up screen failure carries the serial title too, although its text does not mention
    // the port.
    case OperatorPrompts::SerialPortOpenFailed:
    case OperatorPrompts::SetupScreenError: return QStringLiteral("Serial Error");
    case OperatorPrompts::BaudRateFor19200:
    case OperatorPrompts::BaudRateFor57600: return QStringLiteral("Warning");
    case OperatorPrompts::OldPasswordInvalid:
    case OperatorPrompts::PasswordNotStorable: return QStringLiteral("Password Error");
    }
    return {};
}

bool BoxPrompts::confirm(Question question) {
    if (!boxes_) return true;
    // The empty password is the one question whose safe answer is No.
    const MessageBoxes::Answer preset = question == EmptyKVTPassword ? MessageBoxes::Cancel : MessageBoxes::Ok;
    // The same question also gets the warning icon; the other confirmations show none.
    const MessageBoxes::Icon icon = question == EmptyKVTPassword ? MessageBoxes::Exclamation : MessageBoxes::NoIcon;
    // Only an explicit Ok counts as consent; any other answer from the box is taken as a refusal.
    return boxes_->show(PromptText(question), PromptTitle(question), MessageBoxes::OkCancel, icon, preset) ==
           MessageBoxes::Ok;
}

void BoxPrompts::notify(Notice notice, int number, const QString& reason) {
    if (!boxes_) return;
    MessageBoxes::Icon icon = MessageBoxes::NoIcon;
    switch (notice) {
    case SerialPortOpenFailed:
    case SetupScreenError: icon = MessageBoxes::Critical; break;
    case BaudRateFor19200:
    case BaudRateFor57600: icon = MessageBoxes::Information; break;
    // The invalid port and the two password notices keep NoIcon. A notice added to the enumeration
    // also lands here without a compiler warning, so give it a case above if it needs an icon.
    default: break;
    }
    boxes_->show(NoticeText(notice, number, reason), NoticeTitle(notice), MessageBoxes::OkOnly, icon, MessageBoxes::Ok);
}
