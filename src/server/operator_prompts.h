#pragma once
// The questions and warnings the operator dialogs put to the operator. The
// logic of the dialogs (applying the set-up, changing a password) asks
// through this interface, so it runs and is tested without widgets; the
// server answers it with message boxes (BoxPrompts).
//
// A prompt is modal: while it is open the event loop turns, so timer ticks
// and socket events run and may change the settings, the connections and the
// link. Whoever asks re-reads what it needs after the answer.
#include <QString>

class MessageBoxes;

class OperatorPrompts {
public:
    // Confirmations: OK goes on, Cancel stops.
    enum Question {
        SerialPortChange,      // a new COM port
        BaudRateChange,        // a new speed
        SwitcherIPPortChange,  // a new TCP port of the switcher
        ClientPortChange,      // a new client port (drops every client)
        EmptyKVTPassword,      // an empty router-control client password admits every such client
    };
    // Notices with an OK button only.
    enum Notice {
        InvalidPort,           // a port outside 1 to 65535
        SerialPortOpenFailed,  // number: the COM port that could not be opened; reason: the system's, if any
        BaudRateFor19200,      // the chosen family wants 19200 baud
        BaudRateFor57600,      // the chosen family wants 57600 baud
        SetupScreenError,      // the set-up dialog could not be filled
        OldPasswordInvalid,    // the present password was typed wrong
        PasswordNotStorable,   // the new password cannot be used; reason: why (storage/settings_passwords.h:
                               // SecretRefusal)
    };

    virtual ~OperatorPrompts() = default;
    // True when the operator answered OK.
    virtual bool confirm(Question question) = 0;
    virtual void notify(Notice notice, int number = 0, const QString& reason = QString()) = 0;
};

// The prompts as message boxes, with the texts, titles, buttons and icons
// the operator knows. Without boxes (null) every question is answered OK.
class BoxPrompts : public OperatorPrompts {
public:
    explicit BoxPrompts(MessageBoxes* boxes) : boxes_(boxes) {}
    bool confirm(Question question) override;
    void notify(Notice notice, int number = 0, const QString& reason = QString()) override;

private:
    MessageBoxes* boxes_;
};

// Text and title of each prompt (lines joined as the box shows them).
QString PromptText(OperatorPrompts::Question question);
QString PromptTitle(OperatorPrompts::Question question);
QString NoticeText(OperatorPrompts::Notice notice, int number = 0, const QString& reason = QString());
QString NoticeTitle(OperatorPrompts::Notice notice);
