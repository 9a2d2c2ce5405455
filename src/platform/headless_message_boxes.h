#pragma once
// Message boxes without a window: the title and text of each box go to
// standard error (or a given device), and the box's default button is the
// answer, at once. Used with --headless and by tests.
//
// Repeats of a box are folded as the error log folds its lines
// (base/error_repeats.h): of a kind (title, and text with its values left
// out), the first lines of a minute are written and the rest counted, the
// count written as "<title>: Repeated <n> More Times: <the last text>" at
// the next box after that minute, and when the boxes end.
#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "base/error_repeats.h"
#include "platform/message_boxes.h"

class Clock;
class QIODevice;

class HeadlessMessageBoxes : public MessageBoxes {
public:
    // out: where the boxes are written; null for standard error. clock:
    // what the repeats are timed by (kept; null: a steady clock of the
    // boxes' own).
    explicit HeadlessMessageBoxes(QIODevice* out = nullptr, const Clock* clock = nullptr);
    // Writes the counts still held.
    ~HeadlessMessageBoxes() override;
    HeadlessMessageBoxes(const HeadlessMessageBoxes&) = delete;
    HeadlessMessageBoxes& operator=(const HeadlessMessageBoxes&) = delete;

    // Writes the line "cvn-server: <title>: <text>" (the text's line breaks
    // as spaces; unless it is a repeat held back) and
    // answers defaultAnswer, or the first button of the set when
    // defaultAnswer is not one of its buttons.
    int show(const QString& text, const QString& title, Buttons buttons = OkOnly, Icon icon = NoIcon,
             Answer defaultAnswer = Ok) override;

    // A box as it was shown, with the answer given.
    struct Shown {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
        int answer;
    };
    // The most recent boxes, oldest first (at most kKeep of them).
    static constexpr int kKeep = 100;
    const QList<Shown>& shown() const { return shown_; }

    // Test hook: the next box is answered with answer instead of its
    // default (when answer is one of its buttons). Answers queue up.
    void queueAnswer(Answer answer) { queued_.append(answer); }

    // The answer a box gives when nobody chooses: defaultAnswer when it is
    // one of the buttons, else the set's first button.
    static Answer defaultFor(Buttons buttons, Answer defaultAnswer);
    static bool hasButton(Buttons buttons, int answer);

    // Writes the counts of repeats still held back.
    void WriteHeldRepeats();

private:
    void writeCounts(const std::vector<ErrorRepeats::Count>& counts);

    QIODevice* out_;
    std::unique_ptr<Clock> ownClock_;
    const Clock* clock_;
    ErrorRepeats repeats_;
    QList<Shown> shown_;
    QList<Answer> queued_;
};
