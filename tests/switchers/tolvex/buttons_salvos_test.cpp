/*
 * Feeds hand-built frames to the decoders for button data, salvo events and the switcher's
 * information request, then checks the stored tables, the log and the clients reached. The frame
 * helpers write well-formed messages, and tests that need a wrong count or length bend them or
 * write the fields themselves. Decoder output goes to recording ports, which collect event lines,
 * protocol calls and one client list per forwarding pass. Two kinds of waiting are followed: the
 * server's own outstanding request to the switcher and each client's pending bit; they are cleared
 * under different conditions. Tables must be sized before a frame is decoded into them.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "label_recording.h"
#include "switchers/tolvex/decoders.h"
#include "support/test_support.h"
#include "switchers/tolvex/buttons_salvos.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

using namespace label_test;

namespace {

// One button or group as it travels: a type word, possibly with flag bits, and its input numbers.
struct Button {
    int word;
    std::vector<int> inputs;
};

// The count is taken from the list, so it agrees with the inputs that follow, and a row takes 4
// bytes plus 2 for each input. Tests that need a count that disagrees write the fields directly.
void AddRow(Frame& f, const Button& b) {
    f.u14(b.word).u14(static_cast<int>(b.inputs.size()));
    for (int i : b.inputs) f.u14(i);
}

// Sub-type 0, short header: rows of buttons, one per template.
Frame TemplatesFrame(int first, int perRow, const std::vector<std::vector<Button>>& rows) {
    // The perRow value is written as given and not compared with the rows, so callers must keep it
    // equal to the length of each inner list. Otherwise the decoder would split the buttons
    // differently or find the length wrong.
    Frame f(0xFD);
    f.u7(0).u14(static_cast<int>(rows.size())).u14(first).u14(perRow);
    for (const auto& row : rows)
        for (const Button& b : row) AddRow(f, b);
    return f;
}

using Detail = std::array<int, 4>;
// Sub-type 1: entries of one detail block per template.
Frame DetailFrame(int first, int perEntry, const std::vector<std::vector<Detail>>& entries) {
    // Here the leading 127 announces the long header, and the sub-type follows in the next byte.
    // Each detail block is four words, 8 bytes, and perEntry must match the inner lists.
    Frame f(0xFD);
    f.u7(127).u7(1).u14(static_cast<int>(entries.size())).u14(first).u14(perEntry);
    for (const auto& e : entries)
        for (const Detail& d : e)
            for (int w : d) f.u14(w);
    return f;
}

// Sub-type 10: groups.
Frame GroupsFrame(int first, const std::vector<Button>& groups) {
    // Unlike the template frames this header has no per-row count, because a group is a single
    // row.
    Frame f(0xFD);
    f.u7(127).u7(10).u14(static_cast<int>(groups.size())).u14(first);
    for (const Button& g : groups) AddRow(f, g);
    return f;
}

// Three single bytes and five words make 13 bytes for each event, the figure behind the padding in
// the damaged-frame cases.
struct SalvoEventRow {
    int b1, b2, b3;
    int w1, w2, w3, w4, gain;
};
struct Salvo {
    int key;
    std::vector<SalvoEventRow> events;
};

// Salvo events; declaredEvents < 0 writes the true total.
Frame SalvoFrame(const std::vector<Salvo>& salvos, int declaredEvents = -1) {
    // The total in the header repeats what the per-salvo counts add up to. Passing another total
    // makes the two disagree without touching the events themselves.
    int total = 0;
    for (const Salvo& s : salvos) total += static_cast<int>(s.events.size());
    Frame f(0xEB);
    f.u7(0).u14(static_cast<int>(salvos.size())).u14(declaredEvents < 0 ? total : declaredEvents);
    for (const Salvo& s : salvos) {
        f.u14(s.key).u14(static_cast<int>(s.events.size()));
        for (const SalvoEventRow& e : s.events)
            f.u7(e.b1).u7(e.b2).u7(e.b3).u14(e.w1).u14(e.w2).u14(e.w3).u14(e.w4).u14(e.gain);
    }
    return f;
}

// Gives word/count:inputs. The number of inputs shown is chosen by the caller and not taken from
// RowCount, so unused places can be checked for zero; it must not exceed the 32 places that a row
// keeps.
QString Row(const ButtonTemplateRow& r, int inputs) {
    QStringList in;
    for (int i = 0; i < inputs; ++i) in << QString::number(r.RowInputs[static_cast<size_t>(i)]);
    return QStringLiteral("%1/%2:%3").arg(r.RowWord).arg(r.RowCount).arg(in.join(','));
}

// QString::arg fills the lowest-numbered marker still present, so the order of the calls must
// follow the numbering. A salvo name containing a marker such as %3 would upset the result, so
// test names must not have one.
QString Describe(const SalvoEvent& e) {
    return QStringLiteral("%1 %2 k%3 %4.%5.%6 %7.%8.%9.%10 g%11")
        .arg(e.SalvoIndex)
        .arg(e.SalvoName)
        .arg(e.SalvoKey)
        .arg(e.EventByte1)
        .arg(e.EventByte2)
        .arg(e.EventByte3)
        .arg(e.EventWord1)
        .arg(e.EventWord2)
        .arg(e.EventWord3)
        .arg(e.EventWord4)
        .arg(e.Gain);
}

}  // namespace

// The members depend on their order: ctx refers into t, and out is built from ctx.
struct ButtonsAndSalvos : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    void SetUp() override {
        StatePicture& s = ctx.model.state;
        s.InputCount = s.OutputCount = 8;
        ResizeTolvexTables(ctx.model);
        // The button tables as the set-up leaves them.
        s.ButtonTable.assign(kButtonTemplateCount, LazyTable<ButtonTemplateRow>(kButtonRowCount));
        s.ButtonEntryTable.assign(kButtonTemplateCount, LazyTable<ButtonEntry>(kButtonEntryCount));
        s.GroupItemTable.assign(kGroupItemCount, ButtonTemplateRow{});
    }
    void buttons(const QByteArray& m) { DecodeTolvexButtonData(ctx.model, out.io, m); }
    void salvos(const QByteArray& m) { DecodeTolvexSalvoEvents(ctx.model, out.io, m); }
    // The template is the first index and the row the second, although the frame sends row after
    // row with the templates inside each.
    ButtonTemplateRow& cell(int tmpl, int row) {
        return ctx.model.state.ButtonTable[static_cast<size_t>(tmpl)][static_cast<size_t>(row)];
    }
};

// ---- Button templates ---------------------------------------------------------------

TEST_F(ButtonsAndSalvos, TemplateRowsAreStoredByTemplateAndRow) {
    cell(0, 6).RowInputs[5] = 77;  // a stale input: the row is replaced whole
    // Two rows of two buttons starting at row 5 fill rows 5 and 6 of templates 0 and 1. The length
    // is 8 header bytes, 6 + 4 + 10 + 6 for the buttons, then checksum and end byte: 36.
    const QByteArray m = TemplatesFrame(5, 2, {{{1, {10}}, {2, {}}}, {{3, {11, 12, 13}}, {0x2004, {0x3FFF}}}}).done();
    ASSERT_EQ(m.size(), 36);

    buttons(m);

    EXPECT_EQ(Row(cell(0, 5), 2), "1/1:10,0");
    EXPECT_EQ(Row(cell(1, 5), 1), "2/0:0");
    EXPECT_EQ(Row(cell(0, 6), 6), "3/3:11,12,13,0,0,0");
    // 0x2004 is 8196: the flag bits are stored together with the type, not stripped.
    EXPECT_EQ(Row(cell(1, 6), 1), "8196/1:16383");
    // The event line counts rows, two here, not the four buttons, and shows the first row counted
    // from one.
    EXPECT_EQ(out.events, QStringList{"2 Button Templates, Starting with 6"});
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());
}

// The accepted types in these cases are 20, 97 and 255, and 21, 89, 98 and 256 lie just outside. A
// bad type is logged and stored as received, while a bad input is replaced by 16383, so readers of
// the table can meet unknown types but no input number between 8197 and 16382.
TEST_F(ButtonsAndSalvos, ButtonFieldsOutOfRangeAreLoggedAndKeptOrReplaced) {
    struct Case {
        const char* what;
        Button button;
        const char* line;  // null: no line
        QString stored;    // the row, with its first three inputs
    };
    std::vector<int> many(33);
    // Each input holds its own position, so the value found at index 31 tells exactly which input
    // was kept there.
    for (int i = 0; i < 33; ++i) many[static_cast<size_t>(i)] = i + 1;
    const std::vector<Case> cases{
        {"type 20 is valid", {20, {1}}, nullptr, "20/1:1,0,0"},
        {"type 21 is not, but is kept", {21, {1}}, "Invalid button type - T:3 B:2 (21)", "21/1:1,0,0"},
        {"type 89 is not", {89, {}}, "Invalid button type - T:3 B:2 (89)", "89/0:0,0,0"},
        {"types 90 to 97 are", {97, {}}, nullptr, "97/0:0,0,0"},
        {"type 98 is not", {98, {}}, "Invalid button type - T:3 B:2 (98)", "98/0:0,0,0"},
        {"type 255 is", {255, {}}, nullptr, "255/0:0,0,0"},
        {"flag bits do not count", {0x2000 | 255, {}}, nullptr, "8447/0:0,0,0"},
        {"flag bits are not shown", {0x2000 | 256, {}}, "Invalid button type - T:3 B:2 (256)", "8448/0:0,0,0"},
        {"input 8196 is valid", {1, {8196, 0x3FFF}}, nullptr, "1/2:8196,16383,0"},
        {"input above 8196 becomes none", {1, {5, 8197, 6}}, "Invalid button type - T:3 B:2 (8197)", "1/3:5,16383,6"},
        {"more than 32 inputs: the count is kept, the inputs are cut",
         {1, many},
         "Invalid button type - T:3 B:2 (33)",
         "1/33:1,2,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each case keeps log lines, events and stored rows of one case from
        // satisfying the next.
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.ButtonTable.assign(kButtonTemplateCount, LazyTable<ButtonTemplateRow>(kButtonRowCount));
        RecordingDecoderPorts rec{x};

        // The button under test is the second one in row 2. The log counts from one, giving T:3
        // for the row and B:2 for the template; in the input case B:2 still names the template.
        DecodeTolvexButtonData(x.model, rec.io, TemplatesFrame(2, 2, {{{1, {}}, c.button}}).done());

        const ButtonTemplateRow& r = x.model.state.ButtonTable[1][2];
        EXPECT_EQ(Row(r, 3), c.stored);
        if (c.line != nullptr) {
            EXPECT_TRUE(HasErrorLine(rec.log, "Buttons", c.line));
        } else {
            EXPECT_TRUE(ErrorLines(rec.log).isEmpty());
        }
        // An out-of-range field does not reject the message: the event line is written as for a
        // valid one.
        EXPECT_EQ(rec.events.size(), 1);
    }
    // The 32nd input is the last one kept.
    TestContext fresh;
    fresh.ctx.model.state.ButtonTable.assign(kButtonTemplateCount, LazyTable<ButtonTemplateRow>(kButtonRowCount));
    RecordingDecoderPorts rec{fresh.ctx};
    DecodeTolvexButtonData(fresh.ctx.model, rec.io, TemplatesFrame(0, 1, {{{1, many}}}).done());
    // RowCount stays at 33 while only 32 inputs exist, so code that walks a row must limit itself
    // to the 32 places and not trust the count.
    EXPECT_EQ(fresh.ctx.model.state.ButtonTable[0][0].RowInputs[31], 32);
}

TEST_F(ButtonsAndSalvos, TemplatesOrRowsBeyondTheTableEndInTheTrapKeepingThoseBefore) {
    // 65 templates per row: the count is logged, the 65th does not fit.
    std::vector<Button> wide(65, Button{1, {}});
    // A distinct type in the 64th button proves that the last template that fits was stored before
    // the 65th raised the error.
    wide[63].word = 7;
    buttons(TemplatesFrame(0, 65, {wide}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Buttons", "Invalid button count - 65"));
    EXPECT_TRUE(
        HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Buttons: Error # 9 - Subscript out of range"));
    EXPECT_EQ(cell(63, 0).RowWord, 7);
    EXPECT_TRUE(out.events.isEmpty());

    // Rows 127 and 128: the second does not fit.
    buttons(TemplatesFrame(127, 1, {{{5, {}}}, {{6, {}}}}).done());
    EXPECT_EQ(cell(0, 127).RowWord, 5);
    // The log still holds the trap line of the 65-template message, so two lines mean that this
    // second message added one.
    EXPECT_EQ(ErrorLines(out.log).filter("Error Receiving Buttons").size(), 2);
}

TEST_F(ButtonsAndSalvos, TemplateDetailIsStoredWithItsFlag) {
    // Entries 1020 and 1021 each carry a block for template 0 and one for template 1, so the block
    // 5, 6, 7, 8 belongs to template 1 at entry 1020. The length is 11 fixed bytes plus four
    // blocks of 8.
    const QByteArray m =
        DetailFrame(1020, 2, {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{9, 10, 11, 12}, {13, 14, 15, 16}}}).done();
    ASSERT_EQ(m.size(), 11 + 8 * 2 * 2);
    buttons(m);
    const auto entry = [&](int tmpl, int e) {
        const ButtonEntry& b = ctx.model.state.ButtonEntryTable[static_cast<size_t>(tmpl)][static_cast<size_t>(e)];
        // The flag is listed between the second and third words. It is 2 in the stored entries
        // though the frame carries no such field, so the decoder sets it itself.
        return std::array<int, 5>{b.DetailWord1, b.DetailWord2, b.DetailFlag, b.DetailWord3, b.DetailWord4};
    };
    EXPECT_EQ(entry(0, 1020), (std::array<int, 5>{1, 2, 2, 3, 4}));
    EXPECT_EQ(entry(1, 1020), (std::array<int, 5>{5, 6, 2, 7, 8}));
    EXPECT_EQ(entry(1, 1021), (std::array<int, 5>{13, 14, 2, 15, 16}));
    EXPECT_EQ(out.events, QStringList{"2 Button Templates, Starting with 1021"});

    // A byte 1 of 1 is read as the long header of sub-type 1.
    Frame f(0xFD);
    // The byte after the 1 is 0, yet the message is stored as detail: the first byte alone selects
    // this form, and the second is not consulted as a sub-type.
    f.u7(1).u7(0).u14(1).u14(3).u14(1).u14(21).u14(22).u14(23).u14(24);
    buttons(f.done());
    EXPECT_EQ(entry(0, 3), (std::array<int, 5>{21, 22, 2, 23, 24}));

    // Entries beyond 1023 end in the trap.
    buttons(DetailFrame(1023, 1, {{{1, 1, 1, 1}}, {{2, 2, 2, 2}}}).done());
    EXPECT_TRUE(
        HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Buttons: Error # 9 - Subscript out of range"));
    // Entry 1023 is the last that fits and is kept, although entry 1024 of the same message ends
    // in the trap.
    EXPECT_EQ(entry(0, 1023)[0], 1);
}

TEST_F(ButtonsAndSalvos, GroupItemsAreStoredWholeAndCheckedLikeButtons) {
    // A leftover at the third input must read zero afterwards, because the new row has two inputs
    // and replaces the old one whole.
    ctx.model.state.GroupItemTable[4].RowInputs[2] = 99;
    std::vector<int> many(34, 1);
    buttons(GroupsFrame(4, {{3, {7, 9000}}, {0x3FFF, many}}).done());

    EXPECT_EQ(Row(ctx.model.state.GroupItemTable[4], 3), "3/2:7,16383,0");
    EXPECT_EQ(ctx.model.state.GroupItemTable[5].RowCount, 34);
    EXPECT_EQ(ctx.model.state.GroupItemTable[5].RowInputs[31], 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Groups", "Invalid button type - T:5 B:2 (9000)"));
    // For groups B is the position of an input, not a template: 9000 is the second input, and with
    // 34 inputs position 33 is the first that has no place. The number in brackets is then the
    // count.
    EXPECT_TRUE(HasErrorLine(out.log, "Groups", "Invalid button type - T:6 B:33 (34)"));
    EXPECT_EQ(out.events, QStringList{"2 Group Items, Starting with 5"});

    buttons(GroupsFrame(511, {{1, {}}, {2, {}}}).done());
    EXPECT_EQ(ctx.model.state.GroupItemTable[511].RowWord, 1);
    EXPECT_TRUE(
        HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Buttons: Error # 9 - Subscript out of range"));
}

// Button data is forwarded in two passes: first to clients that asked for it, then to the panels.
// The first needs the switcher link to be up, the second does not. An asking client's bit is
// cleared when first plus count reaches the last index, as with row 126 plus 1 = 127, so earlier
// pages leave it waiting for the rest.
TEST_F(ButtonsAndSalvos, ButtonMessagesReachRequestersAndEveryPanel) {
    struct Case {
        const char* what;
        QByteArray frame;
        int code;
        bool linkUp;
        std::vector<int> requesters;  // first pass
        bool requesterBitCleared;
    };
    const std::vector<int> panels{kPanel, kMultiPanel, kOutputLevel};
    const std::vector<Case> cases{
        // clang-format off
        {"template rows, an early page", TemplatesFrame(0, 1, {{{1, {}}}}).done(), reqButtons, true, {kKvtAsking},
         false},
        {"template rows reaching the last row", TemplatesFrame(126, 1, {{{1, {}}}}).done(), reqButtons, true,
         {kKvtAsking}, true},
        {"template detail, several entries", DetailFrame(0, 1, {{{1, 1, 1, 1}}, {{1, 1, 1, 1}}}).done(), reqButtons,
         true, {kKvtAsking}, false},
        {"template detail, one entry: every router-control client", DetailFrame(5, 1, {{{1, 1, 1, 1}}}).done(),
         reqButtons, true, {kKvt, kKvtAsking, kRestoring}, false},
        {"template detail reaching the last entry", DetailFrame(1021, 1, {{{1, 1, 1, 1}}, {{1, 1, 1, 1}}}).done(),
         reqButtons, true, {kKvtAsking}, true},
        {"group items reaching the last group", GroupsFrame(510, {{1, {}}}).done(), reqGroupItems, true,
         {kKvtAsking}, true},
        // clang-format on
        {"link down: panels only", TemplatesFrame(126, 1, {{{1, {}}}}).done(), reqButtons, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        StatePicture& s = x.model.state;
        s.ButtonTable.assign(kButtonTemplateCount, LazyTable<ButtonTemplateRow>(kButtonRowCount));
        s.ButtonEntryTable.assign(kButtonTemplateCount, LazyTable<ButtonEntry>(kButtonEntryCount));
        s.GroupItemTable.assign(kGroupItemCount, ButtonTemplateRow{});
        AddClients(x, {c.code});
        x.model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        RecordingDecoderPorts rec{x};

        DecodeTolvexButtonData(x.model, rec.io, c.frame);

        // This has to be an ASSERT, since the next lines index both passes.
        ASSERT_EQ(rec.passes.size(), 2u);
        EXPECT_EQ(rec.passes[0], c.requesters);
        EXPECT_EQ(rec.passes[1], panels);  // whatever the link
        EXPECT_EQ(IsClientPending(Client(x, kKvtAsking), c.code), !c.requesterBitCleared);
        // A client that has not logged in keeps its pending bit whatever the page, because it
        // received nothing.
        EXPECT_TRUE(IsClientPending(Client(x, kNotLoggedIn), c.code));
    }
}

TEST_F(ButtonsAndSalvos, TemplateAndGroupRequestsAreAnsweredByTheLastPart) {
    AddClients(ctx);  // kRestoring reloads the whole state
    MarkRequestOutstanding(ctx.model.requests, reqButtons);
    MarkRequestOutstanding(ctx.model.requests, reqGroupItems);

    // The server's own request is closed only when first plus count goes past the last index: 1020
    // + 3 = 1023 leaves it open, 1022 + 2 = 1024 closes it. Once it is closed, the reloading
    // client must have the code pending.
    buttons(DetailFrame(1020, 1, {{{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}}).done());  // ends at 1023
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqButtons));
    buttons(DetailFrame(1022, 1, {{{1, 1, 1, 1}}, {{1, 1, 1, 1}}}).done());  // ends beyond 1023
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqButtons));
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqButtons));

    buttons(GroupsFrame(510, {{1, {}}}).done());
    // Groups follow the same sum with 512 places: 510 + 1 = 511 leaves the request open, 510 + 2 =
    // 512 closes it.
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqGroupItems));
    buttons(GroupsFrame(510, {{1, {}}, {1, {}}}).done());
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqGroupItems));
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqGroupItems));
}

TEST_F(ButtonsAndSalvos, PanelTemplatesGoToTheClientProtocolAndNothingElse) {
    AddClients(ctx, {reqButtons});
    ctx.model.SwitcherLinkFlags[0] = 1;
    Frame f(0xFD);
    // Sub-type 82 is handed over as a complete frame, so the byte count expected in the call is
    // that of the whole message including checksum and end byte.
    f.u7(127).u7(82).u14(0).u14(0);
    const QByteArray m = f.done();
    buttons(m);
    EXPECT_EQ(out.calls, QStringList{QStringLiteral("panel templates %1 bytes, client 16383").arg(m.size())});
    EXPECT_TRUE(out.passes.empty());
    EXPECT_TRUE(out.events.isEmpty());

    // Another sub-type stores nothing and reaches the panels.
    Frame other(0xFD);
    other.u7(127).u7(50).u14(1);
    buttons(other.done());
    // No pass had been recorded before, so this single list shows that an unhandled sub-type skips
    // the requesters and goes to the panels alone.
    EXPECT_EQ(out.passes, (std::vector<std::vector<int>>{{kPanel, kMultiPanel, kOutputLevel}}));
    EXPECT_TRUE(out.events.isEmpty());
}

TEST_F(ButtonsAndSalvos, DamagedButtonDataIsDroppedWithoutARequest) {
    struct Case {
        const char* what;
        QByteArray frame;
        const char* location;
        const char* line;
        bool passedOn;
    };
    const std::vector<Case> cases{
        {"bad checksum", TemplatesFrame(0, 1, {{{1, {2}}}}).damaged(), "Button Data", "Tolvex Check Sum Error", false},
        {"template rows, a byte too many", TemplatesFrame(0, 1, {{{1, {2}}}}).longer(1), "Button Info",
         "Tolvex Message Length Error", true},
        {"template rows, inputs beyond the frame",
         [] {
             Frame f(0xFD);
             // The button announces 40 inputs but one follows, so the decoder has to compare the
             // count with the bytes left before it reads them.
             f.u7(0).u14(1).u14(0).u14(1).u14(1).u14(40).u14(2);
             return f.done();
         }(),
         "Button Info", "Tolvex Message Length Error", true},
        {"template rows, buttons beyond the frame",
         [] {
             Frame f(0xFD);
             // 100 rows of 64 buttons would be 6400 buttons, and the frame ends after the first.
             f.u7(0).u14(100).u14(0).u14(64).u14(1).u14(0);
             return f.done();
         }(),
         "Button Info", "Tolvex Message Length Error", true},
        {"template detail, a byte too few",
         [] {
             Frame f(0xFD);
             // Three words and a single byte make 7 of the 8 bytes that a detail block needs.
             f.u7(127).u7(1).u14(1).u14(0).u14(1).u14(1).u14(1).u14(1).u7(1);
             return f.done();
         }(),
         "Button Info", "Tolvex Message Length Error", true},
        {"group items, a byte too many", GroupsFrame(0, {{1, {2}}}).longer(1), "Button Info",
         "Tolvex Message Length Error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.ButtonTable.assign(kButtonTemplateCount, LazyTable<ButtonTemplateRow>(kButtonRowCount));
        x.model.state.ButtonEntryTable.assign(kButtonTemplateCount, LazyTable<ButtonEntry>(kButtonEntryCount));
        x.model.state.GroupItemTable.assign(kGroupItemCount, ButtonTemplateRow{});
        AddClients(x, {reqButtons, reqGroupItems});
        x.model.SwitcherLinkFlags[0] = 1;
        RecordingDecoderPorts rec{x};

        DecodeTolvexButtonData(x.model, rec.io, c.frame);

        EXPECT_TRUE(HasErrorLine(rec.log, c.location, c.line));
        // A bad checksum stops the message before any pass, while a length fault is found after
        // the requesters' pass has begun, so exactly one pass is recorded.
        EXPECT_EQ(rec.passes.size(), c.passedOn ? 1u : 0u);  // no panel pass after a fault
        // The first place of each table must still be blank: even the buttons that were complete
        // before the fault are not stored.
        EXPECT_EQ(x.model.state.ButtonTable[0][0].RowWord, 0);
        EXPECT_EQ(x.model.state.ButtonEntryTable[0][0].DetailFlag, 0);
        EXPECT_EQ(x.model.state.GroupItemTable[0].RowWord, 0);
        EXPECT_EQ(x.model.requests.InfoRequestMask.word(1), 0u);
        EXPECT_TRUE(rec.events.isEmpty());
    }
}

// ---- Salvo events -----------------------------------------------------------------------

TEST_F(ButtonsAndSalvos, SalvoEventsAreRebuiltAndNamedFromTheSalvoNames) {
    StatePicture& s = ctx.model.state;
    s.SalvoLabels = {"A", "B"};  // "A" is salvo 1, "B" salvo 0
    // The sort order holds, for each name, the number of the salvo it belongs to. Finding a
    // salvo's name therefore means searching this list for its number: salvo 0 is at position 1,
    // which gives "B".
    s.SalvoSortOrder = {1, 0};
    MarkRequestOutstanding(ctx.model.requests, reqSalvos);
    const QByteArray m = SalvoFrame({{5, {{1, 2, 3, 100, 200, 300, 400, 1024}, {4, 5, 6, 7, 8, 9, 10, 11}}},
                                     {255, {{127, 0, 1, 16383, 0, 1, 2, 512}}}})
                             .done();
    // 6 header bytes, two salvos of 4, three events of 13 and the two closing bytes add up to 55.
    ASSERT_EQ(m.size(), 55);

    salvos(m);

    ASSERT_EQ(s.SalvoEventTable.size(), 3u);
    EXPECT_EQ(Describe(s.SalvoEventTable[0]), "0 B k5 1.2.3 100.200.300.400 g1024");
    EXPECT_EQ(Describe(s.SalvoEventTable[1]), "0 B k5 4.5.6 7.8.9.10 g11");
    // The key from the frame, 255, is stored as it came, while the index is the salvo's position
    // in the message and is what the name lookup uses.
    EXPECT_EQ(Describe(s.SalvoEventTable[2]), "1 A k255 127.0.1 16383.0.1.2 g512");
    EXPECT_EQ(s.SalvoCount, 2);
    EXPECT_EQ(s.SalvoEventCount, 3);
    EXPECT_EQ(out.events, QStringList{"3 Salvo Events"});
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqSalvos));
}

// In the second case "X" belongs to salvo 2 and "Y" to salvo 0, so nothing is found for salvo 1.
// In the last case salvo 0 does find an entry whose text is empty, and the name stays empty
// instead of becoming "No Label".
TEST_F(ButtonsAndSalvos, SalvoWithoutANameIsCalledNoLabel) {
    struct Case {
        const char* what;
        std::vector<QString> labels;
        std::vector<qint16> order;
        QStringList names;  // of salvos 0, 1, 2
    };
    const std::vector<Case> cases{
        {"beyond the names", {"Only"}, {0}, {"Only", "No Label", "No Label"}},
        {"a number no name carries", {"X", "Y", "Z"}, {2, 0, 0x3FFF}, {"Y", "No Label", "X"}},
        {"no names at all", {QString()}, {0}, {"", "No Label", "No Label"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        fresh.ctx.model.state.SalvoLabels = c.labels;
        fresh.ctx.model.state.SalvoSortOrder = c.order;
        RecordingDecoderPorts rec{fresh.ctx};
        // One blank event per salvo is enough, and it is needed: a salvo without events gets no
        // row and its name could not be seen.
        const SalvoEventRow e{0, 0, 0, 0, 0, 0, 0, 0};
        DecodeTolvexSalvoEvents(fresh.ctx.model, rec.io, SalvoFrame({{0, {e}}, {0, {e}}, {0, {e}}}).done());
        QStringList names;
        for (const SalvoEvent& ev : fresh.ctx.model.state.SalvoEventTable) names << ev.SalvoName;
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(ButtonsAndSalvos, NoSalvoEventsEmptyTheTableAndTheNames) {
    StatePicture& s = ctx.model.state;
    s.SalvoLabels = {"A", "B"};
    s.SalvoSortOrder = {1, 0};
    const QByteArray m = SalvoFrame({{1, {}}, {2, {}}}).done();
    ASSERT_EQ(m.size(), 16);
    salvos(m);
    // With no events the table still has one blank row, so the number of events must be read from
    // SalvoEventCount and not from the table's size. SalvoCount keeps the two salvos that the
    // message declared.
    ASSERT_EQ(s.SalvoEventTable.size(), 1u);
    EXPECT_EQ(Describe(s.SalvoEventTable[0]), "0  k0 0.0.0 0.0.0.0 g0");
    EXPECT_EQ(s.SalvoLabels, std::vector<QString>{QString()});
    EXPECT_EQ(s.SalvoSortOrder, std::vector<qint16>{0});
    EXPECT_EQ(s.SalvoCount, 2);
    EXPECT_EQ(s.SalvoEventCount, 0);
    EXPECT_EQ(out.events, QStringList{"0 Salvo Events"});
}

TEST_F(ButtonsAndSalvos, SalvoKeyAboveOneByteEndsInTheTrapKeepingTheEventsBefore) {
    MarkRequestOutstanding(ctx.model.requests, reqSalvos);
    const SalvoEventRow e{1, 1, 1, 1, 1, 1, 1, 1};
    // 256 is the first key that does not fit one byte. The table already has its full size of
    // three when the error occurs, so the third row exists but stays blank.
    salvos(SalvoFrame({{3, {e, e}}, {256, {e}}}).done());
    EXPECT_TRUE(HasErrorLine(out.log, "Tolvex Message Error", "Error Receiving Salvo Events: Error # 6 - Overflow"));
    const auto& table = ctx.model.state.SalvoEventTable;
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].SalvoKey, 3);
    EXPECT_EQ(table[1].EventWord1, 1);
    EXPECT_EQ(table[2].EventWord1, 0);  // left empty
    // The request remains open after the trap, so the incomplete table does not count as an
    // answer.
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqSalvos));
    EXPECT_TRUE(out.events.isEmpty());
}

TEST_F(ButtonsAndSalvos, SalvoEventsReachPanelsAndRequestersThenReplayToReloadingClients) {
    AddClients(ctx, {reqSalvos});
    ctx.model.SwitcherLinkFlags[0] = 1;
    salvos(SalvoFrame({{1, {}}}).done());
    EXPECT_EQ(out.reached(), (std::vector<int>{kKvtAsking, kPanel, kMultiPanel, kOutputLevel}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqSalvos));
    EXPECT_TRUE(IsClientPending(Client(ctx, kNotLoggedIn), reqSalvos));
    // The asking client's bit is cleared because it was served. The reloading client is expected
    // to have the code pending after the message has been handled.
    EXPECT_TRUE(IsClientPending(Client(ctx, kRestoring), reqSalvos));

    ctx.model.SwitcherLinkFlags[0] = 0;
    salvos(SalvoFrame({{1, {}}}).done());
    // Passes pile up in the recorder, so only the last one belongs to this message. It is empty,
    // panels included, whereas button data reaches the panels with the link down too.
    EXPECT_TRUE(out.passes.back().empty());
}

// A checksum fault marks the salvo request as outstanding so that the data is fetched again; a
// length fault leaves the request as it was. In both cases the old table, names and counts must
// survive.
TEST_F(ButtonsAndSalvos, DamagedSalvoEventsChangeNothing) {
    struct Case {
        const char* what;
        QByteArray frame;
        const char* line;
        bool outstandingBefore;
        bool outstandingAfter;
    };
    const SalvoEventRow e{1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<Case> cases{
        {"bad checksum: asked again", SalvoFrame({{1, {e}}}).damaged(), "Tolvex Check Sum Error", false, true},
        {"bad checksum while outstanding", SalvoFrame({{1, {e}}}).damaged(), "Tolvex Check Sum Error", true, true},
        {"wrong length", SalvoFrame({{1, {e}}}).longer(2), "Tolvex Message Length Error", false, false},
        {"salvo counts short of the total",
         [&] {
             Frame f = SalvoFrame({{1, {e}}}, 2);
             // The 13 zero bytes are a second event's worth, so the frame length agrees with the
             // declared total of 2. Only adding up the per-salvo counts, which give 1, reveals the
             // fault.
             for (int i = 0; i < 13; ++i) f.u7(0);
             return f.done();
         }(),
         "Tolvex Message Length Error", true, true},
        {"salvo counts beyond the total",
         [&] {
             Frame f(0xEB);
             f.u7(0).u14(1).u14(2).u14(1).u14(3);  // one salvo of three events, two in all
             // Again the length fits the total, two events of 13 bytes, but the single salvo
             // claims three and would be read past the end of the events.
             for (int i = 0; i < 26; ++i) f.u7(0);
             return f.done();
         }(),
         "Tolvex Message Length Error", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        ServerContext& x = fresh.ctx;
        x.model.state.SalvoLabels = {"keep"};
        x.model.state.SalvoSortOrder = {0};
        // The old row and its recognisable name show whether the table was rebuilt before the
        // fault was noticed.
        x.model.state.SalvoEventTable.assign(1, SalvoEvent{});
        x.model.state.SalvoEventTable[0].SalvoName = "old";
        x.model.state.SalvoCount = 1;
        x.model.state.SalvoEventCount = 1;
        if (c.outstandingBefore) MarkRequestOutstanding(x.model.requests, reqSalvos);
        RecordingDecoderPorts rec{x};

        DecodeTolvexSalvoEvents(x.model, rec.io, c.frame);

        EXPECT_TRUE(HasErrorLine(rec.log, "Salvo Events", c.line)) << ErrorLines(rec.log).join('\n').toStdString();
        EXPECT_EQ(IsRequestOutstanding(x.model.requests, reqSalvos), c.outstandingAfter);
        EXPECT_EQ(x.model.state.SalvoEventTable.size(), 1u);
        EXPECT_EQ(x.model.state.SalvoEventTable[0].SalvoName, "old");
        EXPECT_EQ(x.model.state.SalvoLabels, std::vector<QString>{"keep"});
        EXPECT_EQ(x.model.state.SalvoCount, 1);
        EXPECT_TRUE(rec.events.isEmpty());
    }
}

// ---- The switcher's information request -------------------------------------------------

TEST_F(ButtonsAndSalvos, SwitcherInformationRequestIsOnlyLogged) {
    struct Case {
        const char* what;
        QByteArray frame;
        const char* line;   // error-log text, null: none
        const char* event;  // event line, null: none
    };
    const auto request = [](int dataBytes) {
        // Lead byte, checksum and end byte add three, so 10 data bytes make the accepted 13. The
        // 17 bytes that are refused are the length BuildTolvexInfoRequest produces, so the two
        // directions use different sizes.
        Frame f(0xF2);
        for (int i = 0; i < dataBytes; ++i) f.u7(i);
        return f;
    };
    const std::vector<Case> cases{
        {"13 bytes", request(10).done(), nullptr, "Switcher Information Request"},
        {"17 bytes", request(14).done(), "Tolvex Message Length Error", nullptr},
        {"bad checksum", request(10).damaged(), "Tolvex Check Sum Error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext fresh;
        AddClients(fresh.ctx, {reqAll, reqVersion});
        fresh.ctx.model.SwitcherLinkFlags[0] = 1;
        // The mask is read after the clients are added and before decoding, so the later
        // comparison covers the decoder alone.
        const quint32 mask1 = fresh.ctx.model.requests.InfoRequestMask.word(1);
        RecordingDecoderPorts rec{fresh.ctx};

        DecodeTolvexInfoRequest(fresh.ctx.model, rec.io, c.frame);

        if (c.line != nullptr) {
            EXPECT_TRUE(HasErrorLine(rec.log, "Info Request", c.line));
        } else {
            EXPECT_TRUE(ErrorLines(rec.log).isEmpty());
        }
        EXPECT_EQ(rec.events, c.event != nullptr ? QStringList{c.event} : QStringList{});
        // Clients are waiting and the link is up, so an empty list means that the decoder forwards
        // nothing, not that there was nobody to reach.
        EXPECT_TRUE(rec.passes.empty());
        EXPECT_EQ(fresh.ctx.model.requests.InfoRequestMask.word(1), mask1);
    }
}
