#pragma once
// What the server shows on its main window: caption, status-bar panels,
// labels and activity lamps. The main window implements it; without a window
// (headless, tests) ctx.view is null and nothing is shown.
#include <QString>

class ServerView {
public:
    enum Lamp { ClientReceiveLamp, ClientSendLamp, SwitcherReceiveLamp, SwitcherSendLamp };

    // The labels of the window that the server writes.
    enum Label {
        CommandHistoryLabel,  // lblCmdHistory, above the command-history list
        SwitcherLinkLabel,    // lblSerialStatus, the switcher link ("Connected" tooltip)
        ClientPortLabel,      // lblRcvMsg, the client port
    };

    virtual ~ServerView() = default;
    virtual void setCaption(const QString& caption) = 0;
    // Status-bar panels are numbered from 1.
    virtual void setStatusPanel(int panel, const QString& text) = 0;
    // Lights a lamp; the window turns it off again after its off-time.
    // Prefer LightLamp(ctx, lamp) (server/main_window_logic.h): it also runs
    // the lamp timers when there is no window.
    virtual void lightLamp(Lamp lamp) = 0;

    // The methods below do nothing unless the view shows them.
    // Shows a lamp lit or off; display only (the lamp timers call it).
    virtual void showLamp(Lamp, bool) {}
    virtual void setLabel(Label, const QString&) {}
    virtual void setLabelToolTip(Label, const QString&) {}
    // The File menu's and the notification-area menu's enable/disable item:
    // "&Disable" while the server is enabled, "&Enable" while it is not.
    virtual void setServerEnabled(bool) {}
    // The "Save Demo Configuration" item and the separator above it.
    virtual void setDemoMenuVisible(bool) {}
    // The emergency (QBoot) window icon in place of the normal one.
    virtual void setEmergencyIcon(bool) {}
    // WindowZOrder: -1 keeps the window above all others, -2 (or anything
    // else) places it normally.
    virtual void setWindowZOrder(int) {}
    // Hides the window and puts its icon in the notification area (start
    // minimised).
    virtual void minimizeToTray() {}
};
