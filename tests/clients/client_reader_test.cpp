// The client message reader: cutting, gates, polls and dispatch, on byte strings.
#include <gtest/gtest.h>

#include <QFile>
#include <set>
#include <tuple>

#include "client_fixture.h"
#include "clients/client_reader.h"
#include "base/bytes.h"

namespace {

const QByteArray kTake = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF});
const QByteArray kAlpha = FrameBuilder(0xFC).u7(10).u7(8).u14(0).u14(0).finish();
const QByteArray kNotice = bytes({0xA4, 0x1E, 0x01, 0x00, 0x00, 0x1F, 0xFF});
const QByteArray kInfoRequest = FrameBuilder(0xF2).mask28(0x80).mask28(0).u14(0).u14(0x3FFF).u14(0).finish();

struct ClientReader : ClientFixture {
    void clearRecords() {
        sent.clear();
        events.clear();
        switcherMessages.clear();
        rec.log.errors.clear();
    }
    // Calls the reader until the buffer is empty or a call leaves it as it was.
    void drain(int slot) {
        for (int i = 0; i < 1000 && !client(slot).RxBuffer.isEmpty(); ++i) {
            const QByteArray before = client(slot).RxBuffer;
            DecodeClientMessage(model, io, slot);
            if (client(slot).RxBuffer == before) return;
        }
    }
};

struct Logged {
    const char* location;  // nullptr: the client's peer address
    QString text;
};

