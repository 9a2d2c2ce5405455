// Alpha tables: the bytes of the tables sent to clients (sort order, label
// length, bad entries that are skipped or padded), who receives them and which
// bit goes, and the tables clients send: relayed and asked back, or parsed
// and stored, and the damaged ones that are dropped.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_alphas.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

// A table frame: type, label length, count, first, then the entry bytes.
QByteArray alphaFrame(int type, int length, int count, int first, const QByteArray& entries) {
    // Seven header bytes come before the entries: 0xFC, type, label length, then count and first
    // as two 7-bit bytes each, low part first. framed() adds two more bytes, so a frame with n
    // entries has n * (length + 2) + 9 bytes. The count is not checked against the entries, which
    // lets a test announce 900 entries and carry one.
    return framed(bytes({0xFC, type, length}) + pair14(count) + pair14(first) + entries);
}
// One entry: the label bytes as given, then the 14-bit value.
QByteArray alphaEntry(const QByteArray& label, int value) { return label + pair14(value); }

// Each text is read as a zero-terminated Latin-1 string, so a label with an embedded character 0
// has to be put together as a QString instead.
std::vector<QString> labelList(std::initializer_list<const char*> texts) {
    std::vector<QString> out;
    for (const char* t : texts) out.push_back(QString::fromLatin1(t));
    return out;
}

}  // namespace

struct AlphaFixture : TablesFixture {
    // The bare text is what a table with a bad entry logs while it is still sent. A table that
    // cannot be built logs the same text followed by an error number.
    QString sendError() const { return QStringLiteral("Error Sending Alpha Table"); }
};

