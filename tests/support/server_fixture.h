#pragma once
// A server with its three ports listening on loopback, for the connection,
// send and decode tests.
#include <QString>
#include <gtest/gtest.h>

#include <memory>

#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/switcher_link_writer.h"
#include "support/loopback_peer.h"
#include "support/parts_in_context.h"
#include "support/protocol_doubles.h"
#include "support/test_support.h"

using Port = Connections::Port;

// Records status-bar panel 1; everything else a window would show is
// ignored.
struct PanelView : ServerView {
    QString panel1;
    void setCaption(const QString&) override {}
    void setStatusPanel(int panel, const QString& text) override {
        if (panel == 1) panel1 = text;
    }
    void lightLamp(Lamp) override {}
    void showLamp(Lamp, bool) override {}
    void setLabel(Label, const QString&) override {}
    void setLabelToolTip(Label, const QString&) override {}
    void setServerEnabled(bool) override {}
    void setDemoMenuVisible(bool) override {}
    void setEmergencyIcon(bool) override {}
    void setWindowZOrder(int) override {}
    void minimizeToTray() override {}
};

// A serial switcher link that keeps what it is given.
struct CapturingSerialLink : SwitcherLinkWriter {
    QByteArray written;
    TcpSocket* switcherSocket() override { return nullptr; }
    bool serialPortOpen() const override { return true; }
    void serialOutput(const QByteArray& bytes) override { written += bytes; }
};

// A server with the three ports listening on ports the system chose. Its
// client and console protocols are doubles that run the real ones unless a
// test hands in a decoder of its own.
struct Server {
    TestContext t;
    ServerContext& ctx = t.ctx;
    PanelView view;
    ClientProtocolDouble clientProtocol;
    ConsoleProtocolDouble qlt{*ctx.consoleProtocols.entry(kQltConsoles).protocol};
    ConsoleProtocolDouble logitek{*ctx.consoleProtocols.entry(kLogitekConsoles).protocol};
    InContext<Connections> conns{ctx};
    InContext<DecodeTimers> timers{ctx};

    Server() {
        ctx.clientProtocol = &clientProtocol;
        ctx.consoleProtocols.Replace(kQltConsoles, &qlt);
        ctx.consoleProtocols.Replace(kLogitekConsoles, &logitek);
        ctx.view = &view;
        for (Port p : {Connections::ClientPort, kQltPort, kLogitekPort}) conns.listen(p, 0);
    }
    int connected(Port p) const {
        return p == Connections::ClientPort ? ctx.model.ClientsConnected
               : p == kQltPort              ? ctx.model.QLTConnected
                                            : ctx.model.LogitekConnected;
    }
    // Connects a peer and waits until the server has taken it.
    // receiveBuffer > 0 shrinks the peer's kernel receive buffer.
    std::unique_ptr<LoopbackPeer> connect(Port p = Connections::ClientPort, int receiveBuffer = 0) {
        const int before = connected(p);
        auto peer = std::make_unique<LoopbackPeer>(conns.localPort(p), receiveBuffer);
        EXPECT_TRUE(PumpUntil([&] { return connected(p) == before + 1; })) << "connection not accepted";
        return peer;
    }
    const ClientInfo& client(int slot) const { return ctx.model.ClientTable.at(static_cast<size_t>(slot)); }
    QString errorLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt")))); }
    QString eventLog() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Eventlog.txt")))); }
};