TEST_F(ClientReader, OneCallTakesAtMostOneMessage) {
    struct Case {
        const char* what;
        bool admitted;
        int type;
        bool upgrade;
        bool demo;
        bool ready;
        bool awaiting;
        QByteArray buffer;
        QByteArray sent;
        QByteArray rest;
        std::vector<Logged> logged;
        std::vector<QByteArray> toSwitcher;
        bool idleReset;
    } cases[] = {
        // clang-format off
        {"poll, state complete", true, 120, false, false, true, false, bytes({0xF5}), bytes({0xF4}), {}, {}, {}, true},
        {"poll, state incomplete", true, 120, false, false, false, false, bytes({0xF5}), bytes({0xF1}), {}, {}, {}, true},
        {"poll, awaiting first data", true, 120, false, false, true, true, bytes({0xF5}), bytes({0xF1}), {}, {}, {}, true},
        {"poll before admission", false, ctUnknown, false, false, true, false, bytes({0xF5}), {}, {}, {}, {}, false},
        {"poll answer", true, 120, false, false, true, false, bytes({0xF4, 0xF5}), {}, bytes({0xF5}), {}, {}, true},
        {"data bytes only", true, 120, false, false, true, false, bytes({1, 2, 3, 4, 5, 6, 7}), {}, {},
         {{"KVT Command Error", "Message Fragment (7bytes)"}}, {}, false},
        {"bytes before a poll", true, 120, false, false, true, false, bytes({0x01, 0x02, 0xF5}), bytes({0xF4}), {},
         {{"KVT Command Error", "Message Fragment (2bytes)"}}, {}, true},
        {"incomplete take waits", true, 120, false, false, true, false, bytes({0xFE, 0x01, 0x02}), {},
         bytes({0xFE, 0x01, 0x02}), {}, {}, false},
        {"take cut short by an alpha table", true, 120, false, false, true, false, bytes({0xFE, 0x01, 0x02}) + kAlpha,
         {}, {}, {{"KVT", "Incomplete Message FE"}}, {}, false},
        {"gate drops a crosspoint map byte", false, ctUnknown, false, false, true, false, bytes({0xF6, 0x4A, 0x00, 0x4A, 0xFF}),
         {}, bytes({0x4A, 0x00, 0x4A, 0xFF}), {}, {}, false},
        {"four-byte connection type, raw type byte", false, ctUnknown, false, false, true, false,
         bytes({0x81, 0x82, 0x02, 0xFF}), {}, {}, {}, {}, false},
        {"poll in the checksum position cuts the take short", true, 120, false, false, true, false,
         bytes({0xFE, 0x01, 0x02, 0xF5, 0xFF}), bytes({0xF4}), bytes({0xFF}), {{"KVT", "Incomplete Message FE"}}, {},
         true},
        // clang-format on
        // The connection type is never cut short: the bytes up to the end
        // byte are its message, which its decoder then refuses.
        // clang-format off
        {"connection type runs to its end byte whatever stands in it", true, 120, false, false, true, false,
         bytes({0x81, 0x78}) + kTake, {}, {},
         {{"Login Message", "KVT Message Length Error"}, {"Login Message", "KVT Check Sum Error"}}, {}, false},
        {"lone end byte", true, 120, false, false, true, false, bytes({0xFF}), {}, {}, {{nullptr, "Unknown Command FF"}}, {},
         false},
        {"switcher-only command", true, 120, false, false, true, false, bytes({0xE5, 0x02, 0x02, 0xFF}), {}, {},
         {{nullptr, "Unknown Command E5"}}, {}, false},
        {"upgrade hold keeps a take", true, 120, true, false, true, false, kTake, {}, kTake, {}, {}, true},
        {"upgrade hold passes the upgrading client's notice", true, 120, true, false, true, false, kNotice, {}, {}, {},
         {}, false},
        {"upgrade hold keeps a panel's notice", true, 130, true, false, true, false, kNotice, {}, kNotice, {}, {}, true},
        {"poll answered during the hold", true, 130, true, false, true, false, bytes({0xF5}) + kTake, bytes({0xF4}), kTake,
         {}, {}, true},
        {"demo: take goes to the simulated switcher", true, 120, false, true, true, false, kTake + kTake, {}, kTake, {},
         {kTake}, false},
        {"demo: information request stays with the server", true, 120, false, true, false, false, kInfoRequest, {}, {},
         {}, {}, false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRecords();
        model.ModuleUpgradeActive = c.upgrade;
        model.settings.DemoMode = c.demo;
        model.SwitcherDataReady = c.ready;
        model.AwaitingSwitcherData = c.awaiting;
        const int slot = addClient(c.type, c.admitted);
        client(slot).IdleSeconds = 50;
        client(slot).RxBuffer = c.buffer;

        DecodeClientMessage(model, io, slot);

        EXPECT_EQ(hex(sentTo(slot)), hex(c.sent));
        EXPECT_EQ(hex(client(slot).RxBuffer), hex(c.rest));
        EXPECT_EQ(client(slot).IdleSeconds, c.idleReset ? 0 : 50);
        EXPECT_EQ(switcherMessages, c.toSwitcher);
        const QByteArray log = errorLog();
        EXPECT_EQ(log.count('\n'), static_cast<qsizetype>(c.logged.size())) << log.constData();
        for (const Logged& l : c.logged) {
            const QString location = l.location ? QString::fromLatin1(l.location) : client(slot).PeerAddress;
            EXPECT_TRUE(errorLogged(location, l.text)) << l.text.toStdString() << "\n" << log.constData();
        }
    }
}

TEST_F(ClientReader, ConnectionTypeWithRawTypeByteIdentifiesPanel) {
    const int slot = addClient();
    client(slot).RxBuffer = bytes({0x81, 0x82, 0x02, 0xFF});
    DecodeClientMessage(model, io, slot);
    EXPECT_EQ(client(slot).ClientType, 130);
    EXPECT_TRUE(client(slot).Admitted);
}

TEST_F(ClientReader, RequestBeforeAdmissionIsDroppedAsByteThenFragment) {
    const int slot = addClient();
    client(slot).RxBuffer = kInfoRequest;
    DecodeClientMessage(model, io, slot);
    EXPECT_EQ(hex(client(slot).RxBuffer), hex(kInfoRequest.mid(1)));
    DecodeClientMessage(model, io, slot);
    EXPECT_TRUE(client(slot).RxBuffer.isEmpty());
    EXPECT_TRUE(
        errorLogged("KVT Command Error", QStringLiteral("Message Fragment (%1bytes)").arg(kInfoRequest.size() - 2)));
    EXPECT_FALSE(errorLog().contains("F2"));
}

TEST_F(ClientReader, HoldEndsAndTheWaitingMessageGoesOn) {
    const int slot = addClient(ctSoftPanel, true);
    model.ModuleUpgradeActive = true;
    client(slot).RxBuffer = kTake;
    for (int i = 0; i < 5; ++i) DecodeClientMessage(model, io, slot);
    EXPECT_EQ(client(slot).RxBuffer, kTake);
    model.ModuleUpgradeActive = false;
    DecodeClientMessage(model, io, slot);
    EXPECT_TRUE(client(slot).RxBuffer.isEmpty());
    // The take's decoder has run: its event line is there.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, QStringLiteral("Take - In:0006-->Out:0011"));
}

// Every command byte reaches the row of the command table, or is unknown;
// in demonstration mode only the server's own five stay with the server.
TEST_F(ClientReader, EveryCommandByteIsDispatchedOrReportedUnknown) {
    const std::set<int> local{0x80, 0x81, 0xA4, 0xCD, 0xF2};
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "switcher");
        model.settings.DemoMode = demo;
        int dispatched = 0;
        for (int code = 0x80; code <= 0xFF; ++code) {
            if (code == 0xF4 || code == 0xF5) continue;  // the one-byte polls
            clearRecords();
            const int slot = addClient(ctAutomation, true);
            const QByteArray message = code == 0xFF ? bytes({0xFF}) : bytes({code, 0x00, 0x00, 0xFF});
            client(slot).RxBuffer = message;
            DecodeClientMessage(model, io, slot);
            EXPECT_TRUE(client(slot).RxBuffer.isEmpty()) << std::hex << code;

            const ClientCommand* row = FindClientCommand(static_cast<uint8_t>(code));
            if (demo && !local.count(code)) {
                EXPECT_EQ(switcherMessages, std::vector<QByteArray>{message}) << std::hex << code;
                continue;
            }
            EXPECT_TRUE(switcherMessages.empty()) << std::hex << code;
            if (!row) {
                EXPECT_TRUE(errorLogged(client(slot).PeerAddress, "Unknown Command " + HexByte(code)))
                    << std::hex << code;
                continue;
            }
            ++dispatched;
            EXPECT_EQ(row->code, code);
            if (row->handler) continue;  // a built decoder: its own tests
            EXPECT_TRUE(errorLogged(row->message, "Message Not Handled " + HexByte(code))) << std::hex << code;
        }
        // Each row is reached by its own code; in demonstration mode only the local ones.
        EXPECT_EQ(static_cast<size_t>(dispatched), demo ? local.size() : ClientCommandTable().size());
    }
}