// A sort value is the position its label takes in the table, not the index of the label to send
// next. With labels A, B, C and sort values 2, 0, 1, A goes to position 2, B to 0 and C to 1, so
// the client reads B, C, A. The value in each entry is the position itself.
TEST_F(AlphaFixture, TablesGoInSortOrderPaddedToTheirLabelLength) {
    struct Case {
        const char* what;
        int type;
        std::vector<QString> labels;
        std::vector<qint16> sort;
        QByteArray expected;
    };
    // The count field follows these model counts: inputs for both source tables, outputs for
    // destinations, salvos for the salvo names. Each case therefore has exactly as many labels as
    // its count.
    model.state.InputCount = 3;
    model.state.OutputCount = 2;
    model.state.SalvoCount = 2;
    const std::vector<Case> cases = {
        {"sort values 2, 0, 1",
         kAlphaSources,
         labelList({"A", "B", "C"}),
         {2, 0, 1},
         alphaFrame(10, 8, 3, 0, alphaEntry("B       ", 0) + alphaEntry("C       ", 1) + alphaEntry("A       ", 2))},
        {"8 characters unchanged, 5 padded",
         kAlphaDestinations,
         labelList({"Studio A", "Booth"}),
         {0, 1},
         alphaFrame(20, 8, 2, 0, alphaEntry("Studio A", 0) + alphaEntry("Booth   ", 1))},
        {"local sources in the given order",
         kAlphaLocalSources,
         labelList({"Z", "Y", "X"}),
         {2, 1, 0},
         alphaFrame(12, 8, 3, 0, alphaEntry("Z       ", 0) + alphaEntry("Y       ", 1) + alphaEntry("X       ", 2))},
        {"salvo names by their sort values",
         kAlphaSalvos,
         labelList({"Morning", "Night"}),
         {1, 0},
         alphaFrame(50, 8, 2, 0, alphaEntry("Night   ", 0) + alphaEntry("Morning ", 1))},
        {"a position no sort value names stays blank",
         kAlphaSources,
         labelList({"A", "B", "C"}),
         {0, 0, 2},
         alphaFrame(10, 8, 3, 0, alphaEntry("B       ", 0) + alphaEntry("        ", 1) + alphaEntry("C       ", 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three sort tables get the same values, so a case need not know which one its type
        // reads. For the local sources this also shows that sorting is not applied: with 2, 1, 0
        // in place, Z, Y, X still go out as Z, Y, X.
        model.state.SourceSortOrder = c.sort;
        model.state.DestinationSortOrder = c.sort;
        model.state.SalvoSortOrder = c.sort;
        EXPECT_EQ(hex(BuildClientAlphaTable(model, io, c.labels, c.type, 0)), hex(c.expected));
    }
    EXPECT_TRUE(errorLogEmpty());
}

// Opto, relay and salvo tables take their count from the model. Location, console, template and
// group tables have the same size whatever the model holds.
TEST_F(AlphaFixture, FixedSizeTablesHaveTheirCountAndLabelLength) {
    struct Case {
        int type;
        int length;
        int count;
    };
    model.state.OptoCount = 3;
    model.state.RelayCount = 5;
    model.state.SalvoCount = 0;
    // clang-format off
    for (const Case& c : std::vector<Case>{{kAlphaLocations, 16, 256}, {kAlphaConsoles, 16, 256}, {kAlphaTemplates, 8, 1024},
                                           {kAlphaGroups, 8, 512}, {kAlphaOptos, 8, 3}, {kAlphaRelays, 8, 5}, {kAlphaSalvos, 8, 0}}) {
        SCOPED_TRACE(c.type);
        // The text is exactly 16 characters, so it fills a 16-byte label without being cut. A cut
        // would log an error and fail the empty-log check at the end.
        std::vector<QString> labels(static_cast<size_t>(c.count), QStringLiteral("Console 1 Studio"));
        std::vector<qint16> sort(labels.size());
        // Each label gets its own position, so none is left blank and no label replaces another.
        for (size_t i = 0; i < sort.size(); ++i) sort[i] = static_cast<qint16>(i);
        model.state.LocationSortOrder = model.state.ConsoleSortOrder = model.state.TemplateSortOrder =
            model.state.GroupSortOrder = model.state.OptoSortOrder = model.state.RelaySortOrder = sort;
        // The 16-character text would be cut in the 8-byte tables, so those get a label that fits.
        if (c.length == 8)
            for (QString& l : labels) l = QStringLiteral("Label 1");
        const QByteArray m = BuildClientAlphaTable(model, io, labels, c.type, 0);
        // The 9 is seven header bytes plus the two that close the frame. For locations this gives
        // 256 * (16 + 2) + 9 = 4617 bytes.
        EXPECT_EQ(m.size(), c.count * (c.length + 2) + 9);
        EXPECT_EQ(static_cast<uint8_t>(m[2]), c.length);
        // The count is split into 7-bit halves, low half first: 1024 travels as 0 and 8, since 0 +
        // 128 * 8 = 1024.
        EXPECT_EQ(static_cast<uint8_t>(m[3]) + 128 * static_cast<uint8_t>(m[4]), c.count);
    }
    // The salvo names while no salvo is held: the header alone.
    EXPECT_EQ(hex(BuildClientAlphaTable(model, io, labelList({"Old"}), kAlphaSalvos, 0)),
              hex(alphaFrame(50, 8, 0, 0, {})));
    // clang-format on
    EXPECT_TRUE(errorLogEmpty());
}

// A blank position is not a fault in itself. When two labels share position 0, position 1 goes out
// blank and nothing is logged. The error line comes from a sort value out of range, a missing sort
// value, a missing label or a label that is too long.
TEST_F(AlphaFixture, BadEntriesAreSkippedOrPaddedAndTheTableStillGoes) {
    struct Case {
        const char* what;
        std::vector<QString> labels;
        std::vector<qint16> sort;
        // Becomes InputCount and is also the count expected in the frame, so a table keeps its
        // announced size even when labels are skipped or missing.
        int inputs;
        QByteArray entries;
        bool errorLine;
    };
    // The zero character is joined in as a QChar, because a plain C string would end at "Mic".
    const QString withNul = QStringLiteral("Mic") + QChar(0) + QStringLiteral("1");
    const std::vector<Case> cases = {
        // clang-format off
        {"sort value beyond the list", labelList({"A", "B", "C"}), {0, 7, 1}, 3,
         alphaEntry("A       ", 0) + alphaEntry("C       ", 1) + alphaEntry("        ", 2), true},
        {"negative sort value", labelList({"A", "B", "C"}), {-1, 0, 1}, 3,
         alphaEntry("B       ", 0) + alphaEntry("C       ", 1) + alphaEntry("        ", 2), true},
        {"sort table shorter than the labels", labelList({"A", "B", "C"}), {1, 0}, 3,
         alphaEntry("B       ", 0) + alphaEntry("A       ", 1) + alphaEntry("        ", 2), true},
        {"label longer than the label length is cut", labelList({"Microphone 1", "B"}), {0, 1}, 2,
         alphaEntry("Micropho", 0) + alphaEntry("B       ", 1), true},
        {"more entries than labels are sent blank", labelList({"A"}), {0}, 3,
         alphaEntry("A       ", 0) + alphaEntry("        ", 1) + alphaEntry("        ", 2), true},
        {"a character 0 is sent as a blank", {withNul}, {0}, 1, alphaEntry("Mic 1   ", 0), false},
        {"a character beyond 7 bits is sent as a blank", {QStringLiteral("Caf\u00e9")}, {0}, 1,
         alphaEntry("Caf     ", 0), false},
        {"a later label takes a shared position", labelList({"A", "B"}), {0, 0}, 2,
         alphaEntry("B       ", 0) + alphaEntry("        ", 1), false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case so that the exact line count below belongs to this
        // table alone.
        rec.log.errors.clear();
        model.state.InputCount = static_cast<qint16>(c.inputs);
        model.state.SourceSortOrder = c.sort;
        EXPECT_EQ(hex(BuildClientAlphaTable(model, io, c.labels, kAlphaSources, 0)),
                  hex(alphaFrame(10, 8, c.inputs, 0, c.entries)));
        // At most one line is logged per table, however many entries are affected: one label for
        // three inputs leaves two blanks but still gives one line.
        EXPECT_EQ(errorLines(sendError()), c.errorLine ? 1 : 0);
        if (c.errorLine) {
            EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), sendError()));
        }
    }
}

TEST_F(AlphaFixture, TableGoesToTheClientsThatAskedForItAndClearsOnlyItsBit) {
    model.state.InputCount = 1;
    model.state.RelayCount = 1;
    model.state.SourceLabels = labelList({"Mic"});
    model.state.SourceSortOrder = {0};
    model.state.RelayLabels = labelList({"Tally"});
    model.state.RelaySortOrder = {0};
    // This client is admitted and has a bit set, but for something else. It shows that a pending
    // request of another kind does not attract an alpha table.
    const int deviceIdOnly = addClient(ctKVT, true);
    const int notAdmitted = addClient(ctKVT, false);
    const int panel = addClient(ctOlvikPanel, true);
    // Two bits on the same client let the first send prove that it clears the relay bit and leaves
    // the source bit for the second send.
    SetClientPending(client(kvt), reqInputAlphas);
    SetClientPending(client(kvt), reqRelayAlphas);
    SetClientPending(client(deviceIdOnly), reqDeviceIDInfo);
    SetClientPending(client(notAdmitted), reqInputAlphas);

    SendClientStateAlphaTable(model, io, kAlphaRelays);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, kvt);
    EXPECT_EQ(static_cast<uint8_t>(sent[0].bytes[1]), kAlphaRelays);
    EXPECT_FALSE(IsClientPending(client(kvt), reqRelayAlphas));
    EXPECT_TRUE(IsClientPending(client(kvt), reqInputAlphas));

    sent.clear();
    SendClientStateAlphaTable(model, io, kAlphaSources);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, kvt);
    // The whole word is compared, so a stray bit set or left behind by either send would show up,
    // not just the two alpha bits.
    EXPECT_EQ(client(kvt).PendingMask.word(1), 0u);
    EXPECT_TRUE(IsClientPending(client(deviceIdOnly), reqDeviceIDInfo));
    // A client that is not admitted gets no table, and its request stays pending rather than being
    // dropped.
    EXPECT_TRUE(IsClientPending(client(notAdmitted), reqInputAlphas));
    // Without PanelAlphaBroadcast a panel is treated like any other client: it did not ask, so it
    // got nothing.
    EXPECT_FALSE(IsClientPending(client(panel), reqInputAlphas));
}

