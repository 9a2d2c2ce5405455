// The advanced information request from a client (0xCD): request words for
// the engine, the relay of the codes only a Tolvex-family switcher answers,
// and the malformed requests that are logged and dropped.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "client_fixture.h"
#include "clients/advanced_request.h"
#include "clients/client_reader.h"
#include "base/bytes.h"
#include "support/server_fixture.h"
#include "server/switcher_link_writer.h"
#include "platform/tcp_socket.h"

namespace {

// One entry of a request: a code, with two parameters when p1 >= 0.
struct Entry {
    // The low 13 bits of the word sent carry the code; the bit above them, 0x2000, says that two
    // parameters follow. request() sets that bit.
    int code;
    // Negative means no parameters, so 0 can still be sent as a first parameter.
    int p1 = -1;
    int p2 = 0;
};

// An advanced request with free bytes 127 and 0 (or those given).
QByteArray request(std::initializer_list<Entry> entries, int free1 = 127, int free2 = 0) {
    // Each u14 goes out as two 7-bit bytes, low part first, so the entry {8, 5, 9} becomes the
    // words 0x2008, 5 and 9, in bytes 08 40 05 00 09 00. The count is of entries, not of words:
    // that entry counts 1.
    FrameBuilder b(msgAdvancedInfoRequest);
    b.u7(free1).u7(free2).u14(static_cast<int>(entries.size()));
    for (const Entry& e : entries) {
        if (e.p1 >= 0)
            b.u14(e.code | 0x2000).u14(e.p1).u14(e.p2);
        else
            b.u14(e.code);
    }
    return b.finish();
}

RequestWords masksOf(const RequestMasks& m) { return m.InfoRequestMask; }
RequestWords pendingOf(const ClientInfo& c) { return c.PendingMask; }

// Seven hexadecimal digits show the 28 bits of a word, so a failed comparison prints which word
// and bit differ.
std::string show(const RequestWords& w) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(w.word(1), 7, 16, QLatin1Char('0'))
        .arg(w.word(2), 7, 16, QLatin1Char('0'))
        .arg(w.word(3), 7, 16, QLatin1Char('0'))
        .arg(w.word(4), 7, 16, QLatin1Char('0'))
        .arg(w.word(5), 7, 16, QLatin1Char('0'))
        .toStdString();
}

// A model with two clients that records what the decoder asks of the engine. No engine runs here,
// so whatever it would write or record itself stays absent from the checks.
struct AdvancedFixture : ClientFixture {
    int slot = 0;
    struct EngineRun {
        int slot;
        RequestWords words;
    };
    std::vector<EngineRun> engineRuns;

    // Used as a plain object, one per case of a table.
    void TestBody() override {}

    AdvancedFixture() {
        addClient(ctKVT, true);
        slot = addClient(ctKVT, true);  // slot 2: not the first in the table
    }
    // The lambda stands where the engine would be and only notes the slot and the words. A request
    // can end there, go to the switcher or be dropped; the tests tell these apart by engineRuns,
    // switcherBytes() and the error log.
    void decode(const QByteArray& m) {
        DecodeClientAdvancedInfoRequest(model, io, m, slot, [this](Model&, Ports&, int s, const RequestWords& w) {
            engineRuns.push_back({s, w});
        });
    }
};

constexpr quint32 bit(int n) { return quint32{1} << n; }

}  // namespace

