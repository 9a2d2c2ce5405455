// The consoles the switcher drives: configuration records as the switcher
// shapes them (any number of words and byte fields), checked field by field;
// channel events told to the console ports and logged one by one; mix-minus
// connections kept per output and logged per event.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>
#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

// The largest number a u14 field can carry (16383). The cases below expect it in word fields whose
// value was refused and in the fields of an output without a mix-minus, so 0 stays free to mean
// the first console, source or channel.
constexpr int kNone = 0x3FFF;

// A console configuration message of n records of `words` words and
// `byteFields` byte fields; record k's field f (words first) is value(k, f).
Frame ConsoleFrame(int first, int n, int words, int byteFields, const std::function<int(int, int)>& value) {
    Frame f(0xDA);
    // The header gives the record count, the first console, and how many words and byte fields
    // each record has, so a reader can step through records of a shape it does not know.
    f.u7(0).u14(n).u14(first).u7(words).u7(byteFields);
    // Records follow each other without separators, each field as two bytes. The byte fields are
    // sent as u14 too, because a value such as 255 does not fit the 7 bits of a u7.
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < words + byteFields; ++i) f.u14(value(k, i));
    return f;
}

// Every field 0, the byte fields too: a record every field accepts.
int Zero(int, int) { return 0; }

}  // namespace

// Fixture shared by the console tests. The order of the members matters: ctx refers into t, and
// out is built on ctx, so each must be declared after the one it uses.
struct Consoles : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        StatePicture& s = ctx.model.state;
        // The counts must be set before ResizeTolvexTables, which is handed nothing but the model
        // to size the tables from. With eight outputs, index 7 is the last valid one, and a
        // mix-minus list naming output 8 fails below.
        s.InputCount = s.OutputCount = 8;
        ResizeTolvexTables(ctx.model);
        // Leaves the start-up requests outstanding. The mix-minus tests rely on this: an accepted
        // message must clear reqMixMinusInfo, and a damaged one must leave it set.
        LoadTolvexRequestWords(ctx.model.requests);
        // Messages are passed on to clients only while this is set; a test that expects receivers
        // needs it.
        ctx.model.SwitcherDataReady = true;
        ctx.model.SwitcherLinkFlags[0] = 1;
    }
    void config(const QByteArray& m) { DecodeTolvexConsoleConfig(ctx.model, out.io, m); }
    void channels(const QByteArray& m) { DecodeTolvexChannelOnOff(ctx.model, out.io, m); }
    void mixMinus(const QByteArray& m) { DecodeTolvexMixMinusControl(ctx.model, out.io, m); }
    const ConsoleConfigRecord& console(int c) const {
        return ctx.model.state.ConsoleConfigTable[static_cast<size_t>(c)];
    }
    // Returns a writable reference so that a test can plant a mix-minus before it decodes a
    // message. The index is 0-based, while the log lines count from 1.
    OutputChannelRecord& output(int o) { return ctx.model.state.OutputChannelTable[static_cast<size_t>(o)]; }
    bool outstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
};

// ---- Console configuration ---------------------------------------------------------

