#include "base/waits.h"

#include <QCoreApplication>

#include "base/clock.h"
#include "base/runtime_error.h"

namespace {

// A field's value: its leading decimal digits (0 when there are none), which
// must fit a signed 16-bit number.
int fieldValue(const QString& field) {
    int value = 0;
    for (QChar ch : field) {
        if (!ch.isDigit() || ch.unicode() > 127) break;
        value = value * 10 + (ch.unicode() - '0');
        if (value > 32767) RaiseRuntimeError(kErrOverflow);
    }
    return value;
}

// Removes and returns the value of the text before the first dot.
int takeField(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) RaiseRuntimeError(kErrInvalidCall);
    const int value = fieldValue(text.left(dot));
    text.remove(0, dot + 1);
    return value;
}

}  // namespace

bool DelayElapsed(const Clock& clock, qint64 startMs, qint64 ms) { return clock.nowMs() - startMs > ms; }

void WaitMilliseconds(const Clock& clock, ErrorSink& log, qint64 ms, bool yieldLoop) {
    trap(log, QStringLiteral("Error Processing Wait"), QStringLiteral("Delay Error"), [&] {
        const qint64 start = clock.nowMs();
        while (!DelayElapsed(clock, start, ms)) {
            if (yieldLoop) {
                QCoreApplication::processEvents();
                // Short sleeps between turns keep the loop from spinning the
                // processor while nothing is pending.
                if (!DelayElapsed(clock, start, ms)) clock.sleepMs(1);
            } else {
                clock.sleepMs(ms + 1 - (clock.nowMs() - start));
            }
        }
    });
}

bool IsVersionNewer(ErrorSink& log, const QString& version, const QString& threshold) {
    if (version.size() > threshold.size()) return true;
    if (version.isEmpty() || threshold.isEmpty()) return false;
    bool newer = false;
    trap(log, QStringLiteral("Error checking Switcher Version"), QStringLiteral("Data Error"), [&] {
        QString v = version;
        QString t = threshold;
        for (int field = 0; field < 3; ++field) {
            // The third field is compared only when both texts have more
            // than two fields.
            if (field == 2 && !(v.contains(QLatin1Char('.')) && t.contains(QLatin1Char('.')))) break;
            const int a = takeField(v);
            const int b = takeField(t);
            if (a != b) {
                newer = a > b;
                return;
            }
        }
        newer = fieldValue(v) > fieldValue(t);
    });
    return newer;
}
