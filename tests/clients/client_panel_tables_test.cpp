// The multi-panel tables: an upload replaces the server's table, is kept in
// the profile file and goes on to every multi-panel client; a request gets
// the table in the server's own form; a damaged upload changes nothing.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_buttons.h"
#include "clients/client_display_lists.h"
#include "clients/client_panel_tables.h"
#include "storage/quorrel.h"

namespace {

struct ListRow {
    std::vector<int> items;
    QByteArray name;
};

QByteArray PanelLists(int type, int nameLength, const std::vector<ListRow>& lists, int reserved = 0) {
    QByteArray data =
        bytes({0xDF, type}) + pair14(static_cast<int>(lists.size())) + pair14(reserved) + bytes({nameLength});
    for (const ListRow& l : lists) {
        data += pair14(static_cast<int>(l.items.size()));
        for (int v : l.items) data += pair14(v);
        data += l.name;
    }
    return framed(data);
}

struct GroupRow {
    QByteArray name;
    std::vector<std::pair<int, int>> members;
};

QByteArray Groups(int byte1, int nameLength, const std::vector<GroupRow>& groups) {
    QByteArray data = bytes({0xCC, byte1}) + pair14(static_cast<int>(groups.size())) + pair14(0) + bytes({nameLength});
    for (const GroupRow& g : groups) {
        data += g.name + pair14(static_cast<int>(g.members.size()));
        for (const auto& [a, b] : g.members) data += pair14(a) + pair14(b);
    }
    return framed(data);
}

struct ButtonRow {
    int w1, w2, w3, w4;
    QByteArray text;
};
struct TemplateRow {
    QByteArray name;
    int extra;
    std::vector<ButtonRow> buttons;
};

QByteArray Templates(int total, int first, int textLength, int nameLength, const std::vector<TemplateRow>& carried,
                     int byte1 = 127) {
    QByteArray data = bytes({0xFD, byte1, 82}) + pair14(total) + pair14(static_cast<int>(carried.size())) +
                      pair14(first) + bytes({textLength, nameLength});
    for (const TemplateRow& t : carried) {
        data += t.name + pair14(t.extra) + pair14(static_cast<int>(t.buttons.size()));
        for (const ButtonRow& b : t.buttons) data += pair14(b.w1) + pair14(b.w2) + pair14(b.w3) + pair14(b.w4) + b.text;
    }
    return framed(data);
}

}  // namespace

struct PanelTablesFixture : TablesFixture {
    int multiPanel = addClient(ctQuorrelEx, true);
    int panel = addClient(ctSoftPanel, true);

    QByteArray profileFile() const { return readFile(path(QString::fromLatin1(kQuorrelFileName))); }
    // The tables as the next start reads them back from the profile file.
    PanelTables reloaded() {
        ProtocolFixture other;
        other.model.AppFolder = model.AppFolder;
        LoadQuorrelData(other.model, other.io.log);
        return other.model.panels;
    }
};

// ---- Display lists ------------------------------------------------------------------------

TEST_F(PanelTablesFixture, AnUploadReplacesTheTableIsKeptAndGoesToEveryMultiPanel) {
    const QByteArray upload = PanelLists(31, 4, {{{5, 6}, "Door"}, {{}, QByteArray("L\x01gt")}}, 77);
    DecodeClientDisplayLists(model, io, upload, kvt);

    const PanelTables& p = model.panels;
    EXPECT_EQ(p.PanelOptoListCount, 2);
    EXPECT_EQ(p.PanelOptoLists[0].ListItems, (std::vector<qint16>{5, 6}));
    EXPECT_EQ(p.PanelOptoLists[1].ListName, QStringLiteral("L.gt"));
    EXPECT_EQ(p.PanelOptoLists[1].ItemCount, 0);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Panel Opto Display Lists"});
    EXPECT_EQ(events[0].address, client(kvt).PeerAddress);
    // Byte for byte to the multi-panels only; nothing to the switcher.
    EXPECT_EQ(rec.clients.receivers(), std::vector<int>{multiPanel});
    EXPECT_EQ(sentTo(multiPanel), upload);
    EXPECT_TRUE(switcherBytes().isEmpty());
    const PanelTables back = reloaded();
    EXPECT_EQ(back.PanelOptoListCount, 2);
    EXPECT_EQ(back.PanelOptoLists[1].ListName, QStringLiteral("L.gt            "));

    // The uploading multi-panel gets its own message back.
    sent.clear();
    DecodeClientDisplayLists(model, io, PanelLists(11, 16, {}), multiPanel);
    EXPECT_EQ(model.panels.PanelInputListCount, 0);
    EXPECT_EQ(rec.clients.receivers(), std::vector<int>{multiPanel});
}

