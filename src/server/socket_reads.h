#pragma once
// The one socket read loop of the server: client, console and switcher
// connections all read what is waiting through it.
#include <QByteArray>
#include <functional>

class TcpSocket;

// One read event reads at most this many chunks of this size before it lets
// the loop serve the other connections; what is left raises the next event.
inline constexpr int kReadChunkBytes = 16384;
inline constexpr int kMaxReadsPerEvent = 64;

// Reads what is waiting on socket, handing each chunk to take in order.
// Returns whether any byte was read and leaves in error the error code to
// report (0 when the read ended because nothing more was waiting, or
// because the chunk bound was reached).
bool ReadWaiting(TcpSocket& socket, const std::function<void(const QByteArray& chunk)>& take, int& error);
