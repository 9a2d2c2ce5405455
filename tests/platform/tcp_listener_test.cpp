/*
 * Checks how a TCP listener fails, hands over connections and recovers when the process has no
 * descriptors left. The tests listen on a loopback port picked by the kernel and connect to it
 * from the same process, then turn the event loop or call acceptPending to have the connections
 * taken. A taken connection comes out as a bare handle in a signal, and tests that gather handles
 * close them at the end. Helpers set the scene: one uses up the descriptors for the length of a
 * scope, another fills the backlog without turning the loop.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "base/runtime_error.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "support/event_loop_turns.h"

TEST(TcpListener, ListenFailuresRaiseRuntimeErrors) {
    TcpListener first;
    // Port 0 lets the kernel pick a free port, and localPort tells which; the test needs that
    // number to collide with it on purpose.
    first.listen(0, QStringLiteral("127.0.0.1"));
    const quint16 busyPort = first.localPort();

    // The wildcard address takes in loopback, so it collides with the first listener too. The last
    // two rows use port 0, so that only the address can be at fault.
    struct Case {
        const char* what;
        quint16 port;
        QString address;
        int error;
    } cases[] = {
        {"port already in use", busyPort, QStringLiteral("127.0.0.1"), kErrPermissionDenied},
        {"port in use on every address", busyPort, QStringLiteral("0.0.0.0"), kErrPermissionDenied},
        {"address that is not dotted quad", 0, QStringLiteral("not.an.address"), kErrInvalidCall},
        {"address of no local interface", 0, QStringLiteral("192.0.2.77"), kErrInvalidCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpListener second;
        try {
            second.listen(c.port, c.address);
            ADD_FAILURE() << "listen did not fail";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.error);
        }
        EXPECT_FALSE(second.isListening());
        EXPECT_EQ(second.localPort(), 0);
    }
    // The failed attempts on its port must leave the first listener untouched.
    EXPECT_TRUE(first.isListening());

    // Closing frees the port at once for a new listener (address reuse).
    first.close();
    TcpListener again;
    EXPECT_NO_THROW(again.listen(busyPort, QStringLiteral("127.0.0.1")));
    EXPECT_EQ(again.localPort(), busyPort);
}

// Nothing is connected to the offer signal here, so no one would ever own the handle. The client
// sees the listener close it as an ordinary close by the peer.
TEST(TcpListener, ListenerWithoutTakerClosesOfferedConnections) {
    TcpListener listener;
    listener.listen(0, QStringLiteral("127.0.0.1"));
    TcpSocket client;
    bool closed = false;
    QObject::connect(&client, &TcpSocket::peerClosed, &client, [&] { closed = true; });
    client.connectTo(QStringLiteral("127.0.0.1"), listener.localPort());
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

namespace {

// The entries include "." and ".." and the descriptor of the directory itself, so the result is
// three more than were open before the call. It is 0 if the directory cannot be opened.
int openDescriptorCount() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++n;
        ::closedir(dir);
    }
    return n;
}

// Uses up every descriptor of the process (under a lowered limit) and gives
// them back at the end of the scope.
struct DescriptorsExhausted {
    rlimit saved{};
    std::vector<int> held;
    // True only if the descriptors really ran out; a test must check it before relying on the
    // shortage.
    bool ok = false;
    DescriptorsExhausted() {
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return;
        rlimit lowered = saved;
        // The margin leaves room above what is open: with 7 descriptors open the count is 10 and
        // the limit becomes 42.
        lowered.rlim_cur = static_cast<rlim_t>(openDescriptorCount() + 32);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without special rights.
        if (lowered.rlim_cur > saved.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
        for (;;) {
            // Each dup takes the lowest free number, so gaps are filled as well. Descriptor 0 must
            // be open, or the first dup fails with another error and ok stays false.
            int fd = ::dup(0);
            if (fd < 0) break;
            held.push_back(fd);
        }
        ok = errno == EMFILE;
    }
    ~DescriptorsExhausted() {
        for (int fd : held) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
};

}  // namespace

TEST(TcpListener, NoDescriptorsLeftRefusesTheConnectionOnceAndRecovers) {
    TcpListener listener;
    listener.listen(0, QStringLiteral("127.0.0.1"));
    std::vector<int> failures;
    QStringList refusedPeers;
    std::vector<qintptr> offered;
    QObject::connect(&listener, &TcpListener::acceptFailed, &listener, [&](int e, const QString& peer) {
        failures.push_back(e);
        refusedPeers << peer;
    });
    QObject::connect(&listener, &TcpListener::connectionOffered, &listener, [&](qintptr h) { offered.push_back(h); });

    TcpSocket client;
    bool clientClosed = false;
    QObject::connect(&client, &TcpSocket::peerClosed, &client, [&] { clientClosed = true; });
    {
        // The client needs a descriptor of its own, so it starts connecting before they are used
        // up.
        client.connectTo(QStringLiteral("127.0.0.1"), listener.localPort());
        DescriptorsExhausted full;
        ASSERT_TRUE(full.ok) << "could not use up the descriptors";
        ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
        // A connection left pending would keep the listening socket readable and raise a failure
        // in turn after turn, so the loop runs on before the failures are counted.
        turnLoop(100);
        // One failure for one pending connection: the listener did not spin.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front(), EMFILE);
        EXPECT_EQ(refusedPeers, QStringList{QStringLiteral("127.0.0.1")}) << "the refused peer is named";
        EXPECT_TRUE(offered.empty());
    }
    // The refused client sees its connection end.
    EXPECT_TRUE(waitUntil([&] { return clientClosed; }));

    // With descriptors back, connections are offered again.
    TcpSocket later;
    later.connectTo(QStringLiteral("127.0.0.1"), listener.localPort());
    ASSERT_TRUE(waitUntil([&] { return !offered.empty(); }));
    EXPECT_EQ(failures.size(), 1u);
    // Whoever receives an offered handle owns it, so the test closes those it never gave to a
    // socket.
    for (qintptr h : offered) TcpListener::closeHandle(h);
}

namespace {

// count connections to port made with blocking connects: each is complete,
// waiting in the listener's backlog, when this returns.
std::vector<int> connectBlocking(quint16 port, int count) {
    std::vector<int> fds;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        // Stored before the connect, so that a socket whose connect fails is still handed back for
        // closing.
        fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) break;
    }
    return fds;
}

}  // namespace

TEST(TcpListener, TheEventLoopTakesABatchAndAcceptPendingTakesTheRestAtOnce) {
    TcpListener listener;
    listener.listen(0, QStringLiteral("127.0.0.1"));
    std::vector<qintptr> offered;
    QObject::connect(&listener, &TcpListener::connectionOffered, &listener, [&](qintptr h) { offered.push_back(h); });

    // Nothing was left by a batch: nothing is taken (and no call made).
    constexpr int kWaiting = 150;
    // The blocking connects complete in the kernel without a turn of the loop, so the listener has
    // accepted none of them yet.
    const std::vector<int> clients = connectBlocking(listener.localPort(), kWaiting);
    ASSERT_EQ(clients.size(), static_cast<size_t>(kWaiting));
    listener.acceptPending();
    EXPECT_TRUE(offered.empty());

    // A turn of the loop takes one batch, fewer than wait.
    ASSERT_TRUE(waitUntil([&] { return !offered.empty(); }));
    // Noted before acceptPending adds to the same list.
    const size_t batch = offered.size();
    EXPECT_LT(batch, static_cast<size_t>(kWaiting));

    // The rest, offered before acceptPending returns.
    listener.acceptPending();
    // No turn of the loop lies between the call and this check, so the handler must have run
    // inside the call.
    EXPECT_EQ(offered.size(), static_cast<size_t>(kWaiting));
    listener.acceptPending();
    EXPECT_EQ(offered.size(), static_cast<size_t>(kWaiting));

    // Both ends of the 150 connections are in this process, so 300 descriptors are given back.
    for (qintptr h : offered) TcpListener::closeHandle(h);
    for (int fd : clients) ::close(fd);
}
