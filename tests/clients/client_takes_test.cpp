// A client's take, sum, turn-off, relay and opto commands: what reaches the
// switcher for each family, the event lines, the damaged frames that are
// dropped, and the relay-state request at the end of a restore.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_reader.h"
#include "clients/client_takes.h"
#include "server/main_window_logic.h"

namespace {

// A take frame: command word, input, output, then the extra data bytes of the
// 11- or 33-byte form.
QByteArray takeFrame(int word, int input, int output, int extraBytes = 0) {
    // The bare frame has 9 bytes: command, three fields of two bytes, checksum and end. Two extra
    // bytes give the 11-byte form and 24 the 33-byte form.
    QByteArray d = bytes({0xFE}) + pair14(word) + pair14(input) + pair14(output);
    // Masked to seven bits so that no data byte can look like a command or end byte.
    for (int i = 0; i < extraBytes; ++i) d.append(static_cast<char>(i & 0x7F));
    return framed(d);
}

}  // namespace

struct TakeFixture : TablesFixture {
    using TablesFixture::TablesFixture;
    // Each take comes from the same admitted router-control client, whose address the event lines
    // are compared with.
    void decode(const QByteArray& m) { DecodeClientTake(model, io, m, kvt); }
};

// The relay states a restore ends with are asked by the server's lamp timer:
// these takes run on a server context, made before the fixture.
struct ServerMadeFirst {
    TestContext t;
};

// Base classes are constructed in the order they are listed, so the context in ServerMadeFirst
// exists before its address goes to TakeFixture. With the bases swapped, the fixture would be
// given a pointer into an object not yet constructed.
struct TakeOnServer : ServerMadeFirst, TakeFixture {
    TakeOnServer() : TakeFixture(&t.ctx) {}
    ServerContext& ctx = t.ctx;
};

// The numbers in a line are one higher than in the frame, at least four digits wide: input 6 is
// shown as 0007 and 9999 as 10000. Relays take their number from the output field and optos from
// the input field, so a latch with input 5 and output 0 is relay 0001. With the DSP flag the
// source is named Out instead of In, and a turn-off shows no source even when the frame has one.
TEST_F(TakeFixture, TolvexFamilyGetsTheFrameAsSentWithOneEventLine) {
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        QString line;  // empty: no event line
    };
    const std::vector<Case> cases = {
        {"take", swTolvex, takeFrame(4, 0, 0), "Take - In:0001-->Out:0001"},
        {"take of a DSP-fed output", swTolvex, takeFrame(4 | kTakeFlagDsp, 0, 0), "Take - Out:0001-->Out:0001"},
        {"take with gain, 11 bytes", swTolvex, takeFrame(4 | kTakeFlagGain, 6, 11, 2), "Take - In:0007-->Out:0012"},
        {"33 bytes whatever the flags", swTolvex, takeFrame(4, 1, 2, 24), "Take - In:0002-->Out:0003"},
        {"flag 0x400 kept", swMereth, takeFrame(4 | kTakeFlagTolvexOnly, 1, 2), "Take - In:0002-->Out:0003"},
        {"priority take", swTolvex, takeFrame(5, 9, 99), "Priority Take - In:0010-->Out:0100"},
        {"sum off", swTolvex, takeFrame(32, 2, 3), "Sum Off - In:0003-->Out:0004"},
        {"priority sum off, DSP", swTolvex, takeFrame(33 | 0x2000, 2, 3), "Priority Sum Off - Out:0003-->Out:0004"},
        {"sum on", swMereth, takeFrame(36, 2, 3), "Sum On - In:0003-->Out:0004"},
        {"priority sum on", swTolvex, takeFrame(37, 2, 3), "Priority Sum On - In:0003-->Out:0004"},
        {"five-digit numbers", swTolvex, takeFrame(4, 9999, 12345), "Take - In:10000-->Out:12346"},
        {"turn-off without input", swTolvex, takeFrame(0, 0x3FFF, 4), "Turn Off:-->Out:0005"},
        {"turn-off with an input", swTolvex, takeFrame(0, 3, 4), "Turn Off:-->Out:0005"},
        {"turn-off of a five-digit output", swTolvex, takeFrame(0, 3, 10000), "Turn Off:-->Out:10001"},
        {"release relay", swTolvex, takeFrame(64, 0, 7), "Release Relay:0008"},
        {"latch relay 0", swTolvex, takeFrame(68, 5, 0), "Latch Relay:0001"},
        {"momentary relay", swTolvex, takeFrame(72, 0, 15), "Momentary Relay:0016"},
        {"opto off", swTolvex, takeFrame(96, 0, 0), "Opto Off:0001"},
        {"opto on 9", swTolvex, takeFrame(100, 9, 0), "Opto On:0010"},
        {"operation 1: no line", swTolvex, takeFrame(1, 3, 4), ""},
        {"operation 2: no line", swMereth, takeFrame(2, 3, 4), ""},
        {"operation above the table: no line", swTolvex, takeFrame(0x1FF, 3, 4), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.switcher.written.clear();
        events.clear();
        useSwitcher(c.switcher);
        decode(c.message);
        // The frame goes on byte for byte even when its operation has no event line: relaying does
        // not depend on knowing the command.
        EXPECT_EQ(hex(switcherBytes()), hex(c.message));
        if (c.line.isEmpty()) {
            EXPECT_TRUE(events.empty());
        } else {
            // Stops here on a wrong count, since the next lines read events[0].
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].text, c.line);
            EXPECT_EQ(events[0].address, client(kvt).PeerAddress);
        }
    }
    EXPECT_TRUE(errorLogEmpty());
}

