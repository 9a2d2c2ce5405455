#pragma once
// End-to-end fixture of a switcher family that speaks its own protocol on
// the link: the server wired as the program wires it, its switcher link to a
// fake switcher of that family (on loopback TCP, or on a COM port over a
// pseudo-terminal pair), and clients on the client port.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/family/switcher_decoding.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "server/switcher_link.h"
#include "support/loopback_peer.h"
#include "support/parts_in_context.h"
#include "support/program_on_loopback.h"
#include "support/pty_pair.h"
#include "support/recording_history.h"
#include "support/test_support.h"

// A client on the client port, reading what it is sent as message units.
struct FamilyLinkClient {
    explicit FamilyLinkClient(quint16 port) : peer(port) {}
    LoopbackPeer peer;

    QList<QByteArray> units() {
        peer.readAvailable();
        return ClientUnits(peer.received());
    }
    // The first unit from unit `from` on that satisfies pred.
    std::optional<QByteArray> waitFor(const std::function<bool(const QByteArray&)>& pred, qsizetype from = 0) {
        std::optional<QByteArray> found;
        PumpUntil([&] {
            const QList<QByteArray> all = units();
            for (qsizetype i = from; i < all.size(); ++i)
                if (pred(all[i])) {
                    found = all[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    bool waitForUnit(const QByteArray& unit, qsizetype from = 0) {
        return waitFor([&](const QByteArray& u) { return u == unit; }, from).has_value();
    }
    void send(const QByteArray& bytes) { peer.send(bytes); }
    // The answer to one poll: 0xF4 (ready) or 0xF1 (not ready); 0 when none
    // came.
    char pollAnswer() {
        peer.readAvailable();
        const qsizetype from = peer.received().size();
        send(QByteArray(1, '\xF5'));
        char answer = 0;
        PumpUntil([&] {
            peer.readAvailable();
            for (const char b : peer.received().mid(from))
                if (b == '\xF4' || b == '\xF1') answer = b;
            return answer != 0;
        });
        return answer;
    }
    // The type announcement (no password is set).
    void logInAs(int type) { send(FrameBuilder(0x81).u14(type).finish()); }
    // An information request of word 1 (short form).
    void request(quint32 word1) { send(FrameBuilder(0xF2).mask28(word1).u14(0).u14(kReserved14).u14(0).finish()); }
};

// A client alpha table of this type (0xFC, type at 1).
inline bool IsAlphaTable(const QByteArray& f, int type) {
    return f.size() > 7 && static_cast<quint8>(f[0]) == 0xFC && f[1] == type;
}

// The labels of a client alpha table as a client reads them (entry count
// at 3).
inline QStringList Labels(const QByteArray& f) {
    QStringList out;
    const int length = f[2];
    const int count = (f[3] & 0x7F) + 128 * (f[4] & 0x7F);
    for (int i = 0; i < count; ++i) out << QString::fromLatin1(f.mid(7 + i * (length + 2), length));
    return out;
}

// A router-control client's switcher memory and data-type requests (0xA3,
// file codes 10 and 20) on a family that has no such requests: nothing of
// them reaches the switcher, and their event lines are written.
template <class Server>
void ExpectMemoryRequestsLoggedNotSent(Server& s) {
    auto a = s.client(ctKVT);
    const qsizetype before = s.sw.received().size();
    a->send(FrameBuilder(0xA3).u7(0).u7(10).mask28(0x100).mask28(64).finish());  // switcher memory
    a->send(FrameBuilder(0xA3).u7(0).u7(20).finish());                           // data type
    ASSERT_TRUE(PumpUntil([&] { return s.eventLog().contains(QStringLiteral("Tolvex Data Type")); }));
    EXPECT_TRUE(s.eventLog().contains(QStringLiteral("Tolvex Memory Request")));
    s.second();
    for (qsizetype i = before; i < s.sw.received().size(); ++i)
        EXPECT_NE(static_cast<quint8>(s.sw.received()[i][0]), 0xA3) << hex(s.sw.received()[i]).toStdString();
    EXPECT_EQ(s.problems(), QString());
}

template <class FakeSwitcher, class Client = FamilyLinkClient>
struct FamilyLinkServer {
    enum class Line { Tcp, Serial };

    // The serial line is COM `comPort`, its device named by the CVN_COM<n>
    // variable the serial layer reads; its port is opened at once unless
    // openSerialNow is false (then openSerial opens it).
    FamilyLinkServer(int switcherType, int comPort, Line line, bool openSerialNow = true) {
        Settings& s = ctx.model.settings;
        s.SwitcherType = static_cast<qint16>(switcherType);
        ctx.BindFamily();
        s.KVTPassword.clear();
        s.PanelPassword.clear();
        ctx.history = &history;
        SizeFrameTable(ctx.model, ctx.io.log, 1);
        ctx.io.family().decoding().SetupState(ctx.model);
        conns.listen(Connections::ClientPort, 0);
        if (line == Line::Tcp) {
            s.SwitcherLinkIsIP = 1;
            s.SwitcherIPAddress = QStringLiteral("127.0.0.1");
            s.SwitcherIPPort = sw.port();
            return;
        }
        if (!pty.start()) return;
        const QByteArray variable = QByteArray("CVN_COM") + QByteArray::number(comPort);
        serialDevice = std::make_unique<ScopedEnv>(variable.constData(), pty.portDevice.toLocal8Bit());
        s.SwitcherLinkIsIP = 0;
        s.SerialPortNumber = static_cast<qint16>(comPort);
        serialReady = sw.attachSerial(pty.peer);
        if (openSerialNow) openSerial();
    }

    bool openSerial() {
        OpenSwitcherSerialPort(ctx);
        serialReady = serialReady && SwitcherSerialPortOpen(ctx);
        return serialReady;
    }

    void settle() { SettleSwitcherDecode(ctx.model, timers); }
    void tick() {
        poll.tmrPoll_Timer();
        QCoreApplication::processEvents();
    }
    void second() {
        for (int i = 0; i < 4; ++i) tick();
        settle();
    }
    // The first tick connects (TCP), the next ones start the switcher phase.
    bool connectAndAsk() {
        tick();
        if (ctx.model.settings.SwitcherLinkIsIP == 1 &&
            !sw.waitFor([&] { return ctx.model.SwitcherTcpConnected && sw.connected(); }))
            return false;
        tick();
        tick();
        return true;
    }

    // A client of class C (any class constructed with the client port that
    // has logInAs), logged in as type.
    template <class C = Client>
    std::unique_ptr<C> client(int type) {
        auto c = std::make_unique<C>(conns.localPort(Connections::ClientPort));
        const int admitted = admittedClients();
        c->logInAs(type);
        EXPECT_TRUE(PumpUntil([&] { return admittedClients() == admitted + 1; }));
        return c;
    }
    int admittedClients() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }

    QString log(const char* name) const {
        return QString::fromLatin1(logEntries(readFile(t.path(QLatin1String(name)))));
    }
    QString errorLog() const { return log("Errorlog.txt"); }
    QString eventLog() const { return log("Eventlog.txt"); }
    QString problems() const {
        QString why;
        sw.verify(&why);
        return why;
    }

    FakeSwitcher sw;
    PtyPair pty;
    std::unique_ptr<ScopedEnv> serialDevice;
    bool serialReady = false;
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingHistory history;
    InContext<Connections> conns{ctx};
    InContext<SwitcherLink> link{ctx};
    InContext<DecodeTimers> timers{ctx};
    InContext<PollCycle> poll{ctx};
};
