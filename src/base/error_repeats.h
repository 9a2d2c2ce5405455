#pragma once
// Repeats of one error-log report held back and counted, so that a peer that
// sends garbage cannot fill the disk with lines about it, while the first
// reports of every kind are still written.
//
// A report's kind is its source (the connection whose bytes were being
// decoded when it was written), its location column and its text with the
// values in it left out: a run of letters and digits that holds a digit, or
// a byte written as one or two upper-case hexadecimal letters ("Unknown
// Command FE"), stands for any such value. Within a window of kRepeatWindowMs from the first line of a
// kind, its first kRepeatsWritten lines are written and the rest only
// counted. The count is written as one line in the same location column,
// "Repeated <n> More Times: <the last of them>", once the window has passed
// (at the next error-log line of any kind, looked at once a second), when
// the kind's source connection ends, when the table of kinds is full (for the
// oldest kind), and at shutdown.
//
// Plain logic on the clock's milliseconds; the server's EventLog port runs
// every error-log line through it, and the headless message boxes every box
// they write on standard error (platform/headless_message_boxes.h), so the
// journal folds what the error log folds.
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <vector>

class ErrorRepeats {
public:
    static constexpr qint64 kRepeatWindowMs = 60 * 1000;
    static constexpr int kRepeatsWritten = 10;
    // Kinds followed at once; a new kind beyond this ends the oldest window.
    static constexpr int kMaxKinds = 1024;

    // A count of lines held back, with the slot and location column its
    // lines were written with.
    struct Count {
        int slot;
        QString location;
        QString lastText;
        qint64 count;
    };

    // Whether a line of source is written now. due receives (appended) the
    // counts whose window has passed, to be written before the line.
    bool Admit(int source, int slot, const QString& location, const QString& text, qint64 nowMs,
               std::vector<Count>& due);
    // The counts whose window has passed, for a line that is not held back.
    void Sweep(qint64 nowMs, std::vector<Count>& due);
    // The counts of one source (its connection ended; its kinds start
    // afresh), or of every source.
    void TakeSource(int source, std::vector<Count>& out);
    void TakeAll(std::vector<Count>& out);

    // The text with its values left out (see above).
    static QString KindOf(const QString& text);
    // The text of a count line.
    static QString CountText(const Count& count);

private:
    struct Window {
        int source = 0;
        int slot = 0;
        QString location;
        qint64 startMs = 0;
        int written = 0;
        qint64 held = 0;
        QString lastText;
    };
    static void takeHeld(Window& w, std::vector<Count>& out);

    QHash<QString, Window> windows_;
    qint64 lastSweepMs_ = 0;
};
