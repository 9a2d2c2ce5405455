// Transition control and intercom channels on the client port.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_transitions_icom.h"
#include "clients/info_request.h"

namespace {

// The header is seven bytes: command, 10 for this form, the record count, the first output and the
// size of a record. The size is written as given and not checked against the records, so the two
// have to be kept in step by the caller.
QByteArray TableForm(int first, int size, const std::vector<std::vector<int>>& records) {
    FrameBuilder b(0xD2);
    b.u7(10).u14(static_cast<int>(records.size())).u14(first).u7(size);
    for (const auto& r : records)
        for (int v : r) b.u7(v);
    return b.finish();
}

// Change records as their length counts them: type, output, (255) a word,
// value, two bytes not read.
QByteArray ChangeForm(const std::vector<std::vector<int>>& changes) {
    // The 0 after the command marks this form, where a table has 10. A change takes six bytes, or
    // eight for type 255, so a decoder must read the type before it knows where the next change
    // begins.
    FrameBuilder b(0xD2);
    b.u7(0).u14(static_cast<int>(changes.size()));
    for (const auto& c : changes) {
        b.u7(c[0]).u14(c[1]);
        if (c[0] == 255) b.u14(77);
        b.u7(c[2]).u7(0).u7(0);
    }
    return b.finish();
}

}  // namespace

struct TransitionFixture : TablesFixture {
    // The output count is set before the resize, which sizes the table by it: eight records, for
    // outputs 0 to 7. The expected texts below count on that number.
    TransitionFixture() {
        model.state.OutputCount = 8;
        ResizeTolvexTables(model);
    }
    void decode(const QByteArray& m) { DecodeClientTransitionControl(model, io, m, kvt); }
    // Writes each record as control/type/fade in/fade out. That is the order of the message, not
    // of the record, where the type comes last.
    QString table() const {
        QStringList out;
        for (const TransitionRecord& t : model.state.TransitionTable)
            out << QStringLiteral("%1/%2/%3/%4")
                       .arg(t.ControlByte)
                       .arg(t.TransitionType)
                       .arg(t.FadeInTime)
                       .arg(t.FadeOutTime);
        return out.join(QLatin1Char(' '));
    }
    QStringList eventLines() const {
        QStringList out;
        for (const Event& e : events) out << e.text;
        return out;
    }
};

namespace {

// A fresh fixture for each case of a table.
struct FreshTransitions : TransitionFixture {
    // TestBody is pure virtual in the test base class, so it needs a body before a fixture can be
    // created by hand.
    void TestBody() override {}
};
// Eight untouched records, for the cases where the server's own table must not change.
const char* const kEmpty = "0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0";

}  // namespace

// Tolvex and Mereth pass the message on and leave the table to the switcher; Saldin and Brenfo
// take it into the table themselves. Change type 0 sets the control byte, 10 the transition type,
// 15 the fade in and 16 the fade out, while 255 and 42 change nothing but still count in the event
// line. The changes 0, 255, 15, 16 and 42 with values 9, 5, 6, 7 and 8 thus give 9/0/6/7. In the
// wrong-length cases a byte is added and the frame closed anew, so its checksum fits and only the
// length is wrong.
TEST_F(TransitionFixture, ClientTransitionsByFamily) {
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        bool relayed;
        const char* table;
        QStringList events;
        const char* error;  // located "KVT Transition Control"
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"Tolvex: a table is relayed, the server's stays", swTolvex, TableForm(0, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}}), true,
         kEmpty, {"2 Transition Controls"}, nullptr},
        {"Mereth: changes are relayed", swMereth, ChangeForm({{10, 5, 3}, {0, 1, 1}, {15, 1, 1}}), true, kEmpty,
         {"3 Transition Controls"}, nullptr},
        {"Saldin: a type change", swSaldin, ChangeForm({{10, 5, 3}}), false,
         "0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/3/0/0 0/0/0/0 0/0/0/0", {"1Transition Control"}, nullptr},
        {"Brenfo: changes of every kind in order", swBrenfo,
         ChangeForm({{0, 1, 9}, {255, 1, 5}, {15, 1, 6}, {16, 1, 7}, {42, 1, 8}}), false,
         "0/0/0/0 9/0/6/7 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0", {"5Transition Control"}, nullptr},
        {"Brenfo: a table of six-byte entries keeps their first four bytes", swBrenfo,
         TableForm(6, 6, {{1, 2, 3, 4, 50, 51}, {5, 6, 7, 8, 52, 53}}), false,
         "0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 1/2/3/4 5/6/7/8", {"2Transition Control"}, nullptr},
        {"Brenfo: entries beyond the outputs are skipped", swBrenfo,
         TableForm(0, 4, std::vector<std::vector<int>>(9, {1, 1, 1, 1})), false,
         "1/1/1/1 1/1/1/1 1/1/1/1 1/1/1/1 1/1/1/1 1/1/1/1 1/1/1/1 1/1/1/1", {"9Transition Control"}, nullptr},
        {"Brenfo: a table of the wrong length keeps nothing", swBrenfo,
         framed(TableForm(0, 4, {{1, 2, 3, 4}}).chopped(2) + QByteArray(1, 0)), false, kEmpty, {}, "Length Error"},
        {"Saldin: changes of the wrong length are kept", swSaldin,
         framed(ChangeForm({{16, 2, 4}}).chopped(2) + QByteArray(1, 0)), false,
         "0/0/0/0 0/0/0/0 0/0/0/4 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0", {}, "Length Error"},
        {"Brenfo: another form leaves no trace", swBrenfo, framed({0xD2, 20, 1, 0, 0, 0, 4, 1, 2, 3, 4}), false,
         kEmpty, {}, nullptr},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Its table, event lines and error log start empty, so no case sees what an earlier one
        // left.
        FreshTransitions f;
        f.useSwitcher(c.switcher);
        f.decode(c.message);
        // Also checks the other direction: a family that keeps the table itself must write nothing
        // to the switcher.
        EXPECT_EQ(f.rec.switcher.written, c.relayed ? std::vector<QByteArray>{c.message} : std::vector<QByteArray>{});
        EXPECT_EQ(f.table(), QString::fromLatin1(c.table));
        EXPECT_EQ(f.eventLines(), c.events);
        if (c.error) {
            EXPECT_TRUE(f.errorLogged("KVT Transition Control", QString::fromLatin1(c.error)));
        } else {
            EXPECT_TRUE(f.errorLogEmpty()) << f.errorLog().toStdString();
        }
    }
}

