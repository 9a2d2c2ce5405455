#include "server/socket_reads.h"

#include "platform/tcp_socket.h"

bool ReadWaiting(TcpSocket& socket, const std::function<void(const QByteArray& chunk)>& take, int& error) {
    bool any = false;
    error = 0;
    for (int reads = 0; reads < kMaxReadsPerEvent; ++reads) {
        const QByteArray chunk = socket.read(kReadChunkBytes);
        if (chunk.isEmpty()) {
            const int code = socket.lastError();
            if (code != TcpSocket::kWouldBlock) error = code;
            return any;
        }
        any = true;
        take(chunk);
    }
    return any;  // more may be waiting: the next event reads it
}
