// The console port dialog as the operator works it, under the offscreen
// platform: its controls by name, what it loads, the keys its port boxes
// take, the help of the row under the mouse, and Ok and Cancel. What Ok
// applies to the listeners is tested without widgets (server tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "platform/message_boxes.h"
#include "ui/console_setup_dialog.h"
#include "support/protocol_doubles.h"
#include "support/test_support.h"

namespace {

// Each test builds a Dialog, which seeds fixed port settings, installs OkBoxes as the message-box
// port and shows a real ConsoleSetupDialog. The test finds widgets by object name and drives them
// with synthetic key and mouse events or clicks. Results are read back from the widgets, the
// recorded box texts and the settings in the TestContext. A port to be added has to be in the
// registry before the dialog is constructed. OkBoxes answers Ok at once, so a validation message
// does not block a test.
struct OkBoxes : MessageBoxes {
    QStringList texts;
    int show(const QString& text, const QString&, Buttons, Icon, Answer) override {
        texts << text;
        return Ok;
    }
};

// Members are destroyed in reverse order, so the dialog goes before the boxes and the context it
// works on. Keep it declared last.
struct Dialog {
    TestContext t;
    OkBoxes boxes;
    std::unique_ptr<ConsoleSetupDialog> dialog;

    // extra: a console port added to the registry before the dialog opens.
    explicit Dialog(ConsoleProtocol* extra = nullptr) {
        // The entry holds plain pointers, so the caller's protocol object must outlive the dialog.
        if (extra) t.ctx.consoleProtocols.entries().push_back({&extra->info(), extra});
        // Just the QLT row starts enabled with a port. The load, Cancel and Ok tests compare
        // against these values.
        Settings& s = t.ctx.model.settings;
        s.QLTPortEnabled = true;
        s.QLTPort = 1200;
        s.LogitekPortEnabled = false;
        s.LogitekPort = 0;
        s.CVNConsolePortEnabled = false;
        s.CVNConsolePort = 0;
        t.ctx.boxes = &boxes;
        dialog = std::make_unique<ConsoleSetupDialog>(t.ctx);
        dialog->show();
    }
    template <class T>
    T* child(const QString& name) {
        // A missing widget is reported by name, but EXPECT_NE does not stop the test, so the
        // caller still gets the null pointer.
        T* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Rows count from 0: QLT, Logitek, CVN. An added port takes row 2 and moves CVN to 3.
    QLineEdit* box(int row) { return child<QLineEdit>(QStringLiteral("txtConsoleIP%1").arg(row)); }
    QCheckBox* check(int row) { return child<QCheckBox>(QStringLiteral("chkConsole%1").arg(row)); }
    QString help() { return child<QLabel>(QStringLiteral("lblHelp"))->text(); }
    void type(QWidget* w, int key, const QString& text) {
        // The event goes straight to the widget, so no focus is needed. A line edit inserts the
        // event's text, not its key code, so both are passed.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
    }
    void hover(QWidget* w) {
        // No button is held, and Qt drops such a move for a widget without mouse tracking, so a
        // control lacking it would not see this event.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
};

TEST(ConsoleSetupDialog, ItsControlsCarryTheirNamesAndLoadTheSettings) {
    Dialog d;
    EXPECT_EQ(d.dialog->objectName(), QStringLiteral("frmConsoleSetup"));
    EXPECT_EQ(d.dialog->windowTitle(), QStringLiteral("Console Setup"));
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"lblType", "Type"},        {"lblEnable", "Enabled"}, {"lblIPPort", "IP Port"}, {"lblConsole0", "QLT Commands"},
        {"lblConsole1", "Logitek"}, {"lblConsole2", "CVN"},
    };
    for (const auto& [name, text] : labels)
        EXPECT_EQ(d.child<QLabel>(QLatin1String(name))->text(), QLatin1String(text));
    EXPECT_EQ(d.child<QPushButton>(QStringLiteral("cmdOk"))->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(d.child<QPushButton>(QStringLiteral("cmdCancel"))->text(), QStringLiteral("&Cancel"));
    EXPECT_NE(d.child<QGroupBox>(QStringLiteral("frmHelp")), nullptr);

    EXPECT_TRUE(d.check(0)->isChecked());
    EXPECT_FALSE(d.check(1)->isChecked());
    EXPECT_EQ(d.box(0)->text(), QStringLiteral("1200"));
    EXPECT_EQ(d.box(1)->text(), QStringLiteral("0"));
    // Nothing has been hovered yet, so the general help is showing.
    EXPECT_EQ(d.help(), ConsoleSetupHelpText());
    EXPECT_TRUE(d.help().endsWith(QLatin1String("for a TCP/IP Connection to the switcher.")));
}

TEST(ConsoleSetupDialog, AnAddedConsolePortGetsARowBeforeTheCvnRow) {
    MadeUpConsoleProtocol madeUp;
    Dialog d(&madeUp);
    const std::vector<std::pair<const char*, const char*>> labels = {{"lblConsole0", "QLT Commands"},
                                                                     {"lblConsole1", "Logitek"},
                                                                     {"lblConsole2", "Made-up"},
                                                                     {"lblConsole3", "CVN"}};
    for (const auto& [name, text] : labels)
        EXPECT_EQ(d.child<QLabel>(QLatin1String(name))->text(), QLatin1String(text));
    // The help has to move with the labels: row 2 now explains the added port and row 3 the CVN
    // consoles.
    d.hover(d.check(2));
    EXPECT_EQ(d.help(), QStringLiteral("Enter the IP Port of the made-up consoles."));
    d.hover(d.box(3));
    EXPECT_TRUE(d.help().endsWith(QLatin1String("CVN Consoles for a TCP/IP Connection.  ")));

    // A single click has to leave the row enabled, so the made-up port's flag must start out
    // false.
    d.check(2)->click();
    d.box(2)->setText(QStringLiteral("7002"));
    d.child<QPushButton>(QStringLiteral("cmdOk"))->click();
    EXPECT_FALSE(d.dialog->isVisible());
    EXPECT_TRUE(d.t.ctx.model.settings.SoftPanelSupport);  // the made-up port's flag and number
    EXPECT_EQ(d.t.ctx.model.settings.MaxArchiveSize, 7002);
}

TEST(ConsoleSetupDialog, PortBoxesTakeDigitsAndBackspaceOnly) {
    Dialog d;
    QLineEdit* box = d.box(1);
    // The box loads as 0. Left in place, that digit would stay in the text and spoil the 701
    // expected below.
    box->clear();
    d.type(box, Qt::Key_7, QStringLiteral("7"));
    d.type(box, Qt::Key_A, QStringLiteral("a"));
    d.type(box, Qt::Key_Space, QStringLiteral(" "));
    d.type(box, Qt::Key_Period, QStringLiteral("."));
    d.type(box, Qt::Key_0, QStringLiteral("0"));
    d.type(box, Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(box->text(), QStringLiteral("701"));
    // Backspace arrives with a control character as its text, so a filter that let through digits
    // alone would block it. Here it turns 701 into 70.
    d.type(box, Qt::Key_Backspace, QStringLiteral("\b"));
    EXPECT_EQ(box->text(), QStringLiteral("70"));
}

TEST(ConsoleSetupDialog, TheHelpFollowsTheRowUnderTheMouse) {
    Dialog d;
    d.hover(d.check(1));
    EXPECT_EQ(d.help(), QStringLiteral("Enter the IP Port to be used by the server module for Logitek Consoles. "
                                       "This is the IP port that will be used by any "
                                       "Logitek Consoles for a TCP/IP Connection. "));
    // Loaded apart from the dialog but from the same registry and settings, so the expected help
    // comes from the row data and its index is looked up, not fixed.
    const ConsoleSetupForm loaded = LoadConsoleSetupForm(d.t.ctx.consoleProtocols, d.t.ctx.model.settings);
    // The label counts as part of the row, just like the check box and the port box.
    d.hover(d.child<QLabel>(QStringLiteral("lblConsole2")));
    EXPECT_EQ(d.help(), loaded.rows[static_cast<size_t>(CvnConsoleRow(d.t.ctx.consoleProtocols))].help);
    EXPECT_TRUE(d.help().endsWith(QLatin1String("CVN Consoles for a TCP/IP Connection.  ")));
    d.hover(d.box(0));
    EXPECT_EQ(d.help(), loaded.rows[static_cast<size_t>(d.t.ctx.consoleProtocols.rowOf(kQltConsoles))].help);
    EXPECT_TRUE(d.help().endsWith(QLatin1String("QLT Commands over a TCP/IP Connection.  ")));
}

TEST(ConsoleSetupDialog, OkStoresTheRowsAndClosesCancelStoresNothing) {
    {
        // Cancel after edits to two rows: neither the click nor the 7000 may reach the settings.
        Dialog d;
        d.check(1)->click();
        d.box(1)->setText(QStringLiteral("7000"));
        d.check(2)->click();
        d.box(2)->setText(QStringLiteral("7001"));
        d.child<QPushButton>(QStringLiteral("cmdCancel"))->click();
        EXPECT_FALSE(d.dialog->isVisible());
        EXPECT_FALSE(d.t.ctx.model.settings.LogitekPortEnabled);
        EXPECT_EQ(d.t.ctx.model.settings.LogitekPort, 0);
    }
    {
        Dialog d;
        d.check(1)->click();
        // An enabled row with an empty port fails the check. The edits survive the message, so the
        // second attempt fills in the port without clicking the check box again.
        d.box(1)->clear();
        d.child<QPushButton>(QStringLiteral("cmdOk"))->click();
        EXPECT_TRUE(d.dialog->isVisible()) << "an invalid port keeps it open";
        EXPECT_EQ(d.boxes.texts,
                  QStringList{"Invalid IP Port # for Logitek Console. Please reenter a number between 1 and 65535"});
        d.box(1)->setText(QStringLiteral("7000"));
        d.check(2)->click();
        d.box(2)->setText(QStringLiteral("7001"));
        d.child<QPushButton>(QStringLiteral("cmdOk"))->click();
        EXPECT_FALSE(d.dialog->isVisible());
        // A hidden dialog would fit Cancel as well; the result tells the two apart.
        EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
        const Settings& s = d.t.ctx.model.settings;
        EXPECT_TRUE(s.LogitekPortEnabled);
        EXPECT_EQ(s.LogitekPort, 7000);
        EXPECT_TRUE(s.CVNConsolePortEnabled);
        EXPECT_EQ(s.CVNConsolePort, 7001);
        // The row nobody touched keeps its loaded port.
        EXPECT_EQ(s.QLTPort, 1200);
    }
}

}  // namespace
