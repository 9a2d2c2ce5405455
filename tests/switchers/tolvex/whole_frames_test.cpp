// Switcher frames passed on to clients whole. A Tolvex frame runs to its
// first 0xFF whatever lies between, so the switcher can send one with a data
// byte of 0x80 or more; a client's reader takes such a byte as the start of
// a new message and loses the frame. Such a frame goes to no client, through
// any of the ways frames are passed on (a forwarding rule, a decoder's own
// walk of the clients, the crosspoint map's broadcast, the gain's pass-on
// before its checksum), and leaves one error-log line: the decoder's own
// when it refused a value with bit 7 set, else the frame reader's.
#include <gtest/gtest.h>

#include <QStringList>

#include "base/bytes.h"
#include "clients/client_protocol.h"
#include "model/family/switcher_decoding.h"
#include "model/request_masks.h"
#include "server/startup.h"
#include "support/error_lines.h"
#include "support/forwarding_population.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// A Tolvex link whose state is complete, with one client of every kind.
struct CompleteLink : ProtocolFixture {
    CompleteLink() {
        clientSide.next = &clientProtocol;
        SetStartValues(model, log);
        io.family().decoding().SetupState(model);
        forwarding_test::addClients(model);
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherDataReady = true;
    }
    void feed(const QByteArray& m) {
        model.SwitcherRxBuffer = m;
        DecodeTolvexMessage(model, io, model.SwitcherRxBuffer);
    }
    // Every message any client was sent.
    QList<QByteArray> sent() const {
        QList<QByteArray> all;
        for (const auto& [slot, messages] : clients.received)
            for (const QByteArray& m : messages) all << m;
        return all;
    }
    QStringList withheldLines() const { return ErrorLines(log).filter(QStringLiteral("Not Passed On")); }

    ClientPortProtocol clientProtocol;
};

QByteArray WithHighChecksum(QByteArray m) {
    m[m.size() - 2] = static_cast<char>(static_cast<uint8_t>(m[m.size() - 2]) | 0x80);
    return m;
}

}  // namespace