TEST_F(ClientReader, ReaderFailureIsLogged) {
    for (int slot : {0, 7, -1}) DecodeClientMessage(model, io, slot);
    const QByteArray log = errorLog();
    EXPECT_EQ(log.count("Error Decoding Message: Error # 9 - Subscript out of range"), 3) << log.constData();
    EXPECT_TRUE(errorLogged("KVT Command Error", "Error Decoding Message"));
}

// The same byte stream split at any offset yields the same messages.
TEST_F(ClientReader, StreamSplitAtEveryOffsetGivesTheSameMessages) {
    model.settings.DemoMode = true;
    model.SwitcherDataReady = true;
    model.AwaitingSwitcherData = false;
    const QByteArray stream =
        bytes({0x05}) + kTake + bytes({0xF5}) + kAlpha + bytes({0xFE, 0x01}) + kTake + bytes({0xF4}) + kNotice + kTake;

    auto run = [&](qsizetype split) {
        clearRecords();
        const int slot = addClient(ctKVT, true);
        client(slot).RxBuffer = stream.left(split);
        drain(slot);
        client(slot).RxBuffer += stream.mid(split);
        drain(slot);
        EXPECT_TRUE(client(slot).RxBuffer.isEmpty());
        return std::make_tuple(switcherMessages, sentTo(slot), errorLog().count('\n'));
    };
    const auto whole = run(stream.size());
    EXPECT_EQ(std::get<0>(whole), (std::vector<QByteArray>{kTake, kAlpha, kTake, kTake}));
    EXPECT_EQ(std::get<1>(whole), bytes({0xF4}));
    for (qsizetype split = 0; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        const auto parts = run(split);
        EXPECT_EQ(std::get<0>(parts), std::get<0>(whole));
        EXPECT_EQ(std::get<1>(parts), std::get<1>(whole));
        EXPECT_EQ(std::get<2>(parts), std::get<2>(whole));
    }
}

}  // namespace