TEST_F(AlphaFixture, LabelChangeReachesEveryPanelOnceWhileTheLinkIsUp) {
    model.state.InputCount = 1;
    model.state.SourceLabels = labelList({"Mic"});
    model.state.SourceSortOrder = {0};
    const int panel = addClient(ctOlvikPanel, true);
    const int multiPanel = addClient(ctQuorrelEx, true);
    const int automation = addClient(ctAutomation, true);
    SetClientPending(client(automation), reqInputAlphas);
    // Reading the list also empties it, so each call reports only the sends made since the
    // previous call.
    const auto slotsSent = [&] {
        std::vector<int> reached;
        for (const Sent& s : sent) reached.push_back(s.slot);
        sent.clear();
        return reached;
    };

    // The flag adds the two panels, which have no bit set. The automation client is reached
    // through its own bit, and the kvt client, with neither, is left out.
    model.PanelAlphaBroadcast = true;
    SendClientStateAlphaTable(model, io, kAlphaSources);
    EXPECT_EQ(slotsSent(), (std::vector<int>{panel, multiPanel, automation}));
    EXPECT_FALSE(model.PanelAlphaBroadcast);

    // Once: the next table goes only to who asked.
    SetClientPending(client(kvt), reqInputAlphas);
    SendClientStateAlphaTable(model, io, kAlphaSources);
    EXPECT_EQ(slotsSent(), std::vector<int>{kvt});

    // Link down: nothing goes, the bits stay, the flag still ends.
    SetClientPending(client(kvt), reqInputAlphas);
    model.PanelAlphaBroadcast = true;
    // This has to stay the last step, since nothing sets the link flag again and later sends in
    // this test would go nowhere.
    model.SwitcherLinkFlags[0] = 0;
    SendClientStateAlphaTable(model, io, kAlphaSources);
    EXPECT_TRUE(slotsSent().empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqInputAlphas));
    EXPECT_FALSE(model.PanelAlphaBroadcast);
}