// Four words hold the codes 0 to 111 in runs of 28, and the fifth holds 196 to 223. So 90 is bit
// 90 - 84 = 6 of word 4, and 200 is bit 200 - 196 = 4 of word 5. Parameters do not show in the
// words. The table takes 58 for word 3 because 56 and 57 are relay codes, which on a Tolvex-family
// switcher would keep the request from the engine.
TEST(AdvancedInfoRequest, CodesBecomeRequestWordsForTheEngine) {
    struct Case {
        const char* what;
        QByteArray message;
        RequestWords words;
    } cases[] = {
        {"source alphas and local ZOR configuration", request({{8}, {200}}), {bit(8), 0, 0, 0, bit(4)}},
        {"a code with parameters", request({{8, 5, 9}}), {bit(8), 0, 0, 0, 0}},
        {"first and last code of every word",
         request({{0}, {27}, {28}, {58}, {83}, {84}, {111}, {196}, {223}}),
         {bit(0) | bit(27), bit(0), bit(2) | bit(27), bit(0) | bit(27), bit(0) | bit(27)}},
        {"codes between and beyond the words set no bit",
         request({{112}, {150}, {195}, {224}, {0x1FFF}}),
         {0, 0, 0, 0, 0}},
        {"only the low 13 bits are the code", request({{0x1FFF, 0x3FFF, 0x3FFF}, {90}}), {0, 0, 0, bit(6), 0}},
        {"the same code twice", request({{9}, {9, 1, 2}}), {bit(9), 0, 0, 0, 0}},
    };
    // None of the codes in the table is relayed, so the switcher type must make no difference.
    for (int type : {swTolvex, swMereth, swBrenfo, swSaldin}) {
        for (const Case& c : cases) {
            AdvancedFixture f;
            f.model.settings.SwitcherType = static_cast<qint16>(type);
            f.bindFamily();
            f.decode(c.message);
            // The engine is called once even when no code has a bit and the words are all 0,
            // unlike a request with a count of 0, which does not reach it.
            ASSERT_EQ(f.engineRuns.size(), 1u) << c.what << " / " << type;
            EXPECT_EQ(f.engineRuns[0].slot, f.slot);
            EXPECT_EQ(show(f.engineRuns[0].words), show(c.words)) << c.what << " / " << type;
            EXPECT_TRUE(f.switcherBytes().isEmpty()) << c.what << " / " << type;
            EXPECT_TRUE(f.events.empty()) << c.what << ": the engine writes the lines of what it answers";
            EXPECT_EQ(show(masksOf(f.model.requests)), show({})) << c.what;
            EXPECT_EQ(show(pendingOf(f.client(f.slot))), show({})) << c.what << ": the engine records";
            EXPECT_TRUE(f.errorLog().isEmpty()) << c.what << "\n" << f.errorLog().toStdString();
        }
    }
}

// One relay code is enough to send the whole frame, other codes included. The bits of its codes
// are then added to the client's PendingMask and to the shared InfoRequestMask: 52 is bit 52 - 28
// = 24 of word 2, while 150 travels in the frame but has no bit to record.
TEST(AdvancedInfoRequest, ARelayCodeSendsTheWholeRequestToATolvexFamilySwitcher) {
    struct Case {
        const char* what;
        QByteArray message;
        RequestWords words;
    } cases[] = {
        {"code 52 among others, free bytes kept",
         request({{8}, {52}, {200}, {103, 4, 0x3FFF}}, 0x15, 0x2A),
         {bit(8), bit(24), 0, bit(19), bit(4)}},
        {"IP address by slot", request({{50}}), {0, bit(22), 0, 0, 0}},
        {"IP connection status by port (word 3)", request({{57}}), {0, 0, bit(1), 0, 0}},
        {"plugin bundles", request({{100}}), {0, 0, 0, bit(16), 0}},
        {"effect parameter data with parameters", request({{103, 1, 2}}), {0, 0, 0, bit(19), 0}},
        {"a code without a bit rides along", request({{150}, {55}}), {0, bit(27), 0, 0, 0}},
    };
    for (int type : {swTolvex, swMereth}) {
        for (const Case& c : cases) {
            AdvancedFixture f;
            f.model.settings.SwitcherType = static_cast<qint16>(type);
            f.bindFamily();
            // What was asked and awaited before stays.
            f.client(f.slot).PendingMask.word(1) = bit(3);
            f.model.requests.InfoRequestMask.word(2) = bit(0);
            // Having the switcher's data ready does not change the path: the relay still takes the
            // whole request.
            f.model.SwitcherDataReady = true;
            f.decode(c.message);

            EXPECT_EQ(hex(f.switcherBytes()), hex(c.message)) << c.what << ": unchanged, byte for byte";
            EXPECT_TRUE(f.engineRuns.empty()) << c.what << ": nothing is answered from the state picture";
            // New bits join the old ones. In the first case the client's word 1 becomes bit 8 plus
            // bit 3, shown as 0000108, and word 2 of the shared mask becomes bit 24 plus bit 0,
            // shown as 1000001.
            RequestWords pending = c.words;
            pending.word(1) |= bit(3);
            EXPECT_EQ(show(pendingOf(f.client(f.slot))), show(pending)) << c.what;
            RequestWords awaited = c.words;
            awaited.word(2) |= bit(0);
            EXPECT_EQ(show(masksOf(f.model.requests)), show(awaited)) << c.what;
            EXPECT_EQ(show(pendingOf(f.client(1))), show({})) << c.what << ": only the asking client";
            // With the engine left out, the decoder writes the event line itself, under the
            // address of the client in slot 2.
            ASSERT_EQ(f.events.size(), 1u) << c.what;
            EXPECT_EQ(f.events[0].text, QStringLiteral("Advanced Info Request"));
            EXPECT_EQ(f.events[0].address, QStringLiteral("10.0.0.2"));
            EXPECT_TRUE(f.errorLog().isEmpty()) << c.what;
        }
    }
}

