#pragma once
// What the TCP listener (platform/tcp_listener.h) and the TCP socket
// (platform/tcp_socket.h) share over the POSIX socket calls: the runtime
// error of a failing call, IPv4 addresses as text, the port a descriptor is
// bound to, and the handlers of their notifiers.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <netinet/in.h>

class QSocketNotifier;

// The runtime error a failing socket call raises in its caller: 70 for a
// port in use or not permitted, 7 when descriptors or memory ran out, 5
// otherwise.
int SocketCallRuntimeError(int err);

// Parses a dotted quad; an empty text is "any address".
bool ParseIPv4(const QString& text, in_addr& out);
// The address of sa in dotted-quad form ("127.0.0.1"); empty when it has none.
QString DottedQuad(const sockaddr_in& sa);
// The local port fd is bound to; 0 when it is none or not bound.
quint16 BoundPort(int fd);
// Closes fd when it is one (not negative).
void CloseDescriptor(int fd);

// Counts the handlers running on a socket object (a notifier's, or a signal
// it emits), also when the owner deletes the object inside one of them:
// alive tells whether it still exists.
class SocketHandlerScope {
public:
    SocketHandlerScope(QObject* socket, int& depth) : alive(socket), depth_(depth) { ++depth_; }
    ~SocketHandlerScope() {
        if (alive) --depth_;
    }
    SocketHandlerScope(const SocketHandlerScope&) = delete;
    SocketHandlerScope& operator=(const SocketHandlerScope&) = delete;

    const QPointer<QObject> alive;

private:
    int& depth_;
};

// Disables and deletes the notifier n points at and clears n; while handlers
// run on its socket (handlerDepth > 0) it is deleted later, since it may be
// the sender being served.
void DropSocketNotifier(QSocketNotifier*& n, int handlerDepth);
