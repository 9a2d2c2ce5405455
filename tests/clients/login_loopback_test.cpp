// Client login over real loopback sockets: a server started as the program
// starts it (demonstration mode, so no switcher is needed), clients that
// connect to the client port, read the greeting, announce their type and
// answer (or not) with a password. Each case is seen from both ends: the
// bytes the client's socket receives and whether it is closed, and the
// server's record of the client.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "support/client_messages.h"
#include "support/loopback_peer.h"
#include "clients/client_login.h"
#include "base/bytes.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/startup.h"
#include "platform/headless_message_boxes.h"
#include "storage/settings.h"
#include "support/recording_history.h"
#include "support/test_support.h"

namespace {

struct QuietView : ServerView {
    void setCaption(const QString&) override {}
    void setStatusPanel(int, const QString&) override {}
    void lightLamp(Lamp) override {}
};

// The secrets of every case; none of these words may reach a log.
const QString kKvtPassword = QStringLiteral("Kvt-Secret-71");
const QString kPanelPassword = QStringLiteral("Panel-Secret-72");
const QString kProfileName = QStringLiteral("Profile-Secret-73");
const QString kWrong = QStringLiteral("Wrong-Guess-74");
const char* const kSecretWords[] = {"Secret", "Guess"};

const QByteArray kBuiltPasswordRequest = BuildClientPasswordRequest();
const QByteArray kAccepted = bytes({0x80, 0x15, 0x00, 0x15, 0xFF});
const QByteArray kRefused = bytes({0x80, 0x14, 0x00, 0x14, 0xFF});
const QByteArray kPoll = bytes({0xF5});
const QByteArray kPollAnswer = bytes({0xF4});
// A password reply with a bad checksum: never counted, always answered by a
// new password request (used to know that every earlier reply was read).
const QByteArray kDamagedReply = bytes({0x80, 0x01, 0x02, 'z', 'z', 0x00, 0xFF});

// The type a connection-type message announces (five-byte form: a 14-bit
// pair; four-byte form: one raw byte).
int AnnouncedType(const QByteArray& m) {
    if (m.size() == 4) return static_cast<uint8_t>(m[1]);
    return (static_cast<uint8_t>(m[1]) & 0x7F) + 128 * (static_cast<uint8_t>(m[2]) & 0x7F);
}

QByteArray Times(const QByteArray& b, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) out += b;
    return out;
}