// Salvo names have no request bit of their own. The receivers are picked by reqSalvos, and sending
// the names does not use that request up.
TEST_F(AlphaFixture, SalvoNamesGoToWhoWaitsForTheSalvosAndClearNoBit) {
    model.state.SalvoCount = 1;
    model.state.SalvoLabels = labelList({"Evening"});
    model.state.SalvoSortOrder = {0};
    const int other = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqSalvos);
    SendClientStateAlphaTable(model, io, kAlphaSalvos);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, kvt);
    EXPECT_EQ(hex(sent[0].bytes), hex(alphaFrame(50, 8, 1, 0, alphaEntry("Evening ", 0))));
    EXPECT_TRUE(IsClientPending(client(kvt), reqSalvos));
    EXPECT_EQ(client(other).PendingMask.word(1), 0u);
}

// Local labels are taken from the channel records by index, and the number of entries still comes
// from the input and output counts. Three outputs with one record give one label and two blanks.
TEST_F(AlphaFixture, LocalTablesComeFromTheChannelRecordsAndClearTheirSecondWordBit) {
    model.state.InputCount = 2;
    model.state.OutputCount = 3;
    model.state.InputChannelTable.resize(2);
    model.state.InputChannelTable[0].LocalLabel = QStringLiteral("In A");
    model.state.InputChannelTable[1].LocalLabel = QStringLiteral("In B");
    model.state.OutputChannelTable.resize(1);  // shorter than the count: the rest blank
    model.state.OutputChannelTable[0].LocalLabel = QStringLiteral("Out A");
    SetClientPending(client(kvt), reqLocalInputAlphas);
    SetClientPending(client(kvt), reqLocalOutputAlphas);

    SendClientStateAlphaTable(model, io, kAlphaLocalSources);
    SendClientStateAlphaTable(model, io, kAlphaLocalDestinations);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hex(sent[0].bytes), hex(alphaFrame(12, 8, 2, 0, alphaEntry("In A    ", 0) + alphaEntry("In B    ", 1))));
    EXPECT_EQ(hex(sent[1].bytes),
              hex(alphaFrame(22, 8, 3, 0,
                             alphaEntry("Out A   ", 0) + alphaEntry("        ", 1) + alphaEntry("        ", 2))));
    // An empty second word shows that each send cleared its own bit, since both local requests
    // were set before.
    EXPECT_EQ(client(kvt).PendingMask.word(2), 0u);
}