TEST_F(Consoles, RecordsOfAnyShapeFillTheirFieldsInWireOrder) {
    // Word i holds 10 + i (operation options 200, the aux words 0), the byte
    // fields 50, 7 and 255: every value is accepted where it belongs.
    const auto fieldValue = [](int i) {
        // The index into fieldValue names the field, not its place on the wire: 30 to 34 are the
        // byte fields even when a record carries 2 or 32 words.
        static const int byteFields[] = {50, 7, 255, 255, 255};
        if (i >= 30) return byteFields[i - 30];
        if (i == 0) return 200;
        // The aux words, 26 to 29, get 0 because a value such as 1 is refused there, which would
        // add an error line to a case that expects none.
        return i >= 26 ? 0 : 10 + i;
    };
    struct Case {
        const char* what;
        int words;
        int byteFields;
        int frameLength;
    };
    // Each length is 8 header bytes, 2 per field and 2 closing bytes. For the first shape that is
    // 8 + 35 x 2 + 2 = 80, for the second 8 + 2 x 2 + 2 = 14.
    const std::vector<Case> cases{
        {"the server's own shape: 30 words and 5 byte fields", 30, 5, 80},
        {"two words and no byte fields", 2, 0, 14},
        {"thirty words and three byte fields", 30, 3, 76},
        {"32 words: the two unknown ones are skipped", 32, 5, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each shape: the two-word case expects 0 in the fields it does not
        // send, and values left by the 30-word case before it would break that.
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        Frame f(0xDA);
        f.u7(0).u14(1).u14(4).u7(c.words).u7(c.byteFields);
        // In the 32-word case the extra words stand between word 29 and the first byte field.
        // DimValue comes out as 50 only if the decoder steps over them by the announced word
        // count, and the absence of error lines shows that their 9999 is not checked.
        for (int i = 0; i < c.words; ++i) f.u14(i < 30 ? fieldValue(i) : 9999);  // 9999 fits no field
        for (int b = 0; b < c.byteFields; ++b) f.u14(fieldValue(30 + b));
        const QByteArray m = f.done();
        EXPECT_EQ(m.size(), c.frameLength);

        DecodeTolvexConsoleConfig(fresh.ctx.model, rec.io, m);

        // A record shorter than the full set fills just the fields it carries; the rest keep the 0
        // of a new context.
        const bool allWords = c.words >= 30;
        const ConsoleConfigRecord& r = fresh.ctx.model.state.ConsoleConfigTable[4];
        EXPECT_EQ(r.OperationOptions, 200);
        EXPECT_EQ(r.ConsoleWord, 11);
        EXPECT_EQ(r.ConsoleLocation, allWords ? 12 : 0);
        EXPECT_EQ(r.CueBus, allWords ? 18 : 0);      // word 8
        EXPECT_EQ(r.CueSpeaker, allWords ? 19 : 0);  // word 9
        EXPECT_EQ(r.HPOut, allWords ? 21 : 0);       // word 11
        EXPECT_EQ(r.HPBus, allWords ? 22 : 0);       // word 12
        EXPECT_EQ(r.Meters[7], allWords ? 30 : 0);   // word 20
        EXPECT_EQ(r.TimerExtStart, allWords ? 35 : 0);
        EXPECT_EQ(r.DimValue, c.byteFields > 0 ? 50 : 0);
        EXPECT_EQ(r.SourceOption, c.byteFields > 1 ? 7 : 0);
        EXPECT_EQ(r.AuxByte2, c.byteFields > 2 ? 255 : 0);
        EXPECT_EQ(r.AuxByte4, c.byteFields > 4 ? 255 : 0);
        EXPECT_EQ(rec.events, QStringList{"1 Console Configurations"});
        EXPECT_TRUE(ErrorLines(rec.log).isEmpty()) << ErrorLines(rec.log).join('\n').toStdString();
        EXPECT_FALSE(IsRequestOutstanding(fresh.ctx.model.requests, reqConsoleConfig));
    }
}

// One field at a time is set to a value at or beyond its limit while the others stay 0, so an
// error line can come from that field alone. A refused value does not stop the record: the field
// gets a replacement and the message still counts as decoded.
TEST_F(Consoles, FieldsOutOfRangeAreReportedAndReplaced) {
    struct Case {
        const char* what;
        int field;  // wire position: words 0-29, byte fields 30-34
        int value;
        const char* line;  // null: accepted as it came
        // The replacement depends on the field. In these cases a refused word becomes kNone,
        // except the operation options, which become 0 as the byte fields do.
        int stored;
        std::function<int(const ConsoleConfigRecord&)> read;
    };
    // The wire position and the names in the lines differ by their base. Word 15 is Meters[2],
    // since the meters start at word 13, and its line says "meter 3"; the record is sent for
    // console 2, and its line says "Console 3".
    const std::vector<Case> cases{
        {"location 256 is a location", 2, 256, nullptr, 256, [](auto& r) { return r.ConsoleLocation; }},
        {"location 257 is not", 2, 257, "Invalid location - Console 3 (257)", kNone,
         [](auto& r) { return r.ConsoleLocation; }},
        {"operation options above 255", 0, 256, "Invalid console Operation options - Console 3 (256)", 0,
         [](auto& r) { return r.OperationOptions; }},
        {"a microphone channel beyond 8196", 3, 8197, "Invalid mic - Console 3 (8197)", kNone,
         [](auto& r) { return r.Mic; }},
        {"no meter channel", 15, kNone, nullptr, kNone, [](auto& r) { return r.Meters[2]; }},
        {"meter 3 beyond the channels", 15, 9000, "Invalid meter 3 - Console 3 (9000)", kNone,
         [](auto& r) { return r.Meters[2]; }},
        {"timer ext start", 25, 9000, "Invalid timer ext start - Console 3 (9000)", kNone,
         [](auto& r) { return r.TimerExtStart; }},
        {"aux int 1 of 1", 26, 1, "Invalid aux int 1 - Console 3 (1)", kNone, [](auto& r) { return r.AuxInt1; }},
        {"dim value 101", 30, 101, "Invalid dim value - Console 3 (101)", 0, [](auto& r) { return r.DimValue; }},
        {"source option 255", 31, 255, nullptr, 255, [](auto& r) { return r.SourceOption; }},
        {"source option 16", 31, 16, "Invalid source option - Console 3 (16)", 0,
         [](auto& r) { return r.SourceOption; }},
        {"aux byte 3 of 1", 33, 1, "Invalid aux byte 3 - Console 3 (1)", 0, [](auto& r) { return r.AuxByte3; }},
        {"the console word takes anything", 1, 16000, nullptr, 16000, [](auto& r) { return r.ConsoleWord; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        // The lambda numbers the byte fields straight after the 30 words, so case field 30 is the
        // dim value and 33 is aux byte 3.
        DecodeTolvexConsoleConfig(fresh.ctx.model, rec.io, ConsoleFrame(2, 1, 30, 5, [&](int, int i) {
                                                               return i == c.field ? c.value : 0;
                                                           }).done());
        EXPECT_EQ(c.read(fresh.ctx.model.state.ConsoleConfigTable[2]), c.stored);
        const QStringList lines = ErrorLines(rec.log);
        if (c.line) {
            // ASSERT rather than EXPECT: it leaves the test when there is no line, before lines[0]
            // would index an empty list.
            ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[0].contains("Console Configuration") && lines[0].contains(c.line))
                << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
}

// A run that reaches past console 255 is cut there instead of being refused: starting at 250, ten
// records fill 250 to 255, which is six. Starting at 246, all ten fit exactly.
TEST_F(Consoles, ConsolesFromTheFirstOnAreStoredUpTo255) {
    struct Case {
        int first;
        int n;
        int stored;
    };
    for (const Case& c : {Case{250, 10, 6}, Case{247, 10, 9}, Case{246, 10, 10}, Case{0, 3, 3}}) {
        SCOPED_TRACE(c.first);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        // Word 1 is the console word, which takes any value, so 100 + k marks the record that
        // landed in each console.
        DecodeTolvexConsoleConfig(fresh.ctx.model, rec.io, ConsoleFrame(c.first, c.n, 2, 0, [](int k, int i) {
                                                               return i == 1 ? 100 + k : 0;
                                                           }).done());
        // The loop goes one past the last console that may be stored: entry 256 exists in the
        // table, but the run must not spill into it.
        for (int console = 0; console <= 256; ++console) {
            const bool inRun = console >= c.first && console < c.first + c.stored;
            EXPECT_EQ(fresh.ctx.model.state.ConsoleConfigTable[static_cast<size_t>(console)].ConsoleWord,
                      inRun ? 100 + console - c.first : 0)
                << console;
        }
        // The event line counts the records stored, not those announced: 6 for the run from 250.
        EXPECT_EQ(rec.events, QStringList{QStringLiteral("%1 Console Configurations").arg(c.stored)});
    }
}

TEST_F(Consoles, DamagedConfigurationsChangeNothing) {
    // The 77 in the console word makes a wrongly stored record visible, as the table starts from
    // 0.
    const Frame good = ConsoleFrame(0, 2, 30, 5, [](int, int i) { return i == 1 ? 77 : 0; });
    struct Case {
        const char* what;
        QByteArray message;
        const char* location;
        const char* text;
        // Of these failures, a bad checksum alone makes the decoder ask the switcher again; wrong
        // lengths and counts are logged and left at that.
        bool reRequested;
    };
    Frame threeAnnouncedTwoSent(0xDA);
    threeAnnouncedTwoSent.u7(0).u14(3).u14(0).u7(30).u7(5);
    // Two records of 35 fields, where the header announces three.
    for (int i = 0; i < 2 * 35; ++i) threeAnnouncedTwoSent.u14(0);
    const std::vector<Case> cases{
        {"bad checksum", good.damaged(), "Console Configuration", "Tolvex Check Sum Error", true},
        {"longer than its records", good.longer(2), "Console Configuration", "Message Length Error", false},
        {"fewer records than its header says", threeAnnouncedTwoSent.done(), "Error Receiving Console Configuration",
         "Error # 9", false},
        {"first console beyond the table", ConsoleFrame(257, 1, 2, 0, Zero).done(),
         "Error Receiving Console Configuration", "Error # 9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        LoadTolvexRequestWords(fresh.ctx.model.requests);
        // Without this the code would still be outstanding from the line before, and a damaged
        // message would then send no new request, as the end of this test shows.
        ClearRequest(fresh.ctx.model.requests, reqConsoleConfig);  // answered once already
        DecodeTolvexConsoleConfig(fresh.ctx.model, rec.io, c.message);
        EXPECT_EQ(fresh.ctx.model.state.ConsoleConfigTable[0].ConsoleWord, 0);
        EXPECT_TRUE(rec.events.isEmpty());
        EXPECT_TRUE(HasErrorLine(rec.log, c.location, c.text)) << ErrorLines(rec.log).join('\n').toStdString();
        EXPECT_EQ(rec.switcher.written.size(), c.reRequested ? 1u : 0u);
    }

    // Two damaged messages in a row ask once: the first request keeps the
    // code outstanding.
    ClearRequest(ctx.model.requests, reqConsoleConfig);
    config(good.damaged());
    config(good.damaged());
    EXPECT_EQ(out.switcher.written.size(), 1u);
    EXPECT_TRUE(outstanding(reqConsoleConfig));
}

TEST_F(Consoles, ConfigurationGoesToRouterControlClientsWhileTheStateIsComplete) {
    AddClients(ctx, {reqConsoleConfig});
    const QByteArray m = ConsoleFrame(0, 1, 30, 5, Zero).done();
    config(m);
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqConsoleConfig));
    // The restoring client is served again from the table once its reload runs.
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqConsoleConfig));

    ctx.model.SwitcherDataReady = false;
    // The same message again. A pass is still recorded, but with no receivers; were none recorded,
    // back() would return the three clients of the first one.
    config(m);
    EXPECT_TRUE(out.passes.back().empty());
}

// ---- Channel on/off -----------------------------------------------------------------

namespace {

// Channel and console are 0-based as on the wire; the log lines add 1 to both.
struct ChannelEvent {
    int channel;
    int console;
    int state;
};
Frame ChannelFrame(int origin, const std::vector<ChannelEvent>& events) {
    Frame f(0xD6);
    // The event count is a single u7, so a frame holds at most 127 events. Each event takes five
    // bytes: two for the channel, two for the console and one for the state.
    f.u7(0).u7(origin).u7(static_cast<int>(events.size()));
    for (const ChannelEvent& e : events) f.u14(e.channel).u14(e.console).u7(e.state);
    return f;
}

}  // namespace

TEST_F(Consoles, ChannelEventsAreToldToTheConsolePortsAndLoggedOneByOne) {
    ctx.model.QLTConnected = 1;
    AddClients(ctx);
    // Of the clients added, just this one becomes a turret panel, so the pass checked at the end
    // must name it and nobody else.
    Client(ctx, kPanel).ClientType = ctTurretPanel;
    channels(ChannelFrame(64, {{11, 2, 1}, {11, 300, 3}, {0, 0x3FFF, 0}, {9, 255, 2}, {4, 0, 4}, {5, 1, 5}, {6, 1, 6}})
                 .done());
    // Console 255 is still named, as 256, while 300 and 0x3FFF are left out of their lines. State
    // 6 has no wording of its own, so its line ends after the console.
    EXPECT_EQ(out.events, (QStringList{"Channel 0012, Console 003 On", "Channel 0012 Cue On", "Channel 0001 Off",
                                       "Channel 0010, Console 256 Cue Off", "Channel 0005, Console 001 Cough Off",
                                       "Channel 0006, Console 002 Cough", "Channel 0007, Console 002"}));
    // The console ports get every event as it came, console numbers included.
    EXPECT_EQ(
        out.calls.filter("channel"),
        (QStringList{"channel 11 console 2 state 1", "channel 11 console 300 state 3",
                     "channel 0 console 16383 state 0", "channel 9 console 255 state 2", "channel 4 console 0 state 4",
                     "channel 5 console 1 state 5", "channel 6 console 1 state 6"}));
    EXPECT_EQ(out.passes.back(), std::vector<int>{kPanel});  // turret panels only
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());
}

