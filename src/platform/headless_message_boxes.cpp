/*
 * Answers a message box at once and records it, writing its line unless repeats_ holds it back.
 * show() settles the answer first, then submits the flattened text to repeats_, and last appends
 * the box to shown_. Held counts go out through writeCounts(), from show() once due or from the
 * destructor, so a given output device must outlive the object.
 */
#include "platform/headless_message_boxes.h"

#include <QIODevice>

#include "base/clock.h"
#include "platform/standard_error.h"

// ownClock_ is declared before clock_, so it exists when clock_ takes its pointer.
HeadlessMessageBoxes::HeadlessMessageBoxes(QIODevice* out, const Clock* clock)
    : out_(out),
      ownClock_(clock ? nullptr : std::make_unique<SteadyClock>()),
      clock_(clock ? clock : ownClock_.get()) {}

HeadlessMessageBoxes::~HeadlessMessageBoxes() { WriteHeldRepeats(); }

void HeadlessMessageBoxes::WriteHeldRepeats() {
    std::vector<ErrorRepeats::Count> held;
    repeats_.TakeAll(held);
    writeCounts(held);
}

void HeadlessMessageBoxes::writeCounts(const std::vector<ErrorRepeats::Count>& counts) {
    for (const ErrorRepeats::Count& c : counts)
        WriteStandardErrorLine(out_, c.location + QLatin1String(": ") + ErrorRepeats::CountText(c));
}

bool HeadlessMessageBoxes::hasButton(Buttons buttons, int answer) {
    switch (buttons) {
    case OkOnly: return answer == Ok;
    case OkCancel: return answer == Ok || answer == Cancel;
    case YesNoCancel: return answer == Yes || answer == No || answer == Cancel;
    case YesNo: return answer == Yes || answer == No;
    }
    return false;
}

MessageBoxes::Answer HeadlessMessageBoxes::defaultFor(Buttons buttons, Answer defaultAnswer) {
    if (hasButton(buttons, defaultAnswer)) return defaultAnswer;
    // YesNo with default Ok (1) gives Yes (6).
    return (buttons == YesNo || buttons == YesNoCancel) ? Yes : Ok;
}

int HeadlessMessageBoxes::show(const QString& text, const QString& title, Buttons buttons, Icon icon,
                               Answer defaultAnswer) {
    int answer = defaultFor(buttons, defaultAnswer);
    if (!queued_.isEmpty()) {
        // Taken off the queue even when the box lacks that button: a mismatched answer is spent,
        // not saved.
        const Answer next = queued_.takeFirst();
        if (hasButton(buttons, next)) answer = next;
    }

    // One line a box, as the journal keeps lines: the box's line breaks
    // (carriage returns) become spaces.
    QString body = text;
    // The pair goes first, or it would leave two spaces.
    body.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::vector<ErrorRepeats::Count> due;
    const bool now = repeats_.Admit(0, 0, title, body, clock_->nowMs(), due);
    writeCounts(due);
    if (now) WriteStandardErrorLine(out_, title + QLatin1String(": ") + body);

    // Recorded even when the line was held back, with its original line breaks.
    shown_.append(Shown{text, title, buttons, icon, answer});
    if (shown_.size() > kKeep) shown_.removeFirst();
    return answer;
}