TEST(TolvexWholeFrames, AFrameWithAByteWithBit7SetReachesNoClientAndLeavesOneLine) {
    const QByteArray gain = framed({0xE3, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x10, 0x02});
    struct Case {
        const char* what;
        QByteArray sound;    // reaches clients
        QByteArray spoiled;  // the same kind with a byte of 0x80 or more
        QString readerLine;  // the frame reader's line, located "Switcher" (empty: none)
        QString ownLine;     // "location | text" of the decoder's line that stands for it
    } cases[] = {
        // clang-format off
        {"state, a byte not read", framed({0xE1, 0, 1, 0, 1, 0, 0}), framed({0xE1, 0, 1, 0x95, 1, 0, 0}),
         "Message E1 Not Passed On - Byte 3 (149)", {}},
        {"state, a refused state", framed({0xE1, 0, 1, 0, 1, 0, 0}), framed({0xE1, 0, 1, 0, 0x95, 0, 0}), {},
         "State Message | Invalid state F:1(149)"},
        {"state, a refused slot count", framed({0xE1, 0, 1, 0, 1, 0, 0}), framed({0xE1, 0, 1, 0, 1, 0x96, 0}), {},
         "State Message | Invalid Slot Count F:1(150)"},
        {"status, a byte not used", framed({0xF0, 0, 1, 0, 21, 0, 0}), framed({0xF0, 0, 1, 0xA0, 21, 0, 0}),
         "Message F0 Not Passed On - Byte 3 (160)", {}},
        {"status, a refused status", framed({0xF0, 0, 1, 0, 21, 0, 0}), framed({0xF0, 0, 1, 0, 0xA0, 0, 0}), {},
         "Status Message | Invalid status F:1(160)"},
        {"network status, kept as received", framed({0xF0, 10, 0, 1, 2, 0}), framed({0xF0, 10, 0, 0x90, 2, 0}),
         "Message F0 Not Passed On - Byte 3 (144)", {}},
        {"clock message, a byte not read", framed({0xED, 1, 2}), framed({0xED, 0xC1, 2}),
         "Message ED Not Passed On - Byte 1 (193)", {}},
        {"clock message, a refused source", framed({0xED, 1, 2}), framed({0xED, 1, 0xC1}), {},
         "Clock Message | Invalid clock (193)"},
        {"clock configuration, a refused rate", framed({0xEF, 0, 5}), framed({0xEF, 0, 0xC2}), {},
         "Clock Config | Invalid clock rate (194)"},
        {"IP configuration, passed on unread", framed({0xCE, 0, 0, 1, 2}), framed({0xCE, 0, 0, 0x81, 2}),
         "Message CE Not Passed On - Byte 3 (129)", {}},
        {"relay states, a refused state", framed({0xF7, 40, 1, 0, 0, 0, 1}), framed({0xF7, 40, 1, 0, 0, 0, 0x81}), {},
         "Relay States | Invalid State - (129) #1"},
        {"relay states, a number past the table", framed({0xF7, 40, 1, 0, 0, 0, 1}),
         framed({0xF7, 40, 1, 0, 0, 0x81, 1}), "Message F7 Not Passed On - Byte 5 (129)", {}},
        {"crosspoint map", framed({0xF6, 0x4A, 1, 0, 0x0B, 0, 0, 0}), framed({0xF6, 0x4A, 1, 0, 0x0B, 0, 0, 0x90}),
         "Message F6 Not Passed On - Byte 7 (144)", {}},
        {"gain, passed on before its checksum is tested", gain,
         framed({0xE3, 0x90, 0x00, 0x01, 0x00, 0x04, 0x00, 0x10, 0x02}), "Message E3 Not Passed On - Byte 1 (144)", {}},
        {"gain run into the next frame: its checksum line says so", gain, bytes({0xE3, 0x01, 0xFE, 0x02, 0xFF}), {},
         "Gain Message | Tolvex Check Sum Error"},
        // clang-format on
        {"gain with a checksum byte with bit 7 set",
         gain,
         WithHighChecksum(gain),
         {},
         "Gain Message | Tolvex Check Sum Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CompleteLink sound;
            sound.feed(c.sound);
            EXPECT_TRUE(sound.sent().contains(c.sound)) << "a sound frame of the kind is passed on";
            EXPECT_TRUE(sound.withheldLines().isEmpty());
        }
        CompleteLink link;
        link.feed(c.spoiled);
        for (const QByteArray& m : link.sent()) EXPECT_EQ(FirstHighDataByte(m), -1) << hex(m).toStdString();
        const QStringList lines = link.withheldLines();
        const QString log = ErrorLog(link.log);
        if (c.readerLine.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << log.toStdString();
            EXPECT_TRUE(ErrorLines(link.log).contains(c.ownLine)) << log.toStdString();
        } else {
            EXPECT_EQ(lines, QStringList{QStringLiteral("Switcher | ") + c.readerLine}) << log.toStdString();
        }
    }
}

// The clients that asked keep waiting for the table: their bit stays set,
// and the next sound frame reaches them and clears it.
TEST(TolvexWholeFrames, AClientThatAskedKeepsWaitingForTheNextSoundFrame) {
    using enum forwarding_test::Slot;
    CompleteLink link;
    SetClientPending(link.model.ClientTable[kKvt], reqState);
    link.feed(framed({0xE1, 0, 1, 0x95, 1, 0, 0}));
    EXPECT_TRUE(link.clients.received[kKvt].empty());
    EXPECT_TRUE(IsClientPending(link.model.ClientTable[kKvt], reqState));
    EXPECT_EQ(link.model.state.FrameTable[0].State, 1) << "what the frame reports is stored all the same";

    const QByteArray sound = framed({0xE1, 0, 1, 0, 1, 0, 0});
    link.feed(sound);
    EXPECT_EQ(link.clients.received[kKvt], std::vector<QByteArray>{sound});
    EXPECT_FALSE(IsClientPending(link.model.ClientTable[kKvt], reqState));
    EXPECT_EQ(link.withheldLines().size(), 1);
}
