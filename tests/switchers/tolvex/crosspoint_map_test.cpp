#include <gtest/gtest.h>

#include <QStringList>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "support/error_lines.h"
#include "support/test_support.h"
#include "model/messages/client_crosspoint_map.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/state_picture.h"
#include "xpt_recording.h"

using namespace xpt_test;

namespace {

// One entry of a map fixture: kind byte (written only with format bit 6),
// source, gain, third value (written only with format number 10).
struct E {
    int kind;
    int source;
    int gain;
    int extra = 0;
};
// One output of a map fixture: entry count as sent, priority level, entries.
struct O {
    int n;
    int level;
    std::vector<E> entries;
};

QByteArray mapFrame(int format, int count, int first, const std::vector<O>& outputs) {
    const bool kinds = (format & 0x40) != 0;
    const bool extra = (kinds ? (format & 0x0F) : format) == 10;
    FrameBuilder b(0xF6);
    b.u7(format).u14(count).u14(first);
    for (const O& o : outputs) {
        b.u14(o.n).u7(o.level);
        for (const E& e : o.entries) {
            if (kinds) b.u7(e.kind);
            b.u14(e.source).u14(e.gain);
            if (extra) b.u14(e.extra);
        }
    }
    return b.finish();
}

// What every output holds before a map arrives: a plain entry, a priority
// set and an output gain, so that a replacement shows in every field.
const CrosspointRecord kBefore = Rec().plain(9, 500, 9).prio(3).outputGain(700);

struct MapFixture {
    TestContext t;
    CrosspointDecoderPorts out{t.ctx};
    ServerContext& ctx = t.ctx;

    explicit MapFixture(int outputs = 16) {
        ctx.model.state.InputCount = 16;
        ctx.model.state.OutputCount = static_cast<qint16>(outputs);
        ResizeTolvexTables(ctx.model);
        for (CrosspointRecord& r : ctx.model.state.CrosspointMap) r = kBefore;
        addClients(ctx);
        ctx.model.SwitcherLinkFlags[0] = 1;
        ctx.model.SwitcherDataReady = true;
        ctx.model.requests.InfoRequestMask.word(1) = RequestWordFor(1, {reqCrosspointMap});
    }
    void decode(const QByteArray& m) { DecodeTolvexCrosspointMap(ctx.model, out.io, m); }
    const CrosspointRecord& rec(int output) const { return ctx.model.state.CrosspointMap[static_cast<size_t>(output)]; }
    bool requested() const { return IsRequestOutstanding(ctx.model.requests, reqCrosspointMap); }
    // The map was asked for: whether a page counted towards it (some of its
    // outputs came whole, or all of them).
    bool pageCounted() const { return ctx.model.requests.pages.of(reqCrosspointMap)->begun() || !requested(); }
};

}  // namespace

