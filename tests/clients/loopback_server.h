#pragma once
// The program's parts on loopback, for the end-to-end tests of the client
// port: settings in a fresh program folder, the fake Tolvex switcher, the
// server started as the program starts it, and clients that log in over TCP.
//
// Emergency mode treats the switcher's state as complete at every poll, so a
// test scripts only the tables it looks at (a real switcher answers every
// code of the full request).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QList>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "clients/client_login.h"
#include "platform/headless_message_boxes.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"
#include "support/fake_tolvex_switcher.h"
#include "support/loopback_peer.h"
#include "support/recording_history.h"
#include "support/test_support.h"

// The units of a client's byte stream: the one-byte poll and poll answer,
// every other message up to its end byte.
inline QList<QByteArray> Units(const QByteArray& data) {
    QList<QByteArray> out;
    qsizetype i = 0;
    while (i < data.size()) {
        const auto b = static_cast<quint8>(data[i]);
        if (b == 0xF5 || b == 0xF4) {
            out << data.mid(i, 1);
            ++i;
            continue;
        }
        const qsizetype end = data.indexOf('\xFF', i);
        if (end < 0) break;
        out << data.mid(i, end - i + 1);
        i = end + 1;
    }
    return out;
}

// A client program's socket: connected to the client port and read on a
// thread of its own, as a client reads while the server writes, so that a
// large answer (hundreds of kilobytes) never finds it blocked while the
// test's thread runs the server.
class ReadingPeer {
public:
    explicit ReadingPeer(quint16 port) : fd_(ConnectLoopback(port)) {
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) return;
                const std::lock_guard<std::mutex> lock(mutex_);
                data_.append(buf, n);
            }
        });
    }
    ~ReadingPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    ReadingPeer(const ReadingPeer&) = delete;
    ReadingPeer& operator=(const ReadingPeer&) = delete;

    void send(const QByteArray& data) { SendAll(fd_, data); }
    // Everything received so far.
    QByteArray received() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    QByteArray data_;
};

// A logged-in client on the client port.
struct LoopbackClient {
    std::unique_ptr<ReadingPeer> peer;
    bool has(const QByteArray& unit, qsizetype from = 0) const {
        return Units(peer->received().mid(from)).contains(unit);
    }
    bool waitFor(const QByteArray& unit, qsizetype from = 0, int limitMs = 5000) {
        return PumpUntil([&] { return has(unit, from); }, limitMs);
    }
    // Where the next unit received will start.
    qsizetype mark() const { return peer->received().size(); }
};

// Connection-type messages: a router-control client and a soft panel.
inline QByteArray RouterControlType() { return bytes({0x81, 0x78, 0x00, 0x78, 0xFF}); }
inline QByteArray SoftPanelType() { return bytes({0x81, 0x82, 0x02, 0xFF}); }

struct LoopbackServer : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    FakeTolvexSwitcher switcher;
    QBuffer boxOutput;
    std::unique_ptr<ServerModule> server;
    quint16 clientPort = FreePort();

    // Writes the settings file of a Tolvex switcher on the fake switcher, in
    // emergency mode, and starts the server on ctx.
    void startServer() {
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
        const std::map<QString, QString> settings = {
            {QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
            {QStringLiteral("TCP/IP Port"), QString::number(clientPort)},
            {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
            {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("Switcher IP Port"), QString::number(switcher.port())},
            {QStringLiteral("Console IP Port"), QStringLiteral("0")},
            {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
            {QStringLiteral("Emergency Mode"), QStringLiteral("Yes")},
            {QStringLiteral("Stay On Top"), QStringLiteral("No")},
        };
        QByteArray text = "[CONFIGURATION]\r\n";
        for (const auto& [key, value] : settings) text += (key + QLatin1Char('=') + value).toLatin1() + "\r\n";
        QFile f(t.path(QString::fromLatin1(kSettingsFileName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();

        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        ASSERT_EQ(server->start(), StartupResult::Complete);
        ASSERT_TRUE(switcher.waitForConnection());
    }

    void TearDown() override {
        if (server) server->shutdown();
    }

    // Connects, answers the type request with typeMessage and waits until
    // the server has admitted the client.
    LoopbackClient login(const QByteArray& typeMessage) {
        LoopbackClient c;
        c.peer = std::make_unique<ReadingPeer>(clientPort);
        EXPECT_TRUE(c.waitFor(BuildClientTypeRequest()));
        const int admittedBefore = admittedCount();
        c.peer->send(typeMessage);
        EXPECT_TRUE(PumpUntil([&] { return admittedCount() == admittedBefore + 1; }));
        return c;
    }

    int admittedCount() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    QString eventLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Eventlog.txt")))); }
};
