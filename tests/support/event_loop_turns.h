#pragma once
// Turning the Qt event loop in tests of sockets and ports that deliver their
// events through it. A ticking timer keeps every wait bounded even when no
// event comes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Turns the event loop until pred holds or timeoutMs passes; false on the
// timeout.
template <class Pred>
inline bool waitUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Turns the loop for ms milliseconds, for checks that something does NOT
// happen (no repeated events, no busy loop).
inline void turnLoop(int ms = 100) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