// With no console connected the event is raised all the same: the console
// ports decide whether anyone hears of it.
TEST_F(Consoles, ChannelEventsWithoutConsoleConnectionsAreRaisedAndLogged) {
    channels(ChannelFrame(64, {{0, 0, 1}}).done());
    EXPECT_EQ(out.events, QStringList{"Channel 0001, Console 001 On"});
    EXPECT_EQ(out.calls.filter("channel"), QStringList{"channel 0 console 0 state 1"});
}

TEST_F(Consoles, ChannelMessagesOfAnotherOriginCountOnlyInDemonstration) {
    const QByteArray m = ChannelFrame(0, {{2, 0, 1}}).done();
    channels(m);
    // A message from origin 0 is dropped whole: it is neither logged nor passed on. The same bytes
    // count once DemoMode is set.
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(out.passes.empty());
    ctx.model.settings.DemoMode = true;
    channels(m);
    EXPECT_EQ(out.events, QStringList{"Channel 0003, Console 001 On"});
}

TEST_F(Consoles, ChannelMessagesOfTheWrongLengthAreLoggedAfterTheirEvents) {
    const Frame f = ChannelFrame(64, {{0, 0, 1}, {1, 0, 0}});
    // Events are handled as they are read, so both are already logged when the surplus byte is
    // found. This differs from the configuration and mix-minus lists, which are checked before
    // anything changes.
    channels(f.longer(1));
    EXPECT_EQ(out.events.size(), 2);
    EXPECT_TRUE(HasErrorLine(out.log, "Channel On Off", "Message Length Error"));

    // A count beyond the events present: those present are logged, then the
    // runtime-error line.
    Frame cut(0xD6);
    // Announces three events and carries one, so the read of the second runs off the end of the
    // frame.
    cut.u7(0).u7(64).u7(3).u14(7).u14(0).u7(1);
    channels(cut.done());
    EXPECT_EQ(out.events.back(), "Channel 0008, Console 001 On");
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving Channel On Off", "Error # 9"));

    channels(f.damaged());
    EXPECT_TRUE(HasErrorLine(out.log, "Channel On Off", "Tolvex Check Sum Error"));
    // Two events from the long message, one from the cut one and none from this one: the checksum
    // is tested before any event is read.
    EXPECT_EQ(out.events.size(), 3);
}

