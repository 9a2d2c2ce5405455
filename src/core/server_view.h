#pragma once
// What the server shows on its main window: caption, status-bar panels,
// labels and activity lamps. The main window implements it; without a window
// (headless, tests) ctx.view is null and nothing is shown.
#include <QString>

class ServerView {
public:
    enum Lamp { ClientReceiveLamp, ClientSendLamp, SwitcherReceiveLamp, SwitcherSendLamp };

    virtual ~ServerView() = default;
    virtual void setCaption(const QString& caption) = 0;
    // Status-bar panels are numbered from 1.
    virtual void setStatusPanel(int panel, const QString& text) = 0;
    // Lights a lamp; the window turns it off again after its off-time.
    virtual void lightLamp(Lamp lamp) = 0;
};
