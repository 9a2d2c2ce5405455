// Cutting commands out of a QLT connection's receive buffer, one per call:
// commands split anywhere wait for their bytes, broken ones are dropped at
// the next command, junk goes a byte at a time, and nothing piles up
// beyond the buffer limit. Driven call by call over recording ports.
#include <gtest/gtest.h>

#include <functional>

#include "consoles/qlt/qlt_fixture.h"
#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "model/state_picture.h"
#include "support/front_cuts.h"
#include "support/recording_ports.h"

namespace {

// Each test fills the receive buffer of one console record, slot 1, and calls the decoder by hand,
// then compares what is left in the buffer, what was written to the console and which takes
// reached the recording ports. The constructor sets up by hand the state that decoding relies on:
// table sizes, switcher flags, prompt, connection count and an open record. Cases that must not
// affect one another build a fresh Decoder, since model and ports live inside it. Later tests go
// past decode() and drive the byte cutter, the text sender and the protocol's close, release and
// state event calls directly.
struct Decoder {
    // Must stay the first member: model and ports are initialised from it, in order of
    // declaration.
    TestContext t;
    Model& model = t.ctx.model;
    RecordingPorts ports{model, t.ctx.io};
    Ports& io = ports.io;

    Decoder() {
        model.state.InputCount = model.state.OutputCount = 8;
        ResizeTolvexTables(model);
        // Both this flag and SwitcherDataReady are needed; with either one missing a command is
        // dropped unanswered.
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherDataReady = true;
        model.RouterPrompt = kRouterPromptText;
        // Slot 1 is the console under test, so the table needs two records, and it has to be sized
        // before r is bound to one of them.
        model.QLTConnections.resize(2);
        model.QLTSlotCount = 1;
        // No accept runs here, so the connection is counted by hand; Release counts it down again,
        // and state events go unanswered at 0.
        model.QLTConnected = 1;
        ConsoleConnection& r = model.QLTConnections[1];
        OpenConsoleRecord(r, QStringLiteral("10.0.0.9"));
        SetQLTDefaults(QLTSettings(r), 8, 8);
    }
    QByteArray& buffer() { return model.QLTConnections[1].RxBuffer; }
    void decode() { DecodeQLTCommand(model, io, 1); }
    // Everything written to the connection, as one byte string.
    QByteArray written() const {
        QByteArray all;
        for (const auto& w : ports.consoles.written) all += w.bytes;
        return all;
    }
    QStringList takes() const { return ports.calls.filter(QStringLiteral("take ")); }
};

TEST(QltDecoder, ACommandSplitAnywhereWaitsForItsBytesAndRunsOnce) {
    // The literal is split because a hex escape takes in every hex digit after it: written as one
    // piece, 003005 would become part of the escape.
    const QByteArray take =
        "\x14"
        "003005";
    // Cuts run from 1 to 6 of the 7 bytes, so neither part is ever empty.
    for (qsizetype cut = 1; cut < take.size(); ++cut) {
        Decoder d;
        d.buffer() = take.left(cut);
        d.decode();
        EXPECT_EQ(d.buffer(), take.left(cut)) << "cut at " << cut;
        EXPECT_TRUE(d.takes().isEmpty());
        d.buffer() += take.mid(cut);
        d.decode();
        EXPECT_TRUE(d.buffer().isEmpty());
        // The numbers on the wire count from 1 and those in the call from 0: 003 and 005 arrive as
        // 2 and 4.
        EXPECT_EQ(d.takes(), QStringList{QStringLiteral("take 2 4 4 16383")}) << "cut at " << cut;
        // This is everything written since the Decoder was built, so it also shows that the
        // waiting call sent nothing.
        EXPECT_EQ(d.written(), QByteArrayLiteral("OK\r\n"));
    }
}

TEST(QltDecoder, EachCallTakesOneUnitOffTheFront) {
    struct Case {
        const char* name;
        QByteArray buffer;
        // One entry per call to make, holding the buffer as that call leaves it. An entry equal to
        // the buffer before the call means the decoder waits.
        std::vector<QByteArray> leftAfterEachCall;
    };
    // In the ^Z00 case the first call drops the five bytes before the 0x14, and the second runs
    // the whole take. In the case after it, 0x14 is the third byte of the ^Z code, so it goes with
    // the code instead of starting a take, and 001 is left as junk.
    const std::vector<Case> cases = {
        {"a bare CR", "\r\r", {"\r", ""}},
        {"a take broken by a CR: the three bytes go, the CR stays",
         "\x14"
         "00\r",
         {"\r", ""}},
        {"an unknown ^Z code drops exactly three bytes",
         "\x1A"
         "99"
         "123",
         {"123", "23", "3", ""}},
        {"an unknown ^D letter drops the control byte alone", "\x04QR", {"QR", "R", ""}},
        {"junk goes one byte per call", Q("ab\x00\x1F"), {Q("b\x00\x1F"), Q("\x00\x1F"), "\x1F", ""}},
        {"^E alone waits", "\x05", {"\x05"}},
        {"^Z with two bytes waits",
         "\x1A"
         "0",
         {"\x1A"
          "0"}},
        {"^Z00 cut short by the next command",
         "\x1A"
         "0012\x14"
         "001002",
         {"\x14"
          "001002",
          ""}},
        {"^Z with any three bytes has its code",
         "\x1A"
         "0\x14"
         "001",
         {"001", "01", "1", ""}},
        {"a command then junk",
         "\x09"
         "001xy",
         {"xy", "y", ""}},
    };
    for (const Case& c : cases) {
        Decoder d;
        d.buffer() = c.buffer;
        for (size_t i = 0; i < c.leftAfterEachCall.size(); ++i) {
            d.decode();
            EXPECT_EQ(d.buffer(), c.leftAfterEachCall[i]) << c.name << ", call " << i + 1;
        }
    }
}

TEST(QltDecoder, TheCutTakesTheFrontOfTheSlotsBufferOrLogsAndLeavesItAlone) {
    const QByteArray ten =
        "\x14"
        "001002\r\x09"
        "0";
    for (const FrontCut& c : FrontCuts(ten)) {
        Decoder d;
        d.buffer() = c.before;
        EXPECT_EQ(TakeConsoleBytes(d.model, d.io, c.n, 1), c.taken) << "n=" << c.n;
        EXPECT_EQ(d.buffer(), c.left) << "n=" << c.n;
        EXPECT_TRUE(d.ports.log.errors.isEmpty()) << "a good cut writes nothing";
    }
    struct Failure {
        const char* name;
        qint64 n;
        int slot;
        const char* line;
    };
    // Slot 2 is the first index past the fixture's two records. The second case has a good slot,
    // so only the count can be at fault, and the error number tells the two apart.
    const Failure failures[] = {
        {"a slot beyond the table", 1, 2, "Error Trimming Buffer: Error # 9"},
        {"n of 0", 0, 1, "Error Trimming Buffer: Error # 5"},
    };
    for (const Failure& f : failures) {
        Decoder d;
        d.buffer() = ten;
        EXPECT_TRUE(TakeConsoleBytes(d.model, d.io, f.n, f.slot).isEmpty()) << f.name;
        EXPECT_EQ(d.buffer(), ten) << f.name;
        EXPECT_TRUE(d.ports.log.errorLogged(QLatin1String(f.line), QStringLiteral("Switcher Buffer Error")))
            << f.name << ": " << d.ports.log.errorText().toStdString();
    }
}

TEST(QltDecoder, BrokenAndJunkBytesAreDumpedWhenFragmentsAreKept) {
    Decoder d;
    d.model.settings.SaveMsgFragments = true;
    for (const QByteArray& bytes : {QByteArray("\x14"
                                               "00\r"),
                                    QByteArray("\x1A"
                                               "99"),
                                    QByteArray("z")}) {
        // Each sequence must be one the decoder can use up: a fragment that waits for more bytes
        // would keep the loop below running forever.
        d.buffer() = bytes;
        while (!d.buffer().isEmpty()) d.decode();
    }
    // The broken take, the unknown ^Z code and the junk byte, one file line each.
    QDir dir(d.model.AppFolder);
    const QStringList dumps = dir.entryList({QStringLiteral("MessageFragment*")});
    ASSERT_EQ(dumps.size(), 1);
    // The name is appended directly, so AppFolder has to end in a separator.
    const QByteArray text = readFile(d.model.AppFolder + dumps.first());
    EXPECT_TRUE(text.contains("0x14 0x30 0x30 ")) << text.toStdString();
    EXPECT_TRUE(text.contains("0x1A 0x39 0x39 ")) << text.toStdString();
    EXPECT_TRUE(text.contains("0x7A ")) << text.toStdString();
    // The one prompt answers the CR that broke the take: it stays in the buffer and is decoded as
    // a command of its own.
    EXPECT_EQ(d.written(), kRouterPromptText);
}

TEST(QltDecoder, BeforeTheStateIsCompleteCommandsAreDroppedNotQueued) {
    // Each round leaves exactly one of the two conditions unmet, so each is shown to block
    // commands by itself.
    for (bool linkUp : {false, true}) {
        Decoder d;
        d.model.SwitcherLinkFlags[0] = linkUp ? 1 : 0;
        d.model.SwitcherDataReady = !linkUp;
        d.buffer() =
            "\x14"
            "001002\r";
        // A single call empties all eight bytes, the CR included, and no prompt is sent for it.
        d.decode();
        EXPECT_TRUE(d.buffer().isEmpty());
        EXPECT_TRUE(d.written().isEmpty());
        EXPECT_TRUE(d.takes().isEmpty());
    }
}

TEST(QltDecoder, TheBufferLimitHoldsForBytesThatAreNoCommand) {
    // Junk: the first byte is dropped and the rest goes with it.
    {
        Decoder d;
        // The limit applies to what is left after the drop: without the x, kQltBufferLimit + 1
        // bytes remain, one too many.
        d.buffer() = "x" + QByteArray(kQltBufferLimit + 1, 'a');
        d.decode();
        EXPECT_TRUE(d.buffer().isEmpty());
        EXPECT_TRUE(d.ports.log.errorLogged(QStringLiteral("QLT Buffer cleared - IP 10.0.0.9")));
    }
    // Behind a whole command the rest waits for its turn (a burst of
    // commands is not cut short); junk met there goes as above.
    {
        Decoder d;
        const QByteArray take(
            "\x14"
            "001002");
        // The first call takes 7 bytes and leaves far more than the limit, yet nothing is cleared.
        // After 1000 more calls kQltBufferLimit + 2 bytes of junk remain; the next call drops one,
        // which still leaves one over the limit, so the rest goes.
        d.buffer() = take + take.repeated(1000) + QByteArray(kQltBufferLimit + 2, 'a');
        d.decode();
        EXPECT_EQ(d.buffer().size(), take.size() * 1000 + kQltBufferLimit + 2);
        for (int k = 0; k < 1000; ++k) d.decode();
        EXPECT_EQ(d.buffer().size(), kQltBufferLimit + 2) << "every command ran";
        EXPECT_FALSE(d.ports.log.errorLogged(QStringLiteral("QLT Buffer cleared")));
        d.decode();
        EXPECT_TRUE(d.buffer().isEmpty());
        EXPECT_TRUE(d.ports.log.errorLogged(QStringLiteral("QLT Buffer cleared")));
    }
    // At the limit the rest stays.
    Decoder d;
    d.buffer() = "x" + QByteArray(kQltBufferLimit, 'a');
    d.decode();
    EXPECT_EQ(d.buffer().size(), kQltBufferLimit);
}

TEST(QltDecoder, TextsLeaveOutZeroBytesExceptTheNumberOfANameReply) {
    struct Case {
        QByteArray text;
        QByteArray sent;
    };
    // The byte right after 0x18 or 0x19 is kept even when it is 0, while a later 0, as at the end
    // of the second text, is left out. After 0x15 there is no such exception.
    const Case cases[] = {
        {Q("\x18\x00Inpt"), Q("\x18\x00Inpt")},
        {Q("\x19\x00Out\x00"), Q("\x19\x00Out")},
        {Q("\x15\x00"
           "0001"),
         "\x15"
         "0001"},
        {Q("A\x00"
           "B"),
         "AB"},
    };
    for (const Case& c : cases) {
        Decoder d;
        SendQLTText(d.model, d.io, 1, c.text);
        EXPECT_EQ(hex(d.written()).toStdString(), hex(c.sent).toStdString());
    }
}

TEST(QltDecoder, ACloseDecodesWhatWaitsAndReleasesTheRecordOnce) {
    Decoder d;
    QltProtocol qlt;
    d.buffer() =
        "\x09"
        "001";
    // Has to come before Release, which empties the buffer and would lose the waiting query.
    qlt.PeerClosed(d.model, d.io, 1);
    EXPECT_EQ(d.written(), QByteArrayLiteral("000\r\n"));
    qlt.Release(d.model, d.io, 1);
    EXPECT_EQ(d.model.QLTConnected, 0);
    EXPECT_FALSE(d.model.QLTConnections[1].InUse);
    EXPECT_TRUE(d.buffer().isEmpty());
    // On a record already released the count stays at 0 instead of going negative, and the call is
    // logged as an error.
    qlt.Release(d.model, d.io, 1);
    EXPECT_EQ(d.model.QLTConnected, 0);
    EXPECT_TRUE(d.ports.log.errorLogged(QStringLiteral("Invalid Console Socket Count")));
}

// The switcher decoders raise their state events whoever is connected; the
// QLT port answers them only while it counts a connection, even with a
// record still open.
TEST(QltDecoder, StateEventsAreAnsweredOnlyWhileAConnectionIsCounted) {
    struct Case {
        const char* what;
        std::function<void(QltProtocol&, Model&, Ports&)> raise;
    };
    const Case cases[] = {
        {"crosspoint", [](QltProtocol& q, Model& m, Ports& io) { q.CrosspointChanged(m, io, 0); }},
        {"crosspoint sums",
         [](QltProtocol& q, Model& m, Ports& io) {
             // The copy gets a different source, so the event carries a real change and silence
             // cannot be put down to equal records.
             CrosspointRecord after = m.state.CrosspointMap[0];
             after.Source[0] = 3;
             q.CrosspointSumsChanged(m, io, 0, m.state.CrosspointMap[0], after);
         }},
        {"relay",
         [](QltProtocol& q, Model& m, Ports& io) { q.RelayOptoChanged(m, io, 40, 0, 1, RelayOptoCause::Take); }},
        {"labels", [](QltProtocol& q, Model& m, Ports& io) { q.LabelsChanged(m, io, 10); }},
        {"channel", [](QltProtocol& q, Model& m, Ports& io) { q.ChannelOnOffChanged(m, io, 0, 0, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d;
        QltProtocol qlt;
        // Only the count is cleared; the record opened by the constructor stays in use.
        d.model.QLTConnected = 0;
        c.raise(qlt, d.model, d.io);
        EXPECT_TRUE(d.ports.consoles.written.empty());
    }
    // The counterpart to the loop: the same crosspoint event with the count at 1 does write, so
    // the silence above comes from the count and not from an event that never sends anything.
    Decoder d;
    QltProtocol qlt;
    qlt.CrosspointChanged(d.model, d.io, 0);
    EXPECT_FALSE(d.written().isEmpty()) << "counted: the tally goes out";
}

}  // namespace
