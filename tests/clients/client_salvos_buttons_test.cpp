// Salvos, templates, buttons and groups on the client port: the tables the
// server sends, and what clients send: relayed and asked back from a Tolvex
// switcher, kept as uploads for the other families, refused when damaged.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_buttons.h"
#include "clients/client_salvos.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

namespace {

// One salvo event as it travels: three single bytes and five 14-bit words, 3 + 5 * 2 = 13 bytes.
// EventBytes packs one event, SalvoBlock groups events under a key, and SalvoTable joins the
// blocks into a framed message. The fifth word is the one the server keeps as Gain.
struct Event13 {
    int b1, b2, b3;
    int w1, w2, w3, w4, w5;
};

QByteArray EventBytes(const Event13& e) {
    return bytes({e.b1, e.b2, e.b3}) + pair14(e.w1) + pair14(e.w2) + pair14(e.w3) + pair14(e.w4) + pair14(e.w5);
}

struct SalvoBlock {
    int key;
    std::vector<Event13> events;
};

// The total event count is passed in and not added up from the blocks, so a test can build a table
// whose header contradicts its contents. The salvo count is always the true number of blocks.
QByteArray SalvoTable(int subType, int eventCount, const std::vector<SalvoBlock>& salvos) {
    QByteArray data = bytes({0xEB, subType}) + pair14(static_cast<int>(salvos.size())) + pair14(eventCount);
    for (const SalvoBlock& s : salvos) {
        data += pair14(s.key) + pair14(static_cast<int>(s.events.size()));
        for (const Event13& e : s.events) data += EventBytes(e);
    }
    return framed(data);
}

// Makes an entry of the server's own event table. Words 2 to 4 are left at their defaults and Gain
// is 1024, which the expected messages show as the last word of an event.
SalvoEvent Record(int salvo, int key, int b1, int w1) {
    SalvoEvent e;
    e.SalvoIndex = static_cast<qint16>(salvo);
    e.SalvoKey = static_cast<quint8>(key);
    e.EventByte1 = static_cast<quint8>(b1);
    e.EventWord1 = w1;
    e.Gain = 1024;
    return e;
}

}  // namespace

// Tests run against the recorder: decode functions are judged by the bytes written to the
// switcher, the recorded calls and the uploads in the state, send functions by what each client
// received. The soft panel is there to show what a panel gets without having set a request bit.
struct SalvosButtons : TablesFixture {
    int panel = addClient(ctSoftPanel, true);
};

// ---- Salvos -----------------------------------------------------------------------

TEST_F(SalvosButtons, ASalvoTableForTolvexIsRelayedAndAskedBackWhateverItsLength) {
    // Mereth follows Tolvex for salvo tables. It does not for template assignments, which a later
    // test has it keep as an upload, so the grouping of families differs by message.
    for (int family : {swTolvex, swMereth}) {
        useSwitcher(family);
        rec.switcher.written.clear();
        events.clear();
        const QByteArray m = framed(bytes({0xEB, 50, 1, 0, 9, 0}));  // counts that no data follows
        DecodeClientSalvoEvents(model, io, m, kvt);
        EXPECT_EQ(hex(switcherBytes()), hex(m + BuildTolvexInfoRequest(0x4000, 0, 0, 0x3FFF, 0)));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, QStringLiteral("Salvo Events"));
    }
}

