#pragma once
// The whole server on loopback, started as the program starts it: settings
// in a fresh program folder, its switcher link over TCP to the fake Tolvex
// switcher, clients on the client port as plain sockets.
//
// Emergency mode treats the switcher's state as complete at every poll, so
// the fake switcher needs to script only the tables a test looks at (a real
// switcher answers every code of the full request). A test scripts them in
// script(), which runs before the server starts.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QString>

#include <map>
#include <memory>

#include "base/bytes.h"
#include "clients/client_login.h"
#include "platform/headless_message_boxes.h"
#include "server/connections.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"
#include "support/fake_tolvex_switcher.h"
#include "support/loopback_peer.h"
#include "support/recording_history.h"
#include "support/test_support.h"

namespace end_to_end {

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

// An alpha table of eight-character labels 0 .. count - 1, entry k with sort value k.
inline QByteArray AlphaTable(int type, int count, QString (*label)(int)) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(count).u14(0);
    for (int k = 0; k < count; ++k) b.raw(label(k).leftJustified(8, QLatin1Char(' ')).toLatin1()).u14(k);
    return b.finish();
}

// A logged-in client on the client port.
struct Client {
    std::unique_ptr<LoopbackPeer> peer;
    bool has(const QByteArray& unit, qsizetype from = 0) const {
        return Units(peer->received().mid(from)).contains(unit);
    }
    bool waitFor(const QByteArray& unit, qsizetype from = 0) {
        return PumpUntil([&] {
            peer->readAvailable();
            return has(unit, from);
        });
    }
    qsizetype mark() const { return peer->received().size(); }
};

struct Server : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    FakeTolvexSwitcher switcher;
    QBuffer boxOutput;
    std::unique_ptr<ServerModule> server;
    quint16 clientPort = FreePort();

    // The fake switcher's tables, scripted before the server starts.
    virtual void script() {}

    void SetUp() override {
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
        script();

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
    Client login(const QByteArray& typeMessage) {
        Client c;
        c.peer = std::make_unique<LoopbackPeer>(clientPort);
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

}  // namespace end_to_end