TEST_F(AlphaFixture, TableThatCannotBeBuiltGoesNowhereAndKeepsBitsAndFlag) {
    // A 14-bit field ends at 16383, while 20000 still fits the model's own counter, so the failure
    // arises only when the table is built.
    model.state.InputCount = 20000;  // beyond the 14-bit count field
    SetClientPending(client(kvt), reqInputAlphas);
    model.PanelAlphaBroadcast = true;
    SendClientAlphaTable(model, io, labelList({"A"}), kAlphaSources, 0);
    SendClientAlphaTable(model, io, labelList({"A"}), 99, 0);  // no such table
    EXPECT_TRUE(sent.empty());
    // Bits and flag are given up only once a table has been built, so the client and the panels
    // are still owed one after a failure.
    EXPECT_TRUE(IsClientPending(client(kvt), reqInputAlphas));
    EXPECT_TRUE(model.PanelAlphaBroadcast);
    EXPECT_TRUE(
        errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Alpha Table: Error # 6")));
    EXPECT_TRUE(
        errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Alpha Table: Error # 5")));
}

// Both families must behave alike for each type. The event is written even where nothing is
// relayed (82 and 83), and a type without a name is logged with an empty one.
TEST_F(AlphaFixture, ClientTableOnTolvexFamilyIsRelayedAndAskedBack) {
    struct Case {
        int type;
        // Salvo names (50) have no ask-back, as they are stored straight from the client's
        // message.
        quint32 mask1;  // the ask-back; both 0: none
        quint32 mask2;
        bool relayed;
        QString event;
    };
    const std::vector<Case> cases = {
        {10, 1u << 8, 0, true, "2 Source Alpha Table, Starting at 1"},
        {12, 0, 1u << 19, true, "2 Local Input Alpha Table, Starting at 1"},
        {20, 1u << 9, 0, true, "2 Destination Alpha Table, Starting at 1"},
        {22, 0, 1u << 20, true, "2 Local Output Alpha Table, Starting at 1"},
        {30, 1u << 24, 0, true, "2 Opto Alpha Table, Starting at 1"},
        {40, 1u << 25, 0, true, "2 Relay Alpha Table, Starting at 1"},
        {50, 0, 0, true, "2 Salvo Alpha Table, Starting at 1"},
        {60, 1u << 27, 0, true, "2 Location Alpha Table, Starting at 1"},
        {70, 0, 1u << 0, true, "2 Console Alpha Table, Starting at 1"},
        {80, 0, 1u << 17, true, "2 Template Alpha Table, Starting at 1"},
        {81, 0, 1u << 18, true, "2 Group Alpha Table, Starting at 1"},
        {82, 0, 0, false, "2 , Starting at 1"},
        {83, 0, 0, false, "2 , Starting at 1"},
        {99, 0, 0, true, "2 , Starting at 1"},
    };
    for (int family : {swTolvex, swMereth}) {
        useSwitcher(family);
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("type %1 on %2").arg(c.type).arg(family).toStdString());
            // Output and events are cleared for each case so that the full byte comparison below
            // sees one table only.
            rec.switcher.written.clear();
            events.clear();
            const QByteArray m = alphaFrame(c.type, 8, 2, 0, alphaEntry("Studio A", 1) + alphaEntry("Studio B", 0));
            DecodeClientAlphaTable(model, io, m, kvt);
            QByteArray expected = c.relayed ? m : QByteArray();
            // The request is expected after the relayed table, so the switcher is asked for its
            // labels once it has been given the new ones.
            if (c.mask1 || c.mask2) expected += BuildTolvexInfoRequest(c.mask1, c.mask2, 0, kRequestParameterNone, 0);
            EXPECT_EQ(hex(switcherBytes()), hex(expected));
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].text, c.event);
            EXPECT_EQ(events[0].address, client(kvt).PeerAddress);
        }
    }
    // The salvo names are also kept.
    EXPECT_EQ(model.state.SalvoLabels, labelList({"Studio A", "Studio B"}));
    // Labels are stored in message order and the entry values become their sort values. Later
    // types in the loop, up to 99, must not have overwritten them.
    EXPECT_EQ(model.state.SalvoSortOrder, (std::vector<qint16>{1, 0}));
    EXPECT_TRUE(errorLogEmpty());
}