TEST_F(SalvosButtons, ASalvoTableForTheOtherFamiliesBecomesTheUpload) {
    useSwitcher(swBrenfo);
    model.state.SalvoLabels = {QStringLiteral("Alpha"), QStringLiteral("Beta")};
    // The swapped order makes sorting by name differ from sorting by position; with 0, 1 the test
    // could not tell whether a sort took place.
    model.state.SalvoSortOrder = {1, 0};
    const Event13 e{1, 2, 3, 4, 5, 6, 7, 8};
    const QByteArray m = SalvoTable(0, 3, {{7, {e}}, {9, {e, e}}});
    // Header 6, two salvo heads of 4, three events of 13 and two framing bytes: 6 + 8 + 39 + 2 =
    // 55.
    ASSERT_EQ(m.size(), 55);
    DecodeClientSalvoEvents(model, io, m, kvt);

    const StatePicture& s = model.state;
    EXPECT_EQ(s.SalvoCountUpload, 2);
    EXPECT_EQ(s.SalvoEventCountUpload, 3);
    ASSERT_EQ(s.SalvoEventUpload.size(), 3u);
    // A Brenfo switcher is sent the upload sorted by salvo name, and the
    // upload stays in that order: salvo 1 ("Alpha") first, then salvo 0.
    EXPECT_EQ(s.SalvoEventUpload[0].SalvoIndex, 1);
    EXPECT_EQ(s.SalvoEventUpload[1].SalvoIndex, 1);
    EXPECT_EQ(s.SalvoEventUpload[1].SalvoKey, 9);
    EXPECT_EQ(s.SalvoEventUpload[1].SalvoName, QStringLiteral("Alpha"));
    EXPECT_EQ(s.SalvoEventUpload[2].SalvoIndex, 0);
    EXPECT_EQ(s.SalvoEventUpload[2].SalvoKey, 7);
    EXPECT_EQ(s.SalvoEventUpload[2].SalvoName, QStringLiteral("Beta"));  // position 0 shows salvo name 1
    EXPECT_EQ(s.SalvoEventUpload[2].Gain, 8);
    EXPECT_EQ(s.SalvoEventUpload[2].EventWord4, 7);
    EXPECT_EQ(events.back().text, QStringLiteral("3 Salvo Events"));
    EXPECT_EQ(rec.calls.filter(QStringLiteral("salvo events")).size(), 1);

    // One byte too many: refused, nothing dispatched.
    events.clear();
    // The old framing is removed and the longer data framed anew, so the checksum is right and the
    // length check is what refuses the message.
    DecodeClientSalvoEvents(model, io, framed(m.left(m.size() - 2) + bytes({0})), kvt);
    EXPECT_TRUE(errorLogged(QStringLiteral("Salvo Events"), QStringLiteral("KVT Message Length Error")));
    // More events than counted, a key above 255, a message ending early.
    DecodeClientSalvoEvents(model, io, SalvoTable(0, 1, {{7, {e, e}}}), kvt);
    // SalvoKey is a quint8 in the table, while the message carries the key as a 14-bit word, so
    // 300 can arrive but cannot be stored.
    DecodeClientSalvoEvents(model, io, SalvoTable(0, 1, {{300, {e}}}), kvt);
    DecodeClientSalvoEvents(model, io, framed(bytes({0xEB, 0, 2, 0, 5, 0})), kvt);
    EXPECT_EQ(errorLines(QStringLiteral("Error Receiving Salvo Events")), 3);
    EXPECT_TRUE(events.empty());
    // The single call is the one from the good table, so none of the four refused messages was
    // dispatched.
    EXPECT_EQ(rec.calls.filter(QStringLiteral("salvo events")).size(), 1);
}

TEST_F(SalvosButtons, FiringASalvoIsLoggedBeforeItGoesOut) {
    // The salvo number counts from zero on the wire and in the call to a Brenfo switcher. The
    // event text shows it plus one, so 4 is logged as number 5.
    const QByteArray fire = framed(bytes({0xEA, 0, 4, 0}));
    DecodeClientSalvoExecute(model, io, fire, kvt);
    EXPECT_EQ(switcherBytes(), fire);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, QStringLiteral("Salvo Execute Number 5"));

    useSwitcher(swBrenfo);
    DecodeClientSalvoExecute(model, io, fire, kvt);
    EXPECT_TRUE(rec.calls.contains(QStringLiteral("salvo 4")));

    // Five or seven bytes are refused.
    rec.switcher.written.clear();
    useSwitcher(swTolvex);
    // The right length is six bytes: four of data and two of framing. These two messages miss it
    // by one on either side.
    DecodeClientSalvoExecute(model, io, framed(bytes({0xEA, 0, 4})), kvt);
    DecodeClientSalvoExecute(model, io, framed(bytes({0xEA, 0, 4, 0, 0})), kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_EQ(errorLines(QStringLiteral("KVT Message Length Error")), 2);
}

