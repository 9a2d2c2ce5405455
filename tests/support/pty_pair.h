#pragma once
// A serial line for tests: two linked pseudo-terminals made by socat. The
// port under test opens portDevice; the test plays the far end (the
// switcher) on peer. Also ScopedEnv, for pointing CVN_COM<n> at the device.
#include <QByteArray>
#include <QProcess>
#include <QString>

struct PtyPair {
    QProcess socat;
    QString portDevice;
    QString peerDevice;
    int peer = -1;

    // False when socat is missing or did not come up (callers skip then).
    bool start();
    // Writes data to the far end; a short write fails the current test.
    void send(const QByteArray& data) const;
    // Reads from the far end, turning the event loop, until want bytes have
    // come or timeoutMs has passed; returns what came.
    QByteArray receive(qsizetype want, int timeoutMs = 5000) const;
    ~PtyPair();
};

// Sets an environment variable for the scope (unsets it for a null value)
// and restores the old state after.
struct ScopedEnv {
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    QByteArray name;
    QByteArray saved;
    bool had;
};
