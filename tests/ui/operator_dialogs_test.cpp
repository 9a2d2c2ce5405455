// The operator dialogs driven under the offscreen platform: filled from the
// settings, changed, applied, cancelled; the clients list over real loopback
// connections; the request-status window under the poll cycle; and the main
// window's menus opening each of them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "model/family/switcher_decoding.h"
#include "platform/headless_message_boxes.h"
#include "server/main_window_logic.h"
#include "server/poll_cycle.h"
#include "server/request_status.h"
#include "support/parts_in_context.h"
#include "support/server_fixture.h"
#include "ui/about_dialog.h"
#include "ui/clients_dialog.h"
#include "ui/console_setup_dialog.h"
#include "ui/info_request_dialog.h"
#include "ui/main_window_ui.h"
#include "ui/operator_dialogs.h"
#include "ui/password_dialog.h"
#include "ui/setup_dialog.h"
#include "ui/twips.h"

namespace {

// Message boxes that answer at once (OK unless an answer is queued) and keep
// what they showed.
struct Boxes {
    // Declared ahead of boxes because boxes is built with its address: members are constructed in
    // declaration order and destroyed in reverse, so the buffer outlives the object that was given
    // the pointer.
    QBuffer quiet;
    HeadlessMessageBoxes boxes{&quiet};
    // Opened in the constructor body, since a QBuffer refuses writes until it is open.
    Boxes() { quiet.open(QIODevice::WriteOnly); }
    // Builds a fresh list from shown(), in the same order, so last() on it names the newest box.
    // QList::last() needs a non-empty list, so ask for it just where a box must have appeared.
    QStringList titles() const {
        QStringList out;
        for (const auto& b : boxes.shown()) out << b.title;
        return out;
    }
};

// Searches the whole widget tree below parent by object name and type. A miss is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value; the null pointer is
// still returned, so a caller that dereferences it crashes after the name has been reported.
template <class T>
T* Find(QWidget* parent, const QString& name) {
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}
// Lets the tests pass plain literals and the const char* fields of their tables; the name is read
// as Latin-1 and handed to the overload above.
template <class T>
T* Find(QWidget* parent, const char* name) {
    return Find<T>(parent, QString::fromLatin1(name));
}

// The event is built by hand and delivered with sendEvent, which returns after the handlers have
// run. The caller can therefore read the result on its next line, with no real cursor and no event
// loop.
void MouseOver(QWidget* w) {
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

// Sends one key press per character, so the text passes through the widget's key handling, which
// setText() would skip.
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // Qt's key codes for Latin letters are those of the capitals: 'a' (0x61) is sent as Key_A
        // (0x41), while the event's text keeps the small letter. The backspace character has to be
        // mapped to its own key code.
        const int key = c == QLatin1Char('\b') ? int(Qt::Key_Backspace) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

// A server context with its boxes and the three ports on loopback.
struct DialogServer : Server {
    // Belongs to the derived part, so it is destroyed before the Server base is torn down. That is
    // why the destructor clears ctx.boxes first: the base must not find a pointer to boxes that
    // are gone.
    Boxes b;
    DialogServer() {
        ctx.boxes = &b.boxes;
        // The setting takes the port number that conns reports, so tests compare the dialog with
        // the setting rather than with a fixed number.
        ctx.model.settings.ClientPort = conns.localPort(Connections::ClientPort);
    }
    ~DialogServer() { ctx.boxes = nullptr; }
};

}  // namespace

// ---------------------------------------------------------------- set-up dialog

TEST(SetupDialog, OpensShowingTheSettingsUnderTheControlNames) {
    DialogServer s;
    Settings& st = s.ctx.model.settings;
    // The settings are filled in before the dialog is made, because its constructor copies them
    // into the controls; a change made after that line would not show in the checks below.
    st.SerialPortNumber = 3;
    st.BaudRate = QStringLiteral("9600");  // does not suit Brenfo: filling must not warn
    st.SwitcherType = swBrenfo;
    // Follows the change of SwitcherType, so that the context's family matches the type before the
    // dialog reads either.
    s.ctx.BindFamily();
    st.SwitcherLinkIsIP = 1;
    st.SwitcherIPAddress = QStringLiteral("10.1.2.3");
    st.LogGains = true;
    st.WindowZOrder = -2;
    st.MaxErrorLogSize = 77;
    SetupDialog d(s.ctx);

    EXPECT_EQ(d.objectName(), QStringLiteral("frmSetup"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("CVN Server Module Setup"));
    // Checked before anything is operated, so a box found here could have come from nothing but
    // the construction.
    EXPECT_TRUE(s.b.boxes.shown().isEmpty()) << "no advice while the dialog fills itself";
    auto* com = Find<QComboBox>(&d, "cmboComPort");
    EXPECT_EQ(com->count(), 16);
    // The item text has two spaces before a one-digit port number.
    EXPECT_EQ(com->currentText(), QStringLiteral("Com  3"));
    EXPECT_EQ(com->toolTip(), QStringLiteral("Select Current Serial Port for Switcher"));
    auto* baud = Find<QComboBox>(&d, "cmboBaudRate");
    QStringList speeds;
    for (int i = 0; i < baud->count(); ++i) speeds << baud->itemText(i);
    EXPECT_EQ(speeds, (QStringList{"2400", "9600", "14400", "19200", "38400", "57600", "115200", "128000"}));
    EXPECT_EQ(baud->currentText(), QStringLiteral("9600"));
    auto* family = Find<QComboBox>(&d, "cmboSwitcher");
    QStringList families;
    for (int i = 0; i < family->count(); ++i) families << family->itemText(i);
    // The order matters beyond this check: other tests choose a family by index, 0 for Saldin, 1
    // for Brenfo, 3 for Mereth and 4 for Pass Thru. A family inserted in the middle would shift
    // them.
    EXPECT_EQ(families, (QStringList{"Saldin", "Brenfo", "Tolvex Serial", "Mereth", "Pass Thru"}));
    EXPECT_EQ(family->currentText(), QStringLiteral("Brenfo"));
    EXPECT_TRUE(Find<QRadioButton>(&d, "optMode1")->isChecked());
    // isVisibleTo(&d) tells whether the frame would show if the dialog did. The dialog is not
    // shown in this test, so isVisible() would be false for both frames.
    EXPECT_TRUE(Find<QGroupBox>(&d, "frSwitcherIP")->isVisibleTo(&d));
    EXPECT_FALSE(Find<QGroupBox>(&d, "frSwitcherSerial")->isVisibleTo(&d));
    EXPECT_EQ(Find<QLineEdit>(&d, "txtSwitcherIPAddr")->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Find<QLineEdit>(&d, "txtIpPort")->text(), QString::number(st.ClientPort));
    EXPECT_EQ(Find<QLineEdit>(&d, "txtMaxErrorLog")->text(), QStringLiteral("77"));
    EXPECT_TRUE(Find<QCheckBox>(&d, "chkLogGain")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&d, "chkStayOnTop")->isChecked());
    EXPECT_TRUE(Find<QGroupBox>(&d, "frmCheckBox")->isVisibleTo(&d));
    EXPECT_FALSE(Find<QGroupBox>(&d, "frmCheckBox2")->isVisibleTo(&d));

    // One expected control: its object name, its exact text and its exact tool tip. An empty tip
    // means that the control must have none.
    struct Control {
        const char* name;
        const char* text;
        const char* tip;
    };
    // Texts are compared character by character, including the trailing space of "Display QLT "
    // and the ampersands that mark the shortcut letters.
    const Control controls[] = {
        {"chkDisplayQLT", "Display QLT ", "Display QLT Commands in the Event History Window"},
        {"chkSwitcherErrorLog", "Switcher Error Log",
         "The Swicther Error Log keeps all Errors generated by the Switcher"},
        {"chkPanelMode", "Soft Panel Mode", "Allow support of soft panels"},
        {"chkLogXpointDetails", "Log Xpoint Detail", ""},
        {"chkArchiveSwictherError", "Archive Log Files",
         "When maximum size of a log file is reached, archive the file."},
        {"cmdConsoleSetup", "Setup QLT/Console", ""},
        {"cmdOk", "&Ok", ""},
        {"cmdCancel", "&Cancel", ""},
        {"cmdMore0", "More", ""},
    };
    for (const Control& c : controls) {
        // QAbstractButton is the common base of check boxes and push buttons, so one table serves
        // both.
        auto* w = Find<QAbstractButton>(&d, c.name);
        EXPECT_EQ(w->text(), QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(w->toolTip(), QString::fromLatin1(c.tip)) << c.name;
    }
    EXPECT_EQ(Find<QLabel>(&d, "lblMaxSwitcherErr")->text(), QStringLiteral("Max Switcher Error Log"));
    EXPECT_EQ(Find<QLineEdit>(&d, "txtSwitcherIPPort")->toolTip(),
              QStringLiteral("Set Switcher IP Port - Default is 3001"));
}

// Three dialogs are opened in turn on one server context, so each block starts from the settings
// the one before it left: unchanged after Cancel, changed after OK.
TEST(SetupDialog, OkAppliesTheControlsAndClosesWhileCancelChangesNothing) {
    DialogServer s;
    s.ctx.model.settings.LogGains = false;
    s.ctx.model.settings.MaxListSize = 25;
    // Both of the first two blocks make the same three changes, so the button pressed is what
    // makes the outcomes differ.
    auto edit = [](SetupDialog& d) {
        Find<QCheckBox>(&d, "chkLogGain")->setChecked(true);
        Find<QLineEdit>(&d, "txtMaxDisplay")->setText(QStringLiteral("40"));
        Find<QComboBox>(&d, "cmboSwitcher")->setCurrentIndex(3);  // Mereth
    };
    {
        SetupDialog d(s.ctx);
        edit(d);
        Find<QPushButton>(&d, "cmdCancel")->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(s.ctx.model.settings.LogGains);
        EXPECT_EQ(s.ctx.model.settings.MaxListSize, 25);
        // swTolvex is the family the fixture starts with; the test has not set it.
        EXPECT_EQ(s.ctx.model.settings.SwitcherType, swTolvex);
    }
    {
        SetupDialog d(s.ctx);
        edit(d);
        // Shown for real here, since the isVisible() check after OK would be false anyway for a
        // dialog that had not been shown.
        d.show();
        Find<QPushButton>(&d, "cmdOk")->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.isVisible());
        EXPECT_TRUE(s.ctx.model.settings.LogGains);
        EXPECT_EQ(s.ctx.model.settings.MaxListSize, 40);
        EXPECT_EQ(s.ctx.model.settings.SwitcherType, swMereth);
    }
    {
        // An OK that stops (an invalid client port) keeps the dialog open.
        SetupDialog d(s.ctx);
        d.show();
        // An empty port is put in with setText(), which does not pass through the key handling of
        // the box.
        Find<QLineEdit>(&d, "txtIpPort")->setText(QString());
        Find<QPushButton>(&d, "cmdOk")->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(s.b.titles().last(), QStringLiteral("Port Error"));
    }
}

TEST(SetupDialog, TheSpeedFollowsTheFamilyAndASpeedThatDoesNotSuitIsWarnedOf) {
    DialogServer s;
    s.ctx.model.ServerEnabled = false;  // the serial port is left alone
    SetupDialog d(s.ctx);
    auto* family = Find<QComboBox>(&d, "cmboSwitcher");
    auto* baud = Find<QComboBox>(&d, "cmboBaudRate");

    // Choosing a family also selects the speed that suits it, and that change made by the dialog
    // itself raises no warning, as the empty list of boxes shows after both choices.
    family->setCurrentIndex(0);  // Saldin
    EXPECT_EQ(baud->currentText(), QStringLiteral("19200"));
    family->setCurrentIndex(1);  // Brenfo
    EXPECT_EQ(baud->currentText(), QStringLiteral("57600"));
    EXPECT_TRUE(s.b.boxes.shown().isEmpty());

    // The speed is looked up by its text rather than its index. findText() gives -1 for an unknown
    // text, which would clear the selection, so the text must be one of the listed speeds.
    baud->setCurrentIndex(baud->findText(QStringLiteral("9600")));
    // ASSERT stops the test here if no box came, because last() on an empty list is not allowed.
    ASSERT_EQ(s.b.boxes.shown().size(), 1);
    EXPECT_EQ(s.b.boxes.shown().last().text, QStringLiteral("The Selected Switcher Requires a Baud Rate of 57600"));
    EXPECT_EQ(s.b.boxes.shown().last().title, QStringLiteral("Warning"));
    EXPECT_EQ(s.b.boxes.shown().last().icon, MessageBoxes::Information);
    EXPECT_EQ(baud->currentText(), QStringLiteral("9600")) << "a warning only";

    // Going back to Saldin sets its 19200 first, so the 2400 chosen next is a real change and is
    // measured against the new family.
    family->setCurrentIndex(0);
    baud->setCurrentIndex(baud->findText(QStringLiteral("2400")));
    EXPECT_EQ(s.b.boxes.shown().last().text, QStringLiteral("The Selected Switcher Requires a Baud Rate of 19200"));
    family->setCurrentIndex(4);  // Pass Thru
    EXPECT_EQ(baud->currentText(), QStringLiteral("2400")) << "pass-through leaves the speed alone";
    // shown() keeps the earlier warnings as well, so what counts is that its size does not grow.
    const auto shown = s.b.boxes.shown().size();
    baud->setCurrentIndex(baud->findText(QStringLiteral("14400")));
    EXPECT_EQ(s.b.boxes.shown().size(), shown) << "any speed suits pass-through";

    // OK asks for the new speed before the family changes.
    family->setCurrentIndex(1);
    baud->setCurrentIndex(baud->findText(QStringLiteral("9600")));
    // The handler is called directly, without the button. By now the family is Brenfo and the
    // speed 9600, which does not suit it, and yet both are stored: the mismatch does not stop OK.
    d.cmdOk_Click();
    EXPECT_EQ(s.b.titles().last(), QStringLiteral("Serial Port Change"));
    EXPECT_EQ(s.ctx.model.settings.BaudRate, QStringLiteral("9600"));
    EXPECT_EQ(s.ctx.model.settings.SwitcherType, swBrenfo);
}

TEST(SetupDialog, PagesAndLinkFramesSwitchPlaces) {
    DialogServer s;
    SetupDialog d(s.ctx);
    auto* page1 = Find<QGroupBox>(&d, "frmCheckBox");
    auto* page2 = Find<QGroupBox>(&d, "frmCheckBox2");
    // Both pages fill the same rectangle, so one must be hidden whenever the other is shown, or
    // they would cover each other.
    EXPECT_EQ(page1->geometry(), page2->geometry());
    Find<QPushButton>(&d, "cmdMore0")->click();
    EXPECT_FALSE(page1->isVisibleTo(&d));
    EXPECT_TRUE(page2->isVisibleTo(&d));
    Find<QPushButton>(&d, "cmdMore1")->click();
    EXPECT_TRUE(page1->isVisibleTo(&d));
    EXPECT_FALSE(page2->isVisibleTo(&d));

    Find<QRadioButton>(&d, "optMode1")->click();
    EXPECT_TRUE(Find<QGroupBox>(&d, "frSwitcherIP")->isVisibleTo(&d));
    EXPECT_FALSE(Find<QGroupBox>(&d, "frSwitcherSerial")->isVisibleTo(&d));
    // entries() reads the choice from the controls, so it follows the option at once, before any
    // OK.
    EXPECT_TRUE(d.entries().linkIsIP);
    Find<QRadioButton>(&d, "optMode0")->click();
    EXPECT_TRUE(Find<QGroupBox>(&d, "frSwitcherSerial")->isVisibleTo(&d));
    EXPECT_FALSE(d.entries().linkIsIP);
}

// The operator's own ways of choosing the mode (the mouse, the arrow keys
// between the two options, the space bar) never leave the other mode's frame
// on show: the frame shown is always the chosen option's.
TEST(SetupDialog, TheLinkFrameFollowsTheModeHoweverItIsChosen) {
    DialogServer s;
    SetupDialog d(s.ctx);
    d.show();
    d.activateWindow();
    // QApplication::focusWidget() reports a widget in the active window alone, and activation
    // arrives through the event loop, so the test pumps events until it has happened.
    ASSERT_TRUE(PumpUntil([&] { return d.isActiveWindow(); })) << "the arrow keys move the focus in the active window";
    auto* serial = Find<QRadioButton>(&d, "optMode0");
    auto* ip = Find<QRadioButton>(&d, "optMode1");
    auto* serialFrame = Find<QGroupBox>(&d, "frSwitcherSerial");
    auto* ipFrame = Find<QGroupBox>(&d, "frSwitcherIP");
    // Holds when exactly one option is chosen, each frame is shown just when its own option is,
    // and entries() names the same mode. It is tested after each step, so a frame that lags behind
    // the option is caught at that step.
    auto consistent = [&] {
        return serial->isChecked() != ip->isChecked() && serialFrame->isVisibleTo(&d) == serial->isChecked() &&
               ipFrame->isVisibleTo(&d) == ip->isChecked() && d.entries().linkIsIP == ip->isChecked();
    };
    // The steps below count on starting from the serial option; ASSERT stops the test if the
    // fixture's settings open the dialog on the other one.
    ASSERT_TRUE(serial->isChecked());
    ASSERT_TRUE(consistent());

    // Sends press and release as a pair, because a button acts on the space bar when the key is
    // let go.
    auto key = [](QWidget* w, int k, const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &release);
    };
    // Left is the button that caused the event in both cases, but the set of buttons still held is
    // empty on release, as it is for a real mouse.
    auto mouse = [](QWidget* w, QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };

