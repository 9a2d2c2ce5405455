#pragma once
// The whole program on loopback, for end-to-end tests: settings in a fresh
// program folder, the server started as the program starts it with its
// switcher link over TCP to a fake Tolvex switcher, and router clients that
// log in on the client port.
//
// Emergency mode treats the switcher's state as complete at every poll, so
// a test scripts the fake switcher only with the tables it looks at (a real
// switcher answers every code of the full request). The switcher link counts
// as up once an alpha table has arrived: script one.
#include <QBuffer>
#include <QFile>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "clients/client_login.h"
#include "model/request_masks.h"
#include "platform/headless_message_boxes.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "storage/settings.h"
#include "support/fake_tolvex_switcher.h"
#include "support/loopback_peer.h"
#include "support/recording_history.h"
#include "support/test_support.h"

// The units of a client's byte stream: the one-byte poll and poll answer,
// every other message up to its end byte.
inline QList<QByteArray> ClientUnits(const QByteArray& data) {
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

// A logged-in client on the client port.
struct LoggedInClient {
    std::unique_ptr<LoopbackPeer> peer;
    // The units received from byte `from` on.
    QList<QByteArray> units(qsizetype from = 0) const { return ClientUnits(peer->received().mid(from)); }
    bool has(const QByteArray& unit, qsizetype from = 0) const { return units(from).contains(unit); }
    bool waitFor(const QByteArray& unit, qsizetype from = 0) {
        return PumpUntil([&] {
            peer->readAvailable();
            return has(unit, from);
        });
    }
    // Where the next bytes received will start.
    qsizetype mark() {
        peer->readAvailable();
        return peer->received().size();
    }
};

struct ProgramOnLoopback {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    FakeTolvexSwitcher switcher;
    QBuffer boxOutput;
    std::unique_ptr<ServerModule> server;
    quint16 clientPort = FreePort();
    // Settings added to (or replacing) the ones start() writes.
    std::map<QString, QString> extraSettings;
    // Stop the poll timer as soon as the server has started (before its
    // first tick): what happens then happens without the poll cycle.
    bool stopPollTimer = false;

    // Writes the settings file and starts the server; returns false when a
    // stage failed or the switcher was not reached.
    bool start() {
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
        std::map<QString, QString> settings = {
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
        for (const auto& [key, value] : extraSettings) settings[key] = value;
        if (!WriteSettings(t, settings)) return false;

        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        if (server->start() != StartupResult::Complete) return false;
        if (stopPollTimer && ctx.pollCycle) ctx.pollCycle->stop();
        return switcher.waitForConnection();
    }

    // A switcher of `channels` inputs and outputs that reports only their
    // names ("In n", "Out n"): starts, and waits until the server holds its
    // state.
    bool startWithNamedChannels(int channels) {
        switcher.setTable(reqInputAlphas, {FakeTolvexNames(10, "In ", channels)});
        switcher.setTable(reqOutputAlphas, {FakeTolvexNames(20, "Out ", channels)});
        if (!start()) return false;
        return PumpUntil(
            [&] {
                return ctx.model.SwitcherDataReady && ctx.model.state.InputCount == channels &&
                       ctx.model.state.OutputCount == channels;
            },
            10000);
    }

    void stop() {
        if (server) server->shutdown();
    }

    // Connects, answers the type request with typeMessage and waits until
    // the server has admitted the client. receiveBuffer > 0 shrinks the
    // client's kernel receive buffer (a client that stops reading then fills
    // up quickly).
    LoggedInClient login(const QByteArray& typeMessage, int receiveBuffer = 0) {
        LoggedInClient c;
        c.peer = std::make_unique<LoopbackPeer>(clientPort, receiveBuffer);
        EXPECT_TRUE(c.waitFor(BuildClientTypeRequest()));
        // The type request came: this connection holds one of the slots not
        // admitted yet, and is admitted when one of them is (a client that
        // closes meanwhile changes the count of the admitted, not this).
        const std::vector<int> waiting = slotsNotAdmitted();
        c.peer->send(typeMessage);
        EXPECT_TRUE(PumpUntil([&] {
            for (int slot : waiting)
                if (static_cast<size_t>(slot) < ctx.model.ClientTable.size() &&
                    ctx.model.ClientTable[static_cast<size_t>(slot)].Admitted)
                    return true;
            return false;
        }));
        return c;
    }
    std::vector<int> slotsNotAdmitted() const {
        std::vector<int> waiting;
        for (size_t slot = 0; slot < ctx.model.ClientTable.size(); ++slot)
            if (ctx.model.ClientTable[slot].InUse && !ctx.model.ClientTable[slot].Admitted)
                waiting.push_back(static_cast<int>(slot));
        return waiting;
    }
    // A router-control client (no password configured).
    LoggedInClient loginRouterControl(int receiveBuffer = 0) {
        return login(bytes({0x81, 0x78, 0x00, 0x78, 0xFF}), receiveBuffer);
    }

    int admittedCount() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    QString eventLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Eventlog.txt")))); }
    QString errorLog() const {
        return QString::fromLatin1(logEntries(readFile(t.path(QStringLiteral("Errorlog.txt")))));
    }
};
