/*
 * Stateless helpers over the socket calls, which report failure through their return values
 * instead of raising errors themselves.
 */
#include "platform/tcp_calls.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "base/runtime_error.h"

int SocketCallRuntimeError(int err) {
    switch (err) {
    case EADDRINUSE:
    case EACCES:
    case EPERM: return kErrPermissionDenied;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return kErrOutOfMemory;
    default: return kErrInvalidCall;
    }
}

bool ParseIPv4(const QString& text, in_addr& out) {
    if (text.isEmpty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // inet_pton gives 0 for malformed text and -1 for an unsupported family, so only 1 is success.
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &out) == 1;
}

QString DottedQuad(const sockaddr_in& sa) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return QString();
    return QString::fromLatin1(buf);
}

quint16 BoundPort(int fd) {
    if (fd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    // After binding to port 0 this yields the port the system chose.
    return ntohs(sa.sin_port);
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

void DropSocketNotifier(QSocketNotifier*& n, int handlerDepth) {
    if (!n) return;
    // Disabled first, so no activation arrives while a deferred deletion waits.
    n->setEnabled(false);
    if (handlerDepth > 0)
        n->deleteLater();
    else
        delete n;
    // n refers to the caller's own pointer, so a repeated call finds null and returns.
    n = nullptr;
}