    // The arrow keys move the choice from option to option.
    serial->setFocus();
    // With two options each key moves to the other one: Right to IP, Left back to serial, Down to
    // IP, Up back to serial. Four moves therefore end where they began, which the check after the
    // loop relies on.
    for (int k : {int(Qt::Key_Right), int(Qt::Key_Left), int(Qt::Key_Down), int(Qt::Key_Up)}) {
        // Asked for anew in each round, because the arrow moves the focus along with the choice
        // and the next key has to go to the option that now holds it.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == serial || focus == ip);
        key(focus, k);
        EXPECT_TRUE(consistent()) << "after key " << k;
    }
    EXPECT_TRUE(serial->isChecked());
    // Leaves IP chosen, so that the mouse steps below have something to change when they choose
    // serial.
    key(serial, Qt::Key_Right);
    EXPECT_TRUE(ip->isChecked());
    EXPECT_TRUE(consistent());

    // A press on "Serial" let go outside it chooses nothing; a click does.
    const QPointF inside(serial->rect().center());
    mouse(serial, QEvent::MouseButtonPress, inside);
    // The point is in the button's own coordinates, so (-50, -50) lies up and to the left of it. A
    // button counts a click when the release falls inside it.
    mouse(serial, QEvent::MouseButtonRelease, QPointF(-50, -50));
    EXPECT_TRUE(ip->isChecked());
    EXPECT_TRUE(consistent());
    mouse(serial, QEvent::MouseButtonPress, inside);
    mouse(serial, QEvent::MouseButtonRelease, inside);
    EXPECT_TRUE(serial->isChecked());
    EXPECT_TRUE(consistent());