TEST_F(SalvosButtons, TheSalvoTableGoesInSalvoOrderAfterTheNames) {
    StatePicture& s = model.state;
    s.SalvoCount = 3;
    s.SalvoEventCount = 4;
    s.SalvoLabels = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    s.SalvoSortOrder = {0, 1, 2};
    // Out of order in the table; salvo 1 has no events. The key is that of
    // the salvo's last event; event bytes go as their low 7 bits.
    s.SalvoEventTable = {Record(2, 5, 0x85, 10), Record(0, 1, 1, 11), Record(2, 6, 2, 12), Record(0, 3, 3, 13)};
    const int router = addClient(ctKVT, true);  // did not ask
    SetClientPending(client(kvt), reqSalvos);
    SendClientSalvoEvents(model, io);

    auto event = [](int b1, int w1) { return EventBytes({b1, 0, 0, w1, 0, 0, 0, 1024}); };
    // The header still counts three salvos, although salvo 1 has no events and therefore no block.
    // A reader must not expect as many blocks as the count says.
    const QByteArray table = framed(bytes({0xEB, 50}) + pair14(3) + pair14(4) + pair14(3) + pair14(2) + event(1, 11) +
                                    event(3, 13) + pair14(6) + pair14(2) + event(5, 10) + event(2, 12));
    ASSERT_EQ(rec.clients.received[kvt].size(), 2u);  // the names, then the table
    EXPECT_EQ(static_cast<uint8_t>(rec.clients.received[kvt][0][1]), 50);
    EXPECT_EQ(hex(rec.clients.received[kvt][1]), hex(table));
    // The soft panel set no bit and still receives both messages, whereas the second router
    // client, which did not ask either, receives nothing.
    EXPECT_EQ(rec.clients.received[panel].size(), 2u);
    EXPECT_TRUE(rec.clients.received[router].empty());
    EXPECT_FALSE(IsClientPending(client(kvt), reqSalvos));
    // The flag has to be down once the send returns, as it is part of the model and outlives the
    // call.
    EXPECT_FALSE(model.PanelAlphaBroadcast);

    // With the link down nothing goes and the bit stays.
    sent.clear();
    SetClientPending(client(kvt), reqSalvos);
    model.SwitcherLinkFlags[0] = 0;
    SendClientSalvoEvents(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqSalvos));
}

// ---- Templates and buttons ----------------------------------------------------------

