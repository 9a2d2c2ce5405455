#include "server/socket_reads.h"

#include "platform/tcp_socket.h"

bool ReadWaiting(TcpSocket& socket, qsizetype buffered, const std::function<void(const QByteArray& chunk)>& take,
                 int& error) {
    bool any = false;
    error = 0;
    do {
        const QByteArray chunk = socket.read(kReadChunkBytes);
        if (chunk.isEmpty()) {
            const int code = socket.lastError();
            if (code != TcpSocket::kWouldBlock) error = code;
            return any;
        }
        any = true;
        buffered += chunk.size();
        take(chunk);
        // A short chunk took all the kernel held: asking again would only
        // hear "would block" (what comes later raises the next event).
        if (chunk.size() < kReadChunkBytes) return true;
    } while (buffered < kReadHighWaterBytes);
    return true;  // more may be waiting: the next event reads it
}