// The count decides whether the starting entry is named: with first at 0, two entries give
// "Starting at 1", while one or none gives no suffix. The number shown is first plus one.
TEST_F(AlphaFixture, EventLineNamesCountAndFirstEntry) {
    struct Case {
        int count;
        int first;
        QString event;
    };
    for (const Case& c : std::vector<Case>{{1, 0, "1 Source Alpha Table"},
                                           {0, 0, "0 Source Alpha Table"},
                                           {5, 3, "5 Source Alpha Table, Starting at 4"}}) {
        SCOPED_TRACE(c.event.toStdString());
        events.clear();
        QByteArray entries;
        for (int k = 0; k < c.count; ++k) entries += alphaEntry("Source  ", k);
        // The count covers the table from entry 0, so a first of 3 with a count of 5 still carries
        // five entries.
        DecodeClientAlphaTable(model, io, alphaFrame(10, 8, c.count, c.first, entries), kvt);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, c.event);
    }
}

TEST_F(AlphaFixture, LabelsReachTheSwitcherAsPrintableAscii) {
    // Control characters and DEL become blanks; the checksum follows.
    const QByteArray sentByClient =
        alphaFrame(10, 8, 2, 0, alphaEntry(QByteArray("Mic\x01\x1F 1\x7F", 8), 0) + alphaEntry("Mic 2   ", 1));
    // Building the expected frame anew gives it a checksum over the blanked labels. The client's
    // own checksum would no longer match the changed bytes.
    const QByteArray safe = alphaFrame(10, 8, 2, 0, alphaEntry("Mic   1 ", 0) + alphaEntry("Mic 2   ", 1));
    DecodeClientAlphaTable(model, io, sentByClient, kvt);
    // Only the start is compared because the ask-back request follows the table in the same
    // output.
    EXPECT_TRUE(switcherBytes().startsWith(safe)) << hex(switcherBytes()).toStdString();

    // A whole Tolvex source table is longer than a 16-bit byte count.
    rec.switcher.written.clear();
    events.clear();
    QByteArray entries;
    for (int k = 0; k < kTolvexChannelCount; ++k) entries += alphaEntry("Source  ", k);
    // 8196 entries of 10 bytes plus 9 make 81969 bytes, beyond the 65535 a 16-bit count can hold.
    // The entry count itself still fits its 14-bit field.
    const QByteArray whole = alphaFrame(10, 8, kTolvexChannelCount, 0, entries);
    DecodeClientAlphaTable(model, io, whole, kvt);
    EXPECT_TRUE(switcherBytes().startsWith(whole));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, QStringLiteral("8196 Source Alpha Table, Starting at 1"));
    EXPECT_TRUE(errorLogEmpty());
}

