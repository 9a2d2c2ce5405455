// The gain, gain offset and advanced gain messages from the switcher: what
// each stage stores, the lines of values out of range, who is passed the
// message, and the request bookkeeping.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "channel_bench.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

using namespace channel_test;

namespace {

// One entry of a gain message: the gain, then the source and the fade byte
// where the stage carries them (-1: not written).
struct G {
    int gain;
    int source = -1;
    int fade = -1;
};

// The count is taken from the entries, so a frame built here is consistent in itself; cases with a
// wrong length go through Longer or Shorter afterwards. For input and output stages entry k
// belongs to channel first + k. For the mix stages 10 to 13, first is the output and every entry
// belongs to that one output, told apart by its source.
QByteArray GainFrame(int stage, int first, const std::vector<G>& entries, int mode = 1) {
    FrameBuilder b(0xE3);
    b.u7(mode).u7(stage).u14(static_cast<int>(entries.size())).u14(first);
    for (const G& e : entries) {
        b.u14(e.gain);
        // Source and fade are tested separately because some stages carry a fade byte without a
        // source: {500, -1, 20} for stage 16 writes the gain and the fade only.
        if (e.source >= 0) b.u14(e.source);
        if (e.fade >= 0) b.u7(e.fade);
    }
    return b.finish();
}

// Every gain of the bench that is not where the bench put it: input and
// output stages ("I4a=3000", a first stage, b second), DSP output gains
// ("G2=16383") and the gains of output 3's crosspoint entries ("S0=1000"
// plain, "D0=700" DSP).
QString Changed(const StatePicture& s, const CrosspointRecord& x3Before) {
    // Parts come out in a fixed order (inputs, outputs, then S and D entries), whatever order the
    // message had, so expected strings must follow it. Channels are written zero-based here, while
    // most error lines count from one: "I4a=3000" goes with "Ch. 5(3000)".
    QStringList out;
    for (int c = 0; c < s.InputCount; ++c) {
        if (s.InputGainTable[c].FirstStageGain != kUnityGain)
            out << QStringLiteral("I%1a=%2").arg(c).arg(s.InputGainTable[c].FirstStageGain);
        if (s.InputGainTable[c].SecondStageGain != kUnityGain)
            out << QStringLiteral("I%1b=%2").arg(c).arg(s.InputGainTable[c].SecondStageGain);
    }
    for (int c = 0; c < s.OutputCount; ++c) {
        if (s.OutputGainTable[c].FirstStageGain != kUnityGain)
            out << QStringLiteral("O%1a=%2").arg(c).arg(s.OutputGainTable[c].FirstStageGain);
        if (s.OutputGainTable[c].SecondStageGain != kUnityGain)
            out << QStringLiteral("O%1b=%2").arg(c).arg(s.OutputGainTable[c].SecondStageGain);
        // The bench leaves this gain at 0 and not at unity, so 0 is the value that means
        // untouched.
        if (s.CrosspointMap[c].OutputGain != 0)
            out << QStringLiteral("G%1=%2").arg(c).arg(s.CrosspointMap[c].OutputGain);
    }
    // Only output 3 is compared entry by entry; a mix gain landing in another output's entries
    // would not show. x3Before has to be a copy taken after FeedOutput3 and before decoding, or
    // the 500 to 600 values put there would count as changes or real changes would vanish.
    const CrosspointRecord& x = s.CrosspointMap[3];
    for (size_t k = 0; k < x.SourceGain.size(); ++k)
        if (x.SourceGain[k] != x3Before.SourceGain[k]) out << QStringLiteral("S%1=%2").arg(k).arg(x.SourceGain[k]);
    for (size_t k = 0; k < x.DspGain.size(); ++k)
        if (x.DspGain[k] != x3Before.DspGain[k]) out << QStringLiteral("D%1=%2").arg(k).arg(x.DspGain[k]);
    return out.join(QLatin1Char(' '));
}

// Output 3 fed by plain sources 7, 9 and 7 (gains 500, 501, 502) and the
// DSP-mixed output 9 (gain 600).
void FeedOutput3(StatePicture& s) {
    // Source 7 stands twice among the plain entries so that a test can see which of the two is
    // matched, and 9 stands in both sets so that it can see which set was searched. SumCount
    // covers both kinds: three plain and one DSP make 4.
    CrosspointRecord& x = s.CrosspointMap[3];
    x.SumCount = 4;
    x.DspCount = 1;
    x.Source[0] = 7;
    x.Source[1] = 9;
    x.Source[2] = 7;
    x.SourceGain[0] = 500;
    x.SourceGain[1] = 501;
    x.SourceGain[2] = 502;
    x.DspSource[0] = 9;
    x.DspGain[0] = 600;
}

// Keeps the recorded calls that start with "gain ", in their order, so other recorded calls do not
// disturb the comparison.
QStringList GainEvents(const ChannelBench& b) {
    QStringList out;
    for (const QString& c : b.rec.calls)
        if (c.startsWith(QStringLiteral("gain "))) out << c;
    return out;
}

}  // namespace