// A Brenfo or Saldin switcher does not speak the client's frame: the frame
// stays off its link, and the codes only the Tolvex family answers are left
// out of what the engine is asked for.
TEST(AdvancedInfoRequest, OnBrenfoAndSaldinTheRelayCodesAreLeftOut) {
    // From 8, 52, 103 and 200 only the bits of 8 and 200 remain. A request of relay codes alone
    // still calls the engine, with five empty words.
    struct Case {
        const char* what;
        QByteArray message;
        RequestWords words;
    } cases[] = {
        {"relay codes among answerable ones", request({{8}, {52}, {103, 1, 2}, {200}}), {bit(8), 0, 0, 0, bit(4)}},
        {"relay codes only", request({{50}, {56}, {57}, {100}}), {0, 0, 0, 0, 0}},
    };
    for (int type : {swBrenfo, swSaldin}) {
        for (const Case& c : cases) {
            AdvancedFixture f;
            f.model.settings.SwitcherType = static_cast<qint16>(type);
            f.bindFamily();
            f.decode(c.message);
            EXPECT_TRUE(f.switcherBytes().isEmpty()) << c.what << " / " << type;
            ASSERT_EQ(f.engineRuns.size(), 1u) << c.what;
            EXPECT_EQ(show(f.engineRuns[0].words), show(c.words)) << c.what << " / " << type;
            EXPECT_EQ(show(masksOf(f.model.requests)), show({})) << c.what << ": nothing that would never arrive";
            EXPECT_EQ(show(pendingOf(f.client(f.slot))), show({})) << c.what;
            EXPECT_TRUE(f.events.empty()) << c.what;
        }
    }
}

TEST(AdvancedInfoRequest, MalformedRequestsAreLoggedAndDropped) {
    // Code 52 makes this a relay request on the Tolvex run, so sending before checking the sum
    // would show in switcherBytes(). Byte 7 is the low part of the second code: the command, two
    // free bytes, two bytes of count and two of code 52 come before it.
    QByteArray badSum = request({{52}, {8}});
    badSum[7] = 0x09;  // code 8 -> 9, checksum unchanged
    // Code 8 has the parameter flag but only one parameter, so the entry ends two bytes early.
    // This is a length error, while an entry missing altogether is logged as error 9.
    QByteArray oneParameter = bytes({0xCD, 0x7F, 0x00, 0x01, 0x00});
    oneParameter += Encode14(0x2000 + 8) + Encode14(5);
    // The one entry is a good relay code, yet a single extra byte drops the request: the length
    // has to match exactly before anything is sent.
    QByteArray trailing = bytes({0xCD, 0x7F, 0x00, 0x01, 0x00});
    trailing += Encode14(52) + bytes({0x00});
    // Three entries are counted and two are there. The two that can be read must leave no trace,
    // so nothing may be recorded or sent until the whole list has been read.
    QByteArray countTooLarge = bytes({0xCD, 0x7F, 0x00, 0x03, 0x00});
    countTooLarge += Encode14(8) + Encode14(52);
    QByteArray countNoEntries = bytes({0xCD, 0x7F, 0x00, 0x05, 0x00});

    struct Case {
        const char* what;
        QByteArray message;
        const char* location;
        const char* text;
    } cases[] = {
        {"checksum mismatch", badSum, "Info Request", "KVT Check Sum Error"},
        {"one parameter of two", framed(oneParameter), "Advanced Info Request", "KVT Length Error"},
        {"a byte after the entries", framed(trailing), "Advanced Info Request", "KVT Length Error"},
        {"more entries counted than sent", framed(countTooLarge), "KVT Message Error",
         "Error Processing Info Request: Error # 9 - Subscript out of range"},
        {"entries counted, none sent", framed(countNoEntries), "KVT Message Error",
         "Error Processing Info Request: Error # 9 - Subscript out of range"},
        {"too short to hold a count", framed(bytes({0xCD, 0x7F})), "KVT Message Error",
         "Error Processing Info Request: Error # 9 - Subscript out of range"},
    };
    // One type relays and the other does not; the same line is expected from both, so the checks
    // must not depend on that choice.
    for (int type : {swTolvex, swBrenfo}) {
        for (const Case& c : cases) {
            AdvancedFixture f;
            f.model.settings.SwitcherType = static_cast<qint16>(type);
            f.bindFamily();
            f.decode(c.message);
            EXPECT_TRUE(f.errorLogged(c.location, c.text)) << c.what << "\n" << f.errorLog().toStdString();
            EXPECT_EQ(f.errorLog().count('\n'), 1) << c.what << ": one line";
            EXPECT_TRUE(f.switcherBytes().isEmpty()) << c.what;
            EXPECT_TRUE(f.engineRuns.empty()) << c.what;
            EXPECT_TRUE(f.events.empty()) << c.what;
            EXPECT_EQ(show(masksOf(f.model.requests)), show({})) << c.what;
            EXPECT_EQ(show(pendingOf(f.client(f.slot))), show({})) << c.what;
        }
    }
}

