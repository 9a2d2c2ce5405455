#pragma once
// A server with its client port on loopback and a switcher link, and the
// switcher's side of that link: a fake switcher listening on loopback for the
// TCP link, a socat pseudo-terminal pair for the serial link.
#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "server/switcher_link.h"
#include "support/parts_in_context.h"
#include "support/recording_ports.h"
#include "support/server_fixture.h"
#include "support/recording_history.h"
#include "support/pty_pair.h"
#include "support/test_support.h"

// Records what the link and the enable switch show on the window.
struct LinkView : PanelView {
    QString caption;
    QString linkToolTip;
    std::vector<bool> enabledShown;
    void setCaption(const QString& text) override { caption = text; }
    void setLabelToolTip(Label label, const QString& text) override {
        if (label == SwitcherLinkLabel) linkToolTip = text;
    }
    void setServerEnabled(bool enabled) override { enabledShown.push_back(enabled); }
};

// A whole switcher message (0xE5 with its check and end bytes), for tests
// that need any one on the link.
inline QByteArray SomeFrame() { return bytes({0xE5, 0x15, 0x0A, 0x1F, 0xFF}); }

// The switcher's end of a TCP link: listens on 127.0.0.1 and takes the one
// connection the server makes.
struct FakeSwitcher {
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    QByteArray received;

    FakeSwitcher() { server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server.serverPort(); }

    bool waitForConnection(int timeoutMs = 5000) {
        const bool ok = PumpUntil([&] { return server.hasPendingConnections(); }, timeoutMs);
        if (ok) {
            peer.reset(server.nextPendingConnection());
            peer->setParent(nullptr);
            received.clear();
        }
        return ok;
    }
    void send(const QByteArray& data) {
        peer->write(data);
        peer->flush();
    }
    bool receiveAtLeast(qsizetype n, int timeoutMs = 5000) {
        return PumpUntil(
            [&] {
                received += peer->readAll();
                return received.size() >= n;
            },
            timeoutMs);
    }
    bool waitForClose(int timeoutMs = 5000) {
        return PumpUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    // Closes the switcher's end.
    void drop() {
        peer->disconnectFromHost();
        if (peer->state() != QAbstractSocket::UnconnectedState) peer->waitForDisconnected(1000);
    }
};

inline constexpr int kTestComPort = 7;

// The Server of server_fixture.h with a switcher link. What reaches the
// switcher decode tick is collected in decoded (and taken off the buffer),
// so tests see exactly what the link handed over (the decode turn tells
// first contact what was taken: a frame ends the wait for the switcher, data
// bytes alone do not).
struct LinkServer : Server {
    LinkView linkView;
    RecordingHistory history;
    InContext<SwitcherLink> link{ctx};
    QByteArray decoded;
    int decodeTicks = 0;
    // The switcher's bytes are collected here instead of being decoded.
    QStringList familyCalls;
    RecordingFamily family;

    // The link of a switcher of family `type` (its traits: the buffer's
    // limit, the reader's category), whose reader records.
    explicit LinkServer(int type = swTolvex) : family(familyCalls, &ctx.ports.families.FamilyFor(type)) {
        ctx.view = &linkView;
        ctx.history = &history;
        ctx.model.settings.MaxListSize = 1000;
        ctx.model.settings.SwitcherType = static_cast<qint16>(type);
        ctx.ports.families.Replace(type, &family);
        ctx.BindFamily();
        // What came counts as a switcher message when it is one frame or the
        // poll answer; anything else as bytes of no message.
        family.read = [this](Model&, Ports&, QByteArray& rx) {
            ++decodeTicks;
            decoded += rx;
            SwitcherRead read;
            const bool frame =
                !rx.isEmpty() && static_cast<quint8>(rx[0]) >= 0x80 && rx.indexOf('\xFF') == rx.size() - 1;
            if (rx == QByteArray(1, '\xF4'))
                read.message = SwitcherRead::Message::PollAnswer;
            else if (frame && rx.size() > 1)
                read.message = SwitcherRead::Message::Report;
            else
                read.foreign = rx.size();
            rx.clear();
            return read;
        };
    }

    // A TCP link to sw, connected and announced.
    bool connectTo(FakeSwitcher& sw) {
        ctx.model.settings.SwitcherLinkIsIP = 1;
        ctx.model.settings.SwitcherIPAddress = QStringLiteral("127.0.0.1");
        ctx.model.settings.SwitcherIPPort = sw.port();
        ConnectSwitcher(ctx);
        return sw.waitForConnection() && PumpUntil([&] { return ctx.model.SwitcherTcpConnected; });
    }
    // A serial link on COM kTestComPort, opened on the first pseudo-terminal.
    void useSerial(const PtyPair& pty) {
        qputenv("CVN_COM7", pty.portDevice.toLocal8Bit());
        ctx.model.settings.SwitcherLinkIsIP = 0;
        ctx.model.settings.SerialPortNumber = kTestComPort;
    }

    // How many event rows carry text.
    int rowsWith(const QString& text) const {
        return static_cast<int>(std::count_if(history.rows.begin(), history.rows.end(),
                                              [&](const RecordingHistory::Row& r) { return r.text == text; }));
    }
    bool hasRow(const QString& address, const QString& text) const {
        return std::find(history.rows.begin(), history.rows.end(), RecordingHistory::Row{address, text}) !=
               history.rows.end();
    }
};
