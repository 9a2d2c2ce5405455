#pragma once
// The last switcher error or operational report that was not dropped as a
// repeat: an identical error (same code and location text) within 59 seconds
// of it is dropped. Kept for the whole run, empty at start.
#include <QString>
#include <QtGlobal>

struct LastSwitcherError {
    int LastSwitcherErrorCode = 0;
    QString LastSwitcherErrorText;        // "F:1 S:03 <text>"
    QString LastSwitcherErrorDate;        // "mmm dd yyyy" ("Feb 26 2016")
    qint32 LastSwitcherErrorSeconds = 0;  // second of the day, 0 to 86399
};