// ---- Mix-minus ------------------------------------------------------------------------

namespace {

// One entry as sent, with 0-based numbers. The lines print console, source and master plus 1, but
// the id unchanged.
struct MixMinus {
    int mode;  // -1: a full-list entry (no mode byte)
    int console, id, source, master, output, aux;
    QByteArray label = {};  // mode 6 only
};
Frame MixMinusFrame(int subType, const std::vector<MixMinus>& entries) {
    Frame f(0xCF);
    // Sub-type 0 carries events, each opening with a mode byte; sub-type 1 carries the full list,
    // whose entries have none. Callers must pair the sub-type with a fitting mode, since nothing
    // here checks it.
    f.u7(0).u7(subType).u7(0).u14(static_cast<int>(entries.size()));
    for (const MixMinus& e : entries) {
        if (e.mode >= 0) f.u7(e.mode);
        f.u14(e.console).u14(e.id).u14(e.source).u14(e.master).u14(e.output).u14(e.aux);
        // Mode 6 entries vary in length with their label, so the label's size byte is needed to
        // find where the next entry starts.
        if (e.mode == 6) f.u14(0).u7(static_cast<int>(e.label.size())).text(e.label);
    }
    return f;
}

}  // namespace

TEST_F(Consoles, MixMinusEventsAreLoggedAndEstablishedOnesKept) {
    // Output 6 already carries a mix-minus of source 12 (0-based 11).
    output(6).MmSource = 11;
    output(6).MmConsole = 4;
    output(6).MmId = 77;
    output(6).MmMaster = 20;
    output(6).MmState = 2;
    const QByteArray m = MixMinusFrame(0, {{6, 1, 5, 11, 3, 2, 0, "Desk"},  // refused: in use
                                           {5, 1, 6, 11, 3, 2, 9}})         // then established on output 3
                             .done();
    // Header 6, the mode 6 entry 13 + 3 + 4 for "Desk", the mode 5 entry 13, closing bytes 2: 41
    // in all.
    EXPECT_EQ(m.size(), 41);
    mixMinus(m);
    // The "In Use" line describes the present holder, found by its source: the refused entry asks
    // for output 2, yet the console, id and master shown are those planted on output 6.
    EXPECT_EQ(out.events, (QStringList{"Mix-Minus Failed - In use", "     Src:0012, Cnsl:002, ID:5, Mstr:0004",
                                       "     In Use:  Cnsl:005, ID:77, Mstr:0021",
                                       "Mix-Minus Established: ", "     Src:0012, Cnsl:002, ID:6, Mstr:0004"}));
    const OutputChannelRecord& o = output(2);
    EXPECT_EQ(o.MmState, 2);
    EXPECT_EQ(o.MmSource, 11);
    EXPECT_EQ(o.MmConsole, 1);
    EXPECT_EQ(o.MmId, 6);
    EXPECT_EQ(o.MmMaster, 3);
    EXPECT_EQ(o.MmAux, 9);
    // The request left outstanding by SetUp is settled by an event message.
    EXPECT_FALSE(outstanding(reqMixMinusInfo));
}

