// Transition control and intercom channel messages from the switcher.
#include <gtest/gtest.h>

#include <vector>

#include "channel_bench.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/decoders.h"

using namespace channel_test;

namespace {

// The four fields of one output's record, in the order in which they are sent.
struct T {
    int control;
    int type;
    int fadeIn;
    int fadeOut;
};

// A table message of record size `size` (records padded with 0x11 bytes).
QByteArray Table(int first, const std::vector<T>& records, int size = 4) {
    FrameBuilder b(0xD2);
    // 10 marks the table form. Count, first output and record size must fit the bytes that follow,
    // as the decoder keeps nothing from a table of the wrong length.
    b.u7(10).u14(static_cast<int>(records.size())).u14(first).u7(size);
    for (const T& t : records) {
        b.u7(t.control).u7(t.type).u7(t.fadeIn).u7(t.fadeOut);
        // Starts after the four fields, so size 4 adds nothing and size 6 adds two bytes, which
        // the decoder has to step over to find the next record.
        for (int k = 4; k < size; ++k) b.u7(0x11);
    }
    return b.finish();
}

// One change record: kind, output, (kind 255) a word, value, two bytes not read.
struct C {
    // Kind 0 sets the control byte, 10 the type, 15 the fade-in time and 16 the fade-out time. The
    // other kinds used here change nothing.
    int kind;
    int output;
    int value;
};

QByteArray Changes(const std::vector<C>& records) {
    FrameBuilder b(0xD2);
    // 0 marks the change form; unlike a table it has no first output, since each record names its
    // own.
    b.u7(0).u14(static_cast<int>(records.size()));
    for (const C& c : records) {
        b.u7(c.kind).u14(c.output);
        // The mask leaves 0x1234 as it is, already within 14 bits. The word makes this record 8
        // bytes instead of 6, so a decoder that did not skip it would misread the records after
        // it.
        if (c.kind == 255) b.u14(0x1234 & 0x3FFF);
        b.u7(c.value).u7(0x55).u7(0x66);
    }
    return b.finish();
}

// "control/type/in/out" of each output.
QString Transitions(const StatePicture& s) {
    // Covers the whole table, so a value stored for the wrong output shows as well.
    QStringList out;
    for (const TransitionRecord& t : s.TransitionTable)
        out << QStringLiteral("%1/%2/%3/%4")
                   .arg(t.ControlByte)
                   .arg(t.TransitionType)
                   .arg(t.FadeInTime)
                   .arg(t.FadeOutTime);
    return out.join(QLatin1Char(' '));
}

void DecodeTransitions(ChannelBench& b, const QByteArray& m) { DecodeTolvexTransitionControl(b.ctx.model, b.io, m); }

}  // namespace