// The accepted lengths are 9, 11 and 33 bytes. The cases lie just beside them, with a checksum
// that fits, so the length alone is to blame; the first case has the right length and a wrong
// checksum.
TEST_F(TakeFixture, DamagedFramesAreDroppedWithTheirErrorLine) {
    struct Case {
        const char* what;
        QByteArray message;
        const char* error;
    };
    const QByteArray take = takeFrame(4, 0, 0);
    const std::vector<Case> cases = {
        {"wrong checksum", withBadChecksum(take), "KVT Check Sum Error"},
        {"10 bytes", takeFrame(4, 0, 0, 1), "KVT Message Length Error"},
        {"12 bytes", takeFrame(4, 0, 0, 3), "KVT Message Length Error"},
        {"32 bytes", takeFrame(4, 0, 0, 23), "KVT Message Length Error"},
        {"no fields at all", framed({0xFE}), "KVT Message Length Error"},
    };
    // A family that relays and one that does not are both tried, so the checks are seen to come
    // before the families part.
    for (int family : {swTolvex, swBrenfo}) {
        useSwitcher(family);
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 on %2").arg(QString::fromLatin1(c.what)).arg(family).toStdString());
            // The same error text comes up several times in the growing log, so one more line is
            // expected, not one line in all.
            const int before = errorLines(QString::fromLatin1(c.error));
            decode(c.message);
            EXPECT_TRUE(switcherBytes().isEmpty());
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(errorLines(QString::fromLatin1(c.error)), before + 1);
            EXPECT_TRUE(errorLogged(QStringLiteral("Take Command"), QString::fromLatin1(c.error)));
        }
    }
}

// The event line does not depend on relaying: it has the same form as for a Tolvex switcher, also
// for the Brenfo relay command that carries flag 0x400.
TEST_F(TakeFixture, BrenfoAndSaldinTakesAreNotRelayedButLogged) {
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        QString line;
    };
    const std::vector<Case> cases = {
        {"Brenfo take", swBrenfo, takeFrame(4, 6, 11), "Take - In:0007-->Out:0012"},
        {"Brenfo take with gain", swBrenfo, takeFrame(4 | kTakeFlagGain, 6, 11, 2), "Take - In:0007-->Out:0012"},
        {"Brenfo latch relay", swBrenfo, takeFrame(68 | kTakeFlagTolvexOnly, 0, 3), "Latch Relay:0004"},
        {"Saldin take", swSaldin, takeFrame(4, 0, 1), "Take - In:0001-->Out:0002"},
        {"Saldin sum on", swSaldin, takeFrame(36, 0, 1), "Sum On - In:0001-->Out:0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.switcher.written.clear();
        events.clear();
        useSwitcher(c.switcher);
        decode(c.message);
        // Whatever the family's encoder makes of it, never the client's frame.
        EXPECT_FALSE(switcherBytes().contains(c.message));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, c.line);
    }
    // A Saldin switcher knows only takes: a sum reaches nothing.
    rec.switcher.written.clear();
    // Runs on the Saldin switcher that the last case of the table left in use.
    decode(takeFrame(36, 0, 1));
    EXPECT_TRUE(switcherBytes().isEmpty());
}

