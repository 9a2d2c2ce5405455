#pragma once
// The one socket read loop of the server: client, console and switcher
// connections all read what is waiting through it.
//
// A connection is read no faster than its bytes are decoded: one read event
// takes what is waiting only until the connection's receive buffer holds
// kReadHighWaterBytes, and the decode turns (server/decode_timers.h) stop
// reading a connection whose buffer has reached that mark until it has
// drained below kReadLowWaterBytes. What the peer sends meanwhile waits in
// the kernel, and TCP's window slows the peer; nothing that arrives whole is
// thrown away. The marks lie well below the buffer limits (the switcher's
// 350000 bytes, 1 MiB for clients and consoles), which are left for bytes
// that cannot be cut into messages.
#include <QByteArray>
#include <QtGlobal>
#include <functional>

class TcpSocket;

inline constexpr int kReadChunkBytes = 16384;
inline constexpr qsizetype kReadHighWaterBytes = 256 * 1024;
inline constexpr qsizetype kReadLowWaterBytes = 64 * 1024;

// Reads what is waiting on socket, handing each chunk to take in order,
// while buffered (the bytes the connection's buffer already holds) and what
// this call read stay below kReadHighWaterBytes; at least one chunk is read
// whatever the buffer holds (a buffer that waits for the end of a long
// message must grow). Returns whether any byte was read and leaves in error
// the error code to report (0 when the read ended because nothing more was
// waiting, or because the mark was reached: what is left raises the next
// event).
bool ReadWaiting(TcpSocket& socket, qsizetype buffered, const std::function<void(const QByteArray& chunk)>& take,
                 int& error);
