#pragma once
// A non-blocking IPv4 TCP listener over POSIX, driven by a QSocketNotifier.
// It takes the waiting connections a batch at a time and offers each as a
// handle (connectionOffered), which a TcpSocket takes over (TcpSocket::
// accept) or the owner closes (closeHandle). When the process has no
// descriptors left, a descriptor it holds in reserve is given up for a moment
// to accept and close the pending connection (acceptFailed), so that the
// listener is not woken for it forever; when even that fails, it stops
// accepting for a moment.
//
// Events are emitted from the event loop only, never from inside a call made
// by the owner. An owner may close or delete the listener from inside any of
// its signal handlers.
#include <QObject>
#include <QString>
#include <memory>

class TcpListener : public QObject {
    Q_OBJECT
public:
    explicit TcpListener(QObject* parent = nullptr);
    ~TcpListener() override;

    // Binds bindAddress (dotted quad; "0.0.0.0" for every IPv4 address) and
    // port, and listens. Raises a runtime error (70 when the port is in use
    // or not permitted) on failure; lastError() then holds the system's
    // errno, when it gave one.
    void listen(quint16 port, const QString& bindAddress = QStringLiteral("0.0.0.0"));
    bool isListening() const;
    // Stops listening. Safe to call twice.
    void close();
    // The port it listens on (0 when closed); bound to port 0, the port the
    // system chose.
    quint16 localPort() const;
    int lastError() const { return lastError_; }

    // The event loop takes waiting connections a batch at a time, and a
    // listener is served before the connections and sockets whose notifiers
    // were enabled after its own in the same turn. When the last batch
    // stopped at its limit, this takes the rest of the backlog now, each
    // offered with connectionOffered before it returns; otherwise it costs
    // nothing (no system call).
    void acceptPending();

    // Closes a handle that connectionOffered gave and that nobody took over
    // (for example because the connection table is full).
    static void closeHandle(qintptr handle);

signals:
    // A connection was accepted and waits for a TcpSocket to take it over
    // with accept(handle). Unclaimed handles are closed by the owner
    // (closeHandle); with no receiver connected the listener closes them
    // itself.
    void connectionOffered(qintptr handle);
    // Accepting failed (for example no descriptors left); errno. The
    // connection that could not be taken is refused, so the listener does
    // not spin on it; peer: its address (dotted quad), empty when it could
    // not be taken to learn it.
    void acceptFailed(int error, const QString& peer);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int lastError_ = 0;
};