TEST_F(Consoles, MixMinusModeLinesAndRelease) {
    output(4).MmExtra = 55;
    output(4).MmState = 2;
    output(4).MmSource = 1;
    mixMinus(MixMinusFrame(0, {{10, 0, 1, 1, 2, 4, 0},
                               {7, 0, 2, 3, 4, 5, 0},
                               {9, 0, 2, 3, 4, 5, 0},
                               {6, 0, 1, 30, 0, 1, 0, bytes({'A', 7})}})
                 .done());
    // The pattern keeps the lines that do not start with a space, which drops the indented detail
    // lines and leaves one headline per entry: modes 10, 7, 9 and 6 in that order.
    EXPECT_EQ(out.events.filter(QRegularExpression("^[^ ]")),
              (QStringList{"Mix-Minus Released:", "Mix-Minus Failed - No Resources",
                           "Received Unknown Mix-Minus Control", "Mix-Minus Failed - In use"}));
    EXPECT_EQ(out.events.last(), "     In Use: ");  // nobody holds source 31
    // A release sets the state to 0 and the connection's fields to kNone rather than 0, because 0
    // would name the first source.
    EXPECT_EQ(output(4).MmState, 0);
    EXPECT_EQ(output(4).MmSource, kNone);
    EXPECT_EQ(output(4).MmAux, kNone);
    EXPECT_EQ(output(4).MmExtra, 55);  // a release leaves it
    EXPECT_EQ(output(5).MmState, 0);   // refusals change nothing
    // "#4" is the place of the entry in the message. The bad character is reported, but the entry
    // is still logged as refused.
    EXPECT_TRUE(HasErrorLine(out.log, "Mix Minus Control", "Invalid Character in Alpha - Chr(7) Label #4"));
}