// ---- Gain message ---------------------------------------------------------------------

TEST(TolvexGains, EachStageStoresWhereItKeepsItsGainsWithItsLimits) {
    // A gain of 2048 passes and 2049 draws a line, but the line does not stop the input and DSP
    // output gains from being stored. In the master output case the channels are 8196 + 0 and 8196
    // + 1: the first is within the channel limit yet beyond the output table, so it is dropped
    // without a line; the second is reported, here with its zero-based number. One mix entry can
    // give two lines, the gain first and then the source.
    struct Case {
        const char* what;
        QByteArray message;
        const char* changed;
        QStringList lines;
    } cases[] = {
        {"input trim above the limit: reported, stored",
         GainFrame(0, 4, {{3000}}),
         "I4a=3000",
         {"Input Trim Gain | Invalid Gain - Ch. 5(3000)"}},
        {"input trim at the limit, last input", GainFrame(0, 7, {{2048}}), "I7a=2048", {}},
        {"input sensitivity just above the limit",
         GainFrame(1, 0, {{2049}, {0}}),
         "I0b=2049 I1b=0",
         {"Input Sensitivity | Invalid Gain - Ch. 1(2049)"}},
        {"master output gain: channel 8196 passes, 8197 is reported, neither kept",
         GainFrame(2, 8196, {{900}, {900}}),
         "",
         {"Master Output Gain | Invalid channel - 8197"}},
        {"final output gain: channels beyond the outputs are read, not kept",
         GainFrame(3, 7, {{800}, {700}}),
         "O7b=800",
         {}},
        {"DSP output gain, 0x3FFF reported as out of range",
         GainFrame(15, 2, {{0x3FFF}}),
         "G2=16383",
         {"DSP Gain | Invalid Gain - Ch. 3(16383)"}},
        {"DSP output gain with fade bytes", GainFrame(16, 0, {{500, -1, 20}, {600, -1, 20}}), "G0=500 G1=600", {}},
        {"plain mix gain: gain and source out of range, no entry of that source",
         GainFrame(10, 3, {{2049, 8197}}),
         "",
         {"DSP Mix Gain | Invalid Gain - Out 4(2049)", "DSP Mix Gain | Invalid Source - Out 4(8197)"}},
        {"DSP mix gain of an output beyond the channels: each entry reported",
         GainFrame(12, 8197, {{700, 9}, {700, 9}}),
         "",
         {"DSP Mix Gain | Invalid channel - 8197", "DSP Mix Gain | Invalid channel - 8197"}},
        {"a stage without a table reads nothing", GainFrame(7, 0, {{5000}}), "", {}},
    };
    // A new bench for each case, so nothing stored or reported by one message reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        FeedOutput3(b.state());
        const CrosspointRecord before = b.state().CrosspointMap[3];
        // Marked outstanding first, so that the check at the end shows the message clearing it.
        // Values out of range, or a stage without a table, still count as an answer to the
        // request.
        b.outstanding(reqGains);
        DecodeTolvexGain(b.ctx.model, b.io, c.message);
        EXPECT_EQ(Changed(b.state(), before), QString::fromLatin1(c.changed));
        EXPECT_EQ(b.errors(), c.lines);
        EXPECT_FALSE(b.isOutstanding(reqGains));
    }
}

