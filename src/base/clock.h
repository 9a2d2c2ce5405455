#pragma once
// The server's sense of time. Every timed wait, time-out and idle count asks
// the context's clock, so tests run long time-outs on a FakeClock without
// waiting.
#include <QDateTime>
#include <QElapsedTimer>
#include <QtGlobal>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic 64-bit count (no wrap-around).
    virtual qint64 nowMs() const = 0;
    // Local wall-clock time, for log lines and archive names.
    virtual QDateTime localNow() const { return QDateTime::currentDateTime(); }
    // Blocks the whole program for ms milliseconds (the fake only advances).
    // Const: blocking reads the clock, it does not set it.
    virtual void sleepMs(qint64 ms) const;
};

class SteadyClock : public Clock {
public:
    SteadyClock() { timer_.start(); }
    qint64 nowMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

// Test clock: time moves only when told to (or when something sleeps on it).
class FakeClock : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1000) : now_(startMs) {}
    qint64 nowMs() const override { return now_; }
    QDateTime localNow() const override { return wall_.addMSecs(now_); }
    void sleepMs(qint64 ms) const override { now_ += ms; }
    void advance(qint64 ms) { now_ += ms; }
    void setWall(const QDateTime& wallAtZero) { wall_ = wallAtZero; }

private:
    mutable qint64 now_;
    QDateTime wall_{QDate(2016, 2, 26), QTime(9, 30, 0)};
};