TEST_F(Consoles, AFullMixMinusListReplacesEveryOutput) {
    // Output 0 is not in the list that follows, so its connection must end with it.
    output(0).MmState = 2;
    output(0).MmExtra = 3;
    AddClients(ctx, {reqMixMinusInfo});
    mixMinus(MixMinusFrame(1, {{-1, 1, 2, 3, 4, 5, 6}, {-1, 2, 3, 4, 5, 7, 8}}).done());
    for (int o = 0; o < 8; ++o) {
        SCOPED_TRACE(o);
        const bool named = o == 5 || o == 7;
        EXPECT_EQ(output(o).MmState, named ? 2 : 0);
        // Unlike a release, a full list clears MmExtra on each output, those it names included.
        EXPECT_EQ(output(o).MmExtra, kNone);
        if (!named) {
            EXPECT_EQ(output(o).MmSource, kNone);
        }
    }
    EXPECT_EQ(output(7).MmAux, 8);
    EXPECT_EQ(out.events, QStringList{"Received 2 Mix-Minus Control"});
    // Router-control clients get the list; a restoring one is not asked to
    // load it again (the engine would ask the switcher for it anew).
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqMixMinusInfo));
    EXPECT_FALSE(IsClientPending(Client(ctx, kRestoring), reqMixMinusInfo));
}

