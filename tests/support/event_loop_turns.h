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

// Turns the event loop until pred() holds, or until progress() (a count of
// the work done so far) has stood still for stallMs of real time: the guard
// against a hang for work sized by a count, which holds on a machine of any
// speed. Returns whether pred() held.
template <class Pred, class Progress>
bool PumpWhileProgressing(Pred pred, Progress progress, int stallMs = 10000) {
    QElapsedTimer still;
    still.start();
    auto last = progress();
    QTimer wake;
    wake.start(2);
    while (!pred()) {
        if (const auto now = progress(); now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() > stallMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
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