    // The space bar on the option that has the focus.
    ip->setFocus();
    key(ip, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(ip->isChecked());
    EXPECT_TRUE(consistent());
}

TEST(SetupDialog, NumberBoxesTakeOnlyDigitsAsTheyAreTyped) {
    DialogServer s;
    SetupDialog d(s.ctx);
    // The object name of a box, the characters typed into it and the text that must remain.
    struct Case {
        const char* box;
        const char* typed;
        const char* shown;
    };
    // In "9\b8" the 9 is typed, erased by the backspace and followed by 8, so editing keys must
    // get through the filter. The address box keeps its dots and drops letters. The last row is
    // the contrast: txtMaxDisplay takes sign and point as typed.
    const Case cases[] = {
        {"txtIpPort", "1a2.b 3", "123"},
        {"txtSwitcherIPPort", "30x01", "3001"},
        {"txtMaxSize", "-50", "50"},
        {"txtMaxErrorLog", "9\b8", "8"},
        {"txtMaxErrorSwitcherLog", "1,000", "1000"},
        {"txtSwitcherIPAddr", "10.a0.0.1", "10.0.0.1"},
        {"txtMaxDisplay", "-5.5", "-5.5"},
    };
    for (const Case& c : cases) {
        auto* box = Find<QLineEdit>(&d, c.box);
        // The box was filled from the settings when the dialog was made, so it is emptied first;
        // otherwise the old text would be mixed with what is typed.
        box->clear();
        Type(box, QString::fromLatin1(c.typed));
        EXPECT_EQ(box->text(), QString::fromLatin1(c.shown)) << c.box;
    }
}

TEST(SetupDialog, TheHelpPanelShowsTheTextOfTheControlUnderTheMouse) {
    DialogServer s;
    SetupDialog d(s.ctx);
    // Read before any mouse event, so this is the text a newly made dialog starts with; it is
    // compared again at the end of the test.
    const QString general = d.helpText();
    EXPECT_TRUE(general.startsWith(QStringLiteral("Select Com Port, Baud Rate, IP Port and Switcher type.")));
    EXPECT_TRUE(general.endsWith(QStringLiteral("log files.  These options will be saved in the cvnkvt.ini file.")));

    const std::pair<const char*, const char*> cases[] = {
        {"chkDisplayGain", "When selected, all Gain Changes received are displayed in the Command History Window."},
        {"chkStayOnTop",
         "Select this option to keep the CVN Server Module displayed on top of other Windows applications."},
        {"lblBaudRate",
         "Select the Baud Rate for the Serial Connection to the CVN Routing Switcher.  The default is 57600."},
        {"chkLogStatus",
         "When selected, details of status messages received by the CVN Server Module will be logged to the Eventlog."},
        {"frLogFile",
         "Enter the maximum size (k bytes) for each log file.  When a log file exceeds this size a new file will be "
         "created.  If the Archive Log File option is selected the current file will be saved, otherwise it will be  "
         "deleted.  An entry of 0 means no limit."},
    };
    for (const auto& [name, text] : cases) {
        // QWidget as the type matches labels, boxes and frames alike, so the table can name any of
        // them.
        MouseOver(Find<QWidget>(&d, name));
        EXPECT_EQ(d.helpText(), QString::fromLatin1(text)) << name;
    }

    // Label and box share a text; controls without help leave the panel.
    const std::pair<const char*, const char*> pairs[] = {
        {"lblIpPort", "txtIpPort"},
        {"lblSwitcherIP", "txtSwitcherIPPort"},
        {"lblSwitcherIPAddr", "txtSwitcherIPAddr"},
        {"lblMaxDisplay", "txtMaxDisplay"},
    };
    // The label's text is noted, the mouse passes over another control, and then the box has to
    // bring the same text up. Without the stop in between, a box with no help of its own would
    // pass by leaving the label's text in place.
    for (const auto& [label, box] : pairs) {
        MouseOver(Find<QWidget>(&d, label));
        const QString text = d.helpText();
        MouseOver(Find<QWidget>(&d, "chkLogGain"));
        MouseOver(Find<QWidget>(&d, box));
        EXPECT_EQ(d.helpText(), text) << box;
    }
    // Gives the panel a known text, against which each control without help is then compared. As
    // none of them may change it, the order of the names in the list does not matter.
    MouseOver(Find<QWidget>(&d, "txtIpPort"));
    const QString clientPort = d.helpText();
    EXPECT_TRUE(clientPort.contains(QStringLiteral("The default is 1250.")));
    for (const char* quiet : {"cmboSwitcher", "cmboComPort", "chkDisplayQLT", "chkArchive", "txtMaxSize", "lblMaxErr",
                              "chkArchiveSwictherError", "optMode0", "cmdOk"}) {
        MouseOver(Find<QWidget>(&d, quiet));
        EXPECT_EQ(d.helpText(), clientPort) << quiet;
    }

    // The next opening starts with the general text again.
    SetupDialog again(s.ctx);
    EXPECT_EQ(again.helpText(), general);
}

TEST(SetupDialog, AFillingThatFailsShowsItsBoxAndRefusesOk) {
    DialogServer s;
    // The port list has 16 entries, so port 17 has no item to select and the filling stops with an
    // error.
    s.ctx.model.settings.SerialPortNumber = 17;
    // Serves as a witness: had OK applied a dialog that was not filled, this setting would have
    // been overwritten from its control.
    s.ctx.model.settings.LogFileEnabled = true;
    SetupDialog d(s.ctx);
    ASSERT_EQ(s.b.boxes.shown().size(), 1);
    EXPECT_EQ(s.b.boxes.shown()[0].text, QStringLiteral("Error Opening Setup Screen"));
    EXPECT_EQ(s.b.boxes.shown()[0].title, QStringLiteral("Serial Error"));
    EXPECT_EQ(s.b.boxes.shown()[0].icon, MessageBoxes::Critical);
    EXPECT_FALSE(d.filled());
    EXPECT_FALSE(Find<QPushButton>(&d, "cmdOk")->isEnabled());
    // Called directly because click() does nothing on a disabled button. The handler itself must
    // also refuse while filled() is false.
    d.cmdOk_Click();
    EXPECT_TRUE(s.ctx.model.settings.LogFileEnabled) << "the unfilled boxes were not applied";
    EXPECT_EQ(s.ctx.model.settings.SerialPortNumber, 17);
}

TEST(SetupDialog, TheConsoleButtonOpensTheConsoleDialogOverIt) {
    DialogServer s;
    SetupDialog d(s.ctx);
    QWidget* parent = nullptr;
    // The dialog does not open the console window by itself but calls the function it was given,
    // passing itself as the parent. Here the function just notes that parent.
    d.setConsoleSetup([&](QWidget* p) { parent = p; });
    Find<QPushButton>(&d, "cmdConsoleSetup")->click();
    EXPECT_EQ(parent, &d);
}

// ---------------------------------------------------------------- password and about

TEST(PasswordDialog, ChangesThePasswordOfItsTagAfterTheRightPresentOne) {
    DialogServer s;
    s.ctx.model.settings.KVTPassword = QStringLiteral("before");
    PasswordDialog d(s.ctx, QStringLiteral("KVT"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Change Password"));
    EXPECT_EQ(Find<QLabel>(&d, "lblOldPassword")->toolTip(), QStringLiteral("Enter Exsisting Password"));
    EXPECT_EQ(Find<QLabel>(&d, "lblNewPassword")->text(), QStringLiteral("New Password"));
    auto* old = Find<QLineEdit>(&d, "txtOldPassword");
    auto* typed = Find<QLineEdit>(&d, "txtNewPassword");
    EXPECT_EQ(old->echoMode(), QLineEdit::Password);
    EXPECT_EQ(typed->echoMode(), QLineEdit::Password);

    // The copy is taken when the dialog is shown, not when it is made.
    s.ctx.model.settings.KVTPassword = QStringLiteral("present");
    d.show();
    // This was the password when the dialog was made, and it was replaced before show(), so it
    // must now be refused.
    old->setText(QStringLiteral("before"));
    typed->setText(QStringLiteral("after"));
    Find<QPushButton>(&d, "cmdOk")->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(s.b.boxes.shown().last().text, QStringLiteral("Existing password invalid.  Please try again"));
    EXPECT_EQ(s.b.boxes.shown().last().title, QStringLiteral("Password Error"));
    // QWidget::focusWidget() gives the focus child of this dialog even when its window is not
    // active, so no activation is needed here.
    EXPECT_EQ(d.focusWidget(), old);
    EXPECT_EQ(s.ctx.model.settings.KVTPassword, QStringLiteral("present"));

    // Just the old password is entered again: the refusal left the new one, "after", in its box,
    // and that is what gets stored.
    old->setText(QStringLiteral("present"));
    Find<QPushButton>(&d, "cmdOk")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s.ctx.model.settings.KVTPassword, QStringLiteral("after"));
    // An accepted change is written to the settings file as well as to memory.
    EXPECT_TRUE(QFile::exists(s.t.path(QStringLiteral("tcpserve.ini"))));

    // The soft-panel entry compares with its own password; Cancel changes nothing.
    s.ctx.model.settings.PanelPassword = QStringLiteral("panel");
    PasswordDialog panel(s.ctx, QStringLiteral("Panel"));
    panel.show();
    // "after" has just become the other password, so this entry fails unless the tag given to the
    // constructor decides which one is compared.
    Find<QLineEdit>(&panel, "txtOldPassword")->setText(QStringLiteral("after"));
    Find<QPushButton>(&panel, "cmdOk")->click();
    EXPECT_TRUE(panel.isVisible()) << "the router-control password is not the soft-panel one";
    Find<QPushButton>(&panel, "cmdCancel")->click();
    EXPECT_EQ(panel.result(), QDialog::Rejected);
    EXPECT_EQ(s.ctx.model.settings.PanelPassword, QStringLiteral("panel"));
}

TEST(PasswordDialog, AnEmptyRouterControlPasswordIsStoredOnlyOnceConfirmed) {
    DialogServer s;
    s.ctx.model.settings.KVTPassword = QStringLiteral("secret");
    PasswordDialog d(s.ctx, QStringLiteral("KVT"));
    d.show();
    // txtNewPassword is left empty, which is what makes OK ask for confirmation.
    Find<QLineEdit>(&d, "txtOldPassword")->setText(QStringLiteral("secret"));
    d.cmdOk_Click();  // the box's default answer is Cancel
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(s.ctx.model.settings.KVTPassword, QStringLiteral("secret"));
    EXPECT_EQ(s.b.boxes.shown().last().buttons, MessageBoxes::OkCancel);

    // Queued before the click, because the box is answered as soon as it is shown. The old
    // password is still in its box from the first try, so a second OK is enough.
    s.b.boxes.queueAnswer(MessageBoxes::Ok);
    d.cmdOk_Click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(s.ctx.model.settings.KVTPassword.isEmpty());
}

TEST(AboutDialog, ShowsTheVersionAndTheClientPortHeldAtEachOpening) {
    DialogServer s;
    AboutDialog d(s.ctx);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("CVN Server Module Information"));
    // The fixture has already set ClientPort, yet the text keeps its starting value: the port is
    // read when the dialog is shown, not when it is made.
    EXPECT_EQ(d.portText(), QStringLiteral("Not Specified"));
    EXPECT_EQ(Find<QGroupBox>(&d, "frmVersionInfo")->title(), QStringLiteral("Version Information"));
    EXPECT_EQ(Find<QGroupBox>(&d, "frmSetupInfo")->title(), QStringLiteral("Setup Information"));
    EXPECT_EQ(Find<QLabel>(&d, "lblTcpPort1")->text(), QStringLiteral("TCP/IP Port :"));
    s.ctx.model.settings.ClientPort = 1250;
    d.show();
    EXPECT_EQ(d.portText(), QStringLiteral("Port 1250"));
    EXPECT_EQ(d.versionText(), QStringLiteral("CVN Server Module\nVersion 02.01.0009 - 02/26/2016"));
    Find<QPushButton>(&d, "cmdAboutquit")->click();
    EXPECT_FALSE(d.isVisible());
    // The same dialog object is shown a second time, so a text filled just once would still say
    // 1250.
    s.ctx.model.settings.ClientPort = 1300;  // changed by the set-up dialog meanwhile
    d.show();
    EXPECT_EQ(d.portText(), QStringLiteral("Port 1300"));
}

// ---------------------------------------------------------------- connected clients

TEST(ClientsDialog, ShowsOneRowPerConnectionUnderItsElementNames) {
    DialogServer s;
    // Height of a dialog with no rows, kept as the base from which the growth per row is measured
    // at the end.
    int emptyHeight = 0;
    {
        ClientsDialog empty(s.ctx);
        emptyHeight = empty.height();
        EXPECT_EQ(empty.windowTitle(), QStringLiteral("Clients "));
        EXPECT_TRUE(empty.rows().empty());
        // Number 0 belongs to the column headings, so the rows of clients start at 1.
        EXPECT_EQ(Find<QLabel>(&empty, "lblIPAddr0")->text(), QStringLiteral("IP Address"));
        EXPECT_TRUE(Find<QLabel>(&empty, "lblType0")->font().bold());
        EXPECT_EQ(Find<QPushButton>(&empty, "cmdSelected")->text(), QStringLiteral(" Selected"));
        EXPECT_EQ(Find<QGroupBox>(&empty, "frDisconnect")->title(), QStringLiteral("Disconnect"));
    }
    // The four connections are held in local variables so that they stay open while the list is
    // built; letting one go would close it.
    auto a = s.connect();
    auto b = s.connect();
    auto qlt = s.connect(kQltPort);
    auto logitek = s.connect(kLogitekPort);
    // Index 2 is the second client to connect, so its row must read "Automation", while the first
    // has not been given a type and reads "Unknown Connection".
    s.ctx.model.ClientTable[2].ClientType = ctAutomation;
    ClientsDialog d(s.ctx);
    ASSERT_EQ(d.rows().size(), 4u);
    EXPECT_EQ(Find<QLabel>(&d, "lblType1")->text(), QStringLiteral("Unknown Connection"));
    EXPECT_EQ(Find<QLabel>(&d, "lblType2")->text(), QStringLiteral("Automation"));
    // The number in a control's name is the slot plus an offset for the kind of port: none for
    // clients (1, 2), 100 for QLT (101) and 200 for Logitek (201). Rows of different kinds
    // therefore cannot share a name while slots stay below 100.
    EXPECT_EQ(Find<QLabel>(&d, "lblIPAddr101")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Find<QLabel>(&d, "lblType101")->text(), QStringLiteral("QLT/Console"));
    EXPECT_EQ(Find<QLabel>(&d, "lblType201")->text(), QStringLiteral("Logitek Console"));
    for (const char* tick : {"chkDisconnect1", "chkDisconnect2", "chkDisconnect101", "chkDisconnect201"})
        EXPECT_FALSE(Find<QCheckBox>(&d, tick)->isChecked()) << tick;
    EXPECT_EQ(d.height() - emptyHeight, 4 * Twips(240)) << "the dialog grows by one row height per row";
}

TEST(ClientsDialog, SelectedNeverDropsAClientThatConnectedWhileTheListWasOpen) {
    DialogServer s;
    auto first = s.connect();
    auto staying = s.connect();
    // The rows are fixed here: row 1 for first, row 2 for staying. What connects later gets no
    // row.
    ClientsDialog d(s.ctx);
    d.show();
    ASSERT_EQ(d.rows().size(), 2u);

    // While the list is open the first client leaves and a newcomer takes
    // its slot; another newcomer takes a slot of its own.
    first.reset();
    // The server learns of the closed connection through the event loop. Without this wait slot 1
    // could still be taken when the newcomer connects, and the case under test would not arise.
    ASSERT_TRUE(PumpUntil([&] { return s.ctx.model.ClientsConnected == 1; }));
    auto newcomer = s.connect();
    auto another = s.connect();
    ASSERT_EQ(s.ctx.model.ClientsConnected, 3);

    // Row 1 stands for a client that has left and whose slot is in use again; row 2 still matches
    // its client. With both ticked, one connection is to be closed, so the count goes from 3 to 2.
    Find<QCheckBox>(&d, "chkDisconnect1")->setChecked(true);
    Find<QCheckBox>(&d, "chkDisconnect2")->setChecked(true);
    Find<QPushButton>(&d, "cmdSelected")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(staying->waitForClose()) << "the row that still shows its client acts";
    EXPECT_EQ(s.ctx.model.ClientsConnected, 2);
    // Gives a wrongly sent close time to reach the two newcomers. Checked at once,
    // closedByServer() could be false merely because the close had not arrived yet.
    PumpFor(20);
    newcomer->readAvailable();
    another->readAvailable();
    EXPECT_FALSE(newcomer->closedByServer()) << "slot 1 now holds someone the list never showed";
    EXPECT_FALSE(another->closedByServer());
}

TEST(ClientsDialog, AllClosesEveryConnectionAndCloseNone) {
    DialogServer s;
    auto a = s.connect();
    auto console = s.connect(kQltPort);
    {
        ClientsDialog d(s.ctx);
        Find<QPushButton>(&d, "cmdClose")->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        // One client and one QLT console are counted in separate fields, so their sum shows that
        // neither was dropped.
        EXPECT_EQ(s.ctx.model.ClientsConnected + s.ctx.model.QLTConnected, 2);
    }
    ClientsDialog d(s.ctx);
    Find<QPushButton>(&d, "cmdAll")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(console->waitForClose());
    EXPECT_EQ(s.ctx.model.ClientsConnected + s.ctx.model.QLTConnected, 0);
}

// ---------------------------------------------------------------- request status

TEST(InfoRequestDialog, ShowsTheOutstandingRequestsAndFollowsThePollCycleWhileOpen) {
    DialogServer s;
    s.ctx.io.family().decoding().SetupState(s.ctx.model);  // Tolvex
    RequestMasks& m = s.ctx.model.requests;
    // 0x0FFFFFFC has bits 2 to 27 set: bits 0 to 27 would be 0x0FFFFFFF, and the C at the end
    // leaves out the lowest two. Box k shows bit k of word 1 in this range, hence the test for k
    // from 2 to 27 below.
    m.InfoRequestMask.word(1) = 0x0FFFFFFC;
    // The other words are cleared so that the boxes beyond word 1 must be empty.
    m.InfoRequestMask.word(2) = m.InfoRequestMask.word(3) = m.InfoRequestMask.word(4) = m.InfoRequestMask.word(5) = 0;
    InContext<PollCycle> poll(s.ctx);
    {
        InfoRequestDialog d(s.ctx);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("System Request Status"));
        EXPECT_TRUE(s.ctx.model.InfoRequestFormOpen);
        for (int k = 0; k < kRequestStatusBoxCount; ++k) {
            EXPECT_EQ(d.box(k)->isChecked(), k >= 2 && k <= 27) << k;
            EXPECT_FALSE(d.box(k)->isEnabled()) << k;
        }
        EXPECT_EQ(d.box(0)->text(), QStringLiteral("All"));
        EXPECT_EQ(Find<QPushButton>(&d, "cmdEdit")->text(), QStringLiteral("&Edit"));

        // An answer arrives: the next tick re-ticks the boxes.
        m.InfoRequestMask.word(1) = 0x4;
        // The timer's handler is called directly, so the refresh has happened when it returns and
        // the test need not wait for a real tick.
        poll.tmrPoll_Timer();
        EXPECT_TRUE(d.box(2)->isChecked());
        EXPECT_FALSE(d.box(3)->isChecked());
        EXPECT_EQ(m.ShownRequestMask.word(1), 0x4u);
        Find<QPushButton>(&d, "cmdCancel")->click();
    }
    // Leaving the block has destroyed the dialog. The open flag, the copy of the shown mask and
    // the refresh callback must all be reset by then, or the poll cycle would go on calling a
    // dialog that no longer exists.
    EXPECT_FALSE(s.ctx.model.InfoRequestFormOpen);
    EXPECT_EQ(m.ShownRequestMask.word(1), 0u);
    EXPECT_FALSE(s.ctx.UpdateRequestStatus);
    // Differs from the cleared shown mask, so this tick would try to refresh if the callback were
    // still set.
    m.InfoRequestMask.word(1) = 0x8;
    poll.tmrPoll_Timer();  // nothing to refresh
}

