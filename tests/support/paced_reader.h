#pragma once
// A client program that reads at a set pace, on a thread of its own, as a
// panel reads over a network: its socket can take the segment size of a
// network (1,460 bytes, set before it connects, which emulates a network on
// loopback) and keeps the system's receive buffer unless told otherwise.
#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"

// A network's segment size (Ethernet's 1,500 bytes less the headers).
inline constexpr int kNetworkSegment = 1460;

// How a PacedReader reads.
struct ReadPace {
    qint64 bytesPerSecond = 0;  // 0: reads nothing
    // One pause of pauseMs once it has read pauseAfterBytes (none when
    // negative).
    qint64 pauseAfterBytes = -1;
    int pauseMs = 0;
    // Stops reading for good once it has read this much (never when
    // negative).
    qint64 stopAfterBytes = -1;
};

class PacedReader {
public:
    // segment > 0 sets the segment size, receiveBuffer > 0 the receive
    // buffer, both before connecting to 127.0.0.1:port.
    PacedReader(quint16 port, int segment, int receiveBuffer) : fd_(ConnectLoopback(port, receiveBuffer, segment)) {}
    ~PacedReader() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(fd_);
    }
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    void send(const QByteArray& data) { SendAll(fd_, data); }
    // Closes its sending side; it goes on reading.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Starts reading at pace, a step every few milliseconds.
    void start(const ReadPace& pace) {
        reader_ = std::thread([this, pace] { run(pace); });
    }

    QByteArray received() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    qint64 receivedBytes() const { return count_; }
    // The server ended the stream (or reset the connection).
    bool ended() const { return ended_; }

private:
    void run(const ReadPace& pace) {
        constexpr int kStepMs = 5;
        std::vector<char> buf(1 << 16);
        QElapsedTimer clock;
        clock.start();
        qint64 lastMs = 0;
        qint64 credit = 0;  // bytes it may read now at its pace
        bool paused = false;
        while (!stop_ && !ended_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
            const qint64 now = clock.elapsed();
            credit += (now - lastMs) * pace.bytesPerSecond / 1000;
            lastMs = now;
            const qint64 got = count_;
            if (pace.bytesPerSecond <= 0 || (pace.stopAfterBytes >= 0 && got >= pace.stopAfterBytes)) continue;
            if (!paused && pace.pauseAfterBytes >= 0 && got >= pace.pauseAfterBytes) {
                paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.pauseMs));
                lastMs = clock.elapsed();
            }
            qint64 want = credit;
            if (pace.stopAfterBytes >= 0) want = std::min(want, pace.stopAfterBytes - got);
            while (want > 0) {
                const auto most = static_cast<size_t>(std::min<qint64>(want, 65536));
                const ssize_t n = ::recv(fd_, buf.data(), most, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ended_ = true;
                    break;
                }
                if (n < 0) {
                    // Nothing waits: it does not save up its pace meanwhile.
                    credit = std::min(credit, 2 * kStepMs * pace.bytesPerSecond / 1000);
                    break;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    data_.append(buf.data(), n);
                }
                count_ += n;
                credit -= n;
                want -= n;
            }
        }
    }

    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<qint64> count_{0};
    mutable std::mutex mutex_;
    QByteArray data_;
};
