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
    } while (buffered < kReadHighWaterBytes);
    return true;  // more may be waiting: the next event reads it
}