TEST_F(AlphaFixture, BrenfoAndSaldinParseTheTableAndKeepSalvoNames) {
    for (int family : {swBrenfo, swSaldin}) {
        SCOPED_TRACE(family);
        useSwitcher(family);
        events.clear();
        // Entries below the first one travel but are not read.
        QByteArray entries;
        // Values start at 10 so that a stored sort value cannot be mistaken for the entry's index.
        for (int k = 0; k < 5; ++k) entries += alphaEntry(QByteArray("Salvo ") + char('1' + k) + ' ', 10 + k);
        DecodeClientAlphaTable(model, io, alphaFrame(50, 8, 5, 3, entries), kvt);
        // The lists are sized by the count, not by the number of entries read: indexes 0 to 2 hold
        // defaults, and 3 and 4 come from the message. The trailing blank of each label is kept.
        EXPECT_EQ(model.state.SalvoLabels, labelList({"", "", "", "Salvo 4 ", "Salvo 5 "}));
        EXPECT_EQ(model.state.SalvoSortOrder, (std::vector<qint16>{0, 0, 0, 13, 14}));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, QStringLiteral("5 Salvo Alpha Table, Starting at 4"));

        // A source table goes to the family's encoder, never as it came.
        const QByteArray sources = alphaFrame(10, 8, 1, 0, alphaEntry("Mic 1   ", 0));
        DecodeClientAlphaTable(model, io, sources, kvt);
        EXPECT_FALSE(switcherBytes().contains(sources));
        // Events were not cleared after the salvo table, so the source table's line is the second
        // one.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].text, QStringLiteral("1 Source Alpha Table"));
    }
    // A single salvo name leaves one element.
    DecodeClientAlphaTable(model, io, alphaFrame(50, 8, 0, 0, {}), kvt);
    // The frame announces no entries, yet both lists end up with one default element instead of
    // empty.
    EXPECT_EQ(model.state.SalvoLabels, labelList({""}));
    EXPECT_EQ(model.state.SalvoSortOrder, std::vector<qint16>{0});
    EXPECT_TRUE(errorLogEmpty());
}