TEST(InfoRequestDialog, EditOffersWhatTheFamilyCanAskAndSendMakesTheTicksOutstanding) {
    DialogServer s;
    s.ctx.io.family().decoding().SetupState(s.ctx.model);
    s.ctx.model.state.FrameTable[0].VersionText = QStringLiteral("02.03.0001");
    RequestMasks& m = s.ctx.model.requests;
    m.InfoRequestMask.word(1) = 0x2;  // "Password" outstanding: it may be unticked
    m.InfoRequestMask.word(2) = m.InfoRequestMask.word(3) = m.InfoRequestMask.word(4) = m.InfoRequestMask.word(5) = 0;
    InfoRequestDialog d(s.ctx);
    auto* edit = Find<QPushButton>(&d, "cmdEdit");
    // One button has both roles: the first click enables the boxes and turns it into Send, the
    // next sends the ticks and turns it back into Edit.
    edit->click();
    EXPECT_TRUE(d.editing());
    EXPECT_EQ(edit->text(), QStringLiteral("&Send"));
    for (int k = 0; k < kRequestStatusBoxCount; ++k) EXPECT_TRUE(d.box(k)->isEnabled()) << k;

    // The masks change while editing: the ticks follow, the boxes stay enabled.
    d.box(9)->setChecked(true);
    // Bits 1 and 7 are outstanding now, bit 9 is not. The refresh redraws the boxes from the mask,
    // so the tick just put on box 9 goes while box 7 gains one.
    m.InfoRequestMask.word(1) = 0x2 | 0x80;
    d.UpdateRequestStatus();
    EXPECT_FALSE(d.box(9)->isChecked()) << "the unsent tick is lost";
    EXPECT_TRUE(d.box(9)->isEnabled());

    // Boxes 1 and 7 carry ticks that came from the mask; taking them off shows that Send can
    // withdraw a request as well as add one.
    d.box(1)->setChecked(false);
    d.box(7)->setChecked(false);
    d.box(8)->setChecked(true);
    d.box(66)->setChecked(true);
    edit->click();
    EXPECT_EQ(edit->text(), QStringLiteral("&Edit"));
    // 0x100 is bit 8 by itself: the ticks replace the word instead of being added to it, or bits 1
    // and 7 would still be set.
    EXPECT_EQ(m.InfoRequestMask.word(1), 0x100u);
    // Box 66 is bit 4 of word 5, so past word 1 the box number is no longer the bit number.
    EXPECT_EQ(m.InfoRequestMask.word(5), quint32{1} << 4);
    for (int k = 0; k < kRequestStatusBoxCount; ++k) {
        EXPECT_FALSE(d.box(k)->isEnabled()) << k;
        EXPECT_EQ(d.box(k)->isChecked(), k == 8 || k == 66) << k;
    }

    // "Password" unticked cannot be ticked again; a Brenfo switcher's
    // request carries word 1 alone.
    s.ctx.model.settings.SwitcherType = swBrenfo;
    s.ctx.BindFamily();
    edit->click();
    EXPECT_FALSE(d.box(1)->isEnabled());
    // Boxes 27 and 28 lie on either side of the limit: 27 is the last one in word 1, and 28
    // belongs to a later word.
    EXPECT_TRUE(d.box(27)->isEnabled());
    EXPECT_FALSE(d.box(28)->isEnabled());
    EXPECT_FALSE(d.box(66)->isEnabled());
}

