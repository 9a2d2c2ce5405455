/*
 * Blocks the calling thread; zero or negative waits return at once.
 */
#include "base/clock.h"

#include <QThread>

void Clock::sleepMs(qint64 ms) const {
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}