TEST(TolvexCrosspointMap, ReplacesTheRecordsOfTheReportedOutputs) {
    const int none = 0;
    struct Case {
        const char* what;
        QByteArray message;
        std::vector<std::pair<int, const char*>> stored;  // output -> record
        const char* event;
    } cases[] = {
        {"source and gain only",
         mapFrame(4, 1, 4, {{2, 0, {{none, 11, 1024}, {none, 6, 900}}}}),
         {{4, "11@1024/16383 6@900/16383 |  | L0"}},
         "1 Crosspoint Map, Starting at Output 0005 Ttl:2 (0012)"},
        {"kind bytes: plain and DSP entries mixed",
         mapFrame(0x4A, 1, 4, {{3, 0, {{10, 2, 1000, 5}, {0, 7, 1024, 6}, {10, 3, 800, 7}}}}),
         {{4, "7@1024/6 #2@1000/5 #3@800/7 |  | L0"}},
         "1 Crosspoint Map, Starting at Output 0005 Ttl:3 (0008)"},
        {"only DSP entries",
         mapFrame(0x4A, 1, 4, {{1, 0, {{10, 3, 1024, 1}}}}),
         {{4, "#3@1024/1 |  | L0"}},
         "1 Crosspoint Map, Starting at Output 0005 (Out-0004)"},
        {"output off",
         mapFrame(0x4A, 1, 4, {{0, 0, {}}}),
         {{4, " |  | L0"}},
         "1 Crosspoint Map, Starting at Output 0005 (Off)"},
        {"format 10 without kind bytes, level kept as sent",
         mapFrame(10, 1, 0, {{2, 1, {{none, 1, 1024, 3}, {none, 2, 1024, 4}}}}),
         {{0, "1@1024/3 2@1024/4 |  | L1"}},
         "1 Crosspoint Map, Starting at Output 0001 Ttl:2 (0002)"},
        {"kind byte other than 10 is a plain entry",
         mapFrame(0x44, 1, 15, {{1, 0, {{3, 5, 1024}}}}),
         {{15, "5@1024/16383 |  | L0"}},
         "1 Crosspoint Map, Starting at Output 0016 (0006)"},
        {"pages of several outputs",
         mapFrame(4, 2, 6, {{1, 0, {{none, 1, 1024}}}, {0, 0, {}}}),
         {{6, "1@1024/16383 |  | L0"}, {7, " |  | L0"}},
         "2 Crosspoint Maps, Starting at Output 0007"},
        {"a page reaching past the outputs stores those that exist",
         mapFrame(4, 10, 10, std::vector<O>(10, O{1, 0, {{none, 2, 1024}}})),
         {{10, "2@1024/16383 |  | L0"}, {15, "2@1024/16383 |  | L0"}},
         "10 Crosspoint Maps, Starting at Output 0011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.decode(c.message);
        for (const auto& [output, record] : c.stored) {
            const CrosspointRecord& r = f.rec(output);
            EXPECT_EQ(describe(r), QString::fromLatin1(record)) << "output " << output;
            EXPECT_EQ(r.OutputGain, 700);  // not carried by the map
            EXPECT_EQ(r.PrioritySource[0], 0);
            // Whatever the message did not fill starts from zero.
            for (size_t i = static_cast<size_t>(r.SumCount - r.DspCount); i < r.Source.size(); ++i)
                ASSERT_EQ(r.Source[i], 0) << i;
        }
        EXPECT_EQ(describe(f.rec(5)), describe(kBefore));  // never reported
        EXPECT_EQ(f.out.events, QStringList{QString::fromLatin1(c.event)});
        EXPECT_TRUE(f.pageCounted());
        EXPECT_TRUE(ErrorLines(f.out.log).isEmpty()) << ErrorLines(f.out.log).join(QLatin1Char('\n')).toStdString();
    }
}

// Every field of two records but the marks of the entries in use.
void expectSameRecord(const CrosspointRecord& a, const CrosspointRecord& b) {
    EXPECT_EQ(a.Source, b.Source);
    EXPECT_EQ(a.SourceGain, b.SourceGain);
    EXPECT_EQ(a.SourceExtra, b.SourceExtra);
    EXPECT_EQ(a.PrioritySource, b.PrioritySource);
    EXPECT_EQ(a.DspSource, b.DspSource);
    EXPECT_EQ(a.DspGain, b.DspGain);
    EXPECT_EQ(a.DspExtra, b.DspExtra);
    EXPECT_EQ(a.PriorityDspSource, b.PriorityDspSource);
    EXPECT_EQ(std::tie(a.PriorityLevel, a.SumCount, a.PrioritySumCount, a.OutputGain, a.DspCount, a.PriorityDspCount),
              std::tie(b.PriorityLevel, b.SumCount, b.PrioritySumCount, b.OutputGain, b.DspCount, b.PriorityDspCount));
}

// Takes leave entries behind past the counts (a source summed off, an
// output turned off), and some readers look there (the first source of an
// output that is off, sources up to SumCount, the priority entries' gains):
// a record a map replaces reads as a new record the map filled, but for its
// output gain, whatever the takes before it left behind.
TEST(TolvexCrosspointMap, AReplacedRecordKeepsNothingTheTakesLeftBehind) {
    const auto takes = [](std::initializer_list<int> words, int output) {
        std::vector<QByteArray> all;
        int input = 1;
        for (int word : words) all.push_back(FrameBuilder(0xFE).u14(word).u14(input++).u14(output).finish());
        return all;
    };
    struct Before {
        const char* what;
        std::vector<QByteArray> takes;  // on outputs 4 and 5
    } befores[] = {
        {"plain sums, then turned off", takes({36, 36, 36, 36, 36, 0}, 4)},
        {"plain sums, the first summed off",
         [&] {
             auto t = takes({36, 36, 36, 36}, 4);
             t.push_back(FrameBuilder(0xFE).u14(32).u14(1).u14(4).finish());
             return t;
         }()},
        {"DSP sums with gains and third values, then a plain take",
         [&] {
             std::vector<QByteArray> t;
             for (int i = 1; i <= 5; ++i)
                 t.push_back(FrameBuilder(0xFE).u14(0x2A24).u14(i).u14(5).u14(700 + i).finish());
             t.push_back(FrameBuilder(0xFE).u14(4).u14(9).u14(5).finish());
             return t;
         }()},
        {"priority sums and priority DSP sums", takes({37, 37, 37, 0x2025, 0x2025, 0x2025}, 4)},
    };
    struct Map {
        const char* what;
        QByteArray message;
        std::vector<int> outputs;  // those it reports
        bool wantsBefore;
    } maps[] = {
        {"a page of two outputs, no third values",
         mapFrame(0x44, 2, 4, {{2, 0, {{0, 9, 1000}, {10, 2, 900}}}, {0, 0, {}}}),
         {4, 5},
         false},
        {"one output with third values",
         mapFrame(0x4A, 1, 4, {{2, 1, {{10, 3, 800, 7}, {10, 6, 1024, 8}}}}),
         {4},
         false},
        {"one output, read beside its record", mapFrame(0x4A, 1, 5, {{1, 0, {{0, 2, 1024, 0}}}}), {5}, true},
    };
    for (const Before& b : befores) {
        for (const Map& m : maps) {
            SCOPED_TRACE(std::string(b.what) + "; " + m.what);
            MapFixture f;
            for (const QByteArray& t : b.takes) DecodeTolvexTake(f.ctx.model, f.out.io, t);
            f.out.stateEvents.wantsBefore = m.wantsBefore;
            f.decode(m.message);

            MapFixture fresh;
            for (int o : {4, 5}) fresh.ctx.model.state.CrosspointMap[static_cast<size_t>(o)] = Rec().outputGain(700);
            fresh.decode(m.message);
            for (int o : m.outputs) {
                SCOPED_TRACE(o);
                expectSameRecord(f.rec(o), fresh.rec(o));
            }
        }
    }
}

TEST(TolvexCrosspointMap, EntrySizeFollowsTheFormatByte) {
    const E e{0, 1, 1024, 2};
    EXPECT_EQ(mapFrame(10, 1, 0, {{2, 0, {e, e}}}).size(), 8 + 3 + 12);
    EXPECT_EQ(mapFrame(0x4A, 1, 0, {{2, 0, {e, e}}}).size(), 8 + 3 + 14);
    EXPECT_EQ(mapFrame(4, 1, 0, {{2, 0, {e, e}}}).size(), 8 + 3 + 8);
    // Each of them is taken at its own size.
    for (int format : {10, 0x4A, 4, 0x44}) {
        SCOPED_TRACE(format);
        MapFixture f;
        f.decode(mapFrame(format, 1, 0, {{2, 0, {e, e}}}));
        EXPECT_EQ(f.rec(0).SumCount, 2);
        EXPECT_TRUE(ErrorLines(f.out.log).isEmpty());
    }
}

TEST(TolvexCrosspointMap, ValuesOutOfRangeAreLoggedAndStoredAsSent) {
    MapFixture f;
    f.decode(
        mapFrame(0x4A, 1, 4,
                 {{5, 2, {{0, 9000, 1024, 0}, {0, 1, 2100, 0}, {0, 2, 8200, 0}, {0, 3, 0x3FFF, 0}, {0, 4, 2048, 0}}}}));
    EXPECT_EQ(describe(f.rec(4)), "9000@1024/0 1@2100/0 2@8200/0 3@16383/0 4@2048/0 |  | L2");
    const QStringList lines = ErrorLines(f.out.log);
    EXPECT_TRUE(HasErrorLine(f.out.log, "Crosspoint Map", "Invalid Source - Out 5 (9001)"));
    EXPECT_TRUE(HasErrorLine(f.out.log, "Crosspoint Map", "Invalid Gain - Out 5 (2100)"));
    EXPECT_TRUE(HasErrorLine(f.out.log, "Crosspoint Map", "Invalid Priority Level - Out 5 (2)"));
    EXPECT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();  // bit 13, 0x3FFF and 2048 pass
}

TEST(TolvexCrosspointMap, DamagedMessagesChangeNoRecord) {
    QByteArray badSum = mapFrame(4, 1, 4, {{1, 0, {{0, 2, 1024}}}});
    badSum[badSum.size() - 2] = static_cast<char>(badSum[badSum.size() - 2] ^ 0x01);
    QByteArray tooLong = mapFrame(4, 1, 4, {{1, 0, {{0, 2, 1024}}}});
    tooLong.insert(tooLong.size() - 2, '\0');
    QByteArray header = bytes({0xF6, 0x04});
    FrameBuilder cut(0xF6);
    cut.u7(4);
    FrameBuilder countBeyond(0xF6);  // 16000 outputs declared, one sent
    countBeyond.u7(4).u14(16000).u14(0).u14(0).u7(0);
    std::vector<E> dsp33(33, E{10, 1, 1024});
    struct Case {
        const char* what;
        QByteArray message;
        const char* error;  // "" for none
        const char* location;
        bool passedOn;
        bool pageCounted;  // towards the map asked for
    } cases[] = {
        {"bad checksum", badSum, "Tolvex Check Sum Error", "Crosspoint Map", false, false},
        {"one byte too many", tooLong, "Message Length Error", "Crosspoint Map", true, false},
        {"an entry missing", mapFrame(4, 1, 4, {{2, 0, {{0, 2, 1024}}}}), "Message Length Error", "Crosspoint Map",
         true, false},
        {"an output missing", mapFrame(4, 2, 4, {{1, 0, {{0, 2, 1024}}}}), "Message Length Error", "Crosspoint Map",
         true, false},
        {"output count far beyond the frame", countBeyond.finish(), "Message Length Error", "Crosspoint Map", true,
         false},
        {"sum count above 64", mapFrame(4, 1, 4, {{65, 0, {}}}), "Invalid Sum Count - Out 5 (65)", "Crosspoint Map",
         true, false},
        {"a 33rd DSP entry", mapFrame(0x4A, 1, 4, {{33, 0, dsp33}}), "Invalid DSP Sum Count - Out 5 (33)",
         "Crosspoint Map", true, false},
        {"first output beyond every switcher", mapFrame(4, 1, 9000, {{1, 0, {{0, 2, 1024}}}}),
         "Invalid Output: 9000: Error # 0 - the switcher has 16 outputs", "Crosspoint Map Error", true, false},
        {"first output beyond this switcher: checked, not stored", mapFrame(4, 1, 20, {{1, 0, {{0, 2, 1024}}}}),
         "Invalid Output: 20: Error # 0 - the switcher has 16 outputs", "Crosspoint Map Error", true, false},
        {"first output reserved: checked, not stored", mapFrame(4, 1, 0x3FFF, {{1, 0, {{0, 2, 1024}}}}), "", "", true,
         false},
        {"header cut short", cut.finish(),
         "Error Processing Crosspoint Map - Decode Error: Error # 9 - Subscript out of range", "Switcher Message Error",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.decode(c.message);
        for (int o = 0; o < 16; ++o) ASSERT_EQ(describe(f.rec(o)), describe(kBefore)) << o;
        EXPECT_TRUE(f.out.events.isEmpty());
        EXPECT_EQ(f.out.broadcasts(), c.passedOn ? 1 : 0);
        EXPECT_EQ(f.pageCounted(), c.pageCounted);
        EXPECT_TRUE(f.requested()) << "one page of sixteen outputs never completes the map";
        const QStringList lines = ErrorLines(f.out.log);
        if (*c.error == '\0')
            EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_TRUE(HasErrorLine(f.out.log, QString::fromLatin1(c.location), QString::fromLatin1(c.error)))
                << lines.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(TolvexCrosspointMap, AFaultInALaterOutputKeepsEveryRecordAndTheLinesBeforeIt) {
    // The outputs before the fault are well formed: their value lines are
    // written in order, then the fault's, and no output changes.
    const O badValues{2, 2, {{0, 9000, 1024}, {0, 1, 2100}}};
    const std::vector<E> dsp33(33, E{10, 1, 1024});
    struct Case {
        const char* what;
        QByteArray message;
        QStringList lines;
    } cases[] = {
        {"sum count above 64 in the third output",
         mapFrame(4, 3, 4, {badValues, {1, 0, {{0, 2, 1024}}}, {65, 0, {}}}),
         {"Invalid Priority Level - Out 5 (2)", "Invalid Source - Out 5 (9001)", "Invalid Gain - Out 5 (2100)",
          "Invalid Sum Count - Out 7 (65)"}},
        {"a 33rd DSP entry in the second output",
         mapFrame(0x4A, 2, 4, {{1, 0, {{0, 9000, 1024}}}, {33, 0, dsp33}}),
         {"Invalid Source - Out 5 (9001)", "Invalid DSP Sum Count - Out 6 (33)"}},
        {"the second output cut short",
         mapFrame(4, 2, 4, {badValues, {2, 0, {{0, 2, 1024}}}}),
         {"Invalid Priority Level - Out 5 (2)", "Invalid Source - Out 5 (9001)", "Invalid Gain - Out 5 (2100)",
          "Message Length Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.decode(c.message);
        for (int o = 0; o < 16; ++o) ASSERT_EQ(describe(f.rec(o)), describe(kBefore)) << o;
        QStringList texts;
        for (const QString& l : ErrorLines(f.out.log)) texts << l.section(QStringLiteral(" | "), 1);
        EXPECT_EQ(texts, c.lines);
        EXPECT_TRUE(f.out.events.isEmpty());
        EXPECT_FALSE(f.pageCounted());
    }

    // Forty entries, 32 of them DSP, with the values out of range in a
    // second output: both stored as sent, the lines as for any map.
    std::vector<E> mixed;
    for (int i = 0; i < 40; ++i) mixed.push_back(i % 5 == 4 ? E{0, 100 + i, 1024, i} : E{10, i, 1024, i});
    MapFixture f;
    f.decode(mapFrame(0x4A, 2, 4, {{40, 0, mixed}, badValues}));
    const CrosspointRecord& r = f.rec(4);
    EXPECT_EQ(r.SumCount, 40);
    EXPECT_EQ(r.DspCount, 32);
    EXPECT_EQ(r.DspSource[31], 38);
    EXPECT_EQ(r.Source[7], 139);
    EXPECT_EQ(r.SourceExtra[7], 39);
    EXPECT_EQ(describe(f.rec(5)), "9000@1024/0 1@2100/0 |  | L2");
    QStringList texts;
    for (const QString& l : ErrorLines(f.out.log)) texts << l.section(QStringLiteral(" | "), 1);
    EXPECT_EQ(texts, (QStringList{"Invalid Priority Level - Out 6 (2)", "Invalid Source - Out 6 (9001)",
                                  "Invalid Gain - Out 6 (2100)"}));
    EXPECT_EQ(f.out.events, QStringList{"2 Crosspoint Maps, Starting at Output 0005"});
    EXPECT_TRUE(f.pageCounted());
}

// A map with a byte of 0x80 or more (a frame run into the next one, or one
// decoded as the demonstration hands it over) is read as the switcher sent
// it, pair by pair (high x 128 + low, a pair beyond 32767 as 0x3FFF with its
// line), and goes to no client; the same map without that byte is passed
// on.
TEST(TolvexCrosspointMap, AMapWithAByteWithBit7SetIsStoredAsSentAndPassedOnToNobody) {
    // Output 5: one plain entry; its source pair at bytes 10-11, its third
    // value at 14-15.
    const QByteArray clean = mapFrame(0x4A, 1, 5, {{1, 0, {{0, 7, 1024, 3}}}});
    const auto spoiled = [&](std::initializer_list<std::pair<int, uint8_t>> bytesAt) {
        QByteArray m = clean;
        for (const auto& [at, value] : bytesAt) m[at] = static_cast<char>(value);
        int sum = 0;
        for (int i = 1; i < m.size() - 2; ++i) sum = (sum + static_cast<uint8_t>(m[i])) & 0x7F;
        m[m.size() - 2] = static_cast<char>(sum);
        return m;
    };
    struct Case {
        const char* what;
        QByteArray message;
        const char* stored;
        QStringList lines;
    } cases[] = {
        {"a source's high byte", spoiled({{11, 0x90}}), "18439@1024/3 |  | L0", {"Invalid Source - Out 6 (18440)"}},
        {"a third value's low byte", spoiled({{14, 0x85}}), "7@1024/133 |  | L0", {}},
        {"a pair beyond 32767",
         spoiled({{14, 0x80}, {15, 0xFF}}),
         "7@1024/16383 |  | L0",
         {"Invalid data in Message: Error # 6 - Overflow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.decode(c.message);
        EXPECT_EQ(describe(f.rec(5)).toStdString(), c.stored);
        QStringList texts;
        for (const QString& l : ErrorLines(f.out.log)) texts << l.section(QStringLiteral(" | "), 1);
        EXPECT_EQ(texts, c.lines);
        EXPECT_EQ(f.out.broadcasts(), 0);
        EXPECT_TRUE(f.pageCounted());
    }
    MapFixture f;
    f.decode(clean);
    EXPECT_EQ(describe(f.rec(5)), "7@1024/3 |  | L0");
    EXPECT_EQ(f.out.broadcasts(), 1);
}

TEST(TolvexCrosspointMap, PassedOnToClientsAndRestoringClientsFollowThePages) {
    using enum CrosspointClients::Slot;
    const QByteArray oneOutput = mapFrame(4, 1, 3, {{1, 0, {{0, 2, 1024}}}});
    struct Case {
        const char* what;
        bool dataReady;
        int first;
        int count;
        std::vector<int> receivers;
        bool lamp;             // more pages to come for a reloading client
        bool restoringMarked;  // the map ended: reloading clients get it from the picture
    } cases[] = {
        {"a page in the middle", true, 0, 8, {kKvt, kKvtRestoring, kPanel}, true, false},
        {"the page that ends the map", true, 8, 8, {kKvt, kKvtRestoring, kPanel}, false, true},
        {"one output, the last", true, 15, 1, {kKvt, kKvtRestoring, kPanel}, false, true},
        {"state not complete: nobody", false, 8, 8, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.ctx.model.SwitcherDataReady = c.dataReady;
        for (int slot = 1; slot <= kSlotCount; ++slot)
            SetClientPending(f.ctx.model.ClientTable[slot], reqCrosspointMap);
        const QByteArray m = mapFrame(4, c.count, c.first, std::vector<O>(c.count, O{1, 0, {{0, 2, 1024}}}));
        f.decode(m);
        EXPECT_EQ(f.out.receivers(), c.receivers);
        for (int slot : c.receivers) EXPECT_EQ(f.out.received[slot], std::vector<QByteArray>{m}) << slot;
        EXPECT_EQ(f.out.calls.contains("lamp"), c.lamp);
        // Router-control clients had the map while the state was complete;
        // the reloading ones get it again from the picture once it ended.
        EXPECT_EQ(IsClientPending(f.ctx.model.ClientTable[kKvt], reqCrosspointMap), !c.dataReady);
        EXPECT_EQ(IsClientPending(f.ctx.model.ClientTable[kKvtNotAdmitted], reqCrosspointMap), !c.dataReady);
        EXPECT_EQ(IsClientPending(f.ctx.model.ClientTable[kKvtRestoring], reqCrosspointMap),
                  !c.dataReady || c.restoringMarked);
        EXPECT_TRUE(IsClientPending(f.ctx.model.ClientTable[kAutomationRestoring], reqCrosspointMap));
        EXPECT_TRUE(IsClientPending(f.ctx.model.ClientTable[kPanel], reqCrosspointMap));
        EXPECT_EQ(f.rec(c.first).SumCount, 1);  // stored either way
    }
    // Without a reloading router-control client nothing is marked or restarted.
    MapFixture f;
    f.ctx.model.ClientTable[kKvtRestoring].RestoreMode = false;
    f.decode(oneOutput);
    f.decode(mapFrame(4, 1, 15, {{1, 0, {{0, 2, 1024}}}}));
    EXPECT_FALSE(f.out.calls.contains("lamp"));
    EXPECT_FALSE(IsClientPending(f.ctx.model.ClientTable[kAutomationRestoring], reqCrosspointMap));
}

TEST(TolvexCrosspointMap, OneOutputMapsAreLoggedTalliedAndFiled) {
    using enum CrosspointClients::Slot;
    MapFixture f;
    f.ctx.model.ClientTable[kKvtRestoring].RestoreMode = false;  // no lamp restarts in the way
    f.ctx.model.settings.LogXpointChanges = true;
    f.ctx.model.settings.LogXpointDetails = true;
    f.ctx.model.settings.SoftPanelSupport = true;
    f.out.stateEvents.wantsBefore = true;
    f.decode(mapFrame(4, 1, 4, {{2, 0, {{0, 1, 1024}, {0, 2, 1024}}}}));
    EXPECT_EQ(f.out.calls, (QStringList{"change 4: 1->2", "details 4: 2", "sums 4", "crosspoint 4: 2", "map"}));
    ASSERT_EQ(f.out.sumChanges.size(), 1u);
    EXPECT_EQ(describe(f.out.sumChanges[0].first), describe(kBefore));
    EXPECT_EQ(describe(f.out.sumChanges[0].second), "1@1024/16383 2@1024/16383 |  | L0");

    // A page of several outputs goes to the files only.
    f.out.calls.clear();
    f.decode(mapFrame(4, 2, 4, {{0, 0, {}}, {0, 0, {}}}));
    EXPECT_EQ(f.out.calls, QStringList{"map"});

    // Logs and files switched off, nobody wanting the record before: the
    // crosspoint followers still hear of the output.
    MapFixture quiet;
    quiet.ctx.model.ClientTable[kKvtRestoring].RestoreMode = false;
    quiet.decode(mapFrame(4, 1, 4, {{0, 0, {}}}));
    EXPECT_EQ(quiet.out.calls, QStringList{"crosspoint 4: 0"});
}

TEST(TolvexCrosspointMap, FailureLineNamesTheStepReached) {
    MapFixture f;
    f.ctx.model.state.CrosspointMap.resize(3);  // a map shorter than the output count
    f.decode(mapFrame(4, 1, 5, {{1, 0, {{0, 2, 1024}}}}));
    EXPECT_TRUE(HasErrorLine(f.out.log, "Switcher Message Error",
                             "Error Processing Crosspoint Map - Console Error: Error # 9 - Subscript out of range"));
    EXPECT_TRUE(f.pageCounted());  // the page had passed its tests
    EXPECT_TRUE(f.out.events.isEmpty());
}

// The map asked for, in four pages of four outputs, counts as received only
// once every output has come in a good page: a damaged page, or one that
// never came, leaves it outstanding and named; the page sent again
// completes it, and a request forgets the pages that came before it.
TEST(TolvexCrosspointMap, TheMapAskedForIsReceivedOnceEveryPageCameWhole) {
    MapFixture f;
    const auto page = [](int first) {
        std::vector<O> outputs(4, O{1, 0, {{0, 2, 1024}}});
        return mapFrame(4, 4, first, outputs);
    };
    QByteArray damaged = page(4);
    damaged[damaged.size() - 2] = static_cast<char>((damaged[damaged.size() - 2] + 1) & 0x7F);
    const TableParts& parts = *f.ctx.model.requests.pages.of(reqCrosspointMap);
    for (const QByteArray& m : {page(0), damaged, page(8), page(12)}) f.decode(m);
    EXPECT_TRUE(f.requested());
    EXPECT_EQ(parts.missing(16), QStringLiteral("5-8"));
    f.decode(page(4));
    EXPECT_FALSE(f.requested());

    // Asked again: the pages of the answer before do not count.
    MarkRequestOutstanding(f.ctx.model.requests, reqCrosspointMap);
    f.decode(page(0));
    f.decode(page(4));
    f.ctx.model.requests.pages.of(reqCrosspointMap)->asked();
    for (const int first : {8, 12}) f.decode(page(first));
    EXPECT_TRUE(f.requested());
    EXPECT_EQ(parts.missing(16), QStringLiteral("1-8"));

    // A one-output map while nothing is asked (a change reported) is stored
    // and counts towards nothing.
    MapFixture quiet;
    quiet.ctx.model.requests.InfoRequestMask = RequestWords();
    quiet.decode(mapFrame(4, 1, 3, {{1, 0, {{0, 6, 1024}}}}));
    EXPECT_FALSE(quiet.ctx.model.requests.pages.of(reqCrosspointMap)->begun());
    EXPECT_EQ(quiet.rec(3).Source[0], 6);
}

TEST(TolvexCrosspointMap, FrameReaderHandsTheMapToTheDecoder) {
    MapFixture f;
    f.ctx.model.SwitcherRxBuffer = mapFrame(4, 1, 2, {{1, 0, {{0, 7, 1024}}}});
    DecodeTolvexMessage(f.ctx.model, f.ctx.io, f.ctx.model.SwitcherRxBuffer);
    // Without third values an entry holds none, as a take without one does.
    EXPECT_EQ(describe(f.rec(2)), "7@1024/16383 |  | L0");
}

// ---- The map the server builds for its clients -------------------------------------

TEST(ClientCrosspointMap, DescribesStoredOutputsWithKindBytes) {
    MapFixture f;
    f.ctx.model.state.CrosspointMap[3] = Rec().plain(7, 1024, 0x3FFF).dsp(2, 900, 5).prio(4);
    EXPECT_EQ(hex(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 3, 1)),
              hex(bytes({0xF6, 0x4A, 0x01, 0x00, 0x03, 0x00,        // one output from output 3
                         0x02, 0x00, 0x01,                          // two entries, priority level 1
                         0x00, 0x07, 0x00, 0x00, 0x08, 0x7F, 0x7F,  // plain: source 7, unity, no third value
                         0x0A, 0x02, 0x00, 0x04, 0x07, 0x05, 0x00,  // DSP: output 2, gain 900, 5
                         0x7A, 0xFF})));
    f.ctx.model.state.CrosspointMap[3] = Rec().plain(7, 1024, 0x3FFF);
    f.ctx.model.state.CrosspointMap[4] = Rec();
    EXPECT_EQ(hex(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 3, 2)),
              hex(bytes({0xF6, 0x4A, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07,
                         0x00, 0x00, 0x08, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x5D, 0xFF})));
}

TEST(ClientCrosspointMap, DemonstrationDescribesAPrioritySetInUse) {
    MapFixture f;
    // The priority set has no gains of its own: its entries carry the
    // gains and third values stored at their positions.
    f.ctx.model.state.CrosspointMap[1] = Rec().plain(7, 900, 3).dsp(5, 700, 2).prio(4).prioDsp(9);
    const QByteArray normal = BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 1, 1);
    f.ctx.model.settings.DemoMode = true;
    const QByteArray demo = BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 1, 1);

    MapFixture g;
    g.decode(normal);
    EXPECT_EQ(describe(g.rec(1)), "7@900/3 #5@700/2 |  | L1");
    g.decode(demo);
    EXPECT_EQ(describe(g.rec(1)), "4@900/3 #9@700/2 |  | L1");
    // An empty priority set leaves the main set in view.
    f.ctx.model.state.CrosspointMap[1] = Rec().plain(7);
    g.decode(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 1, 1));
    EXPECT_EQ(describe(g.rec(1)), "7@1024/16383 |  | L0");
}

TEST(ClientCrosspointMap, DecodesBackToTheSameRecords) {
    MapFixture f;
    const CrosspointRecord records[] = {
        Rec(),
        Rec().plain(0, 0, 0),
        Rec().plain(8195, 8192 + 100, 16383).plain(3, 2048, 1),
        Rec().dsp(15, 512, 2).dsp(14).plain(1),
    };
    for (int i = 0; i < 4; ++i) f.ctx.model.state.CrosspointMap[static_cast<size_t>(8 + i)] = records[i];
    CrosspointRecord full;
    for (int i = 0; i < 32; ++i) full = Rec{full}.dsp(i, i, i);
    for (int i = 0; i < 32; ++i) full = Rec{full}.plain(100 + i, 1000 + i, i);
    f.ctx.model.state.CrosspointMap[12] = full;

    MapFixture g;
    g.decode(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 8, 5));
    EXPECT_TRUE(ErrorLines(g.out.log).isEmpty()) << ErrorLines(g.out.log).join(QLatin1Char('\n')).toStdString();
    for (int o = 8; o < 13; ++o) EXPECT_EQ(describe(g.rec(o)), describe(f.rec(o))) << o;
}

TEST(ClientCrosspointMap, ValuesThatDoNotFitGiveNoFrame) {
    struct Case {
        const char* what;
        CrosspointRecord record;
        int first;
        const char* error;
    } cases[] = {
        {"gain beyond 14 bits", Rec().plain(1, 20000), 2, "Error # 6 - Overflow"},
        {"priority level beyond 7 bits",
         [] {
             CrosspointRecord r = Rec().plain(1);
             r.PriorityLevel = 200;
             return r;
         }(),
         2, "Error # 6 - Overflow"},
        {"counts that contradict each other",
         [] {
             CrosspointRecord r = Rec().dsp(1);
             r.SumCount = 0;
             return r;
         }(),
         2, "Error # 9 - Subscript out of range"},
        {"output beyond the map", Rec(), 16, "Error # 9 - Subscript out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.ctx.model.state.CrosspointMap[2] = c.record;
        EXPECT_TRUE(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, c.first, 1).isEmpty());
        EXPECT_TRUE(
            HasErrorLine(f.out.log, "KVT Message Error", QStringLiteral("Error Sending Crosspoint Map: ") + c.error));
    }
}

// Over several outputs the failure is the one of the first value that does
// not fit, in the order the map describes them, whatever follows it.
TEST(ClientCrosspointMap, TheFirstValueThatDoesNotFitNamesTheFailure) {
    const CrosspointRecord tooLarge = Rec().plain(1).plain(2, 20000);
    const CrosspointRecord contradicting = [] {
        CrosspointRecord r = Rec().dsp(1);
        r.SumCount = 0;
        return r;
    }();
    struct Case {
        const char* what;
        CrosspointRecord second;
        CrosspointRecord third;
        const char* error;
    } cases[] = {
        {"a gain beyond 14 bits before counts that contradict each other", tooLarge, contradicting,
         "Error # 6 - Overflow"},
        {"counts that contradict each other before a gain beyond 14 bits", contradicting, tooLarge,
         "Error # 9 - Subscript out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.ctx.model.state.CrosspointMap[1] = Rec().plain(4);
        f.ctx.model.state.CrosspointMap[2] = c.second;
        f.ctx.model.state.CrosspointMap[3] = c.third;
        EXPECT_TRUE(BuildClientCrosspointMap(f.ctx.model, f.out.io.log, 1, 3).isEmpty());
        EXPECT_EQ(ErrorLines(f.out.log),
                  QStringList{QStringLiteral("KVT Message Error | Error Sending Crosspoint Map: ") + c.error});
    }
}