// ---------------------------------------------------------------- the main window

TEST(OperatorDialogMenus, EachMenuItemOpensItsDialogModally) {
    DialogServer s;
    MainWindow window(s.ctx);
    // Must be undone at the end of the test: window is declared after s and so destroyed first,
    // and the context would be left with a pointer to a window that is gone.
    s.ctx.view = &window;
    MainWindowActions actions;
    // Fills in the actions that open the dialogs, so it has to come before setActions() hands them
    // to the window.
    AddOperatorDialogs(actions, s.ctx, &window);
    window.setActions(actions);

    const std::pair<const char*, const char*> items[] = {
        {"mnuSetup", "frmSetup"},
        {"mnuList", "frmClients"},
        {"mnuInfoRequest", "frmInfoRequest"},
        {"mnuPanelPassword", "frmChangePassword"},
        {"mnuChangePassword", "frmChangePassword"},
        {"mnuAbout", "frmAbout"},
    };
    for (const auto& [item, dialog] : items) {
        QString opened;
        // Triggering the menu item does not return until its dialog is closed, so the closing is
        // done by a timer that runs inside the dialog's own event loop. It must be running before
        // the trigger.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // Null until the dialog is up; the timer then simply tries again 5 ms later.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->objectName();
                // Both password items open a dialog with the same object name, so the tag is added
                // to tell them apart: "frmChangePassword Panel" against "frmChangePassword KVT".
                if (auto* pw = qobject_cast<PasswordDialog*>(modal)) opened += QLatin1Char(' ') + pw->tag();
                modal->close();
            }
        });
        closer.start();
        Find<QAction>(&window, item)->trigger();
        closer.stop();
        // Compares the beginning alone because of the added tag. If no dialog opened, the string
        // is empty and the check fails.
        EXPECT_TRUE(opened.startsWith(QString::fromLatin1(dialog))) << item;
        if (QString::fromLatin1(item) == QLatin1String("mnuPanelPassword")) {
            EXPECT_TRUE(opened.endsWith(QStringLiteral(" Panel")));
        }
        if (QString::fromLatin1(item) == QLatin1String("mnuChangePassword")) {
            EXPECT_TRUE(opened.endsWith(QStringLiteral(" KVT")));
        }
    }
    EXPECT_FALSE(s.ctx.model.InfoRequestFormOpen);
    EXPECT_EQ(window.findChildren<AboutDialog*>().size(), 1) << "the about box stays loaded";
    s.ctx.view = nullptr;
}

