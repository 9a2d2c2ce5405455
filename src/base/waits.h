#pragma once
// Timed waits on a clock, and the comparison of dotted switcher version texts.
#include <QString>
#include <QtGlobal>

class Clock;
class ErrorSink;

// True when more than ms milliseconds have passed since startMs (a value of
// clock.nowMs()). The clock is monotonic and 64-bit, so no wrap-around needs
// handling.
bool DelayElapsed(const Clock& clock, qint64 startMs, qint64 ms);

// Returns when more than ms milliseconds have passed on clock.
// yieldLoop false: blocks the whole program (clock.sleepMs); no timer,
// socket or menu event runs meanwhile. yieldLoop true: turns the event loop
// (QCoreApplication::processEvents) on every pass, so any handler may run
// before this returns and the caller must expect its state to have changed.
// A failure is logged as "Error Processing Wait" / "Delay Error".
void WaitMilliseconds(const Clock& clock, ErrorSink& log, qint64 ms, bool yieldLoop);

// True when version is newer than threshold ("02.03.0001" against
// "02.02.9999"). A longer version text counts as newer; an empty text on
// either side gives false; otherwise the dotted decimal fields are compared
// from the left (at most three, then the rest of the texts as a whole). A
// text without a dot or a field above 32767 writes the error-log line
// "Error checking Switcher Version" ("Data Error") and gives false.
bool IsVersionNewer(ErrorSink& log, const QString& version, const QString& threshold);
