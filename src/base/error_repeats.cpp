/*
 * Folds repeated log lines into counts held in time windows. Admit first sweeps out expired
 * windows, then finds the line's window by a key built with KindOf and opens it, restarts it, or
 * counts the line there. Held counts leave through takeHeld, which zeroes them so that none is
 * handed out twice.
 */
#include "base/error_repeats.h"

namespace {

bool isWordChar(QChar c) { return c.isLetterOrNumber(); }

// A byte written in hexadecimal without digits: "F", "FE".
bool isHexLetters(const QString& text, qsizetype from, qsizetype to) {
    // "FE" passes as a value, while "FEED" stays a word.
    if (to - from > 2) return false;
    for (qsizetype i = from; i < to; ++i)
        if (text[i] < QLatin1Char('A') || text[i] > QLatin1Char('F')) return false;
    return true;
}

}  // namespace

QString ErrorRepeats::KindOf(const QString& text) {
    QString kind;
    kind.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isWordChar(text[i])) {
            kind += text[i++];
            continue;
        }
        qsizetype end = i;
        // isDigit() stands left of || so that end++ runs for every character; the other way round,
        // the first digit would stop the advance and hang the loop.
        bool digit = false;
        while (end < text.size() && isWordChar(text[end])) digit = text[end++].isDigit() || digit;
        if (digit || isHexLetters(text, i, end))
            kind += QLatin1Char('#');
        else
            kind += QStringView(text).mid(i, end - i);
        i = end;
    }
    return kind;
}

QString ErrorRepeats::CountText(const Count& count) {
    return QStringLiteral("Repeated %1 More Times: %2").arg(count.count).arg(count.lastText);
}

void ErrorRepeats::takeHeld(Window& w, std::vector<Count>& out) {
    if (w.held > 0) out.push_back({w.slot, w.location, w.lastText, w.held});
    w.held = 0;
}

// Every window that has passed ends (looked at once a second at most).
void ErrorRepeats::Sweep(qint64 nowMs, std::vector<Count>& due) {
    // A clock that went backwards does not skip the sweep.
    if (nowMs >= lastSweepMs_ && nowMs - lastSweepMs_ < 1000) return;
    lastSweepMs_ = nowMs;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (nowMs - it->startMs >= kRepeatWindowMs || nowMs < it->startMs) {
            takeHeld(*it, due);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ErrorRepeats::Admit(int source, int slot, const QString& location, const QString& text, qint64 nowMs,
                         std::vector<Count>& due) {
    Sweep(nowMs, due);
    // The separators keep neighbouring numbers apart: source 1, slot 23 and source 12, slot 3
    // would otherwise both start "123".
    const QString key = QString::number(source) + QChar(0x1F) + QString::number(slot) + QChar(0x1F) + location +
                        QChar(0x1F) + KindOf(text);
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        // Linear search for the oldest window, run only when a new kind meets a full table.
        if (windows_.size() >= kMaxKinds) {
            auto oldest = windows_.begin();
            for (auto w = windows_.begin(); w != windows_.end(); ++w)
                if (w->startMs < oldest->startMs) oldest = w;
            takeHeld(*oldest, due);
            windows_.erase(oldest);
        }
        Window w;
        w.source = source;
        w.slot = slot;
        w.location = location;
        w.startMs = nowMs;
        w.written = 1;
        windows_.insert(key, w);
        return true;
    }
    Window& w = *it;
    // Sweep may have skipped this window: after a sweep at 59500, a line at 60200 finds a window
    // begun at 0 still here, though expired.
    if (nowMs - w.startMs >= kRepeatWindowMs || nowMs < w.startMs) {
        takeHeld(w, due);
        w.startMs = nowMs;
        w.written = 1;
        return true;
    }
    if (w.written < kRepeatsWritten) {
        ++w.written;
        return true;
    }
    // held and lastText change together, so a count above zero has its text.
    ++w.held;
    w.lastText = text;
    return false;
}

void ErrorRepeats::TakeSource(int source, std::vector<Count>& out) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->source == source) {
            takeHeld(*it, out);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

void ErrorRepeats::TakeAll(std::vector<Count>& out) {
    for (Window& w : windows_) takeHeld(w, out);
    windows_.clear();
}