TEST_F(SalvosButtons, TemplateAssignmentsAreOnlyLoggedForTolvexAndKeptOtherwise) {
    const QByteArray m =
        framed(bytes({0xFB, 0}) + pair14(4) + pair14(1) + pair14(7) + pair14(8) + pair14(9) + pair14(10));
    DecodeClientTemplateTable(model, io, m, kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_EQ(events.back().text, QStringLiteral("Template Assignment"));
    EXPECT_TRUE(model.state.TemplateNumbersUpload.empty());

    for (int family : {swMereth, swBrenfo}) {
        useSwitcher(family);
        model.state.TemplateNumbersUpload.clear();
        // The count of 4 sizes the upload and the start of 1 places the numbers, so 7, 8 and 9
        // fill entries 1 to 3. The 10 would belong to entry 4, which does not exist.
        DecodeClientTemplateTable(model, io, m, kvt);
        // Entries from the first on; the last numbers of the message unread.
        EXPECT_EQ(model.state.TemplateNumbersUpload, (std::vector<qint16>{0, 7, 8, 9}));
        EXPECT_EQ(events.back().text, QStringLiteral("Button Template Table"));
    }
    EXPECT_TRUE(switcherBytes().isEmpty());
    // A wrong length empties the upload all the same.
    DecodeClientTemplateTable(model, io, framed(m.left(m.size() - 2) + bytes({0})), kvt);
    EXPECT_EQ(model.state.TemplateNumbersUpload, (std::vector<qint16>{0, 0, 0, 0}));
    EXPECT_TRUE(errorLogged(QStringLiteral("Template Table"), QStringLiteral("KVT Message Length Error")));
}

TEST_F(SalvosButtons, ButtonDataForTolvexIsRelayedAndTheChangedPartAskedBack) {
    const quint32 buttons = 1u << reqButtons;
    // Groups have their bit in the second request word and buttons in the first, hence the
    // different argument positions in the expected requests.
    const quint32 groups = RequestWordFor(2, {reqGroupItems});
    struct Case {
        const char* what;
        QByteArray message;
        bool restoring;
        QByteArray requests;
        const char* event;  // null: none
    };
    // One item is asked back by count and number. A run up to the end (992 + 32 = 1024 templates,
    // 500 + 12 = 512 groups) is asked back with 0x3FFF and 0, unlike the display lists, which use
    // 0x3FFF twice. An unknown sub-type is still relayed, but without a request or an event.
    const std::vector<Case> cases = {
        {"one template", framed(bytes({0xFD, 0}) + pair14(1) + pair14(10) + pair14(0)), false,
         BuildTolvexInfoRequest(buttons, 0, 0, 1, 10), "1 Button Templates, Starting with 11"},
        {"one template while reloading",
         framed(bytes({0xFD, 0}) + pair14(1) + pair14(10) + pair14(0)),
         true,
         {},
         "1 Button Templates, Starting with 11"},
        {"detail up to the last template", framed(bytes({0xFD, 127, 1}) + pair14(32) + pair14(992) + pair14(0)), false,
         BuildTolvexInfoRequest(buttons, 0, 0, 0x3FFF, 0), "32 Button Templates, Starting with 993"},
        {"groups up to the last", framed(bytes({0xFD, 127, 10}) + pair14(12) + pair14(500)), false,
         BuildTolvexInfoRequest(0, groups, 0, 0x3FFF, 0), "12 Group Lists, Starting with 501"},
        {"one group", framed(bytes({0xFD, 127, 10}) + pair14(1) + pair14(3)), false,
         BuildTolvexInfoRequest(0, groups, 0, 1, 3), "1 Group Lists, Starting with 4"},
        {"another sub-type", framed(bytes({0xFD, 127, 40}) + pair14(1) + pair14(3)), false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.switcher.written.clear();
        events.clear();
        client(kvt).RestoreMode = c.restoring;
        DecodeClientButtonData(model, io, c.message, kvt);
        EXPECT_EQ(hex(switcherBytes()), hex(c.message + c.requests));
        ASSERT_EQ(events.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(events[0].text, QString::fromLatin1(c.event));
        }
    }
}

TEST_F(SalvosButtons, ButtonTemplatesForBrenfoGoOutOnlyWithTheLastTemplate) {
    // Templates of one row with one button of two inputs.
    auto upload = [](int first, int n) {
        // The 1 at the end of the header is the number of rows per template. A row is a first word
        // of 3, the input count 2 and the inputs t and t + 1, so template 31 of the first message
        // has 32 as its second input.
        QByteArray data = bytes({0xFD, 0}) + pair14(n) + pair14(first) + pair14(1);
        for (int t = 0; t < n; ++t) data += pair14(3) + pair14(2) + pair14(t) + pair14(t + 1);
        return framed(data);
    };
    InitTolvexTables(model);  // the upload tables
    useSwitcher(swBrenfo);
    // Templates 0 to 31 are stored and nothing is sent on yet. The next message ends with template
    // 63, the last one, and sets off a single call for the whole upload.
    DecodeClientButtonData(model, io, upload(0, 32), kvt);
    EXPECT_TRUE(rec.calls.filter(QStringLiteral("buttons")).isEmpty());
    EXPECT_EQ(model.state.ButtonTableUpload[31][0].RowInputs[1], 32);
    DecodeClientButtonData(model, io, upload(32, 32), kvt);
    EXPECT_EQ(rec.calls.filter(QStringLiteral("buttons")).size(), 1);
    EXPECT_EQ(model.state.ButtonTableUpload[63][0].RowCount, 2);
    EXPECT_EQ(events.back().text, QStringLiteral("32 Button Templates, Starting with 33"));
    // Saldin takes every message.
    useSwitcher(swSaldin);
    // One template far from the end is enough here, so the count of calls rises to 2. That total
    // must then hold through the refused messages below.
    DecodeClientButtonData(model, io, upload(0, 1), kvt);
    EXPECT_EQ(rec.calls.filter(QStringLiteral("buttons")).size(), 2);

    // Refused: a wrong length, a row of 33 inputs, a template beyond the
    // table, and the long form, which never reaches these switchers.
    DecodeClientButtonData(model, io, framed(upload(0, 1).left(upload(0, 1).size() - 2) + bytes({0})), kvt);
    // Built by hand because the lambda above writes two inputs per row. The length agrees with the
    // count of 33, so the width of the row is the reason for the refusal.
    QByteArray wide = bytes({0xFD, 0}) + pair14(1) + pair14(0) + pair14(1) + pair14(3) + pair14(33);
    for (int i = 0; i < 33; ++i) wide += pair14(i);
    DecodeClientButtonData(model, io, framed(wide), kvt);
    DecodeClientButtonData(model, io, upload(64, 1), kvt);
    DecodeClientButtonData(model, io, framed(bytes({0xFD, 127, 1}) + pair14(1) + pair14(0) + pair14(0)), kvt);
    // Still the two earlier calls: none of the four messages went on to the switcher.
    EXPECT_EQ(rec.calls.filter(QStringLiteral("buttons")).size(), 2);
    EXPECT_TRUE(errorLogged(QStringLiteral("Button Info"), QStringLiteral("KVT Message Length Error")));
    EXPECT_EQ(errorLines(QStringLiteral("Error Receiving Template Detail ")), 2);
    EXPECT_TRUE(switcherBytes().isEmpty());
}

TEST_F(SalvosButtons, TemplateDetailGoesInTwoPagesAndGroupsInOne) {
    InitTolvexTables(model);
    // The entry has five fields but four words are sent, so one of the two fields holding 2 stays
    // out of the message.
    model.state.ButtonEntryTable[33][1023] = ButtonEntry{1, 2, 2, 4, 5};
    model.state.GroupItemTable[511] = ButtonTemplateRow{7, 2, {100, 200}};
    SetClientPending(client(kvt), reqButtons);
    SetClientPending(client(kvt), reqGroupItems);

    SendClientButtonTable(model, io);
    ASSERT_EQ(rec.clients.received[kvt].size(), 2u);
    const QByteArray second = rec.clients.received[kvt][1];
    // Nine header bytes, two of framing, and 32 templates of 1024 entries at 8 bytes each.
    EXPECT_EQ(second.size(), 11 + 32 * 1024 * 8);
    EXPECT_EQ(hex(second.left(9)), hex(bytes({0xFD, 127, 1}) + pair14(32) + pair14(32) + pair14(1024)));
    // Template 33 is the second of the page; its last entry: words 1, 2, 4, 5.
    const int at = 9 + (1 * 1024 + 1023) * 8;
    EXPECT_EQ(hex(second.mid(at, 8)), hex(pair14(1) + pair14(2) + pair14(4) + pair14(5)));
    EXPECT_FALSE(IsClientPending(client(kvt), reqButtons));

    SendClientGroupItems(model, io);
    ASSERT_EQ(rec.clients.received[kvt].size(), 3u);
    const QByteArray groups = rec.clients.received[kvt][2];
    EXPECT_EQ(hex(groups.left(7)), hex(bytes({0xFD, 127, 10}) + pair14(512) + pair14(0)));
    // The last group is the final eight data bytes, followed by the checksum and 0xFF. The
    // checksum is copied from the message itself, so this line does not test it.
    EXPECT_EQ(hex(groups.right(10)),
              hex(pair14(7) + pair14(2) + pair14(100) + pair14(200) + bytes({groups.at(groups.size() - 2), 0xFF})));
    EXPECT_FALSE(IsClientPending(client(kvt), reqGroupItems));
    // The first send cleared the request bit, so nobody is waiting and the count of messages stays
    // at 3.
    SendClientGroupItems(model, io);
    EXPECT_EQ(rec.clients.received[kvt].size(), 3u);  // once
}

TEST_F(SalvosButtons, TheOtherFamiliesGetTemplateNumbersAndButtonTemplates) {
    useSwitcher(swBrenfo);
    InitTolvexTables(model);
    model.state.OutputCount = 2;
    model.state.TemplateNumbers = {5, 6};
    SetClientPending(client(kvt), reqButtons);
    SendClientButtonTable(model, io);
    // This is a reference, not a copy, so the size check after the group lists sees anything sent
    // later.
    const std::vector<QByteArray>& got = rec.clients.received[kvt];
    ASSERT_EQ(got.size(), 3u);  // the numbers, then two pages
    EXPECT_EQ(hex(got[0]), hex(framed(bytes({0xFB, 0}) + pair14(2) + pair14(0) + pair14(5) + pair14(6))));
    // Page of templates 32..63: 128 rows each, every row one input (its template).
    EXPECT_EQ(hex(got[2].left(8)), hex(bytes({0xFD, 0}) + pair14(32) + pair14(32) + pair14(128)));
    // Each row takes three words: its first word, the input count and one input. With 8 header
    // bytes and 2 of framing the page has 10 + 4096 * 6 = 24586 bytes.
    EXPECT_EQ(got[2].size(), 10 + 32 * 128 * 6);
    EXPECT_FALSE(IsClientPending(client(kvt), reqButtons));
    // Group lists are the Tolvex family's only.
    SetClientPending(client(kvt), reqGroupItems);
    SendClientGroupItems(model, io);
    EXPECT_EQ(got.size(), 3u);
    // The request is left standing, not answered with an empty table, so the bit is still set
    // after the call.
    EXPECT_TRUE(IsClientPending(client(kvt), reqGroupItems));
}