// Relay numbers count from 0, so with 16 outputs relay 15 is the last one. From there on, relay 40
// included, a restoring client's relay command defers the request; relay 14 does not. A plain take
// of output 15 has the same number but is no relay command.
TEST_F(TakeOnServer, LastRelayOfARestoreAsksForTheRelayStatesWhenTheLampTimerFires) {
    std::vector<quint32> deferredSent;
    ActivityLamps lamps(ctx);
    // Collects what the timer sends, which keeps the deferring by the decoder apart from the
    // sending by the timer.
    lamps.setDeferredRequestSender([&](quint32 mask) { deferredSent.push_back(mask); });
    ctx.lamps = &lamps;
    model.state.OutputCount = 16;

    struct Case {
        const char* what;
        bool restoring;
        int switcher;
        int word;
        int relay;
        quint32 deferred;
    };
    const std::vector<Case> cases = {
        {"momentary relay at OutputCount - 1", true, swTolvex, 72, 15, kRestoreRelayStatesRequest},
        {"release relay beyond OutputCount", true, swTolvex, 64, 40, kRestoreRelayStatesRequest},
        {"latch relay, Mereth", true, swMereth, 68, 15, kRestoreRelayStatesRequest},
        {"lower relay number", true, swTolvex, 72, 14, 0},
        {"not restoring", false, swTolvex, 72, 15, 0},
        {"a take of a high output", true, swTolvex, 4, 15, 0},
        {"relay with flag 0x400 on Tolvex: whole word differs", true, swTolvex, 72 | kTakeFlagTolvexOnly, 15, 0},
        {"relay with flag 0x400 on Brenfo: flag removed first", true, swBrenfo, 72 | kTakeFlagTolvexOnly, 15,
         kRestoreRelayStatesRequest},
        {"relay with a gain flag", true, swTolvex, 72 | kTakeFlagGain, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSwitcher(c.switcher);
        lamps.tmrLed2_Timer();  // the timer stopped, nothing deferred
        deferredSent.clear();
        client(kvt).RestoreMode = c.restoring;

        // A frame with the gain flag gets the two extra bytes of the 11-byte form, so its length
        // fits and the case turns on the command word alone.
        decode(takeFrame(c.word, 0, c.relay, (c.word & kTakeFlagGain) ? 2 : 0));
        // The decoder only notes the request in the mask; nothing has been sent yet.
        EXPECT_EQ(model.DeferredRequestMask, c.deferred);
        // A restoring client holds the switcher lamp's timer off, also when
        // nothing went on the switcher link (a Brenfo encoder that knows
        // nothing of the command).
        if (c.restoring) {
            EXPECT_TRUE(lamps.switcherTimer().isActive());
            EXPECT_EQ(lamps.switcherTimer().interval(), kLampOffTimeMs);
        }

        // The timer sends the mask once and empties it, so a later tick does not ask again. With
        // an empty mask the sender is not called at all.
        lamps.tmrLed2_Timer();
        EXPECT_EQ(deferredSent, c.deferred ? std::vector<quint32>{c.deferred} : std::vector<quint32>{});
        EXPECT_EQ(model.DeferredRequestMask, 0u);
    }
    // The context outlives the local lamps object, so the pointer must go before the object does.
    ctx.lamps = nullptr;
}

// Goes in one level higher than the other tests: the frame lies in the client's receive buffer,
// and the reader has to find its end, remove it and pick the decoder by its first byte.
TEST_F(TakeFixture, ReaderHandsTakesMapsAndAlphaTablesToTheirDecoders) {
    // A take, a crosspoint map and an alpha table, each relayed to a Tolvex
    // switcher once the reader has cut it from the client's buffer.
    const std::vector<QByteArray> frames = {
        takeFrame(4, 1, 2),
        framed({0xF6, 0x4A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
        framed(bytes({0xFC, 10, 8, 1, 0, 0, 0}) + QByteArray("Mic 1   ") + pair14(0)),
    };
    for (const QByteArray& f : frames) {
        SCOPED_TRACE(hex(f).toStdString());
        rec.switcher.written.clear();
        client(kvt).RxBuffer = f;
        DecodeClientMessage(model, io, kvt);
        // Only the start is compared, so whatever a decoder sends after the relayed frame does not
        // matter here.
        EXPECT_TRUE(switcherBytes().startsWith(f));
        EXPECT_TRUE(client(kvt).RxBuffer.isEmpty());
    }
    EXPECT_TRUE(errorLogEmpty());
}
