/*
 * Feeds built take messages (command byte 0xFE) to DecodeTolvexTake and compares what comes of
 * them: the stored crosspoint record, the logged events, the maps sent to clients, the calls to
 * followers and the error log. A test prepares records, links or settings through a TakeFixture,
 * decodes, then reads the record as the text of describe() and the rest from the fixture's
 * recording ports. Inputs and outputs count from 0 in messages and records but from 1 in event
 * texts, so input 7 on output 3 is logged as In:0008-->Out:0004. The last two tests reach the
 * decoder through the extended message and the frame reader.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "support/error_lines.h"
#include "support/test_support.h"
#include "model/messages/client_crosspoint_map.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/state_picture.h"
#include "xpt_recording.h"

using namespace xpt_test;

namespace {

// The three forms of a take: 9 bytes; 11 bytes with a value word (flag
// 0x200); 33 bytes with a value word and 22 further bytes (flag 0x800 alone).
QByteArray take(int word, int input, int output) {
    // The command byte, three words of two bytes each, then the checksum and the closing 0xFF from
    // finish(): 1 + 6 + 2 = 9 bytes.
    return FrameBuilder(0xFE).u14(word).u14(input).u14(output).finish();
}
QByteArray take11(int word, int input, int output, int value) {
    // The flags in word are the caller's to set. Nothing here makes them agree with the length,
    // which lets the test of damaged takes build a mismatch.
    return FrameBuilder(0xFE).u14(word).u14(input).u14(output).u14(value).finish();
}
QByteArray take33(int word, int input, int output, int value) {
    // The filler stays below 0x80, so none of it can be taken for the 0xFF that closes a frame.
    return FrameBuilder(0xFE).u14(word).u14(input).u14(output).u14(value).raw(QByteArray(22, 0x11)).finish();
}
// A message wrapped in the extended message: sub-code, then the message from
// its byte 1 on.
QByteArray extended(int subCode, const QByteArray& message) {
    // Dropping three bytes in all removes the command byte in front and the checksum and 0xFF
    // behind; finish() adds new ones that cover the sub-code too. A 9-byte take gives 6 bytes of
    // content and a wrapped message of 1 + 2 + 6 + 2 = 11 bytes.
    return FrameBuilder(0x82).u14(subCode).raw(message.mid(1, message.size() - 3)).finish();
}

// A switcher with as many inputs as outputs, its tables sized and its clients added, so that a
// test only sets up the record, link or setting it is about.
struct TakeFixture {
    using enum CrosspointClients::Slot;
    TestContext t;
    // Built from t.ctx, so it must stay declared after t: members are initialised in the order of
    // their declaration.
    CrosspointDecoderPorts out{t.ctx};
    ServerContext& ctx = t.ctx;

    explicit TakeFixture(int channels = 16) {
        // The counts go in before the resize, which is handed nothing but the model to size the
        // tables by.
        ctx.model.state.InputCount = ctx.model.state.OutputCount = static_cast<qint16>(channels);
        ResizeTolvexTables(ctx.model);
        addClients(ctx);
        ctx.model.SwitcherLinkFlags[0] = 1;
        ctx.model.SwitcherDataReady = true;
    }
    // Decodes with the recording ports of out, not those of ctx, so that events, maps and calls
    // can be read back afterwards.
    void decode(const QByteArray& m) { DecodeTolvexTake(ctx.model, out.io, m); }
    // Returns a reference, through which tests both plant the record before a take and read the
    // one after it. The output counts from 0.
    CrosspointRecord& rec(int output) { return ctx.model.state.CrosspointMap[static_cast<size_t>(output)]; }
    // The one-output maps that reached the first router-control client.
    const std::vector<QByteArray>& maps() { return out.received[kKvt]; }
};

// Plain entries for inputs 0 to 63, a full set. Input 15 is among them, yet a sum on of it is
// refused, where an input already summed in a set with room still sends a map: fullness is decided
// first.
CrosspointRecord full64() {
    Rec r;
    for (int i = 0; i < 64; ++i) r.plain(i);
    return r;
}

// DSP entries 100 to 131, the 32 a set can hold. Input 15 is not among them and lies within the 16
// inputs, so the count alone makes the decoder refuse it.
CrosspointRecord dsp32() {
    Rec r;
    for (int i = 0; i < 32; ++i) r.dsp(100 + i);
    return r;
}

}  // namespace

TEST(TolvexTake, OperationsOnTheCrosspointRecord) {
    using enum CrosspointClients::Slot;
    struct Case {
        const char* what;
        CrosspointRecord before;  // of output 3
        // The operations are sums: 4 turns on, 1 means the priority set, 32 adds or removes a
        // single source, 0x2000 makes it a DSP entry. So 37 (32 + 4 + 1) is a priority sum on, and
        // 0x2024 (0x2000 + 36) a DSP sum on.
        QByteArray message;
        // Reads as main set, priority set, flag. An entry is input@gain/third value, with # before
        // a DSP input and P before a priority one; 1024 is unity gain and 16383 stands for no
        // third value. L1 goes with a priority set that has entries, L0 with an empty one. Null
        // means the record must stay as it was.
        const char* after;
        bool mapSent;
        // A refused sum is logged like a made one, and operation 1 logs a line with empty text, so
        // each case expects exactly one event.
        const char* event;
    } cases[] = {
        {"take, 9 bytes: unity gain, no third value", Rec().plain(2).plain(5), take(4, 7, 3), "7@1024/16383 |  | L0",
         true, "Take - In:0008-->Out:0004"},
        {"take, gain word", Rec(), take11(0x204, 7, 3, 900), "7@900/16383 |  | L0", true, "Take - In:0008-->Out:0004"},
        {"take, gain word also the third value", Rec(), take11(0xA04, 7, 3, 900), "7@900/900 |  | L0", true,
         "Take - In:0008-->Out:0004"},
        {"take, third value in the long form", Rec(), take33(0x804, 7, 3, 55), "7@1024/55 |  | L0", true,
         "Take - In:0008-->Out:0004"},
        {"take, flag 0x400 changes nothing", Rec(), take(0x404, 7, 3), "7@1024/16383 |  | L0", true,
         "Take - In:0008-->Out:0004"},
        {"DSP take replaces the main set", Rec().plain(2).dsp(9), take(0x2004, 6, 3), "#6@1024/16383 |  | L0", true,
         "Take - In:0007-->Out:0004"},
        {"priority take leaves the main set", Rec().plain(2), take(5, 7, 3), "2@1024/16383 | P7 | L1", true,
         "Priority Take - In:0008-->Out:0004"},
        {"DSP priority take", Rec().prio(1).prio(2), take(0x2005, 7, 3), " | P#7 | L1", true,
         "Priority Take - In:0008-->Out:0004"},
        {"turn off keeps the priority set", Rec().plain(2).dsp(4).prio(6), take(0, 0x3FFF, 3), " | P6 | L1", true,
         "Turn Off:-->Out:0004"},
        {"operation 1 changes nothing, map still sent", Rec().plain(2), take(1, 0x3FFF, 3), "2@1024/16383 |  | L0",
         true, ""},
        {"sum on appends after the plain entries", Rec().plain(2, 500, 1).dsp(9), take11(0x224, 7, 3, 800),
         "2@500/1 7@800/16383 #9@1024/16383 |  | L0", true, "Sum On - In:0008-->Out:0004"},
        {"sum on of a source already summed", Rec().plain(7, 500), take(36, 7, 3), "7@500/16383 |  | L0", true,
         "Sum On - In:0008-->Out:0004"},
        {"sum on with 64 entries sends nothing", full64(), take(36, 15, 3), nullptr, false,
         "Sum On - In:0016-->Out:0004"},
        {"DSP sum on", Rec().plain(2), take(0x2024, 5, 3), "2@1024/16383 #5@1024/16383 |  | L0", true,
         "Sum On - In:0006-->Out:0004"},
        {"a 33rd DSP entry is refused", dsp32(), take(0x2024, 15, 3), nullptr, false, "Sum On - In:0016-->Out:0004"},
        {"sum off of the first of three plain entries", Rec().plain(1, 100, 11).plain(2, 200, 12).plain(3, 300, 13),
         take(32, 1, 3), "2@200/12 3@300/13 |  | L0", true, "Sum Off - In:0002-->Out:0004"},
        {"sum off of a source not summed", Rec().plain(1), take(32, 9, 3), "1@1024/16383 |  | L0", true,
         "Sum Off - In:0010-->Out:0004"},
        {"DSP sum off", Rec().plain(1).dsp(4, 10, 1).dsp(5, 20, 2).dsp(6, 30, 3), take(0x2020, 5, 3),
         "1@1024/16383 #4@10/1 #6@30/3 |  | L0", true, "Sum Off - In:0006-->Out:0004"},
        {"priority sum on", Rec().prio(1), take(37, 7, 3), " | P1 P7 | L1", true,
         "Priority Sum On - In:0008-->Out:0004"},
        {"priority sum off empties the set", Rec().plain(2).prio(7), take(33, 7, 3), "2@1024/16383 |  | L0", true,
         "Priority Sum Off - In:0008-->Out:0004"},
        {"DSP priority sum off", Rec().prio(1).prioDsp(4).prioDsp(5), take(0x2021, 4, 3), " | P1 P#5 | L1", true,
         "Priority Sum Off - In:0005-->Out:0004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        // Planted directly, not built up by earlier takes, so that events and maps come from the
        // one message under test.
        f.rec(3) = c.before;
        f.decode(c.message);
        const QString expected = c.after ? QString::fromLatin1(c.after) : describe(c.before);
        EXPECT_EQ(describe(f.rec(3)), expected);
        EXPECT_EQ(f.out.events, QStringList{QString::fromLatin1(c.event)});
        if (c.mapSent) {
            // Every admitted client not reloading gets the output as it is now.
            EXPECT_EQ(f.out.receivers(), (std::vector<int>{kKvt, kPanel}));
            // Stops the test here when no map came, since the next line reads the first element.
            ASSERT_EQ(f.maps().size(), 1u);
            // Built after the decode, from the record as now stored: a map sent before the record
            // was updated would differ.
            EXPECT_EQ(hex(f.maps()[0]), hex(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 3, 1)));
        } else {
            EXPECT_TRUE(f.out.receivers().empty());
        }
        // Holds for the refused sums too: a full set is no error.
        EXPECT_TRUE(ErrorLines(f.out.log).isEmpty()) << ErrorLines(f.out.log).join(QLatin1Char('\n')).toStdString();
    }
}

TEST(TolvexTake, ClientsGetAOneOutputMapInTheClientFormat) {
    TakeFixture f;
    f.decode(take(4, 7, 3));
    ASSERT_EQ(f.maps().size(), 1u);
    // Spelt out byte by byte, where the operations test compares with BuildClientCrosspointMap
    // itself. A change to that builder's format would pass there and show only here.
    EXPECT_EQ(hex(f.maps()[0]), hex(bytes({0xF6, 0x4A, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                                           0x08, 0x7F, 0x7F, 0x5C, 0xFF})));
    // A second identical take changes nothing and is passed on all the same.
    f.decode(take(4, 7, 3));
    EXPECT_EQ(f.maps().size(), 2u);
}

TEST(TolvexTake, CrosspointFollowersHearEveryTakeAndTheRecordBeforeWhenTheyWantIt) {
    // Whoever listens, the take is announced with the record stored; the
    // record before it comes only to those who want it.
    for (const bool wantsBefore : {false, true}) {
        SCOPED_TRACE(wantsBefore);
        TakeFixture f;
        // Must be set before the decode, as it decides whether the decoder hands over the old
        // record as well.
        f.out.stateEvents.wantsBefore = wantsBefore;
        f.rec(3) = Rec().plain(2);
        f.decode(take(36, 7, 3));
        // The number after the colon is the count of entries once the take is stored: 2 after
        // input 7 joins input 2. The call with the old record comes second.
        EXPECT_EQ(f.out.calls,
                  (wantsBefore ? QStringList{"crosspoint 3: 2", "sums 3"} : QStringList{"crosspoint 3: 2"}));
        if (!wantsBefore) continue;
        // Each element pairs the record before with the record after; the size is asserted because
        // the first element is read next.
        ASSERT_EQ(f.out.sumChanges.size(), 1u);
        EXPECT_EQ(describe(f.out.sumChanges[0].first), "2@1024/16383 |  | L0");
        EXPECT_EQ(describe(f.out.sumChanges[0].second), "2@1024/16383 7@1024/16383 |  | L0");
    }
    // A take that changes nothing is announced still; one that is refused
    // (a full set) is not.
    TakeFixture f;
    f.rec(3) = Rec().plain(7);
    // Input 7 is summed already, so the record keeps its one entry and the call reads "crosspoint
    // 3: 1".
    f.decode(take(36, 7, 3));
    f.rec(4) = full64();
    // Output 4 is used so that a call for the refused sum could not be mistaken for the one on
    // output 3.
    f.decode(take(36, 15, 4));
    EXPECT_EQ(f.out.calls, QStringList{"crosspoint 3: 1"});
}

TEST(TolvexTake, RelaysAndOptos) {
    // A relay's number travels in the output word of the take, an opto's in the input word:
    // take(68, 0, 2) latches relay 2, take(100, 5, 0) turns on opto 5. A momentary relay ends up
    // at state 0, like a released one.
    struct Case {
        const char* what;
        QByteArray message;
        bool relay;
        int number;
        int state;
        const char* event;
    } cases[] = {
        {"latch relay", take(68, 0, 2), true, 2, 1, "Latch Relay: 0003"},
        {"release relay", take(64, 0, 2), true, 2, 0, "Release Relay: 0003"},
        {"momentary relay", take(72, 0, 2), true, 2, 0, "Momentary Relay: 0003"},
        {"opto on", take(100, 5, 0), false, 5, 1, "Opto On: 0006"},
        {"opto off", take(96, 5, 0), false, 5, 0, "Opto Off: 0006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        f.out.stateEvents.wantsBefore = true;  // even so, no crosspoint change is announced
        // Binding a non-const reference to this choice needs both tables to be of the same type.
        auto& table = c.relay ? f.ctx.model.state.RelayConfigTable : f.ctx.model.state.OptoConfigTable;
        // Starts from the opposite state, so a decoder that stored nothing would fail the case.
        table[static_cast<size_t>(c.number)].State = static_cast<quint8>(1 - c.state);
        f.decode(c.message);
        EXPECT_EQ(table[static_cast<size_t>(c.number)].State, c.state);
        // The announcement tells relays from optos by this number, 40 or 30.
        const int kind = c.relay ? 40 : 30;
        // One change, a take's, for the clients and the consoles alike.
        EXPECT_EQ(f.out.calls,
                  QStringList{QStringLiteral("relay/opto %1 %2 %3 take").arg(kind).arg(c.number).arg(c.state)});
        EXPECT_TRUE(f.out.receivers().empty());  // no crosspoint map
        EXPECT_EQ(f.out.events, QStringList{QString::fromLatin1(c.event)});
    }
    // Without QLT connections the change is announced all the same: whether
    // the consoles hear of it is their subscription's affair.
    TakeFixture f;
    f.decode(take(68, 0, 2));
    EXPECT_EQ(f.out.calls, QStringList{"relay/opto 40 2 1 take"});
}

TEST(TolvexTake, TakesOutsideTheSwitcherAreDroppedWithoutALine) {
    struct Case {
        const char* what;
        // With 16 channels the valid numbers are 0 to 15, and 16 is dropped. With 8196 the channel
        // counts no longer stand in the way, so the size of the relay and opto tables decides:
        // relay 8192 is applied, 8193 dropped.
        int channels;
        QByteArray message;
        bool applied;
    } cases[] = {
        {"output at the output count", 16, take(4, 1, 16), false},
        {"input at the input count", 16, take(4, 16, 1), false},
        {"input of a turn off is not checked", 16, take(0, 0x3FFF, 1), true},
        {"input of operation 1 is not checked", 16, take(1, 0x3FFF, 1), true},
        {"opto at the input count", 16, take(100, 16, 1), false},
        {"relay beyond the relay table", 8196, take(68, 0, 8193), false},
        {"opto beyond the opto table", 8196, take(100, 8193, 0), false},
        {"highest relay", 8196, take(68, 0, 8192), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f(c.channels);
        f.decode(c.message);
        // A take out of range leaves no event, unlike a sum refused for a full set, which is
        // logged.
        EXPECT_EQ(f.out.events.size(), c.applied ? 1 : 0);
        // The sum is compared as a whole. A crosspoint take shows up as a broadcast, a relay or
        // opto only as a call, so either one counts as applied.
        EXPECT_EQ(f.out.broadcasts() + f.out.calls.size() > 0, c.applied);
        EXPECT_TRUE(ErrorLines(f.out.log).isEmpty());
    }
}

// With 16 outputs the last is number 15. A take there marks the table it belongs to as pending for
// clients in RestoreMode, whether the take was made or refused; for a relay, the relay number is
// what has to be 15.
TEST(TolvexTake, TheLastOutputMarksReloadingClients) {
    using enum CrosspointClients::Slot;
    struct Case {
        const char* what;
        QByteArray message;
        int markedCode;  // -1: nothing marked
    } cases[] = {
        {"take on the last output", take(4, 1, 15), reqCrosspointMap},
        {"relay on the last output", take(68, 0, 15), reqRelayStates},
        {"take on another output", take(4, 1, 14), -1},
        {"refused take on the last output", take(36, 1, 15), reqCrosspointMap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        // Planted for each case but needed only by the refused one: a plain take replaces the full
        // set, and a relay does not touch it.
        f.rec(15) = full64();
        f.decode(c.message);
        // Client slots count from 1, so element 0 is left out.
        for (int slot = 1; slot <= kSlotCount; ++slot) {
            const ClientInfo& client = f.ctx.model.ClientTable[static_cast<size_t>(slot)];
            // Compares the whole word, so a bit set for some other request fails too. Clients not
            // in RestoreMode must have none.
            EXPECT_EQ(client.PendingMask.word(1),
                      client.RestoreMode && c.markedCode >= 0 ? RequestWordFor(1, {c.markedCode}) : 0u)
                << "slot " << slot;
        }
    }
}

TEST(TolvexTake, DamagedTakesChangeNothing) {
    QByteArray badSum = take(4, 7, 3);
    // The checksum is the last byte but one, ahead of the closing 0xFF. Changing one bit spoils it
    // and keeps the length right.
    badSum[badSum.size() - 2] = static_cast<char>(badSum[badSum.size() - 2] ^ 0x01);
    struct Case {
        const char* what;
        // The rows made with finish() carry a matching checksum, so only the length is wrong. Flag
        // 0x200 calls for 11 bytes and gets 9; flag 0x800 alone calls for 33 and gets 11.
        QByteArray message;
        const char* error;
    } cases[] = {
        {"bad checksum", badSum, "Tolvex Check Sum Error"},
        {"gain flag on a short take", FrameBuilder(0xFE).u14(0x204).u14(7).u14(3).finish(),
         "Tolvex Message Length Error"},
        {"third-value flag on an 11-byte take", take11(0x804, 7, 3, 5), "Tolvex Message Length Error"},
        {"one byte too many", FrameBuilder(0xFE).u14(4).u14(7).u14(3).u7(0).finish(), "Tolvex Message Length Error"},
        {"nothing but the command byte", bytes({0xFE, 0x00, 0xFF}), "Tolvex Message Length Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        // An existing entry, so that a take wrongly applied would show by replacing it.
        f.rec(3) = Rec().plain(2);
        f.decode(c.message);
        EXPECT_EQ(describe(f.rec(3)), "2@1024/16383 |  | L0");
        EXPECT_TRUE(f.out.events.isEmpty());
        EXPECT_TRUE(f.out.receivers().empty());
        EXPECT_TRUE(HasErrorLine(f.out.log, "Take Command", QString::fromLatin1(c.error)))
            << ErrorLines(f.out.log).join(QLatin1Char('\n')).toStdString();
    }
    // A record whose counts contradict each other ends in the trap.
    TakeFixture f;
    // DspCount must not exceed SumCount. With 2 against 1 the sum on runs into error 9, which the
    // decoder turns into an error line itself; nothing is thrown to the caller.
    f.rec(3).SumCount = 1;
    f.rec(3).DspCount = 2;
    f.decode(take(36, 7, 3));
    EXPECT_TRUE(HasErrorLine(f.out.log, "Tolvex Command Error",
                             "Error Processing Take Command: Error # 9 - Subscript out of range"));
}

TEST(TolvexTake, DemonstrationHonoursInhibits) {
    TakeFixture f;
    f.ctx.model.settings.DemoMode = true;
    // One character for each input, counted from 0: the 1 comes after seven zeros, hence input 7.
    f.ctx.model.state.InhibitMaps.SetRow(3, "0000000100000000");  // input 7 inhibited on output 3
    f.rec(3) = Rec().plain(2);
    f.decode(take(4, 7, 3));
    EXPECT_EQ(describe(f.rec(3)), "2@1024/16383 |  | L0");
    EXPECT_TRUE(f.out.receivers().empty());
    EXPECT_EQ(f.out.events, QStringList{"Take - In:0008-->Out:0004"});  // logged all the same

    // Other inputs, DSP entries and a server that is not demonstrating pass.
    f.decode(take(4, 6, 3));
    EXPECT_EQ(describe(f.rec(3)), "6@1024/16383 |  | L0");
    // The same input 7 passes as a DSP entry, because the inhibit applies to plain ones.
    f.decode(take(0x2024, 7, 3));
    EXPECT_EQ(describe(f.rec(3)), "6@1024/16383 #7@1024/16383 |  | L0");
    f.ctx.model.settings.DemoMode = false;
    // The same message that was held back at the start; being a take, it also clears the DSP entry
    // just added.
    f.decode(take(4, 7, 3));
    EXPECT_EQ(describe(f.rec(3)), "7@1024/16383 |  | L0");
    // An inhibit string shorter than the input number inhibits nothing.
    f.ctx.model.settings.DemoMode = true;
    // Output 4 was given no row, while the 16 characters of output 3 would reach input 15.
    f.decode(take(4, 15, 4));
    EXPECT_EQ(describe(f.rec(4)), "15@1024/16383 |  | L0");
}

TEST(TolvexTake, DemonstrationFollowsStereoLinks) {
    // Channels pair as even and next odd, here 4 with 5 and 6 with 7. Link 1 repeats the take on
    // the paired output, with the paired input if the input is linked and the same input if not.
    // Link 2 repeats it only for a linked input. Link 3 stays on the one output and sums the
    // paired input in.
    struct Case {
        const char* what;
        int destinationLink;  // of output 4
        int sourceLink;       // of input 6
        QByteArray message;
        std::vector<std::pair<int, const char*>> records;
        // In order: the take as received comes first, then the one that follows from the link.
        QStringList events;
    } cases[] = {
        {"linked output and input: the pair follows",
         1,
         1,
         take(4, 6, 4),
         {{4, "6@1024/16383 |  | L0"}, {5, "7@1024/16383 |  | L0"}},
         {"Take - In:0007-->Out:0005", "Take - In:0008-->Out:0006"}},
        {"linked output, plain input: same input on the pair",
         1,
         0,
         take(4, 6, 4),
         {{4, "6@1024/16383 |  | L0"}, {5, "6@1024/16383 |  | L0"}},
         {"Take - In:0007-->Out:0005", "Take - In:0007-->Out:0006"}},
        {"link 2 needs a linked input",
         2,
         0,
         take(4, 6, 4),
         {{4, "6@1024/16383 |  | L0"}, {5, " |  | L0"}},
         {"Take - In:0007-->Out:0005"}},
        {"link 2 with a linked input",
         2,
         1,
         take(4, 6, 4),
         {{4, "6@1024/16383 |  | L0"}, {5, "7@1024/16383 |  | L0"}},
         {"Take - In:0007-->Out:0005", "Take - In:0008-->Out:0006"}},
        {"link 3: the paired input is summed in",
         3,
         1,
         take(4, 6, 4),
         {{4, "6@1024/16383 7@1024/16383 |  | L0"}},
         {"Take - In:0007-->Out:0005", "Sum On - In:0008-->Out:0005"}},
        {"link 3: a priority take becomes a priority sum",
         3,
         1,
         take(5, 6, 4),
         {{4, " | P6 P7 | L1"}},
         {"Priority Take - In:0007-->Out:0005", "Priority Sum On - In:0008-->Out:0005"}},
        {"an odd output pairs downwards",
         1,
         1,
         take(4, 7, 5),
         {{4, "6@1024/16383 |  | L0"}, {5, "7@1024/16383 |  | L0"}},
         {"Take - In:0008-->Out:0006", "Take - In:0007-->Out:0005"}},
        {"relays are never linked", 1, 1, take(68, 6, 4), {}, {"Latch Relay: 0005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        f.ctx.model.settings.DemoMode = true;
        auto& dl = f.ctx.model.state.DestinationLinks;
        auto& sl = f.ctx.model.state.SourceLinks;
        dl[4] = dl[5] = static_cast<qint16>(c.destinationLink);  // the pair is linked back: still one repeat
        sl[6] = sl[7] = static_cast<qint16>(c.sourceLink);
        f.decode(c.message);
        for (const auto& [output, record] : c.records) EXPECT_EQ(describe(f.rec(output)), record) << output;
        EXPECT_EQ(f.out.events, c.events);
        // Each take made sends its own map, so link 3 sends two for the same output. The relay
        // case has an event but no map.
        EXPECT_EQ(f.maps().size(), c.records.empty() ? 0u : static_cast<size_t>(c.events.size()));
    }
    // Outside demonstration mode the switcher makes the linked takes itself.
    TakeFixture f;
    // In demonstration mode this link would copy input 6 to output 5, as in the second case above;
    // here output 5 must stay empty.
    f.ctx.model.state.DestinationLinks[4] = 1;
    f.decode(take(4, 6, 4));
    EXPECT_EQ(f.out.events.size(), 1);
    EXPECT_EQ(describe(f.rec(5)), " |  | L0");
}

TEST(TolvexTake, ExtendedMessageCarriesATakeInDemonstration) {
    const QByteArray wrapped = extended(kExtendedTake, take(4, 7, 3));
    {
        TakeFixture f;
        f.ctx.model.settings.DemoMode = true;
        DecodeTolvexExtendedMessage(f.ctx.model, f.out.io, wrapped);
        EXPECT_EQ(describe(f.rec(3)), "7@1024/16383 |  | L0");
        EXPECT_EQ(f.out.events, QStringList{"Take - In:0008-->Out:0004"});
        // The wrapped forms are measured from the sub-code on.
        DecodeTolvexExtendedMessage(f.ctx.model, f.out.io, extended(kExtendedTake, take11(0x224, 2, 3, 700)));
        EXPECT_EQ(describe(f.rec(3)), "7@1024/16383 2@700/16383 |  | L0");
        // The checksum covers the sub-code.
        QByteArray bad = wrapped;
        bad[1] = 0x65;
        // Goes straight to the take decoder, because DecodeTolvexExtendedMessage drops an unknown
        // sub-code without a line and the checksum would go untested.
        DecodeTolvexTake(f.ctx.model, f.out.io, bad);
        EXPECT_TRUE(HasErrorLine(f.out.log, "Take Command", "Tolvex Check Sum Error"));
    }
    // Both are ignored in silence: no record, no event, no error line.
    struct Case {
        const char* what;
        bool demo;
        QByteArray message;
    } dropped[] = {
        {"outside demonstration", false, wrapped},
        {"unknown sub-code", true, extended(101, take(4, 7, 3))},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.what);
        TakeFixture f;
        f.ctx.model.settings.DemoMode = c.demo;
        DecodeTolvexExtendedMessage(f.ctx.model, f.out.io, c.message);
        EXPECT_EQ(describe(f.rec(3)), " |  | L0");
        EXPECT_TRUE(f.out.events.isEmpty());
        EXPECT_TRUE(ErrorLines(f.out.log).isEmpty());
    }
    // Too short for a sub-code: the failure is the caller's to trap.
    TakeFixture f;
    f.ctx.model.settings.DemoMode = true;
    // Only one byte follows the command byte, where a sub-code takes two. Unlike DecodeTolvexTake,
    // this function lets the error out.
    EXPECT_THROW(DecodeTolvexExtendedMessage(f.ctx.model, f.out.io, bytes({0x82, 0x64})), RuntimeError);
}

TEST(TolvexTake, FrameReaderHandsTakesToTheDecoder) {
    TakeFixture f;
    f.ctx.model.SwitcherRxBuffer = take(4, 7, 3);
    DecodeTolvexMessage(f.ctx.model, f.ctx.io, f.ctx.model.SwitcherRxBuffer);
    EXPECT_EQ(describe(f.rec(3)), "7@1024/16383 |  | L0");
    // Needed before the second message, since a wrapped take is ignored outside demonstration
    // mode.
    f.ctx.model.settings.DemoMode = true;
    f.ctx.model.SwitcherRxBuffer = extended(kExtendedTake, take(4, 9, 3));
    DecodeTolvexMessage(f.ctx.model, f.ctx.io, f.ctx.model.SwitcherRxBuffer);
    EXPECT_EQ(describe(f.rec(3)), "9@1024/16383 |  | L0");
}