TEST(AdvancedInfoRequest, AnEmptyRequestDoesNothing) {
    // A count of 0 ends the decoding before the length rule: bytes after it
    // do not matter.
    for (const QByteArray& m : {request({}), framed(bytes({0xCD, 0x7F, 0x00, 0x00, 0x00, 0x34, 0x00}))}) {
        AdvancedFixture f;
        f.decode(m);
        // In the second message the bytes after the count would read as code 52 (0x34), a relay
        // code, if the count were not 0.
        EXPECT_TRUE(f.switcherBytes().isEmpty());
        EXPECT_TRUE(f.engineRuns.empty());
        EXPECT_TRUE(f.events.empty());
        EXPECT_TRUE(f.errorLog().isEmpty()) << f.errorLog().toStdString();
    }
}

TEST(AdvancedInfoRequest, TheReaderHandsTheRequestToItsDecoder) {
    const ClientCommand* row = FindClientCommand(msgAdvancedInfoRequest);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->handler, nullptr);
    EXPECT_TRUE(row->decodedInDemo) << "answered by the server itself in demonstration mode";

    AdvancedFixture f;
    const QByteArray m = request({{54}});
    // The F5 byte behind the request must stay in the buffer, which shows that the reader removes
    // exactly the frame it handed on.
    f.client(f.slot).RxBuffer = m + bytes({0xF5});
    DecodeClientMessage(f.model, f.io, f.slot);
    EXPECT_EQ(hex(f.switcherBytes()), hex(m));
    EXPECT_EQ(f.client(f.slot).PendingMask.word(2), bit(26));
    EXPECT_EQ(f.client(f.slot).RxBuffer, bytes({0xF5})) << "one message per call";
    EXPECT_TRUE(f.errorLog().isEmpty()) << f.errorLog().toStdString();
}

namespace {

// The switcher end of a TCP switcher link, as the send operations see it.
struct TcpSwitcherLink : SwitcherLinkWriter {
    // Borrowed, not owned: it is null until the test points it at its own socket.
    TcpSocket* socket = nullptr;
    TcpSocket* switcherSocket() override { return socket; }
    // No serial port is reported, which leaves the socket as the only way out for the bytes.
    bool serialPortOpen() const override { return false; }
    void serialOutput(const QByteArray&) override {}
};

}  // namespace

// A router-control client on the client port asks for the IP configuration
// of the slots; the request reaches the switcher over its TCP link as sent.
TEST(AdvancedInfoRequestOverSockets, ARelayedRequestReachesTheSwitcherUnchanged) {
    Server s;
    s.ctx.model.settings.SwitcherType = swTolvex;
    s.ctx.BindFamily();
    s.ctx.model.settings.SwitcherLinkIsIP = 1;
    LoopbackListener switcherSide;
    TcpSocket socket;
    socket.connectTo(QStringLiteral("127.0.0.1"), switcherSide.port());
    auto switcher = switcherSide.accept();
    // The connection completes through the event loop, so events are pumped until the socket is
    // up; a relay before that would have no open link.
    ASSERT_TRUE(PumpUntil([&] { return socket.isConnected(); }));
    TcpSwitcherLink link;
    link.socket = &socket;
    s.ctx.switcherLinkWriter = &link;

    auto client = s.connect();
    ASSERT_TRUE(client->receiveAtLeast(1));               // the connection-type request
    client->send(bytes({0x81, 0x78, 0x00, 0x78, 0xFF}));  // router-control client, no password set
    // Admission follows from the frame just sent and also needs the event loop. The request is
    // held until then, so that it comes from an admitted client.
    ASSERT_TRUE(PumpUntil([&] { return s.client(1).Admitted; }));

    const QByteArray m = request({{50}, {52, 3, 1}, {8}}, 0x01, 0x02);
    client->send(m);
    // TCP may deliver a frame in parts, so its full length is awaited before the bytes are
    // compared.
    ASSERT_TRUE(switcher->receiveAtLeast(m.size()));
    EXPECT_EQ(hex(switcher->received()), hex(m));
    // Code 8 is pending too, although it is not a relay code itself, because it went out in the
    // same frame. Codes 50 and 52 give 50 - 28 = 22 and 52 - 28 = 24 in word 2.
    EXPECT_EQ(s.client(1).PendingMask.word(1), bit(8));
    EXPECT_EQ(s.client(1).PendingMask.word(2), bit(22) | bit(24));
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(2), bit(22) | bit(24));
}