TEST(OperatorDialogMenus, TheSetupDialogOpensTheConsolePortDialogOverItself) {
    DialogServer s;
    MainWindow window(s.ctx);
    MainWindowActions actions;
    AddOperatorDialogs(actions, s.ctx, &window);
    window.setActions(actions);

    QString consoleParent;
    // Divides the run into two phases. Until the console dialog has been seen, the timer presses
    // the set-up dialog's button; afterwards it closes the set-up dialog, which lets the trigger
    // below return.
    bool consoleSeen = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* console = qobject_cast<ConsoleSetupDialog*>(modal)) {
            consoleSeen = true;
            // The parent's name is copied while the dialog is still open, before close() ends its
            // loop.
            consoleParent = console->parentWidget() ? console->parentWidget()->objectName() : QString();
            console->close();
        } else if (modal->objectName() == QLatin1String("frmSetup")) {
            if (consoleSeen) {
                modal->close();
            } else {
                closer.stop();  // the console dialog's own loop starts the timer again
                // Has to be arranged before the click, which does not return until the console
                // dialog closes. The single shot then fires inside that dialog's loop and restarts
                // the timer that will close it.
                QTimer::singleShot(0, [&] { closer.start(); });
                Find<QPushButton>(modal, "cmdConsoleSetup")->click();
            }
        }
    });
    closer.start();
    Find<QAction>(&window, "mnuSetup")->trigger();
    closer.stop();
    EXPECT_TRUE(consoleSeen);
    EXPECT_EQ(consoleParent, QStringLiteral("frmSetup"));
}

TEST(OperatorDialogMenus, TheWindowIconFollowsTheEmergencyMode) {
    TestContext t;
    MainWindow window(t.ctx);
    t.ctx.view = &window;
    t.ctx.model.settings.QBootMode = true;
    // The icon is chosen when this function runs, from the value QBootMode has then, so it is
    // called again after the flag changes: picture 2 while it is set, picture 1 otherwise.
    LabelMainWindow(t.ctx, swTolvex);
    // QIcon has no comparison operator; copies of one icon share a cache key, so equal keys mean
    // the same picture.
    EXPECT_EQ(window.windowIcon().cacheKey(), window.imlIcons(2).cacheKey());
    t.ctx.model.settings.QBootMode = false;
    LabelMainWindow(t.ctx, swTolvex);
    EXPECT_EQ(window.windowIcon().cacheKey(), window.imlIcons(1).cacheKey());
    t.ctx.view = nullptr;
}
