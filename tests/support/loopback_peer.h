#pragma once
// Loopback peers for the connection tests: plain POSIX client sockets (so a
// test decides exactly when a peer reads, or that it never does) and a
// bounded event-loop pump.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/event_loop_turns.h"

// The address a loopback peer connects from, as the server lists it.
inline const QString kLoopbackAddress = QStringLiteral("127.0.0.1");

// A kernel socket buffer small enough that a peer that never reads fills it
// (and the server's send buffer to it) after a few messages.
inline constexpr int kSmallSocketBuffer = 4096;

// Turns the event loop until pred() holds or timeoutMs of real time pass;
// returns whether pred() held.
template <class Pred>
bool PumpUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(2);
    while (!pred()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Turns the event loop for ms of real time.
inline void PumpFor(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(2);
    while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// A blocking socket connected to 127.0.0.1:port. receiveBuffer > 0 shrinks
// its kernel receive buffer, segment > 0 sets its segment size, before
// connecting.
inline int ConnectLoopback(quint16 port, int receiveBuffer = 0, int segment = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

// A blocking connection to port on 127.0.0.1 from address (another address
// of this host, such as 127.0.0.2); -1 when it cannot be made (errno tells).
inline int ConnectFromAddress(const char* address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes all of data to a blocking socket.
inline void SendAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        done += n;
    }
}

// A client program's socket: connected to the client port and read on a
// thread of its own, as a client reads while the server writes, so that a
// large answer (hundreds of kilobytes) never finds it blocked while the
// test's thread runs the server.
class ReadingPeer {
public:
    explicit ReadingPeer(quint16 port) : fd_(ConnectLoopback(port)) {
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) return;
                const std::lock_guard<std::mutex> lock(mutex_);
                data_.append(buf, n);
            }
        });
    }
    ~ReadingPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    ReadingPeer(const ReadingPeer&) = delete;
    ReadingPeer& operator=(const ReadingPeer&) = delete;

    void send(const QByteArray& data) { SendAll(fd_, data); }
    // Everything received so far.
    QByteArray received() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    QByteArray data_;
};

// A client connected to 127.0.0.1:port. receiveBuffer > 0 shrinks its
// kernel receive buffer before connecting (a peer that stops reading then
// fills up quickly).
class LoopbackPeer {
public:
    // Takes over a connected descriptor (see LoopbackListener).
    struct Adopt {};
    LoopbackPeer(Adopt, int fd) : fd_(fd) {}

    explicit LoopbackPeer(quint16 port, int receiveBuffer = 0) : fd_(ConnectLoopback(port, receiveBuffer)) {}
    ~LoopbackPeer() { close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    void send(const QByteArray& data) { SendAll(fd_, data); }
    // Sends what the kernel takes now, without blocking; returns how many
    // bytes went (0 when none could).
    qsizetype trySend(const QByteArray& data) {
        const ssize_t n = ::send(fd_, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("send");
        return n < 0 ? 0 : static_cast<qsizetype>(n);
    }
    // Everything waiting now, without blocking; notes the server's close.
    QByteArray readAvailable() {
        QByteArray out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                out.append(buf, n);
                continue;
            }
            if (n == 0) closedByServer_ = true;
            break;
        }
        received_ += out;
        return out;
    }
    // Everything received so far (readAvailable collects it).
    const QByteArray& received() const { return received_; }
    bool closedByServer() const { return closedByServer_; }
    // Turns the loop until at least n bytes have been received in all.
    bool receiveAtLeast(qsizetype n, int timeoutMs = 5000) {
        return PumpUntil(
            [&] {
                readAvailable();
                return received_.size() >= n;
            },
            timeoutMs);
    }
    // Turns the loop until the server has closed the connection.
    bool waitForClose(int timeoutMs = 5000) {
        return PumpUntil(
            [&] {
                readAvailable();
                return closedByServer_;
            },
            timeoutMs);
    }
    // Bytes it has sent that the server's kernel has not taken yet.
    int unsentBytes() const {
        int n = 0;
        return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends its sending half (the server sees the close) and goes on
    // reading what the server sends.
    void shutdownWrite() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }
    // Closes with a reset (RST) instead of an orderly close.
    void reset() {
        if (fd_ >= 0) {
            const linger abort{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close();
    }

private:
    int fd_ = -1;
    QByteArray received_;
    bool closedByServer_ = false;
};

// A plain listening socket on 127.0.0.1 (a port the system chose), standing
// in for a peer the server connects to.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    quint16 port() const { return port_; }
    // The next connection (blocks; call once a connect has been started).
    // receiveBuffer > 0 shrinks its kernel receive buffer.
    std::unique_ptr<LoopbackPeer> accept(int receiveBuffer = 0) {
        const int fd = ::accept(fd_, nullptr, nullptr);
        if (fd < 0) throw std::runtime_error("accept");
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        return std::make_unique<LoopbackPeer>(LoopbackPeer::Adopt{}, fd);
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};
