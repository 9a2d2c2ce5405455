// What the kernel tells of a TcpSocket's connection: what the peer took
// (TCP_INFO, SIOCOUTQ), the send buffer, and the keep-alive bound on a
// silent peer.
#include <algorithm>
#include <cstddef>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/tcp_socket.h"
#include "platform/tcp_socket_impl.h"

namespace {

// The kernel's TCP_INFO record, up to the fields read here. Its layout is
// the kernel's, which only ever grows at its end (the C library's copy stops
// before these fields); an older kernel fills less of it, which the length
// it returns tells.
struct KernelTcpInfo {
    quint8 state, caState, retransmits, probes, backoff, options, windowScales, flags;
    quint32 rto, ato, sndMss, rcvMss;
    quint32 unacked, sacked, lost, retrans, fackets;
    quint32 lastDataSent, lastAckSent, lastDataRecv, lastAckRecv;
    quint32 pmtu, rcvSsthresh, rtt, rttvar, sndSsthresh, sndCwnd, advmss, reordering;
    quint32 rcvRtt, rcvSpace, totalRetrans;
    quint64 pacingRate, maxPacingRate, bytesAcked, bytesReceived;
    quint32 segsOut, segsIn, notsentBytes, minRtt, dataSegsIn, dataSegsOut;
    quint64 deliveryRate, busyTime, rwndLimited, sndbufLimited;
    quint32 delivered, deliveredCe;
    quint64 bytesSent, bytesRetrans;
    quint32 dsackDups, reordSeen, rcvOoopack;
    quint32 sndWnd;  // the peer's receive window, as it last told it
};
static_assert(offsetof(KernelTcpInfo, bytesAcked) == 120 && offsetof(KernelTcpInfo, notsentBytes) == 144 &&
              offsetof(KernelTcpInfo, sndWnd) == 228);

// What the kernel reports of d's connection; false when it cannot be
// read. len tells how much of info the kernel filled.
bool ReadTcpInfo(const TcpSocketImpl& d, KernelTcpInfo& info, socklen_t& len) {
    len = sizeof info;
    return d.mode == TcpSocketImpl::Mode::Connected && ::getsockopt(d.fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
}

// Whether the kernel filled field (of size bytes at offset) in a record of
// length len.
constexpr bool Filled(socklen_t len, size_t offset, size_t bytes) { return len >= offset + bytes; }

}  // namespace

qint64 TcpSocket::bytesTakenByPeer() const {
    int inKernel = 0;
    if (d->mode != TcpSocketImpl::Mode::Connected || ::ioctl(d->fd, SIOCOUTQ, &inKernel) != 0) return d->sent;
    return d->sent - inKernel;
}

qint64 TcpSocket::kernelSendBuffer() const {
    int size = 0;
    socklen_t len = sizeof size;
    if (d->mode != TcpSocketImpl::Mode::Connected || ::getsockopt(d->fd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0)
        return 0;
    return size;
}

TcpSocket::PeerState TcpSocket::peerState() const {
    PeerState p;
    KernelTcpInfo info{};
    socklen_t len = 0;
    if (!ReadTcpInfo(*d, info, len) || !Filled(len, offsetof(KernelTcpInfo, bytesAcked), sizeof info.bytesAcked)) {
        p.taken = bytesTakenByPeer();
        return p;
    }
    p.taken = static_cast<qint64>(info.bytesAcked);
    p.sinceDataSentMs = info.lastDataSent;
    p.sinceAckMs = info.lastAckRecv;
    p.sinceDataReceivedMs = info.lastDataRecv;
    p.unacked = info.unacked;
    p.sacked = info.sacked;
    p.retransmits = info.retransmits;
    p.backoff = info.backoff;
    p.rtoMs = info.rto / 1000;
    p.notSent = Filled(len, offsetof(KernelTcpInfo, notsentBytes), sizeof info.notsentBytes) ? info.notsentBytes : 0;
    const bool windowTold = Filled(len, offsetof(KernelTcpInfo, sndWnd), sizeof info.sndWnd);
    p.windowClosed = info.unacked == 0 && p.notSent > 0 && (!windowTold || info.sndWnd < info.sndMss);
    return p;
}

int TcpSocket::breakError() const { return d->breakError; }

void TcpSocket::setPeerGoneAfter(int ms) {
    if (d->mode != TcpSocketImpl::Mode::Connected || ms <= 0) return;
    const int fd = d->fd;
    const int on = 1;
    // The first probe after a third of the time, four in all half as far
    // apart: the connection ends about ms after the peer last answered.
    const int idle = std::max(ms / 3000, 1);
    const int interval = std::max(ms / 6000, 1);
    const int count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}
