/*
 * These tests feed hand-built alpha table frames to the decoder and check what each one leaves
 * behind in the model and the recording ports. A frame goes through a checksum test, is passed on
 * to clients, has its length checked, and only then is stored, logged as an event and taken off
 * the outstanding requests. The shared fixture serves tests that need one context, and
 * table-driven tests build a new context per case so that request bits, labels and recorded lines
 * do not carry over. Table counts have to be set before the tables are resized, and clients, link
 * flag and request bits before the decode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "label_recording.h"
#include "switchers/tolvex/decoders.h"
#include "support/test_support.h"
#include "switchers/tolvex/alpha_tables.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

using namespace label_test;

namespace {

// One entry as it travels in the frame: the label bytes, then the sort value as a 14-bit number.
// An entry therefore takes the label length plus two bytes, for example 5 bytes for a
// three-character name.
struct LabelEntry {
    QByteArray label;  // exactly the label length
    int sort;
};

// Writes the header and then all the entries, including those before first: the count is the full
// table size, and first is a zero-based index telling the decoder where to begin reading. The
// frame is returned unfinished so that the caller can close it with done(), spoil it with
// damaged() or lengthen it with longer().
Frame AlphaFrame(int type, int labelLength, const std::vector<LabelEntry>& entries, int first = 0) {
    Frame f(0xFC);
    f.u7(type).u7(labelLength).u14(static_cast<int>(entries.size())).u14(first);
    for (const LabelEntry& e : entries) f.text(e.label).u14(e.sort);
    return f;
}

// Four entries of three characters; the first is not read (first = 1).
const std::vector<LabelEntry> kFour{{"AAA", 2}, {"BBB", 0}, {"CCC", 3}, {"DDD", 1}};
// The skipped entry keeps its place as an empty string; the others are not moved down. "BBB" stays
// at index 1, so an index still equals the number of the named item.
const std::vector<QString> kFourStored{QString(), "BBB", "CCC", "DDD"};
// The sort value 2 sent with "AAA" must not show up here: index 0 keeps the default 0, and the
// rest hold the values as sent.
const std::vector<qint16> kFourSorts{0, 0, 3, 1};

using Labels = std::vector<QString>;
using Sorts = std::vector<qint16>;

}  // namespace

// The order of the members matters: ctx refers into t, and out is built on ctx, so t has to be
// constructed first and destroyed last.
struct AlphaTables : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        // The four counts are set before the resize because the tables take their size from them.
        // Several tests below rely on there being exactly four channels.
        StatePicture& s = ctx.model.state;
        s.InputCount = s.OutputCount = s.OptoCount = s.RelayCount = 4;
        ResizeTolvexTables(ctx.model);
        LoadTolvexRequestWords(ctx.model.requests);  // everything outstanding, as after start
    }
    void decode(const QByteArray& m) { DecodeTolvexAlphaTable(ctx.model, out.io, m); }
};

// Each type must reach its own label and sort tables and clear its own request code. The event
// lines show the start entry one-based, so first = 1 reads "Starting with 2".
TEST_F(AlphaTables, EachTableTypeIsStoredInItsTablesAndAnswersItsRequest) {
    struct Case {
        int type;
        int code;
        // A function rather than a pair of pointers, because each case decodes into a context that
        // does not exist yet when this list is built.
        std::function<std::pair<Labels*, Sorts*>(StatePicture&)> tables;
        const char* event;
    };
    const std::vector<Case> cases{
        {10, reqInputAlphas,
         [](StatePicture& s) {
             return std::pair{&s.SourceLabels, &s.SourceSortOrder};
         },
         "4 Source Alpha Table, Starting with 2"},
        {20, reqOutputAlphas,
         [](StatePicture& s) {
             return std::pair{&s.DestinationLabels, &s.DestinationSortOrder};
         },
         "4 Destination Alpha Table, Starting with 2"},
        {30, reqOptoAlphas,
         [](StatePicture& s) {
             return std::pair{&s.OptoLabels, &s.OptoSortOrder};
         },
         "4 Opto Alpha Table, Starting with 2"},
        {40, reqRelayAlphas,
         [](StatePicture& s) {
             return std::pair{&s.RelayLabels, &s.RelaySortOrder};
         },
         "4 Relay Alpha Table, Starting with 2"},
        {60, reqLocationAlphas,
         [](StatePicture& s) {
             return std::pair{&s.LocationLabels, &s.LocationSortOrder};
         },
         "4 Location Alpha Table, Starting with 2"},
        {70, reqConsoleAlphas,
         [](StatePicture& s) {
             return std::pair{&s.ConsoleLabels, &s.ConsoleSortOrder};
         },
         "4 Console Alpha Table, Starting with 2"},
        {80, reqTemplateAlphas,
         [](StatePicture& s) {
             return std::pair{&s.TemplateLabels, &s.TemplateSortOrder};
         },
         "4 Template Alpha Table, Starting with 2"},
        {81, reqGroupAlphas,
         [](StatePicture& s) {
             return std::pair{&s.GroupLabels, &s.GroupSortOrder};
         },
         "4 Group Alpha Table, Starting with 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = x.model.state.OutputCount = x.model.state.OptoCount = x.model.state.RelayCount = 4;
        ResizeTolvexTables(x.model);
        LoadTolvexRequestWords(x.model.requests);
        RecordingDecoderPorts rec{x};
        // Guards the check after the decode: if the request were not outstanding to begin with,
        // finding it cleared would prove nothing.
        ASSERT_TRUE(IsRequestOutstanding(x.model.requests, c.code));

        DecodeTolvexAlphaTable(x.model, rec.io, AlphaFrame(c.type, 3, kFour, 1).done());

        auto [labels, sorts] = c.tables(x.model.state);
        EXPECT_EQ(*labels, kFourStored);
        EXPECT_EQ(*sorts, kFourSorts);
        EXPECT_FALSE(IsRequestOutstanding(x.model.requests, c.code));
        EXPECT_EQ(rec.events, QStringList{c.event});
        // Only source and destination names widen the next send to panels.
        EXPECT_EQ(x.model.PanelAlphaBroadcast, c.type == 10 || c.type == 20);
        EXPECT_TRUE(ErrorLines(rec.log).isEmpty());
    }
}

// Source and destination names go into a second table indexed by number. For opto and relay tables
// the entry count of the frame replaces the model's count, here going down from 4 to 2 and from 4
// to 3.
TEST_F(AlphaTables, SourceNamesAreAlsoKeptByNumberAndCountsFollowTheirTables) {
    decode(AlphaFrame(10, 3, kFour).done());
    EXPECT_EQ(ctx.model.state.SourceLabelsByNumber, (Labels{"AAA", "BBB", "CCC", "DDD"}));
    decode(AlphaFrame(20, 3, kFour).done());
    EXPECT_EQ(ctx.model.state.DestinationLabelsByNumber, (Labels{"AAA", "BBB", "CCC", "DDD"}));

    decode(AlphaFrame(30, 1, {{"a", 0}, {"b", 1}}).done());
    EXPECT_EQ(ctx.model.state.OptoCount, 2);
    decode(AlphaFrame(40, 1, {{"a", 0}, {"b", 1}, {"c", 2}}).done());
    EXPECT_EQ(ctx.model.state.RelayCount, 3);
}

// Local names have no label table of their own; they are written into the channel records. With
// first = 1, record 0 is left untouched rather than blanked, which is why "keep" survives, unlike
// the whole tables, where a skipped entry ends up empty.
TEST_F(AlphaTables, LocalNamesGoToTheChannelRecordsFromTheFirstEntry) {
    ctx.model.state.InputChannelTable[0].LocalLabel = "keep";
    decode(AlphaFrame(12, 3, kFour, 1).done());
    decode(AlphaFrame(22, 3, {{"xxx", 0}, {"yyy", 0}}).done());

    const auto& in = ctx.model.state.InputChannelTable;
    EXPECT_EQ(in[0].LocalLabel, "keep");
    EXPECT_EQ(in[1].LocalLabel, "BBB");
    EXPECT_EQ(in[3].LocalLabel, "DDD");
    EXPECT_EQ(ctx.model.state.OutputChannelTable[1].LocalLabel, "yyy");
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocalInputAlphas));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqLocalOutputAlphas));
    EXPECT_EQ(out.events, (QStringList{"4 Local Source Alpha Table, Starting with 2",
                                       "2 Local Destination Alpha Table, Starting with 1"}));
}

// Names are written one record at a time, so the failure at the fifth does not undo the first
// four. The error also cuts off the steps after storing: no event is logged and the request stays
// outstanding.
TEST_F(AlphaTables, LocalNamesBeyondTheChannelsEndInTheTrapKeepingThoseBefore) {
    // Four inputs, six names: the fifth has no channel record.
    decode(AlphaFrame(12, 1, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}}).done());
    EXPECT_EQ(ctx.model.state.InputChannelTable[3].LocalLabel, "d");
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Command Error",
                             "Error Processing Alpha Labels: Error # 9 - Subscript out of range"));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqLocalInputAlphas));
    EXPECT_TRUE(out.events.isEmpty());
}

TEST_F(AlphaTables, UnknownTypeStoresNothingAndChangesNoRequest) {
    // The client asks for source names, which an unknown type cannot answer, so it is absent from
    // the receivers below although panels and output-level clients still get the frame.
    AddClients(ctx, {reqInputAlphas});
    ctx.model.SwitcherLinkFlags[0] = 1;
    // A copy, not a reference: the decode works on the same masks, and a reference would compare
    // them with themselves.
    const RequestMasks before = ctx.model.requests;
    decode(AlphaFrame(99, 3, kFour, 1).done());

    EXPECT_TRUE(ctx.model.state.SourceLabels.empty());
    EXPECT_EQ(ctx.model.requests.InfoRequestMask.word(1), before.InfoRequestMask.word(1));
    EXPECT_EQ(ctx.model.requests.InfoRequestMask.word(2), before.InfoRequestMask.word(2));
    EXPECT_EQ(out.events, QStringList{"4 Unknown Alpha Table (99), Starting with 2"});
    EXPECT_EQ(out.reached(), (std::vector<int>{kPanel, kMultiPanel, kOutputLevel}));
}

// With a count of zero there is no first entry to name, so the "Starting with" part is left out of
// the line. The empty table is still accepted and logged.
TEST_F(AlphaTables, EmptyTableHasNoStartingEntryInItsEventLine) {
    decode(AlphaFrame(60, 8, {}).done());
    EXPECT_EQ(out.events, QStringList{"0 Location Alpha Table"});
    EXPECT_TRUE(ctx.model.state.LocationLabels.empty());
}

// Going from 256 to 300 sources changes the input count, resizes the tables sized by inputs and
// makes the opto count follow. Data that depends on the inputs is then requested once, and only
// when the count has changed.
TEST_F(AlphaTables, GrownSourceTableResizesTheInputsAndAsksAgainForWhatDependsOnThem) {
    StatePicture& s = ctx.model.state;
    s.InputCount = 256;
    ResizeTolvexTables(ctx.model);
    std::vector<LabelEntry> names;
    // The number starts at 10000 so that each name has exactly 8 characters: "SRC" plus five
    // digits, from "SRC10000" to "SRC10299".
    for (int i = 0; i < 300; ++i) names.push_back({QByteArray("SRC") + QByteArray::number(10000 + i), i});
    const QByteArray m = AlphaFrame(10, 8, names).done();
    // 300 entries of 8 + 2 bytes make 3000. The start byte, type, label length, count and first
    // entry add 7, and closing the frame adds 2.
    ASSERT_EQ(m.size(), 3009);

    decode(m);
    EXPECT_EQ(s.InputCount, 300);
    EXPECT_EQ(s.OptoCount, 300);
    EXPECT_EQ(s.InputGainTable.size(), 300u);
    EXPECT_EQ(s.SourceLinks.size(), 300u);
    EXPECT_EQ(s.InputChannelTable.size(), 300u);
    EXPECT_EQ(s.SourceLabels.size(), 300u);
    EXPECT_EQ(s.SourceLabels[299], "SRC10299");
    // The two request words are written in hexadecimal, in the same form as the recorded line, so
    // the comparison covers the exact set of bits asked for.
    const QString grown =
        QStringLiteral("request %1 %2 0 16383 0").arg(kInputsGrownWord1, 0, 16).arg(kInputsGrownWord2, 0, 16);
    EXPECT_EQ(out.calls.filter("request"), QStringList{grown});

    // The same table again changes no count and asks for nothing.
    decode(m);
    EXPECT_EQ(s.InputCount, 300);
    EXPECT_EQ(out.calls.filter("request").size(), 1);
}

// Output growth from 4 to 6 would normally call for dependent data, but a client that is reloading
// everything suppresses that request. The resize itself still happens both ways: the crosspoint
// map follows the output count to 6 and back to 2, and the relay count follows the growth.
TEST_F(AlphaTables, GrowthWhileAClientReloadsAndShrinkingAskForNothing) {
    AddClients(ctx);  // kRestoring reloads the whole state
    StatePicture& s = ctx.model.state;
    decode(AlphaFrame(20, 1, {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}, {"f", 5}}).done());
    EXPECT_EQ(s.OutputCount, 6);
    EXPECT_EQ(s.RelayCount, 6);
    EXPECT_EQ(s.CrosspointMap.size(), 6u);

    decode(AlphaFrame(20, 1, {{"a", 0}, {"b", 1}}).done());
    EXPECT_EQ(s.OutputCount, 2);
    EXPECT_EQ(s.CrosspointMap.size(), 2u);
    EXPECT_EQ(s.InhibitMaps.OutputCount(), 2);
    EXPECT_TRUE(out.calls.filter("request").isEmpty());
}

// Bad content does not reject a table. Bytes below 0x20 and from 0x7F up become dots, and a sort
// value above the limit of its table becomes 0x3FFF, the largest 14-bit number. The table is then
// stored and logged as usual.
TEST_F(AlphaTables, BadLabelBytesBecomeDotsAndBadSortValuesAreReplaced) {
    struct Case {
        const char* what;
        int type;
        std::vector<LabelEntry> entries;
        Labels labels;
        Sorts sorts;
        QStringList lines;     // texts expected in the error log, located by the table name
        QStringList notLines;  // texts that must not be there
    };
    // Only the first bad byte is reported by value and label number; a count line follows when
    // there is more than one. For bytes 31 and 127 in labels 2 and 3, the log names Chr(31) at
    // label 2 and a total of 2, but not Chr(127). The literals are split after a hex escape
    // because the escape would otherwise swallow a following letter such as B.
    const std::vector<Case> cases{
        // clang-format off
        {"two bad bytes in one label", 10, {{QByteArray("A\x07" "B\xC8", 4), 0}, {"good", 1}},
         {"A.B.", "good"}, {0, 1},
         {"Invalid Character in Alpha Label - Chr(7) Label #1", "Invalid Characters in labels (2)"}, {}},
        {"bad bytes in two labels", 10, {{"ok", 0}, {QByteArray("\x1F" "x"), 1}, {QByteArray("y\x7F"), 2}},
         {"ok", ".x", "y."}, {0, 1, 2},
         {"Invalid Character in Alpha Label - Chr(31) Label #2", "Invalid Characters in labels (2)"},
         {"Chr(127)"}},
        {"one bad byte: no count line", 10, {{"ok", 0}, {QByteArray("~\x80"), 1}},
         {"ok", "~."}, {0, 1},
         {"Invalid Character in Alpha Label - Chr(128) Label #2"}, {"Invalid Characters in labels"}},
        {"location sort values up to 256", 60, {{"a", 256}, {"b", 257}},
         {"a", "b"}, {256, 0x3FFF}, {"Invalid Sort value 2 (257)"}, {"Invalid Sort value 1"}},
        {"template sort values up to 1024", 80, {{"a", 1025}, {"b", 1024}},
         {"a", "b"}, {0x3FFF, 1024}, {"Invalid Sort value 1 (1025)"}, {}},
        {"group sort values up to 512", 81, {{"a", 512}, {"b", 513}},
         {"a", "b"}, {512, 0x3FFF}, {"Invalid Sort value 2 (513)"}, {}},
        {"source sort values up to 8196", 10, {{"a", 8196}, {"b", 8197}},
         {"a", "b"}, {8196, 0x3FFF}, {"Invalid Sort value 2 (8197)"}, {}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        // The frame has one label length for all entries, taken here from the first, so the labels
        // within a case must be equally long.
        const int length = static_cast<int>(c.entries.front().label.size());
        DecodeTolvexAlphaTable(fresh.ctx.model, rec.io, AlphaFrame(c.type, length, c.entries).done());
        StatePicture& s = fresh.ctx.model.state;
        // Covers just the types used in the cases above; anything other than 10, 60 and 80 falls
        // through to the group tables. A new case with another type needs a branch here and in the
        // sort table choice below.
        const Labels& labels = c.type == 10   ? s.SourceLabels
                               : c.type == 60 ? s.LocationLabels
                               : c.type == 80 ? s.TemplateLabels
                                              : s.GroupLabels;
        const Sorts& sorts = c.type == 10   ? s.SourceSortOrder
                             : c.type == 60 ? s.LocationSortOrder
                             : c.type == 80 ? s.TemplateSortOrder
                                            : s.GroupSortOrder;
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(sorts, c.sorts);
        const QString name = AlphaTableName(c.type);
        for (const QString& line : c.lines) EXPECT_TRUE(HasErrorLine(rec.log, name, line)) << line.toStdString();
        // Joined into one text so that an unwanted message is found wherever it was logged, not
        // only under the table's name.
        const QString log = ErrorLines(rec.log).join('\n');
        for (const QString& text : c.notLines) EXPECT_FALSE(log.contains(text)) << text.toStdString();
        EXPECT_EQ(rec.events.size(), 1);  // still stored and logged
    }
}

// Reading the skipped entries would turn their bytes into dots and log errors, since 9000 is above
// the source limit of 8196. Empty labels, zero sort values and a clean error log together show
// that they were passed over.
TEST_F(AlphaTables, EntriesBeforeTheFirstAreNotReadAndStayEmpty) {
    // Entries 0 and 1 carry a bad byte and a bad sort value: neither is read.
    decode(AlphaFrame(10, 2,
                      {{QByteArray("\x01\x01"), 9000}, {QByteArray("\x02\x02"), 9000}, {"cc", 4}, {"dd", 3}, {"ee", 2}},
                      2)
               .done());
    EXPECT_EQ(ctx.model.state.SourceLabels, (Labels{"", "", "cc", "dd", "ee"}));
    EXPECT_EQ(ctx.model.state.SourceSortOrder, (Sorts{0, 0, 4, 3, 2}));
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());
    EXPECT_EQ(out.events, QStringList{"5 Source Alpha Table, Starting with 3"});
}

// Salvo names are put in order on arrival, and each sort value moves with its name: b/1, A/2, c/3
// becomes A/2, b/1, c/3. The sort ignores case and is stable, so "x" stays ahead of "X". Skipped
// entries are stored empty and sort to the front.
TEST_F(AlphaTables, SalvoNamesAreSortedByNameKeepingTheirNumbers) {
    struct Case {
        const char* what;
        std::vector<LabelEntry> entries;
        int first;
        Labels labels;
        Sorts sorts;
    };
    const std::vector<Case> cases{
        {"case-insensitive", {{"b", 1}, {"A", 2}, {"c", 3}}, 0, {"A", "b", "c"}, {2, 1, 3}},
        {"equal names keep their order", {{"x", 5}, {"X", 6}, {"a", 7}}, 0, {"a", "x", "X"}, {7, 5, 6}},
        {"entries before the first stay in front", {{"zz", 9}, {"m", 1}, {"d", 0}}, 1, {"", "d", "m"}, {0, 0, 1}},
        {"already sorted", {{"ALPHA", 0}, {"beta", 1}}, 0, {"ALPHA", "beta"}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        RecordingDecoderPorts rec{fresh.ctx};
        std::vector<LabelEntry> padded = c.entries;
        // Labels are padded to the longest in the case because the frame allows only one length.
        // The padding is trimmed off again before the comparison, so the expected names can be
        // written without blanks.
        int length = 0;
        for (const LabelEntry& e : padded) length = std::max(length, static_cast<int>(e.label.size()));
        for (LabelEntry& e : padded) e.label = e.label.leftJustified(length, ' ');
        DecodeTolvexAlphaTable(fresh.ctx.model, rec.io, AlphaFrame(50, length, padded, c.first).done());
        Labels trimmed;
        for (const QString& l : fresh.ctx.model.state.SalvoLabels) trimmed.push_back(l.trimmed());
        EXPECT_EQ(trimmed, c.labels);
        EXPECT_EQ(fresh.ctx.model.state.SalvoSortOrder, c.sorts);
    }
}

// Salvo names use the salvo request code to choose their receivers but do not count as the answer
// to it. The asking client stays pending, the reloading client is not marked for a replay, and the
// switcher request mask keeps its value.
TEST_F(AlphaTables, SalvoNamesTravelWithTheSalvoCodeAndClearNothing) {
    AddClients(ctx, {reqSalvos});
    ctx.model.SwitcherLinkFlags[0] = 1;
    const quint32 mask1 = ctx.model.requests.InfoRequestMask.word(1);
    decode(AlphaFrame(50, 1, {{"s", 0}}).done());

    EXPECT_EQ(out.reached(), (std::vector<int>{kKvtAsking, kPanel, kMultiPanel, kOutputLevel}));
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqSalvos));
    EXPECT_FALSE(IsClientPending(Client(ctx, kRestoring), reqSalvos));
    EXPECT_EQ(ctx.model.requests.InfoRequestMask.word(1), mask1);
}

// In demonstration mode the sort value is the position at which a name is stored: bb/1, aa/0,
// cc/3, dd/2 gives aa, bb, dd, cc. Values must therefore lie inside the table, which the normal
// mode does not require.
TEST_F(AlphaTables, DemonstrationSwitcherKeepsItsNamesInSortedOrder) {
    ctx.model.settings.DemoMode = true;
    decode(AlphaFrame(10, 2, {{"bb", 1}, {"aa", 0}, {"cc", 3}, {"dd", 2}}).done());
    EXPECT_EQ(ctx.model.state.SourceLabels, (Labels{"aa", "bb", "dd", "cc"}));
    EXPECT_EQ(ctx.model.state.SourceSortOrder, (Sorts{1, 0, 3, 2}));

    // A sort value outside the table cannot be a position: nothing is stored.
    decode(AlphaFrame(20, 2, {{"bb", 1}, {"aa", 7}}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Command Error",
                             "Error Processing Alpha Labels: Error # 9 - Subscript out of range"));
    // Even "bb", whose position 1 is valid, is not kept: the destination table is replaced as a
    // whole or not at all. The single event counted below comes from the source table decoded
    // first.
    EXPECT_TRUE(ctx.model.state.DestinationLabels.empty());
    EXPECT_EQ(out.events.size(), 1);
}

// A checksum failure ends the decode before anything is passed on, stored or logged as an event.
// What happens to the request depends on the type: source, console and group names are marked
// outstanding again, while an outstanding opto request is cleared.
TEST_F(AlphaTables, DamagedTablesAreDroppedAndAskedForAgainByTheirRule) {
    struct Case {
        const char* what;
        int type;
        int code;          // its request code (-1: none)
        bool outstanding;  // the code's state before
        bool after;        // and after
    };
    const std::vector<Case> cases{
        {"source names asked again", 10, reqInputAlphas, false, true},
        {"source names already outstanding", 10, reqInputAlphas, true, true},
        {"console names asked again (second word)", 70, reqConsoleAlphas, false, true},
        {"group names asked again (second word)", 81, reqGroupAlphas, false, true},
        {"opto names given up", 30, reqOptoAlphas, true, false},
        {"salvo names ask for nothing", 50, reqSalvos, false, false},
        {"unknown tables ask for nothing", 99, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        // The client asks for several of the tested tables, so a damaged frame that was passed on
        // by mistake would show up in the recorded passes.
        AddClients(x, {reqInputAlphas, reqConsoleAlphas, reqOptoAlphas, reqSalvos});
        x.model.SwitcherLinkFlags[0] = 1;
        if (c.code >= 0 && c.outstanding) MarkRequestOutstanding(x.model.requests, c.code);
        RecordingDecoderPorts rec{x};
        const QByteArray m = AlphaFrame(c.type, 3, kFour).damaged();

        DecodeTolvexAlphaTable(x.model, rec.io, m);

        EXPECT_TRUE(HasErrorLine(rec.log, AlphaTableName(c.type),
                                 QStringLiteral("Tolvex Check Sum Error %1").arg(m.size() - 1)));
        // Code -1 means the type has no request bit to look up.
        if (c.code >= 0) {
            EXPECT_EQ(IsRequestOutstanding(x.model.requests, c.code), c.after);
        }
        EXPECT_TRUE(rec.passes.empty());
        EXPECT_TRUE(rec.events.isEmpty());
        EXPECT_TRUE(rec.calls.isEmpty());
        EXPECT_TRUE(x.model.state.SourceLabels.empty());
        // The client's own request survives the damaged frame, so it can still be served by a
        // later good one.
        EXPECT_TRUE(IsClientPending(Client(x, kKvtAsking), reqInputAlphas));
    }
}

// The length is checked against the header: entry count times label length plus two. Unlike a
// checksum failure, this check comes after the frame has been sent to clients, so one pass is
// recorded although nothing is stored and no event is logged.
TEST_F(AlphaTables, TableOfTheWrongLengthIsPassedOnThenDropped) {
    struct Case {
        const char* what;
        QByteArray frame;
    };
    const std::vector<Case> cases{
        {"one byte too many", AlphaFrame(10, 3, kFour).longer(1)},
        {"one byte too few",
         [] {
             Frame f(0xFC);
             f.u7(10).u7(3).u14(2).u14(0).text("abc").u14(0).text("de");
             return f.done();
         }()},
        {"count far beyond the frame",
         [] {
             // 16000 entries of 5 bytes would need 80000 bytes, while the frame carries one entry.
             // The count must be checked before it is used to read entries.
             Frame f(0xFC);
             f.u7(10).u7(3).u14(16000).u14(0).text("abc").u14(0);
             return f.done();
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        AddClients(x, {reqInputAlphas});
        x.model.SwitcherLinkFlags[0] = 1;
        RecordingDecoderPorts rec{x};

        DecodeTolvexAlphaTable(x.model, rec.io, c.frame);

        EXPECT_TRUE(HasErrorLine(rec.log, "Source Alpha Table", "Tolvex Message Length Error"));
        ASSERT_EQ(rec.passes.size(), 1u);
        EXPECT_FALSE(rec.passes[0].empty());
        EXPECT_TRUE(x.model.state.SourceLabels.empty());
        EXPECT_TRUE(rec.events.isEmpty());
    }
}

// A receiver must be a panel-type client or have asked for the table. Delivery clears the request
// of the client that asked; with the link down nobody receives anything and that request stays. A
// client that is not logged in is passed over and keeps its request too.
TEST_F(AlphaTables, TablesReachPanelsAndTheClientsThatAskedThenReplayToReloadingClients) {
    struct Case {
        const char* what;
        int type;
        int code;
        bool linkUp;
        std::vector<int> receivers;
    };
    const std::vector<int> everyone{kKvtAsking, kPanel, kMultiPanel, kOutputLevel};
    const std::vector<Case> cases{
        {"source names", 10, reqInputAlphas, true, everyone},
        {"console names (second word)", 70, reqConsoleAlphas, true, everyone},
        {"relay names", 40, reqRelayAlphas, true, everyone},
        {"link down: nobody", 10, reqInputAlphas, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = x.model.state.OutputCount = 4;
        ResizeTolvexTables(x.model);
        AddClients(x, {c.code});
        x.model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        RecordingDecoderPorts rec{x};

        DecodeTolvexAlphaTable(x.model, rec.io, AlphaFrame(c.type, 3, kFour).done());

        EXPECT_EQ(rec.reached(), c.receivers);
        EXPECT_EQ(IsClientPending(Client(x, kKvtAsking), c.code), !c.linkUp);
        EXPECT_TRUE(IsClientPending(Client(x, kNotLoggedIn), c.code));
        // The client reloading the whole state has the table replayed.
        EXPECT_TRUE(IsClientPending(Client(x, kRestoring), c.code));
    }

    // A reloading client that asked receives the table like any other.
    AddClients(ctx);
    // Marked by hand because AddClients does not make the reloading client ask. It then receives
    // this frame and is still pending afterwards, since the replay is queued regardless of the
    // delivery.
    SetClientPending(Client(ctx, kRestoring), reqInputAlphas);
    ctx.model.SwitcherLinkFlags[0] = 1;
    decode(AlphaFrame(10, 3, kFour).done());
    EXPECT_EQ(out.reached(), (std::vector<int>{kPanel, kMultiPanel, kOutputLevel, kRestoring}));
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqInputAlphas));
}

// The notice depends on the request masks after the table has cleared its own bit: destination
// names as the last open request raise it, but not while the crosspoint map is still awaited. Opto
// names raise none even when nothing is left.
TEST_F(AlphaTables, ConsolesHearOfNewNamesOnlyOnceNothingIsOutstanding) {
    struct Case {
        const char* what;
        int type;
        quint32 otherOutstanding;  // word-1 bits outstanding besides the table's own
        bool notice;
    };
    // Raised whoever is connected: the console side decides whether it
    // tells anyone.
    const std::vector<Case> cases{
        {"destination names, last outstanding table", 20, 0, true},
        {"source names, last outstanding table", 10, 0, true},
        {"destination names during the download", 20, RequestWordFor(1, {reqCrosspointMap}), false},
        {"opto names never", 30, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.InputCount = x.model.state.OutputCount = x.model.state.OptoCount = 4;
        ResizeTolvexTables(x.model);
        // The whole word is assigned first and the table's own bit added afterwards; in the other
        // order the assignment would wipe that bit out.
        x.model.requests.InfoRequestMask.word(1) = c.otherOutstanding;
        MarkRequestOutstanding(x.model.requests, FindAlphaTableKind(c.type)->requestCode);
        RecordingDecoderPorts rec{x};

        DecodeTolvexAlphaTable(x.model, rec.io, AlphaFrame(c.type, 3, kFour).done());

        // The notice carries the table type, so destination names give "labels 20". Comparing the
        // full list also catches a notice raised twice.
        EXPECT_EQ(rec.calls.filter("labels"),
                  c.notice ? QStringList{QStringLiteral("labels %1").arg(c.type)} : QStringList{});
    }
}
