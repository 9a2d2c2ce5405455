#pragma once
// The server started as the program starts it, in a program folder of its
// own with the QLT command port open on loopback, and QLT consoles as plain
// loopback sockets: in demonstration mode (a simulated Tolvex switcher of
// 320 inputs and outputs named "Inpt0001".. and "Out0001"..), or linked over
// TCP to the fake Tolvex switcher.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

#include "platform/headless_message_boxes.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "support/loopback_peer.h"
#include "support/recording_history.h"
#include "support/test_support.h"

// Bytes of a literal that may hold 0 bytes: Q("\x18\x00Inpt0001").
template <size_t N>
QByteArray Q(const char (&text)[N]) {
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

// A console on the QLT port.
class QltConsole {
public:
    explicit QltConsole(quint16 port, int receiveBuffer = 0) : peer(port, receiveBuffer) {}

    void send(const QByteArray& bytes) { peer.send(bytes); }
    // How much has come so far (a mark for since()).
    qsizetype mark() {
        peer.readAvailable();
        return peer.received().size();
    }
    // What came after mark.
    QByteArray since(qsizetype from) {
        peer.readAvailable();
        return peer.received().mid(from);
    }
    // Turns the loop until what came after from holds text.
    bool waitFor(const QByteArray& text, qsizetype from = 0) {
        return PumpUntil([&] { return since(from).contains(text); });
    }
    // Sends command and then a CR, and returns everything that came before
    // the prompt the CR is answered with: the command's whole answer, and
    // nothing when it has none. (The port decodes a connection's commands
    // one after the other, in order.)
    QByteArray ask(const QByteArray& command) {
        const qsizetype from = mark();
        send(command + '\r');
        if (!PumpUntil([&] { return since(from).endsWith(kRouterPromptText); })) {
            ADD_FAILURE() << "no prompt after " << hex(command).toStdString() << ", got "
                          << hex(since(from).left(200)).toStdString();
            return since(from);
        }
        return since(from).chopped(kRouterPromptText.size());
    }

    LoopbackPeer peer;
};

struct QltServer {
    QltServer() {
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
    }
    ~QltServer() {
        if (server) server->shutdown();
    }

    // Starts the server on settings (the QLT port and "Log QLT" added) and
    // waits until the switcher's state counts as complete.
    void start(std::map<QString, QString> settings) {
        settings[QStringLiteral("Console IP Port")] = QString::number(qltPort);
        settings[QStringLiteral("TCP/IP Port")] = QString::number(FreePort());
        settings[QStringLiteral("Logitek IP Port")] = QStringLiteral("0");
        settings[QStringLiteral("Stay On Top")] = QStringLiteral("No");
        settings.emplace(QStringLiteral("Log QLT"), QStringLiteral("Yes"));
        settings.emplace(QStringLiteral("Max List Size"), QStringLiteral("30000"));  // the activity rows stay
        ASSERT_TRUE(WriteSettings(t, settings));
        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        ASSERT_EQ(server->start(), StartupResult::Complete) << boxOutput.data().toStdString();
    }

    // In demonstration mode with a Tolvex switcher.
    void startDemo() {
        start({{QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
               {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
               {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")}});
        ASSERT_TRUE(ready());
    }

    bool ready() {
        return PumpUntil([&] { return ctx.model.SwitcherDataReady && ctx.model.SwitcherLinkFlags[0] == 1; }, 10000);
    }

    // A console that has connected and been greeted; receiveBuffer > 0
    // shrinks its kernel receive buffer.
    std::unique_ptr<QltConsole> console(int receiveBuffer = 0) {
        const int before = ctx.model.QLTConnected;
        auto c = std::make_unique<QltConsole>(qltPort, receiveBuffer);
        EXPECT_TRUE(c->waitFor(QByteArrayLiteral("Login Sucessful\r\n")));
        EXPECT_TRUE(PumpUntil([&] { return ctx.model.QLTConnected == before + 1; }));
        return c;
    }
    // A console with these feedback settings ("^F" digits r, t, p), read
    // past its answer.
    std::unique_ptr<QltConsole> console(const char* feedback) {
        auto c = console();
        const QByteArray answer = c->ask("\x06" + QByteArray(feedback));
        EXPECT_EQ(answer, feedback[0] == '1' ? QByteArrayLiteral("OK\r\n") : QByteArray()) << feedback;
        return c;
    }

    // Activity rows of the consoles (located at the loopback address) from
    // row `from` on.
    std::vector<QString> consoleRows(size_t from = 0) const {
        std::vector<QString> out;
        for (size_t i = from; i < history.rows.size(); ++i)
            if (history.rows[i].address == QLatin1String("127.0.0.1")) out.push_back(history.rows[i].text);
        return out;
    }
    QString errorLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt")))); }

    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    QBuffer boxOutput;
    quint16 qltPort = FreePort();
    std::unique_ptr<ServerModule> server;
};