TEST_F(TransitionFixture, ChangesBeyondTheTableEndTheDecoderAndDamagedMessagesAreDropped) {
    useSwitcher(swSaldin);
    // Two changes on a table of eight: output 1 fits, output 8 is one past the end and raises the
    // subscript error, number 9. The first change stays in the table, as nothing is rolled back,
    // and the event line is not reached.
    decode(ChangeForm({{10, 1, 2}, {10, 8, 2}}));
    EXPECT_EQ(table(), "0/0/0/0 0/2/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0");
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Receiving Transition Control: Error # 9"));
    EXPECT_TRUE(events.empty());

    useSwitcher(swTolvex);
    // The checksum is checked before relaying, so a damaged frame does not get through to a Tolvex
    // switcher either.
    decode(withBadChecksum(ChangeForm({{10, 1, 3}})));
    EXPECT_TRUE(rec.switcher.written.empty());
    EXPECT_TRUE(errorLogged("KVT Transition Control Message", "KVT Check Sum Error"));
}

// The answer goes to the slot named in the call, not to everyone with the bit. The other client
// has the same request pending and must neither receive this answer nor lose its bit.
TEST_F(TransitionFixture, WholeTableToTheOneClientThatAsked) {
    model.state.OutputCount = 100;
    ResizeTolvexTables(model);
    // The last record is filled, with four different values, so that a wrong offset or a swapped
    // field shows.
    model.state.TransitionTable[99] = TransitionRecord{1, 2, 3, 4};  // control, fade in, fade out, type
    const int other = addClient(ctKVT, true);
    client(kvt).PendingMask.word(1) = (1u << reqTransitionControls) | (1u << reqGains);
    client(other).PendingMask.word(1) = 1u << reqTransitionControls;
    model.SwitcherLinkFlags[0] = 0;  // no link test

    SendClientTransitionControl(model, io, kvt);

    const QByteArray m = sentTo(kvt);
    // 7 header bytes, 100 records of 4 and 2 closing bytes make 409.
    ASSERT_EQ(m.size(), 409);
    EXPECT_EQ(hex(m.left(7)), hex(bytes({0xD2, 10, 100, 0, 0, 0, 4})));
    // Record 99 starts at 7 + 4 * 99 = 403. The type, last in the record, is sent second, so 1, 2,
    // 3, 4 goes out as 1, 4, 2, 3.
    EXPECT_EQ(hex(m.mid(7 + 4 * 99, 4)), hex(bytes({1, 4, 2, 3})));
    // Only the answered request is cleared; the client's gain request stays pending.
    EXPECT_EQ(client(kvt).PendingMask.word(1), 1u << reqGains);
    EXPECT_TRUE(sentTo(other).isEmpty());
    EXPECT_EQ(client(other).PendingMask.word(1), 1u << reqTransitionControls);
}

// ---- Intercom channels -----------------------------------------------------------------

namespace {

struct Station {
    int frame, slot, port, address, input, output;
    // The type a port needs for its stations to be listed. It comes last with a default, so the
    // cases leave it out except the first, whose 2900 is passed over.
    int portType = 2920;
};

}  // namespace