TEST_F(Consoles, DamagedMixMinusListsChangeNoOutput) {
    // A good list without output 0 would reset this to 0, so the value surviving shows that the
    // list was not applied.
    output(0).MmState = 2;
    struct Case {
        const char* what;
        QByteArray message;
        // The location is spelled differently by failure: "Mix-Minus Control" for the checksum and
        // "Mix Minus Control" for the length.
        const char* location;
        const char* text;
    };
    const Frame list = MixMinusFrame(1, {{-1, 1, 2, 3, 4, 5, 6}});
    Frame twoAnnouncedOneSent(0xCF);
    twoAnnouncedOneSent.u7(0).u7(1).u7(0).u14(2).u14(1).u14(2).u14(3).u14(4).u14(5).u14(6);
    const std::vector<Case> cases{
        {"one byte too long", list.longer(1), "Mix Minus Control", "Message Length Error"},
        {"bad checksum", list.damaged(), "Mix-Minus Control", "Tolvex Check Sum Error"},
        {"an output beyond the table", MixMinusFrame(1, {{-1, 1, 2, 3, 4, 5, 6}, {-1, 1, 2, 3, 4, 8, 6}}).done(),
         "Error Receiving Mix-Minus Control", "Error # 9"},
        {"fewer entries than announced", twoAnnouncedOneSent.done(), "Error Receiving Mix-Minus Control", "Error # 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mixMinus(c.message);
        EXPECT_EQ(output(0).MmState, 2);
        // In the case with output 8, the first entry is good and names output 5. It must stay
        // unset too: the whole list is checked before any output changes.
        EXPECT_EQ(output(5).MmState, 0);
        // Still outstanding, so the list remains wanted until a good one arrives.
        EXPECT_TRUE(outstanding(reqMixMinusInfo));
        EXPECT_TRUE(HasErrorLine(out.log, c.location, c.text)) << ErrorLines(out.log).join('\n').toStdString();
    }
}