TEST_F(PanelTablesFixture, ARequestedTableGoesInTheServersForm) {
    PanelTables& p = model.panels;
    p.PanelRelayLists = {DisplayList{2, QStringLiteral("Short"), {7, 8}},
                         DisplayList{0, QStringLiteral("A name longer than sixteen"), {0}}};
    p.PanelRelayListCount = 2;
    const int asksInputs = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqPanelRelayDisplayLists);
    SetClientPending(client(asksInputs), reqPanelInputDisplayLists);
    model.SwitcherLinkFlags[0] = 0;  // no link test here
    SendClientPanelDisplayLists(model, io, 41);

    const QByteArray expected = framed(bytes({0xDF, 41}) + pair14(2) + pair14(0) + bytes({16}) + pair14(2) + pair14(7) +
                                       pair14(8) + "Short           " + pair14(0) + "A name longer th");
    EXPECT_EQ(hex(sentTo(kvt)), hex(expected));
    EXPECT_EQ(hex(sentTo(asksInputs)), hex(expected));  // any panel list bit
    EXPECT_FALSE(IsClientPending(client(kvt), reqPanelRelayDisplayLists));
    EXPECT_TRUE(IsClientPending(client(asksInputs), reqPanelInputDisplayLists));
    EXPECT_EQ(p.PanelRelayLists[1].ListName, QStringLiteral("A name longer than sixteen"));  // kept whole

    // An empty table: 9 bytes.
    sent.clear();
    p.PanelOutputListCount = 0;
    SetClientPending(client(kvt), reqPanelOutputDisplayLists);
    SendClientPanelDisplayLists(model, io, 21);
    EXPECT_EQ(hex(sentTo(kvt)), hex(framed(bytes({0xDF, 21, 0, 0, 0, 0, 16}))));
}

// ---- Groups ---------------------------------------------------------------------------------

TEST_F(PanelTablesFixture, GroupsAreReplacedKeptAndServed) {
    const QByteArray upload = Groups(99, 3, {{"Ops", {{1, 2}, {3, 4}}}, {"Eng", {}}});
    DecodePanelGroupData(model, io, upload, kvt);
    const PanelTables& p = model.panels;
    EXPECT_EQ(p.UserGroupCount, 2);
    EXPECT_EQ(p.UserGroupNames[1], QStringLiteral("Eng"));
    EXPECT_EQ(p.UserGroupNumbers[1], 1);
    EXPECT_EQ(p.UserGroupTable[0].PairSecond[1], 4);
    EXPECT_EQ(sentTo(multiPanel), upload);  // byte 1 as it came
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Panel Group Data"});
    EXPECT_EQ(reloaded().UserGroupTable[0].PairCount, 2);

    SetClientPending(client(kvt), reqUserGroupData);
    SetClientPending(client(kvt), reqPanelButtonTemplates);
    SendClientPanelGroupData(model, io);
    EXPECT_EQ(hex(sentTo(kvt)),
              hex(framed(bytes({0xCC, 0}) + pair14(2) + pair14(0) + bytes({16}) + "Ops             " + pair14(2) +
                         pair14(1) + pair14(2) + pair14(3) + pair14(4) + "Eng             " + pair14(0))));
    EXPECT_FALSE(IsClientPending(client(kvt), reqUserGroupData));
    EXPECT_TRUE(IsClientPending(client(kvt), reqPanelButtonTemplates));
    SendClientPanelGroupData(model, io);
    EXPECT_EQ(rec.clients.received[kvt].size(), 1u);  // once

    // No groups: 9 bytes.
    DecodePanelGroupData(model, io, Groups(0, 16, {}), kvt);
    EXPECT_EQ(model.panels.UserGroupCount, 0);
    SetClientPending(client(kvt), reqUserGroupData);
    SendClientPanelGroupData(model, io);
    EXPECT_EQ(rec.clients.received[kvt].back().size(), 9);
}