TEST(TolvexGains, MixGainsGoToTheFirstMatchingEntryOfTheirSet) {
    // Stages 10 and 11 search the plain entries, 12 and 13 the DSP ones; 11 and 13 carry a fade
    // byte. In the stage 11 case 900 goes to source 9 in entry 1, 800 to source 7 in entry 0, and
    // 700, again for source 7, overwrites entry 0. Entry 2 is also source 7 but keeps its 502,
    // which gives "S0=700 S1=900".
    struct Case {
        const char* what;
        QByteArray message;
        const char* changed;
    } cases[] = {
        {"plain: only the first entry of the source", GainFrame(10, 3, {{1024, 7}}), "S0=1024"},
        {"plain: a source the output lacks", GainFrame(10, 3, {{1024, 8}}), ""},
        {"plain with fade bytes, entries in order", GainFrame(11, 3, {{900, 9, 5}, {800, 7, 5}, {700, 7, 5}}),
         "S0=700 S1=900"},
        {"DSP: a source among the plain entries only is not matched", GainFrame(12, 3, {{1024, 7}}), ""},
        {"DSP: the mixed output", GainFrame(13, 3, {{1000, 9, 0}}), "D0=1000"},
        {"an output beyond the table changes nothing", GainFrame(10, 8, {{1000, 7}}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        FeedOutput3(b.state());
        const CrosspointRecord before = b.state().CrosspointMap[3];
        DecodeTolvexGain(b.ctx.model, b.io, c.message);
        EXPECT_EQ(Changed(b.state(), before), QString::fromLatin1(c.changed));
        // A source or output that finds no entry is dropped without an error line.
        EXPECT_TRUE(b.errors().isEmpty()) << b.errors().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(TolvexGains, LengthTheEventLineTheRequestAndTheChangeEventsGoTogether) {
    // Stage 5, two channels: nothing kept, but the message counts.
    {
        ChannelBench b;
        b.outstanding(reqGains);
        const QByteArray m = GainFrame(5, 6, {{1}, {2}});
        // Command, mode and stage take one byte each, count and first channel two each, the two
        // gains four: 11 bytes, and finish adds two. The length check depends on this sum.
        ASSERT_EQ(m.size(), 13);
        b.ctx.model.settings.LogGains = true;
        DecodeTolvexGain(b.ctx.model, b.io, m);
        EXPECT_EQ(b.events(), QStringList{"Received Gain Message"});
        EXPECT_FALSE(b.isOutstanding(reqGains));
        // One change event per channel, naming stage and channel: first channel 6 with two entries
        // gives 6 and 7. They are sent even though stage 5 stores nothing.
        EXPECT_EQ(GainEvents(b), (QStringList{"gain 5 6", "gain 5 7"}));
    }
    // Two bytes too long: the gains read are kept, the rest of the message is not.
    {
        ChannelBench b;
        b.outstanding(reqGains);
        FeedOutput3(b.state());
        const CrosspointRecord before = b.state().CrosspointMap[3];
        b.ctx.model.settings.LogGains = true;
        // The error comes after the trim gains have been stored, so a message refused for its
        // length can still have changed the state.
        DecodeTolvexGain(b.ctx.model, b.io, Longer(GainFrame(0, 1, {{100}, {200}}), 2));
        // The mix gain behaves differently from the trim gains: stored, it would show as "S0=100"
        // in the expected string, and it does not.
        DecodeTolvexGain(b.ctx.model, b.io, Longer(GainFrame(10, 3, {{100, 7}}), 2));
        EXPECT_EQ(Changed(b.state(), before), "I1a=100 I2a=200");
        EXPECT_EQ(b.errors(), (QStringList{"Gain Message | Length Error", "Gain Message | Length Error"}));
        EXPECT_TRUE(b.events().isEmpty());
        // A refused message does not answer the request, so the gains stay outstanding and no
        // change events go out.
        EXPECT_TRUE(b.isOutstanding(reqGains));
        EXPECT_TRUE(GainEvents(b).isEmpty());
    }
    // Shorter than its count: the trap, with the gains before the end kept.
    {
        ChannelBench b;
        b.outstanding(reqGains);
        // The count still says three, but the third gain can no longer be read whole. The two
        // before it are already stored when the read fails, and the failure ends up as an error
        // line instead of leaving the decoder.
        DecodeTolvexGain(b.ctx.model, b.io, Shorter(GainFrame(0, 1, {{100}, {200}, {300}}), 2));
        // Output 3 is compared with itself here, so S and D parts cannot appear; the message holds
        // input gains only.
        EXPECT_EQ(Changed(b.state(), b.state().CrosspointMap[3]), "I1a=100 I2a=200");
        EXPECT_EQ(b.errors(),
                  QStringList{"Switcher Message Error | Error Receiving Gain: Error # 9 - Subscript out of range"});
        EXPECT_TRUE(b.isOutstanding(reqGains));
        EXPECT_TRUE(GainEvents(b).isEmpty());
    }
}

TEST(TolvexGains, EventLineFollowsTheGainSwitches) {
    // Logging wins over display: with both on, the line goes to the events and the activity list
    // stays empty. With both off it goes nowhere.
    struct Case {
        bool log;
        bool display;
        bool ip;
        QStringList events;
        QString activity;  // "text @ address"
    } cases[] = {
        {true, true, false, {"Received Gain Message"}, ""},
        {false, true, false, {}, "Received Gain Message @ Switcher COM3"},
        {false, true, true, {}, "Received Gain Message @ 192.168.1.9"},
        {false, false, true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activity.toStdString());
        ChannelBench b;
        Settings& s = b.ctx.model.settings;
        s.LogGains = c.log;
        s.DisplayGains = c.display;
        // Port number and IP address are both set in every case, so this switch alone decides
        // which of them the activity line shows.
        s.SwitcherLinkIsIP = c.ip ? 1 : 0;
        s.SerialPortNumber = 3;
        s.SwitcherIPAddress = QStringLiteral("192.168.1.9");
        DecodeTolvexGain(b.ctx.model, b.io, GainFrame(0, 0, {{900}}));
        EXPECT_EQ(b.events(), c.events);
        QStringList activity;
        for (const auto& line : b.rec.log.activity) activity << line.text + QStringLiteral(" @ ") + line.address;
        EXPECT_EQ(activity.join(QLatin1Char(';')), c.activity);
    }
}

TEST(TolvexGains, PassedOnBeforeTheChecksumToControlLevelPanelAndConsoleClients) {
    using enum ChannelBench::Slot;
    ChannelBench b;
    // The clients start with their gain request pending, so the test can tell those the message
    // answers from those it leaves waiting.
    b.addClients({reqGains});
    const QByteArray good = GainFrame(0, 0, {{900}});
    DecodeTolvexGain(b.ctx.model, b.io, good);
    // Compared as an ordered list: the order in which clients are served is part of what is
    // tested.
    const std::vector<int> gainClients{kKvt, kKvtAsking, kRestoring, kOutputLevel, kMultiPanel, kConsole};
    EXPECT_EQ(b.receivers(), gainClients);
    EXPECT_FALSE(IsClientPending(b.client(kKvtAsking), reqGains));
    EXPECT_TRUE(IsClientPending(b.client(kAutomation), reqGains));  // not a gain client

    // A damaged message goes to the same clients, and asks the gains again
    // once while they are not outstanding.
    ChannelBench d;
    d.addClients({});
    DecodeTolvexGain(d.ctx.model, d.io, Damaged(good));
    // The first damaged message makes the gains outstanding, so the second finds the request
    // already under way and sends no other. The receivers still list each client once, while the
    // bytes sent to a client hold both messages.
    DecodeTolvexGain(d.ctx.model, d.io, Damaged(good));
    EXPECT_EQ(d.receivers(), gainClients);
    EXPECT_EQ(d.sentTo(kKvt), Damaged(good) + Damaged(good));
    ASSERT_EQ(d.toSwitcher().size(), 1u);
    // The first argument is a bit mask of what is asked, here the bit for the gains; 0 to 0x3FFF
    // spans the whole 14-bit range.
    EXPECT_EQ(hex(d.toSwitcher()[0]), hex(BuildTolvexInfoRequest(0x8000, 0, 0, 0x3FFF, 0)));
    EXPECT_EQ(d.errors(),
              (QStringList{"Gain Message | Tolvex Check Sum Error", "Gain Message | Tolvex Check Sum Error"}));
    // Clients get the damaged bytes unchanged, but the decoder stores nothing from them.
    EXPECT_EQ(d.state().InputGainTable[0].FirstStageGain, kUnityGain);

    // While the state is incomplete nobody gets it.
    ChannelBench n;
    n.ctx.model.SwitcherDataReady = false;
    DecodeTolvexGain(n.ctx.model, n.io, good);
    EXPECT_TRUE(n.receivers().empty());
    // Only the passing on waits for the state to be complete; the gain itself is stored.
    EXPECT_EQ(n.state().InputGainTable[0].FirstStageGain, 900);
}

// In demonstration mode a soft panel's gain arrives wrapped (0x82, sub-code
// 200, mode byte 2): the multi-panel is given it with mode 1, whatever the
// state, and so is every client after it; the gain is decoded two bytes on.
TEST(TolvexGains, DemonstrationGivesTheMultiPanelModeOneAndDecodesTheWrappedForm) {
    using enum ChannelBench::Slot;
    ChannelBench b;
    b.ctx.model.settings.DemoMode = true;
    FrameBuilder wrapped(0x82);
    // The two-byte sub-code comes before the mode byte, which moves all later fields two bytes on
    // from their place in a 0xE3 message. Stage 0, one entry, first channel 4, gain 900.
    wrapped.u14(200).u7(2).u7(0).u14(1).u14(4).u14(900);
    const QByteArray sent = wrapped.finish();
    FrameBuilder changed(0x82);
    // Built as a whole frame, not as a copy with one byte altered, so the comparison also requires
    // closing bytes that fit the new mode.
    changed.u14(200).u7(1).u7(0).u14(1).u14(4).u14(900);
    const QByteArray modeOne = changed.finish();

    DecodeTolvexGain(b.ctx.model, b.io, sent);
    // This client is served before the multi-panel and so gets the message as it came.
    EXPECT_EQ(hex(b.sentTo(kKvt)), hex(sent));
    EXPECT_EQ(hex(b.sentTo(kMultiPanel)), hex(modeOne));
    EXPECT_EQ(hex(b.sentTo(kConsole)), hex(modeOne));
    EXPECT_EQ(b.state().InputGainTable[4].FirstStageGain, 900);
    EXPECT_TRUE(b.errors().isEmpty()) << b.errors().join(QLatin1Char('\n')).toStdString();

    ChannelBench notReady;
    notReady.ctx.model.settings.DemoMode = true;
    notReady.ctx.model.SwitcherDataReady = false;
    DecodeTolvexGain(notReady.ctx.model, notReady.io, sent);
    EXPECT_EQ(notReady.receivers(), std::vector<int>{kMultiPanel});
}

// ---- Gain offset message ----------------------------------------------------------

TEST(TolvexGainOffsets, SignAndMagnitudeWithTheirExpectedValues) {
    using enum ChannelBench::Slot;
    // Each offset is 14 bits in sign and magnitude: 0x2000 is the sign, the bits below it the
    // size. So 0x2000 | 20 is -20, and 0x2000 alone is minus zero, stored as 0.
    const auto offsets = [](int input, int output) {
        FrameBuilder b(0xEE);
        b.u7(0).u14(input).u14(output);
        return b.finish();
    };
    struct Case {
        const char* what;
        QByteArray message;
        int input;
        int output;
        QStringList lines;
    } cases[] = {
        {"minus 20, plus 40", offsets(0x2000 | 20, 40), -20, 40, {}},
        {"plus 80, minus 0", offsets(80, 0x2000), 80, 0, {}},
        {"unexpected magnitudes are kept",
         offsets(30, 0x2000 | 30),
         30,
         -30,
         {"Gain Offset | Invalid input gain offset (30)", "Gain Offset | Invalid output gain offset (30)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        b.addClients({reqGainOffset});
        b.outstanding(reqGainOffset);
        DecodeTolvexGainOffset(b.ctx.model, b.io, c.message);
        EXPECT_EQ(b.state().InputGainOffset, c.input);
        EXPECT_EQ(b.state().OutputGainOffset, c.output);
        // The error lines give the magnitude without its sign: -30 is reported as (30).
        EXPECT_EQ(b.errors(), c.lines);
        // Fewer clients than for gains: the output level, multi-panel and console clients do not
        // get this message.
        EXPECT_EQ(b.receivers(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
        EXPECT_FALSE(IsClientPending(b.client(kKvtAsking), reqGainOffset));
        EXPECT_EQ(b.events(), QStringList{"Received Gain Offset Message"});
        EXPECT_FALSE(b.isOutstanding(reqGainOffset));
    }

    // Nine bytes: neither passed on nor kept.
    ChannelBench b;
    b.outstanding(reqGainOffset);
    // The right length is eight bytes: command, one 7-bit value, two 14-bit values and the two
    // from finish. Unlike a gain message, a wrong length here stops the message before any client
    // sees it.
    DecodeTolvexGainOffset(b.ctx.model, b.io, Longer(offsets(20, 20), 1));
    EXPECT_TRUE(b.receivers().empty());
    EXPECT_EQ(b.state().InputGainOffset, 0);
    EXPECT_EQ(b.errors(), QStringList{"Gain Offset | Length Error"});
    EXPECT_TRUE(b.isOutstanding(reqGainOffset));

    // Damaged: asked again.
    ChannelBench d;
    DecodeTolvexGainOffset(d.ctx.model, d.io, Damaged(offsets(20, 20)));
    // Also unlike the gain message, a damaged offset message is not passed on; it only leads to a
    // new request.
    EXPECT_TRUE(d.receivers().empty());
    ASSERT_EQ(d.toSwitcher().size(), 1u);
    EXPECT_EQ(hex(d.toSwitcher()[0]), hex(BuildTolvexInfoRequest(1u << reqGainOffset, 0, 0, 0x3FFF, 0)));
}

// ---- Advanced gain message ------------------------------------------------------

namespace {

// Flag bits count from 0, so a source needs 2 in flags and a fade byte needs 4. The builder does
// not check that flags and fields agree; a mismatch shifts everything the decoder reads after that
// entry.
struct A {
    int flags;
    int stage;
    int gain;
    int channel;
    int source = -1;  // written when flags has bit 1
    int fade = -1;    // written when flags has bit 2
};

// Unlike the plain gain message, each entry names its own stage and channel, so one message can
// mix stages. An entry takes six bytes, two more with a source and one more with a fade byte, and
// the count is a single 7-bit value.
QByteArray Advanced(const std::vector<A>& entries, int type = 64) {
    FrameBuilder b(0xE0);
    b.u7(0).u7(type).u7(static_cast<int>(entries.size()));
    for (const A& e : entries) {
        b.u7(e.flags).u7(e.stage).u14(e.gain).u14(e.channel);
        if (e.source >= 0) b.u14(e.source);
        if (e.fade >= 0) b.u7(e.fade);
    }
    return b.finish();
}

}  // namespace

// In the carry-over case the first entry gives source 9, which is plain entry 1, so S1 becomes
// 800. The second has no source of its own, is matched with 9 among the DSP entries and sets D0 to
// 700. An input sensitivity of 2500 is reported and not stored, unlike in the plain message, so
// its trim line shows 1024. Channel 8197 is reported as 8198, counted from one.
TEST(TolvexAdvancedGains, EntriesTakeEffectByStageWithTheirLines) {
    struct Case {
        const char* what;
        QByteArray message;
        const char* changed;
        QStringList lines;
        QStringList events;  // LogGains and both trim switches on
    } cases[] = {
        {"master output gain", Advanced({{0, 2, 900, 4}}), "O4a=900", {}, {"Received Master Output Gain"}},
        {"input sensitivity out of range: unity kept, trim line shows it",
         Advanced({{0, 1, 2500, 0}}),
         "",
         {"Advanced Gain Message | Invalid Gain (2500) Gain Stage: 1"},
         {"Received input trim: Ch.(0001) Gain (1024)", "Received Input Sensitivity"}},
        {"final output gain with its trim line",
         Advanced({{0, 3, 512, 6}}),
         "O6b=512",
         {},
         {"Received output trim: Ch.(0007) Gain (512)", "Received Final Output Gain"}},
        {"a source carries over to the entries without one",
         Advanced({{2, 10, 800, 3, 9}, {0, 12, 700, 3}}),
         "S1=800 D0=700",
         {},
         {"Received Advanced Gain Message"}},
        {"DSP output gain of a channel beyond the channels",
         Advanced({{0, 15, 900, 8196}, {0, 15, 900, 8197}}),
         "",
         {"DSP Output Gain | Invalid channel - 8198"},
         {"Received Advanced Gain Message"}},
        {"mix source out of range",
         Advanced({{2, 11, 900, 3, 9000}}),
         "",
         {"DSP Mix Gain | Invalid Source - Out 4(9000)"},
         {"Received DSP Mix Gain"}},
        {"console stage: named, kept nowhere",
         Advanced({{0, 20, 900, 3}}),
         "",
         {"Advanced Gain Message | Unexpected Gain Satge (20)"},
         {"Received Console Fader Gain"}},
        {"stage 30 and above",
         Advanced({{0, 30, 900, 3}}),
         "",
         {"Advanced Gain Message | Invalid Gain Satge (30)"},
         {"Received Unknown Gain"}},
        {"a fade byte is read past",
         Advanced({{4, 0, 900, 2, -1, 10}}),
         "I2a=900",
         {"Advanced Gain Message | Unexpected Fade Time"},
         {"Received Input Trim Gain"}},
        {"another message type is reported and decoded",
         Advanced({{0, 0, 900, 2}}, 63),
         "I2a=900",
         {"Advanced Gain Message | Unexpected message type (63)"},
         {"Received Input Trim Gain"}},
        {"a fade byte missing: entries applied, length refused",
         Shorter(Advanced({{0, 0, 900, 2}, {4, 0, 800, 1, -1, 10}}), 1),
         "I1a=800 I2a=900",
         {"Advanced Gain Message | Unexpected Fade Time", "Advanced Gain Message | Length Error"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        FeedOutput3(b.state());
        const CrosspointRecord before = b.state().CrosspointMap[3];
        Settings& s = b.ctx.model.settings;
        // With all three switches on, the events show that a trim line comes before the line
        // naming the message, and that stages 1 and 3 give one while 0 and 2 do not.
        s.LogGains = s.LogInputTrimGains = s.LogOutputTrimGains = true;
        b.outstanding(reqGains);
        DecodeTolvexAdvancedGain(b.ctx.model, b.io, c.message);
        EXPECT_EQ(Changed(b.state(), before), QString::fromLatin1(c.changed));
        EXPECT_EQ(b.errors(), c.lines);
        EXPECT_EQ(b.events(), c.events);
        // In this table only the message refused for its length has no events, so an empty list
        // also stands for a request still outstanding.
        EXPECT_EQ(b.isOutstanding(reqGains), c.events.isEmpty());
        EXPECT_TRUE(GainEvents(b).isEmpty());  // no fader updates from this message
    }
}

TEST(TolvexAdvancedGains, DisplayedLineNamesUpToTwoEntriesAndDamagedMessagesAreOnlyPassedOn) {
    using enum ChannelBench::Slot;
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        ChannelBench b;
        b.ctx.model.settings.LogGains = false;
        b.ctx.model.settings.DisplayGains = true;
        std::vector<A> entries{{0, 0, 900, 1}, {0, 2, 900, 1}, {0, 21, 900, 1}};
        // Cuts the three entries down to the first n, so each round adds one entry to the previous
        // message.
        entries.resize(static_cast<size_t>(n));
        DecodeTolvexAdvancedGain(b.ctx.model, b.io, Advanced(entries));
        ASSERT_EQ(b.rec.log.activity.size(), 1u);
        // Indexed by n, hence the empty slot 0. With two entries the line bears the name of the
        // second, stage 2; with three it is the general one.
        const char* names[] = {"", "Received Input Trim Gain", "Received Master Output Gain",
                               "Received Advanced Gain Message"};
        EXPECT_EQ(b.rec.log.activity[0].text, QString::fromLatin1(names[n]));
    }

    ChannelBench d;
    d.outstanding(reqGains);
    const QByteArray damaged = Damaged(Advanced({{0, 0, 900, 1}}));
    d.ctx.model.requests.InfoRequestMask.word(1) = 0;
    DecodeTolvexAdvancedGain(d.ctx.model, d.io, damaged);
    // The same six clients as for the plain gain message, in the same order, although the checksum
    // is wrong.
    EXPECT_EQ(d.receivers(), (std::vector<int>{kKvt, kKvtAsking, kRestoring, kOutputLevel, kMultiPanel, kConsole}));
    EXPECT_EQ(d.errors(), QStringList{"Advanced Gain Message | Tolvex Check Sum Error"});
    EXPECT_TRUE(d.toSwitcher().empty());
    EXPECT_EQ(d.state().InputGainTable[1].FirstStageGain, kUnityGain);
}

// The frame reader reaches the three decoders by their command bytes.
TEST(TolvexGains, FrameReaderHandsEachGainMessageToItsDecoder) {
    ChannelBench b;
    // The offset message is written out byte by byte to fix the order on the wire, low seven bits
    // first: 0x14, 0x40 is 20 + 64 * 128 = 0x2000 | 20, so -20, and 0x28, 0 is 40.
    b.ctx.model.SwitcherRxBuffer =
        GainFrame(2, 1, {{300}}) + Advanced({{0, 3, 400, 2}}) + framed(bytes({0xEE, 0, 0x14, 0x40, 0x28, 0}));
    // Nothing is added to the buffer between the calls, so the later messages are decoded from
    // what the earlier calls left there.
    for (int i = 0; i < 3; ++i) DecodeTolvexMessage(b.ctx.model, b.io, b.ctx.model.SwitcherRxBuffer);
    EXPECT_EQ(b.state().OutputGainTable[1].FirstStageGain, 300);
    EXPECT_EQ(b.state().OutputGainTable[2].SecondStageGain, 400);
    EXPECT_EQ(b.state().InputGainOffset, -20);
    EXPECT_EQ(b.state().OutputGainOffset, 40);
}