TEST_F(AlphaFixture, DamagedClientTablesAreDroppedWithTheirErrorLine) {
    struct Case {
        const char* what;
        int family;
        QByteArray message;
        const char* error;
        const char* location;
    };
    const QByteArray good = alphaFrame(10, 8, 2, 0, alphaEntry("Studio A", 0) + alphaEntry("Studio B", 1));
    const QByteArray salvos = alphaFrame(50, 8, 2, 0, alphaEntry("Salvo 1 ", 0) + alphaEntry("Salvo 2 ", 1));
    // Dropping three bytes removes the two closing ones and the last byte of the final entry.
    // Framing the rest again gives it a valid checksum, so the length check is what rejects it.
    const auto cut = [](const QByteArray& m) { return framed(m.left(m.size() - 3)); };
    const std::vector<Case> cases = {
        {"bad checksum, Tolvex", swTolvex, withBadChecksum(good), "KVT Check Sum Error", "Alpha Table"},
        {"bad checksum, Brenfo", swBrenfo, withBadChecksum(salvos), "KVT Check Sum Error", "Alpha Table"},
        {"one byte short, Tolvex", swTolvex, cut(good), "KVT Message Length Error",
         "2 Source Alpha Table, Starting at 1"},
        {"salvo names one byte short, Mereth", swMereth, cut(salvos), "KVT Message Length Error",
         "2 Salvo Alpha Table, Starting at 1"},
        {"one byte short, Saldin", swSaldin, cut(salvos), "KVT Message Length Error",
         "2 Salvo Alpha Table, Starting at 1"},
        {"count beyond the message, Brenfo", swBrenfo, alphaFrame(10, 8, 900, 0, alphaEntry("Studio A", 0)),
         "KVT Message Length Error", "900 Source Alpha Table, Starting at 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSwitcher(c.family);
        rec.switcher.written.clear();
        events.clear();
        // A marker that must survive: salvo names may be replaced only after both the checksum and
        // the length have been accepted.
        model.state.SalvoLabels = labelList({"Kept"});
        // The log is not cleared between cases and several share an error text, so the test looks
        // for one more line than before.
        const int before = errorLines(QString::fromLatin1(c.error));
        DecodeClientAlphaTable(model, io, c.message, kvt);
        EXPECT_TRUE(switcherBytes().isEmpty());
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(model.state.SalvoLabels, labelList({"Kept"}));
        EXPECT_EQ(errorLines(QString::fromLatin1(c.error)), before + 1);
        // A length error is logged under the text that would have been the event line, while a
        // checksum error is logged under the general name, before count and type are trusted.
        EXPECT_TRUE(errorLogged(QString::fromLatin1(c.location), QString::fromLatin1(c.error)));
    }
}

// The location, console, template and group tables have fixed counts: when
// the switcher reported fewer labels, a client still gets the whole table,
// each label at the position its sort value names and the rest blank, with
// no fault reported.
TEST_F(AlphaFixture, FixedSizeTablesAreServedWholeWhenTheSwitcherReportedFewerLabels) {
    struct Case {
        int type;
        int requestCode;
        int count;
        int length;
    };
    for (const Case& c : std::vector<Case>{{kAlphaLocations, reqLocationAlphas, 256, 16},
                                           {kAlphaConsoles, reqConsoleAlphas, 256, 16},
                                           {kAlphaTemplates, reqTemplateAlphas, 1024, 8},
                                           {kAlphaGroups, reqGroupAlphas, 512, 8}}) {
        SCOPED_TRACE(c.type);
        sent.clear();
        StatePicture& s = model.state;
        const std::vector<QString> labels = labelList({"First", "Second", "Third"});
        // The three labels are spread over the last position, 2 and 100, all inside the smallest
        // table of 256. Filling the table in list order would put "First" at position 0, which
        // must be blank.
        const std::vector<qint16> sort = {static_cast<qint16>(c.count - 1), 2, 100};
        s.LocationLabels = s.ConsoleLabels = s.TemplateLabels = s.GroupLabels = labels;
        s.LocationSortOrder = s.ConsoleSortOrder = s.TemplateSortOrder = s.GroupSortOrder = sort;
        SetClientPending(client(kvt), c.requestCode);
        SendClientStateAlphaTable(model, io, c.type);

        ASSERT_EQ(sent.size(), 1u);
        const QByteArray m = sent[0].bytes;
        ASSERT_EQ(m.size(), c.count * (c.length + 2) + 9);
        // Skips the seven header bytes, then k whole entries. With 16-byte labels, entry 2 starts
        // at 7 + 2 * 18 = 43.
        auto entry = [&](int k) { return m.mid(7 + k * (c.length + 2), c.length + 2); };
        const QByteArray blank(c.length, ' ');
        // A blank entry still carries its own position as its value.
        EXPECT_EQ(entry(0), blank + pair14(0));
        EXPECT_EQ(entry(2), QByteArray("Second").leftJustified(c.length, ' ') + pair14(2));
        EXPECT_EQ(entry(100), QByteArray("Third").leftJustified(c.length, ' ') + pair14(100));
        EXPECT_EQ(entry(c.count - 1), QByteArray("First").leftJustified(c.length, ' ') + pair14(c.count - 1));
        EXPECT_FALSE(IsClientPending(client(kvt), c.requestCode));
    }
    // Unlike a source table with too few labels, which logs an error, these tables are padded
    // silently.
    EXPECT_TRUE(errorLogEmpty());
}
