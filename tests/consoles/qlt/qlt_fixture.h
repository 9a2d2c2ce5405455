#pragma once
// Two ways to reach the QLT port. QltServer: the server started as the
// program starts it, in a program folder of its own with the QLT command
// port open on loopback, and QLT consoles as plain loopback sockets: in
// demonstration mode (a simulated Tolvex switcher of 320 inputs and outputs
// named "Inpt0001".. and "Out0001"..), or linked over TCP to the fake Tolvex
// switcher. QltDemo: one console's commands decoded on recording ports over
// a model in that demonstration mode, for what the protocol writes to the
// error log.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "demo/demo_mode.h"
#include "model/family/switcher_decoding.h"
#include "platform/headless_message_boxes.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "support/error_lines.h"
#include "support/loopback_peer.h"
#include "support/recording_history.h"
#include "support/recording_ports.h"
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
    // The whole server writes its own log: its error lines are read from
    // the file (QltDemo records them).
    QString errorLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt")))); }

    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    QBuffer boxOutput;
    quint16 qltPort = FreePort();
    std::unique_ptr<ServerModule> server;
};

// One QLT console (slot 1, at 10.0.0.9) on recording ports, over a model
// started as the server starts it in demonstration mode with a Tolvex
// switcher, the simulated switcher's state complete. A command goes into
// the console's receive buffer and is decoded as the decode turns do; the
// simulated switcher takes what the Tolvex family sends it. What the console
// is sent and the error lines are recorded; the event lines go on to the
// activity list (history), as the server's do.
struct QltDemo {
    static constexpr int kSlot = 1;

    QltDemo() {
        t.ctx.history = &history;
        Settings& set = model.settings;
        SetStartValues(model, io.log);
        QltProtocol().SetStartValues(model);
        set.SwitcherType = swTolvex;
        set.DemoMode = true;
        set.LogQLT = true;
        set.MaxListSize = 30000;  // the activity rows stay
        t.ctx.BindFamily();
        io.family().decoding().SetupState(model);
        StartDemoMode(model, io);
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherDataReady = true;
        ports.log.forwardEvents = true;

        model.QLTConnections.resize(kSlot + 1);
        model.QLTSlotCount = model.QLTConnected = kSlot;
        OpenConsoleRecord(model.QLTConnections[kSlot], QStringLiteral("10.0.0.9"));
        QltProtocol().Accept(model, io, kSlot);
    }

    // Everything the console was sent, as one byte string.
    QByteArray written() const {
        QByteArray all;
        for (const auto& w : ports.consoles.written)
            if (w.console == &kQltConsoles && w.slot == kSlot) all += w.bytes;
        return all;
    }
    // Sends command and then a CR and decodes until the buffer is empty (at
    // most one call per byte); returns what the console was sent meanwhile
    // before the prompt the CR is answered with.
    QByteArray ask(const QByteArray& command) {
        const qsizetype from = written().size();
        QByteArray& rx = model.QLTConnections[kSlot].RxBuffer;
        rx += command + '\r';
        for (qsizetype i = 0; i <= command.size() && !rx.isEmpty(); ++i) DecodeQLTCommand(model, io, kSlot);
        const QByteArray answer = written().mid(from);
        EXPECT_TRUE(answer.endsWith(kRouterPromptText)) << "no prompt after " << hex(command).toStdString();
        return answer.endsWith(kRouterPromptText) ? answer.chopped(kRouterPromptText.size()) : answer;
    }
    // A console with these feedback settings ("^F" digits r, t, p), read
    // past its answer.
    void setFeedback(const char* feedback) {
        const QByteArray answer = ask("\x06" + QByteArray(feedback));
        EXPECT_EQ(answer, feedback[0] == '1' ? QByteArrayLiteral("OK\r\n") : QByteArray()) << feedback;
    }
    // The console's activity rows.
    std::vector<QString> consoleRows() const {
        std::vector<QString> out;
        for (const RecordingHistory::Row& r : history.rows)
            if (r.address == QLatin1String("10.0.0.9")) out.push_back(r.text);
        return out;
    }
    QString errorLog() const { return ErrorLog(ports.log); }

    TestContext t;
    Model& model = t.ctx.model;
    RecordingHistory history;
    RecordingPorts ports{model, t.ctx.io};
    Ports& io = ports.io;
};