// The server in demonstration mode on a free client port.
struct LoginServer : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    QuietView view;
    RecordingHistory history;
    QBuffer boxOutput;
    quint16 port = FreePort();
    std::unique_ptr<ServerModule> server;

    void SetUp() override {
        ctx.view = &view;
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
        const std::map<QString, QString> values = {
            {QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
            {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
            {QStringLiteral("TCP/IP Port"), QString::number(port)},
            {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
            {QStringLiteral("Serial Port"), QStringLiteral("1")},
            {QStringLiteral("Console IP Port"), QStringLiteral("0")},
            {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
            {QStringLiteral("Stay On Top"), QStringLiteral("No")},
        };
        QByteArray text = "[CONFIGURATION]\r\n";
        for (const auto& [key, value] : values) text += (key + QLatin1Char('=') + value).toLatin1() + "\r\n";
        QFile f(t.path(QString::fromLatin1(kSettingsFileName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        ASSERT_EQ(server->start(), StartupResult::Complete);
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.SwitcherDataReady; }));
    }
    void TearDown() override {
        if (server) server->shutdown();
    }

    int liveSlot() const {
        for (size_t i = 1; i < ctx.model.ClientTable.size(); ++i)
            if (ctx.model.ClientTable[i].InUse) return static_cast<int>(i);
        return -1;
    }
    QByteArray logs() const {
        return readFile(t.path(QStringLiteral("Eventlog.txt"))) + readFile(t.path(QStringLiteral("Errorlog.txt")));
    }
};

TEST_F(LoginServer, ClientsLogInByTypeAndPassword) {
    struct Case {
        const char* what;
        QByteArray typeMessage;
        QString kvtPassword;
        QString panelPassword;
        std::vector<QString> replies;
        bool admitted;
        QByteArray received;  // after the greeting, before the closing check
        bool closed;
        int failures;
    } cases[] = {
        // clang-format off
        // Router control (120): the KVT password only.
        {"KVT, no password set", ConnectionType(ctKVT), "", kPanelPassword, {}, true, {}, false, 0},
        {"KVT, silent", ConnectionType(ctKVT), kKvtPassword, "", {}, false, kBuiltPasswordRequest, false, 0},
        {"KVT, right", ConnectionType(ctKVT), kKvtPassword, "", {kKvtPassword}, true, kBuiltPasswordRequest, false, 0},
        {"KVT, panel password sent", ConnectionType(ctKVT), kKvtPassword, kPanelPassword, {kPanelPassword}, false,
         Times(kBuiltPasswordRequest, 2), false, 1},
        {"KVT, wrong", ConnectionType(ctKVT), kKvtPassword, "", {kWrong}, false, Times(kBuiltPasswordRequest, 2), false, 1},
        {"KVT, wrong then right", ConnectionType(ctKVT), kKvtPassword, "", {kWrong, kWrong, kKvtPassword}, true,
         Times(kBuiltPasswordRequest, 3), false, 2},
        {"KVT, three wrong", ConnectionType(ctKVT), kKvtPassword, "", {kWrong, kWrong, kWrong}, false,
         Times(kBuiltPasswordRequest, 3), true, 3},
        // Soft panels (131-138): the panel password; a waiting panel is
        // not asked again.
        {"Olvik panel, no password set", ConnectionType(ctOlvikPanel), kKvtPassword, "", {}, true, {}, false, 0},
        {"Olvik panel, silent", ConnectionType(ctOlvikPanel), "", kPanelPassword, {}, false, kBuiltPasswordRequest, false,
         0},
        {"Olvik panel, right", ConnectionType(ctOlvikPanel), "", kPanelPassword, {kPanelPassword}, true,
         kBuiltPasswordRequest, false, 0},
        {"Mini panel, KVT password sent", ConnectionType(ctMiniPanel), kKvtPassword, kPanelPassword, {kKvtPassword},
         false, kBuiltPasswordRequest, false, 1},
        {"Output level control, three wrong", ConnectionType(ctOutputLevelControl), "", kPanelPassword,
         {kWrong, kWrong, kWrong}, false, kBuiltPasswordRequest, true, 3},
        {"unknown soft panel (130), four-byte form", bytes({0x81, 0x82, 0x02, 0xFF}), kKvtPassword, kPanelPassword,
         {}, true, {}, false, 0},
        // The multi-panel (140): admitted at once, answers its profile.
        {"multi-panel, silent", ConnectionType(ctQuorrelEx), kKvtPassword, kPanelPassword, {}, true, {}, false, 0},
        {"multi-panel, profile name", ConnectionType(ctQuorrelEx), kKvtPassword, kPanelPassword, {kProfileName},
         true, kAccepted, false, 0},
        {"multi-panel, wrong", ConnectionType(ctQuorrelEx), "", "", {kWrong}, true, kRefused + kBuiltPasswordRequest,
         false, 1},
        {"multi-panel, three wrong", ConnectionType(ctQuorrelEx), "", "", {kWrong, kWrong, kWrong}, true,
         Times(kRefused + kBuiltPasswordRequest, 2) + kRefused, true, 3},
        // Unknown types: below 130 nothing lets them in, 130 and above go
        // by the panel password.
        {"unknown 100, no passwords set", ConnectionType(100), "", "", {}, false, kBuiltPasswordRequest, false, 0},
        {"unknown 100, any password", ConnectionType(100), kKvtPassword, kPanelPassword,
         {kKvtPassword, kPanelPassword, kWrong}, false, kBuiltPasswordRequest, false, 0},
        {"unknown 200, panel password", ConnectionType(200), kKvtPassword, kPanelPassword, {kPanelPassword}, true,
         kBuiltPasswordRequest, false, 0},
        {"unknown 200, no panel password", ConnectionType(200), kKvtPassword, "", {}, true, {}, false, 0},
        // clang-format on
    };
    ctx.model.settings.DefaultProfileName = kProfileName;
    // Demonstration mode keeps no event log; it is turned on here so that a
    // secret written to it would show.
    ctx.model.settings.LogFileEnabled = true;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.model.settings.KVTPassword = c.kvtPassword;
        ctx.model.settings.PanelPassword = c.panelPassword;

        LoopbackPeer peer(port);
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == 1; }));
        const int slot = liveSlot();
        ASSERT_GT(slot, 0);
        // The greeting: type request, switcher type, demonstration notice.
        const QByteArray greeting = BuildClientTypeRequest() +
                                    BuildClientSwitcherType(ctx.model.settings.SwitcherType) +
                                    BuildClientNotice(ncDemoMode);
        ASSERT_TRUE(peer.receiveAtLeast(greeting.size()));
        ASSERT_EQ(hex(peer.received()), hex(greeting));
        EXPECT_FALSE(ctx.model.ClientTable[slot].Admitted) << "admitted before it said what it is";

        peer.send(c.typeMessage);
        for (const QString& reply : c.replies) peer.send(PasswordReply(reply.toLatin1()));

        if (c.closed) {
            EXPECT_TRUE(peer.waitForClose()) << "still connected";
            EXPECT_EQ(hex(peer.received().mid(greeting.size())), hex(c.received));
            EXPECT_FALSE(ctx.model.ClientTable[slot].InUse);
            EXPECT_EQ(ctx.model.ClientsConnected, 0);
            EXPECT_TRUE(
                readFile(t.path(QStringLiteral("Eventlog.txt"))).contains("Client Disconnected - Password Failure"));
            continue;
        }

        // A message the server always answers tells that every earlier
        // one has been read: a poll once admitted, a damaged password
        // reply before.
        const QByteArray probe = c.admitted ? kPoll : kDamagedReply;
        const QByteArray probeAnswer = c.admitted ? kPollAnswer : kBuiltPasswordRequest;
        peer.send(probe);
        const QByteArray expected = greeting + c.received + probeAnswer;
        EXPECT_TRUE(peer.receiveAtLeast(expected.size()));
        EXPECT_EQ(hex(peer.received().mid(greeting.size())), hex(c.received + probeAnswer));
        EXPECT_FALSE(peer.closedByServer());
        const ClientInfo& record = ctx.model.ClientTable[slot];
        EXPECT_TRUE(record.InUse);
        EXPECT_EQ(record.Admitted, c.admitted);
        EXPECT_EQ(record.ClientType, AnnouncedType(c.typeMessage));
        EXPECT_EQ(record.PasswordFailures, c.failures);

        peer.close();
        ASSERT_TRUE(PumpUntil([&] { return ctx.model.ClientsConnected == 0; }));
    }

    const QByteArray everything = logs();
    EXPECT_TRUE(everything.contains("Incorrect Password"));
    for (const char* word : kSecretWords)
        EXPECT_FALSE(everything.contains(word)) << word << "\n" << everything.constData();
}

}  // namespace