TEST(TolvexTransitionControl, TablesAndChangesSetTheOutputsRecords) {
    using enum ChannelBench::Slot;
    // The two forms treat outputs past the end differently. A table drops the surplus: 8 records
    // from output 2 fill outputs 2 and 3 and still count as 8. A change past the end stops the
    // message with error 9, and the changes before it stay.
    struct Case {
        const char* what;
        QByteArray message;
        const char* table;  // outputs 0 to 3 of a 4-output switcher
        QStringList lines;
        const char* event;  // null: none, the request stays outstanding
        // A record of kind 255 carries the byte 0xFF, at which a client's
        // reader ends the frame: such a message goes to no client.
        bool passedOn = true;
    } cases[] = {
        // clang-format off
        {"two records from output 0", Table(0, {{1, 2, 3, 4}, {5, 4, 6, 7}}), "1/2/3/4 5/4/6/7 0/0/0/0 0/0/0/0", {},
         "2 Transition Controls"},
        {"records of six bytes", Table(1, {{1, 9, 3, 4}, {5, 0, 6, 7}}, 6), "0/0/0/0 1/9/3/4 5/0/6/7 0/0/0/0", {},
         "2 Transition Controls"},
        {"a type above 9 is reported and taken as 0", Table(0, {{1, 12, 3, 4}}), "1/0/3/4 0/0/0/0 0/0/0/0 0/0/0/0",
         {"Transition Control | Invalid Transition - 12 Out - 1"}, "1 Transition Controls"},
        {"records beyond the outputs are not kept, but counted", Table(2, std::vector<T>(8, {1, 1, 1, 1})),
         "0/0/0/0 0/0/0/0 1/1/1/1 1/1/1/1", {}, "8 Transition Controls"},
        {"a table of the wrong length keeps nothing", Longer(Table(0, {{1, 2, 3, 4}}), 1),
         "0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0", {"Transition Control | Length Error"}, nullptr},
        {"a fade-in change sets that field alone", Changes({{15, 3, 20}}), "0/0/0/0 0/0/0/0 0/0/0/0 0/0/20/0", {},
         "1 Transition Controls"},
        // clang-format on
        {"changes in order, kind 255 and unknown kinds change nothing",
         Changes({{0, 1, 7}, {255, 1, 9}, {10, 1, 3}, {16, 1, 8}, {99, 1, 1}, {10, 1, 4}}),
         "0/0/0/0 7/4/0/8 0/0/0/0 0/0/0/0",
         {},
         "6 Transition Controls",
         false},
        {"changes of the wrong length are made all the same",
         Longer(Changes({{10, 0, 2}}), 2),
         "0/2/0/0 0/0/0/0 0/0/0/0 0/0/0/0",
         {"Transition Control | Length Error"},
         nullptr},
        {"a change beyond the outputs ends the message, the one before stays",
         Changes({{10, 0, 2}, {15, 4, 9}}),
         "0/2/0/0 0/0/0/0 0/0/0/0 0/0/0/0",
         {"Switcher Message Error | Error Receiving Transition Control: Error # 9 - Subscript out of range"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b(8, 4);
        // Set beforehand, so that the check below can tell a request that was answered from one
        // left waiting.
        b.outstanding(reqTransitionControls);
        DecodeTransitions(b, c.message);
        // In the mixed case, output 1 gets control 7, type 3, fade-out 8 and then type 4, which
        // replaces the 3: 7/4/0/8. The records that change nothing are counted in the event too,
        // which makes 6.
        EXPECT_EQ(Transitions(b.state()), QString::fromLatin1(c.table));
        EXPECT_EQ(b.errors(), c.lines);
        EXPECT_EQ(b.events(), c.event ? QStringList{QString::fromLatin1(c.event)} : QStringList{});
        // The request is cleared only together with the event. A wrong length or an output out of
        // range leaves it outstanding, even where some changes were stored.
        EXPECT_EQ(b.isOutstanding(reqTransitionControls), c.event == nullptr);
        // Errors in the content do not hold the message back: the ones of the wrong length are
        // passed on as well.
        EXPECT_EQ(b.receivers(), c.passedOn
                                     ? (std::vector<int>{kKvt, kKvtAsking, kRestoring})  // every router-control client
                                     : std::vector<int>{});
    }
}

TEST(TolvexTransitionControl, OtherFormsAndDamagedMessages) {
    using enum ChannelBench::Slot;
    ChannelBench b(8, 4);
    b.outstanding(reqTransitionControls);
    FrameBuilder other(0xD2);
    // A form that is neither 0 nor 10: clients get it, but it counts as no answer, so there is no
    // event and the request stays.
    other.u7(20).u14(1).u14(0).u7(4).u7(1).u7(1).u7(1).u7(1);
    DecodeTransitions(b, other.finish());
    EXPECT_EQ(b.receivers(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
    EXPECT_TRUE(b.errors().isEmpty());
    EXPECT_TRUE(b.events().isEmpty());
    EXPECT_TRUE(b.isOutstanding(reqTransitionControls));

    ChannelBench d(8, 4);
    // The checksum is tested before anything else happens, so a damaged table is neither stored
    // nor passed on, and nothing is sent back to the switcher.
    DecodeTransitions(d, Damaged(Table(0, {{1, 2, 3, 4}})));
    EXPECT_TRUE(d.receivers().empty());
    EXPECT_EQ(d.errors(), QStringList{"Transition Control | Tolvex Check Sum Error"});
    EXPECT_TRUE(d.toSwitcher().empty());
    EXPECT_EQ(Transitions(d.state()), "0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0");

    ChannelBench n(8, 4);
    n.ctx.model.SwitcherDataReady = false;
    DecodeTransitions(n, Table(0, {{1, 2, 3, 4}}));
    EXPECT_TRUE(n.receivers().empty());
    // Until the switcher data is ready the table is stored but no client hears of it; 3 is the
    // fade-in time of the record sent.
    EXPECT_EQ(n.state().TransitionTable[0].FadeInTime, 3);
}

// In demonstration mode the server's own transition command comes back
// through the decoder, carrying the output's stored control byte.
TEST(TolvexTransitionControl, DemonstrationCommandChangesTheTable) {
    ChannelBench b(8, 4);
    b.ctx.model.settings.DemoMode = true;
    // Differs from the control byte in wanted, which is left unset. The 6 in the result shows that
    // the stored byte went into the command.
    b.state().TransitionTable[2].ControlByte = 6;
    TransitionRecord wanted;
    wanted.TransitionType = 4;
    wanted.FadeInTime = 10;
    wanted.FadeOutTime = 20;
    SendTolvexTransitionControl(b.ctx.model, b.ctx.io, wanted, 2);
    EXPECT_EQ(Transitions(b.state()), "0/0/0/0 0/0/0/0 6/4/10/20 0/0/0/0");
}

// ---- Intercom channels ------------------------------------------------------------------

TEST(TolvexIcomChannel, EntriesAreTestedAndNothingIsKept) {
    using enum ChannelBench::Slot;
    // The count is taken from the list, so it fits the entries; the overlong message further down
    // has to be built by hand.
    const auto icom = [](const std::vector<int>& outputs) {
        FrameBuilder b(0xDE);
        b.u7(0).u14(static_cast<int>(outputs.size()));
        for (int o : outputs) b.u14(o);
        return b.finish();
    };
    // The entry number in the error line counts from 1, while the output is given as received:
    // 8197 in third place reads # 3(8197). 0x3FFF means no output and is accepted, though it is
    // larger than 8196.
    struct Case {
        const char* what;
        QByteArray message;
        QStringList lines;
    } cases[] = {
        {"none, the last output and an output beyond",
         icom({0x3FFF, 8196, 8197}),
         {"Icom Channel | Invalid output - # 3(8197)"}},
        {"the first entry", icom({8197}), {"Icom Channel | Invalid output - # 1(8197)"}},
        {"no entries", icom({}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        b.outstanding(reqIcomAssoc);
        DecodeTolvexIcomChannel(b.ctx.model, b.io, c.message);
        EXPECT_EQ(b.errors(), c.lines);
        // An invalid entry is reported but does not fail the message: the event is logged and the
        // request cleared all the same.
        EXPECT_EQ(b.events(), QStringList{"Received Icom Channel"});
        EXPECT_FALSE(b.isOutstanding(reqIcomAssoc));
        // The intercom client is served too, besides the three that get transition messages.
        EXPECT_EQ(b.receivers(), (std::vector<int>{kKvt, kKvtAsking, kRestoring, kIntercom}));
    }

    // An entry past the end of the frame ends it in the trap.
    ChannelBench b;
    b.outstanding(reqIcomAssoc);
    FrameBuilder overlong(0xDE);
    // Announces three entries and carries one. The checksum fits, so only reading past the end can
    // fail.
    overlong.u7(0).u14(3).u14(5);
    DecodeTolvexIcomChannel(b.ctx.model, b.io, overlong.finish());
    // Only the last line is compared, which leaves room for lines about entries read before the
    // end was reached.
    EXPECT_EQ(b.errors().last(),
              "Switcher Message Error | Error Receiving Icom Channel: Error # 9 - Subscript out of range");
    EXPECT_TRUE(b.events().isEmpty());
    EXPECT_TRUE(b.isOutstanding(reqIcomAssoc));

    ChannelBench d;
    // Entry 1 is a valid output, so the checksum line must be the only one.
    DecodeTolvexIcomChannel(d.ctx.model, d.io, Damaged(icom({1})));
    EXPECT_EQ(d.errors(), QStringList{"Icom Channel | Tolvex Check Sum Error"});
    EXPECT_TRUE(d.receivers().empty());
    EXPECT_TRUE(d.events().isEmpty());
}