// The answer has one output for each input. The inventory is walked by frame, slot, port and
// address, and a later station overwrites an earlier one: with outputs 17 in frame 0 and 20 in
// frame 1 for input 5, the answer holds 20.
TEST_F(TablesFixture, IntercomStationsByInputFromTheInventory) {
    struct Case {
        const char* what;
        std::vector<Station> stations;
        std::vector<std::pair<int, int>> entries;  // input -> output; every other input 0x3FFF
    };
    const std::vector<Case> cases = {
        {"no intercom port", {{0, 0, 0, 0, 5, 17, 2900}}, {}},
        {"one station", {{0, 3, 1, 0, 5, 17}}, {{5, 17}}},
        {"two on one input: the later (next frame) wins", {{0, 3, 1, 0, 5, 17}, {1, 0, 0, 0, 5, 20}}, {{5, 20}}},
        {"the later by address", {{0, 3, 1, 0, 5, 17}, {0, 3, 1, 1, 5, 18}}, {{5, 18}}},
        {"an input beyond the inputs", {{0, 0, 0, 0, 8, 17}}, {}},
        {"every slot, whatever the slot count", {{0, 20, 0, 0, 2, 3}}, {{2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshTables f;
        StatePicture& s = f.model.state;
        s.InputCount = 8;
        ResizeTolvexTables(f.model);
        SizeFrameTable(f.model, f.base.io.log, 2);
        // One slot per frame, while stations are placed in slots 3 and 20. They are found all the
        // same, so the walk does not stop at the slot count.
        for (FrameRecord& frame : s.FrameTable) frame.SlotCount = 1;
        for (const Station& st : c.stations) {
            SlotRecord& slot = s.FrameTable[static_cast<size_t>(st.frame)].Slot[static_cast<size_t>(st.slot)];
            PortRecord& port = slot.Port[static_cast<size_t>(st.port)];
            port.PortType = static_cast<qint16>(st.portType);
            // Only ever raised, to one more than the highest address: stations at addresses 0 and
            // 1 of a port give 2. An address not counted here would be passed over.
            port.AddressCount = static_cast<quint8>(std::max(port.AddressCount, static_cast<quint8>(st.address + 1)));
            port.Device[static_cast<size_t>(st.address)].Input = static_cast<qint16>(st.input);
            port.Device[static_cast<size_t>(st.address)].Output = static_cast<qint16>(st.output);
        }
        FrameBuilder expected(0xDE);
        expected.u7(0).u14(8);
        for (int input = 0; input < 8; ++input) {
            // 0x3FFF, sent as 0x7F 0x7F, says that no station is on this input. Zero could not,
            // since it is a valid output.
            int output = 0x3FFF;
            for (const auto& [in, out] : c.entries)
                if (in == input) output = out;
            expected.u14(output);
        }
        EXPECT_EQ(hex(BuildClientIcomChannels(f.model)), hex(expected.finish()));
    }

    // Ports beyond a slot's port count and addresses beyond a port's address
    // count are not looked at.
    StatePicture& s = model.state;
    s.InputCount = 8;
    ResizeTolvexTables(model);
    SizeFrameTable(model, base.io.log, 1);
    SlotRecord& slot = s.FrameTable[0].Slot[0];
    slot.PortCount = 1;
    slot.Port[0].PortType = slot.Port[1].PortType = 2920;
    slot.Port[0].AddressCount = 1;
    slot.Port[0].Device[1].Input = 2;  // beyond the address count
    slot.Port[1].AddressCount = 1;     // beyond the port count
    slot.Port[1].Device[0].Input = 3;
    // Skips the four header bytes and compares inputs 0 to 3. Device 0 was left at its initial
    // values and so puts output 0 on input 0; inputs 2 and 3 stay without a station because their
    // devices are not counted.
    EXPECT_EQ(BuildClientIcomChannels(model).mid(4, 8), bytes({0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}));
}

// Covers both directions: the answer to clients that have the request pending, and the message a
// client sends itself. The table has no station, so both inputs are answered with 0x3FFF.
TEST_F(TablesFixture, IntercomRequestsAndClientMessages) {
    model.state.InputCount = 2;
    ResizeTolvexTables(model);
    const int asking = addClient(ctIntercomPanel, true);
    SetClientPending(client(asking), reqIcomAssoc);
    SendClientIcomChannels(model, io);
    EXPECT_EQ(hex(sentTo(asking)), hex(framed({0xDE, 0, 2, 0, 0x7F, 0x7F, 0x7F, 0x7F})));
    // The router-control client is admitted as well but has not asked, so it gets nothing.
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    EXPECT_FALSE(IsClientPending(client(asking), reqIcomAssoc));

    // A client's own: relayed to a Tolvex switcher, only logged for a Brenfo one.
    const QByteArray own = framed({0xDE, 0, 1, 0, 5, 0});
    // Both families log the same event line; they differ only in whether the frame is written to
    // the switcher.
    for (int family : {swTolvex, swBrenfo}) {
        SCOPED_TRACE(family);
        rec.switcher.written.clear();
        events.clear();
        useSwitcher(family);
        DecodeClientIcomChannel(model, io, own, kvt);
        EXPECT_EQ(rec.switcher.written, family == swTolvex ? std::vector<QByteArray>{own} : std::vector<QByteArray>{});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, "Received Icom Channel");
    }
    DecodeClientIcomChannel(model, io, withBadChecksum(own), kvt);
    EXPECT_TRUE(errorLogged("Icom Channels", "KVT Check Sum Error"));
}