// ---- Button templates ------------------------------------------------------------------------

TEST_F(PanelTablesFixture, AnUploadRenamesTheTemplatesItCarriesAndEmptiesTheOthers) {
    PanelTables& p = model.panels;
    p.PanelTemplateCount = 3;
    p.PanelTemplateNames = {QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two")};
    p.PanelTemplateNumbers = {0, 1, 2};
    p.PanelButtonTemplates = {QuorrelButtonTemplate{1, 5, {ButtonItem{1, 1, QStringLiteral("b"), 1, 1}}},
                              QuorrelButtonTemplate{}, QuorrelButtonTemplate{}};
    const QByteArray upload =
        Templates(3, 1, 12, 4, {{"New1", 9, {{1, 2, 3, 4, "Twelve chars"}, {5, 6, 7, 8, "Short text  "}}}});
    DecodeClientButtonData(model, io, upload, kvt);  // reaches the panel decoder from the button decoder

    EXPECT_EQ(p.PanelTemplateCount, 3);
    EXPECT_EQ(p.PanelTemplateNames, (std::vector<QString>{"Zero", "New1", "Two"}));
    EXPECT_EQ(p.PanelButtonTemplates[0].ButtonCount, 0);
    EXPECT_EQ(p.PanelButtonTemplates[0].TemplateWord, 0);
    EXPECT_EQ(p.PanelButtonTemplates[1].TemplateWord, 9);
    EXPECT_EQ(p.PanelButtonTemplates[1].Buttons[0].ButtonText, QStringLiteral("Twelve chars"));
    EXPECT_EQ(sentTo(multiPanel), upload);
    // Relayed to the switcher first (it is button data), then kept here.
    EXPECT_EQ(switcherBytes(), upload);
    EXPECT_TRUE(eventTexts() == (std::vector<QString>{"Panel Button Templates"}));

    SetClientPending(client(kvt), reqPanelButtonTemplates);
    SetClientPending(client(kvt), reqUserGroupData);
    model.SwitcherLinkFlags[0] = 0;
    SendClientPanelButtonTemplates(model, io);
    const QByteArray expected =
        framed(bytes({0xFD, 127, 82}) + pair14(3) + pair14(3) + pair14(0) + bytes({8, 16}) + "Zero            " +
               pair14(0) + pair14(0) + "New1            " + pair14(9) + pair14(2) + pair14(1) + pair14(2) + pair14(3) +
               pair14(4) + "Twelve c" + pair14(5) + pair14(6) + pair14(7) + pair14(8) + "Short te" +
               "Two             " + pair14(0) + pair14(0));
    EXPECT_EQ(hex(sentTo(kvt)), hex(expected));
    EXPECT_TRUE(IsClientPending(client(kvt), reqUserGroupData));
    EXPECT_EQ(reloaded().PanelTemplateNames[1], QStringLiteral("New1            "));

    // With one template held, a new third template gets an empty name; a
    // short text goes padded.
    p.PanelTemplateCount = 1;
    p.PanelTemplateNames = {QStringLiteral("Only")};
    p.PanelTemplateNumbers = {0};
    DecodePanelButtonTemplates(model, io, Templates(3, 1, 4, 2, {{"T1", 0, {{0, 0, 0, 0, "abcd"}}}}), kvt);
    EXPECT_EQ(p.PanelTemplateNames, (std::vector<QString>{"Only", "T1", ""}));
    sent.clear();
    SetClientPending(client(kvt), reqPanelButtonTemplates);
    SendClientPanelButtonTemplates(model, io);
    EXPECT_TRUE(sentTo(kvt).contains("abcd    "));

    // No templates: a 13-byte upload and a 13-byte answer.
    DecodePanelButtonTemplates(model, io, Templates(0, 0, 8, 16, {}), kvt);
    EXPECT_EQ(p.PanelTemplateCount, 0);
    sent.clear();
    SetClientPending(client(kvt), reqPanelButtonTemplates);
    SendClientPanelButtonTemplates(model, io);
    EXPECT_EQ(sentTo(kvt).size(), 13);
}

// ---- Damaged uploads ---------------------------------------------------------------------------

TEST_F(PanelTablesFixture, ADamagedUploadChangesNothingAndIsLogged) {
    const QByteArray goodLists = PanelLists(11, 4, {{{1}, "List"}});
    const QByteArray goodGroups = Groups(0, 4, {{"Grp1", {{1, 1}}}});
    const QByteArray goodTemplates = Templates(1, 0, 8, 4, {{"Tpl1", 0, {}}});
    DecodeClientDisplayLists(model, io, goodLists, kvt);
    DecodePanelGroupData(model, io, goodGroups, kvt);
    DecodePanelButtonTemplates(model, io, goodTemplates, kvt);
    const QByteArray fileBefore = profileFile();
    ASSERT_FALSE(fileBefore.isEmpty());
    sent.clear();
    events.clear();

    struct Case {
        const char* what;
        QByteArray message;
        void (*decode)(Model&, Ports&, const QByteArray&, int);
        const char* location;
        const char* text;
    };
    auto longer = [](const QByteArray& m) { return framed(m.left(m.size() - 2) + bytes({0})); };
    const std::vector<Case> cases = {
        {"lists, checksum", withBadChecksum(goodLists), &DecodePanelDisplayLists, "Panel Source Display Lists",
         "Tolvex Check Sum Error"},
        {"lists, one byte more", longer(goodLists), &DecodePanelDisplayLists, "Panel Source Display Lists",
         "Message Length Error"},
        {"lists, counts beyond the message", framed(bytes({0xDF, 11}) + pair14(5) + pair14(0) + bytes({4})),
         &DecodePanelDisplayLists, "Tolvex Message Error", "Error Receiving Panel Display Lists"},
        {"groups, checksum", withBadChecksum(goodGroups), &DecodePanelGroupData, "Panel Group Data",
         "Tolvex Check Sum Error"},
        {"groups, one byte more", longer(goodGroups), &DecodePanelGroupData, "Panel Group Data",
         "Message Length Error"},
        {"groups, a member count above 8191",
         framed(bytes({0xCC, 0}) + pair14(1) + pair14(0) + bytes({0}) + pair14(8192)), &DecodePanelGroupData,
         "Tolvex Message Error", "Error Receiving User Group Data"},
        {"templates, checksum", withBadChecksum(goodTemplates), &DecodePanelButtonTemplates, "Button Data",
         "Tolvex Check Sum Error"},
        {"templates, one byte more", longer(goodTemplates), &DecodePanelButtonTemplates, "Button Info",
         "Tolvex Message Length Error"},
        {"templates, a template beyond the count", Templates(1, 1, 8, 4, {{"Tpl2", 0, {}}}),
         &DecodePanelButtonTemplates, "Tolvex Message Error", "Error Receiving Panel Buttons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.decode(model, io, c.message, kvt);
        EXPECT_TRUE(errorLogged(QString::fromLatin1(c.location), QString::fromLatin1(c.text)))
            << errorLog().constData();
    }
    // Another sub-type of button data is no panel table: ignored, no line.
    const int lines = errorLines(QString());
    DecodePanelButtonTemplates(model, io, framed(bytes({0xFD, 127, 81, 0, 0})), kvt);
    EXPECT_EQ(errorLines(QString()), lines);

    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(profileFile(), fileBefore);
    const PanelTables& p = model.panels;
    EXPECT_EQ(p.PanelInputLists[0].ListName, QStringLiteral("List"));
    EXPECT_EQ(p.UserGroupNames[0], QStringLiteral("Grp1"));
    EXPECT_EQ(p.PanelTemplateNames[0], QStringLiteral("Tpl1"));
    EXPECT_EQ(p.PanelTemplateCount, 1);
}

// In demonstration mode a client's upload arrives through the simulated
// switcher, with no client: its event line is the switcher's.
TEST_F(PanelTablesFixture, AnUploadFromTheSwitcherSideIsLoggedAsTheSwitchersLine) {
    model.settings.DemoMode = true;
    DecodePanelGroupData(model, io, Groups(0, 4, {{"Demo", {}}}), 0x3FFF);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(rec.log.events, QStringList{"Panel Group Data"});
    EXPECT_EQ(model.panels.UserGroupNames[0], QStringLiteral("Demo"));
}
