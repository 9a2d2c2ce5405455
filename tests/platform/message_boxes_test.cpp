/*
 * Checks message boxes answered in two ways: without a display, where show() picks the answer at
 * once and writes a line to a device, and through a real QMessageBox, where show() blocks until
 * the box is clicked or closed. Both use the button sets and answers of MessageBoxes. The headless
 * tests hand in a QBuffer, and a FakeClock where time matters, then compare the bytes written and
 * the boxes kept in shown(). The Qt test must arrange its click with whenBoxShows() before it
 * calls show(), as nothing after that call runs while the box is up.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "base/clock.h"
#include "platform/headless_message_boxes.h"
#include "ui/message_boxes_ui.h"

using MB = MessageBoxes;

// A default that is not in the set falls back to the set's first button: No on an ok/cancel box
// answers Ok, Cancel on a yes/no box answers Yes.
TEST(HeadlessMessageBoxes, AnswersTheDefaultButtonOfTheSet) {
    struct Case {
        MB::Buttons buttons;
        MB::Answer defaultAnswer;
        int expected;
    } cases[] = {
        {MB::OkOnly, MB::Ok, MB::Ok},
        {MB::OkOnly, MB::Yes, MB::Ok},  // not a button of the set
        {MB::OkCancel, MB::Ok, MB::Ok},
        {MB::OkCancel, MB::Cancel, MB::Cancel},
        {MB::OkCancel, MB::No, MB::Ok},
        {MB::YesNo, MB::Ok, MB::Yes},
        {MB::YesNo, MB::No, MB::No},
        {MB::YesNo, MB::Cancel, MB::Yes},
        {MB::YesNoCancel, MB::Ok, MB::Yes},
        {MB::YesNoCancel, MB::No, MB::No},
        {MB::YesNoCancel, MB::Cancel, MB::Cancel},
    };
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    HeadlessMessageBoxes boxes(&out);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " default " << c.defaultAnswer);
        EXPECT_EQ(boxes.show(QStringLiteral("t"), QStringLiteral("T"), c.buttons, MB::Question, c.defaultAnswer),
                  c.expected);
        // The record keeps the answer given, not the default asked for; the two differ in the
        // fallback cases.
        EXPECT_EQ(boxes.shown().last().answer, c.expected);
    }
}

// One prefixed line a box, whatever line breaks its text has.
TEST(HeadlessMessageBoxes, WritesTitleAndTextAndKeepsRecentBoxes) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    HeadlessMessageBoxes boxes(&out);
    // Bare carriage returns here, a CR LF pair and a lone LF further down: each break becomes one
    // space in the output, while the two spaces after "Port." stay as they are.
    const QString text = QStringLiteral(
        "Error opening IP Port.  Port 1250 may already be in use.\r"
        "Please verify this IP Port is available and restart the Server Module\r"
        "or select another IP Port from the setup screen.");
    EXPECT_EQ(boxes.show(text, QStringLiteral("IP Error"), MB::OkOnly, MB::Critical), MB::Ok);
    EXPECT_EQ(out.data(), QByteArray("cvn-server: IP Error: Error opening IP Port.  Port 1250 may already be in use. "
                                     "Please verify this IP Port is available and restart the Server Module "
                                     "or select another IP Port from the setup screen.\n"));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, text);  // kept as given
    EXPECT_EQ(boxes.shown()[0].title, QStringLiteral("IP Error"));
    EXPECT_EQ(boxes.shown()[0].icon, MB::Critical);
    EXPECT_EQ(boxes.shown()[0].buttons, MB::OkOnly);

    // Emptying the array does not move the device's write position, so the seek is needed for the
    // next line to start at byte 0.
    out.buffer().clear();
    out.seek(0);
    boxes.show(QStringLiteral("one\r\ntwo\nthree"), QStringLiteral("T"));
    EXPECT_EQ(out.data(), QByteArray("cvn-server: T: one two three\n"));

    // Only the most recent boxes are kept.
    for (int i = 0; i < HeadlessMessageBoxes::kKeep + 5; ++i) boxes.show(QString::number(i), QStringLiteral("n"));
    ASSERT_EQ(boxes.shown().size(), HeadlessMessageBoxes::kKeep);
    // The loop numbers its boxes from 0, so the last of kKeep + 5 is kKeep + 4: the newest box
    // stands at the end and the oldest ones were dropped.
    EXPECT_EQ(boxes.shown().last().text, QString::number(HeadlessMessageBoxes::kKeep + 4));
}

// A switcher that answers every poll with a negative acknowledgement: a box a
// second. Standard error folds them as the error log folds its lines: the
// first ten of a minute, then one count of the rest, written at the next box
// after the minute and when the boxes end; another box is never held back
// by them.
TEST(HeadlessMessageBoxes, RepeatedBoxesAreFoldedAsTheErrorLogFoldsLines) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FakeClock clock;
    const QString nack = QStringLiteral("NACK received from Switcher");
    const QString title = QStringLiteral("Message Error");
    const QString line = QStringLiteral("cvn-server: Message Error: NACK received from Switcher\n");
    {
        // The inner scope ends the boxes while the buffer and the clock still exist; their
        // destruction writes the last count, which is checked after the brace.
        HeadlessMessageBoxes boxes(&out, &clock);
        for (int second = 0; second < 60; ++second) {
            EXPECT_EQ(boxes.show(nack, title), MB::Ok) << "every box is answered";
            // By second 30 the repeated box has used up its ten lines (seconds 0 to 9), so this
            // one shows that a different box still gets through at once.
            if (second == 30)
                boxes.show(QStringLiteral("Error opening IP Port.  Port 1201 may already be in use."),
                           QStringLiteral("IP Error"));
            clock.advance(1000);
        }
        const QString firstMinute = QString::fromLocal8Bit(out.data());
        EXPECT_EQ(firstMinute.count(line), ErrorRepeats::kRepeatsWritten) << firstMinute.toStdString();
        EXPECT_TRUE(firstMinute.contains(QStringLiteral("cvn-server: IP Error: Error opening IP Port.")));

        // The clock now stands at 60000 ms. The first box here brings out the count of the minute
        // before, 60 shown - 10 written = 50, and then its own line; the four after it are written
        // as well.
        for (int second = 0; second < 5; ++second) {
            boxes.show(nack, title);
            clock.advance(1000);
        }
        const QString secondMinute = QString::fromLocal8Bit(out.data()).mid(firstMinute.size());
        EXPECT_EQ(secondMinute, QStringLiteral("cvn-server: Message Error: Repeated 50 More Times: NACK received from "
                                               "Switcher\n") +
                                    line.repeated(5));
        // The clock stands still, so these fall in the same minute as the five before: five more
        // lines fill the ten, and the other 15 are only counted.
        for (int second = 0; second < 20; ++second) boxes.show(nack, title);
    }
    EXPECT_TRUE(QString::fromLocal8Bit(out.data())
                    .endsWith(QStringLiteral("cvn-server: Message Error: Repeated 15 More Times: NACK received from "
                                             "Switcher\n")))
        << "the count held when the boxes end: " << out.data().toStdString();
}

// Each box is given a default that tells the cases apart: No from the first box can only be the
// queued answer, Yes from the second shows that Cancel did not fit, and the third answers its own
// default.
TEST(HeadlessMessageBoxes, QueuedAnswersTakePrecedenceWhenTheyFitTheBox) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    HeadlessMessageBoxes boxes(&out);
    boxes.queueAnswer(MB::No);
    boxes.queueAnswer(MB::Cancel);  // not a button of the next box: default
    EXPECT_EQ(boxes.show(QStringLiteral("Exit?"), QStringLiteral("Q"), MB::YesNo, MB::Question, MB::Yes), MB::No);
    EXPECT_EQ(boxes.show(QStringLiteral("Exit?"), QStringLiteral("Q"), MB::YesNo, MB::Question, MB::Yes), MB::Yes);
    EXPECT_EQ(boxes.show(QStringLiteral("Exit?"), QStringLiteral("Q"), MB::YesNo, MB::Question, MB::No), MB::No);
}

namespace {

// Acts on the modal box once it shows; gives up (rejecting every box) after
// a bounded number of tries so that a box that never shows cannot hang.
void whenBoxShows(const std::function<void(QMessageBox*)>& act) {
    // The timer has no parent, so both ways out of the handler must delete it. It ticks inside the
    // event loop that the modal box runs, which is how the handler gets a turn while show()
    // blocks.
    auto* timer = new QTimer;
    // Shared because the lambda holds its captures as const copies; the count itself must change
    // from tick to tick.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            timer->deleteLater();
            // Stopped before acting, so that no further tick can act a second time if events are
            // handled while the box closes.
            timer->stop();
            act(box);
            return;
        }
        // At 10 ms a tick this gives up after about 3 seconds. Rejecting the boxes lets a blocked
        // show() return, and the test then fails on its comparisons.
        if (++*tries > 300) {
            timer->stop();
            timer->deleteLater();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w)) b->reject();
        }
    });
    timer->start(10);
}

}  // namespace

// Both ways means the set and default given to Qt, and the clicked button turned back into an
// answer. A box closed without a click answers Cancel where the set has it, otherwise No.
TEST(MessageBoxesUi, ShowsTheBoxAndMapsButtonsBothWays) {
    struct Case {
        const char* what;
        MB::Buttons buttons;
        MB::Answer defaultAnswer;
        QMessageBox::StandardButtons qtButtons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton click;  // NoButton: close the box instead
        int expected;
    } cases[] = {
        {"ok only", MB::OkOnly, MB::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, MB::Ok},
        {"ok/cancel, cancel clicked", MB::OkCancel, MB::Ok, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
         QMessageBox::Cancel, MB::Cancel},
        {"yes/no, default no, yes clicked", MB::YesNo, MB::No, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         QMessageBox::Yes, MB::Yes},
        {"yes/no, default not in set", MB::YesNo, MB::Ok, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
         QMessageBox::No, MB::No},
        {"yes/no/cancel closed", MB::YesNoCancel, MB::Yes, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Yes, QMessageBox::NoButton, MB::Cancel},
        {"yes/no closed", MB::YesNo, MB::Yes, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
         QMessageBox::NoButton, MB::No},
    };
    MessageBoxesUi boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString title, text;
        // Starting values that no case expects, so a callback that never ran shows up as a
        // mismatch.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons shownButtons;
        QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;
        // What the box shows is copied out while it is up, because the comparisons run only after
        // show() has returned. The click or reject comes last, since it ends the box.
        whenBoxShows([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            shownButtons = box->standardButtons();
            shownDefault = box->standardButton(box->defaultButton());
            if (c.click == QMessageBox::NoButton)
                box->reject();
            else
                box->button(c.click)->click();
        });
        // The carriage return in the text must reach the box as a line feed, and Exclamation as
        // Qt's Warning icon.
        const int answer = boxes.show(QStringLiteral("line one\rline two"), QStringLiteral("Serial Error"), c.buttons,
                                      MB::Exclamation, c.defaultAnswer);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(title, QStringLiteral("Serial Error"));
        EXPECT_EQ(text, QStringLiteral("line one\nline two"));
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(shownButtons, c.qtButtons);
        EXPECT_EQ(shownDefault, c.defaultButton);
    }
}
