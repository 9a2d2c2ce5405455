/*
 * Runs socat as a child process to link two pseudo-terminals, and swaps environment variables for
 * a scope. start() has to succeed before send() or receive(), since it opens the descriptor both
 * use. Waits turn the Qt event loop, so Qt objects on the same thread keep working meanwhile.
 */
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Tests pred before the clock, so it runs at least once even with a timeout of 0.
template <class Pred>
bool PumpFor(Pred pred, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace

bool PtyPair::start() {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) return false;
    socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                                          QStringLiteral("pty,raw,echo=0")});
    QByteArray err;
    static const QRegularExpression rx(QStringLiteral("PTY is (\\S+)"));
    QStringList ptys;
    PumpFor(
        [&] {
            // Output can come in pieces, so all of it is kept and searched afresh each round; a
            // path cut short is replaced once its rest arrives.
            err += socat.readAllStandardError();
            ptys.clear();
            for (auto it = rx.globalMatch(QString::fromLocal8Bit(err)); it.hasNext();) ptys << it.next().captured(1);
            // The line after the second PTY says socat is transferring.
            return ptys.size() >= 2 && err.contains("starting data transfer loop");
        },
        5000);
    if (ptys.size() < 2) return false;
    portDevice = ptys[0];
    peerDevice = ptys[1];
    // O_NONBLOCK lets the read loop in receive() end when nothing waits, instead of blocking past
    // its timeout.
    peer = ::open(peerDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return peer >= 0;
}

void PtyPair::send(const QByteArray& data) const {
    ASSERT_EQ(::write(peer, data.constData(), static_cast<size_t>(data.size())), data.size());
}

QByteArray PtyPair::receive(qsizetype want, int timeoutMs) const {
    QByteArray got;
    PumpFor(
        [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(peer, buf, sizeof buf)) > 0) got.append(buf, n);
            // Each round drains what waits, so more than want bytes can come back.
            return got.size() >= want;
        },
        timeoutMs);
    return got;
}

PtyPair::~PtyPair() {
    if (peer >= 0) ::close(peer);
    if (socat.state() != QProcess::NotRunning) {
        socat.kill();
        socat.waitForFinished(3000);
    }
}

// had tells a variable set to empty from an unset one.
ScopedEnv::ScopedEnv(const char* n, const QByteArray& value)
    : name(n), saved(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
    if (value.isNull())
        qunsetenv(n);
    else
        qputenv(n, value);
}

ScopedEnv::~ScopedEnv() {
    if (had)
        qputenv(name.constData(), saved);
    else
        qunsetenv(name.constData());
}
